// The one bridge to the page library the shell injects before any page script runs. Everything that talks
// to the back end or to the shell's own operations goes through invoke/listen here, so tests can replace
// the library with a fake by setting window.__QUORVANE_IPC__.

export type Unlisten = () => void;

export interface IpcChannel {
  readonly id: number;
  onmessage: (bytes: Uint8Array) => void;
  toJSON(): unknown;
}

export interface QuorvaneIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  Channel: new () => IpcChannel;
  // The handler (it may return a promise) runs when the user quits; the program waits for it a moment.
  onBeforeQuit?(handler: () => unknown): Unlisten;
  readonly windowLabel: string;
  // How the program was started: settings below what the page has stored, above the build's own.
  readonly defaults?: Readonly<Record<string, string>>;
}

declare global {
  interface Window {
    __QUORVANE_IPC__?: QuorvaneIpc;
  }
}

const kMissing = "Quorvane page library is not available";

// Stands in when the page runs outside the program (a plain browser during development): every call
// rejects instead of throwing, so views show their failure states rather than a blank page.
const missingLibrary: QuorvaneIpc = {
  invoke: () => Promise.reject(kMissing),
  listen: () => Promise.reject(kMissing),
  Channel: class {
    readonly id = 0;
    onmessage: (bytes: Uint8Array) => void = () => {};
    toJSON(): unknown {
      throw new Error(kMissing);
    }
  },
  windowLabel: "main",
};

export function pageLibrary(): QuorvaneIpc {
  return (typeof window !== "undefined" && window.__QUORVANE_IPC__) || missingLibrary;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return pageLibrary().invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return pageLibrary().listen(event, handler as (payload: unknown) => void);
}

export function newChannel(): IpcChannel {
  return new (pageLibrary().Channel)();
}

export function windowLabel(): string {
  return pageLibrary().windowLabel;
}

export function onBeforeQuit(handler: () => unknown): Unlisten {
  return pageLibrary().onBeforeQuit?.(handler) ?? (() => {});
}

// The start-up default of `name`, trimmed; "" when the program was started without one.
export function pageDefault(name: string): string {
  const value = pageLibrary().defaults?.[name];
  return typeof value === "string" ? value.trim() : "";
}

// Drops keys whose value is undefined: an argument the caller leaves out is missing from the object,
// which the back end reads the same as null.
export function args(values: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(values)) if (value !== undefined) out[key] = value;
  return out;
}
