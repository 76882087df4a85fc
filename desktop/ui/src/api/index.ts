// The API module: the only code of the interface that calls the back end's commands and events.
export * from "./commands";
export * from "./events";
export * from "./records";
export { type Unlisten } from "./pageLibrary";
