// Operations the shell answers itself (never the command dispatcher): application facts, the URL opener,
// dialogs, the self-updater, process restart, the clipboard, windows and the system appearance.

import { invoke, listen, type Unlisten } from "./pageLibrary";

export interface AvailableUpdate {
  version: string;
  notes?: string | null;
  pub_date?: string | null;
}

export type SystemAppearance = "light" | "dark";

export interface DropPosition {
  x: number;
  y: number;
}

export const appVersion = () => invoke<string>("plugin:app|version");
export const appName = () => invoke<string>("plugin:app|name");

export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const openPath = (path: string) => invoke<null>("plugin:opener|open_path", { path });
export const revealItemInDir = (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path });

export const openDialog = (options: { directory?: boolean; multiple?: boolean; title?: string } = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", { ...options });
export const messageDialog = (message: string, title?: string, kind?: string) =>
  invoke<null>("plugin:dialog|message", { message, title, kind });
export const askDialog = (message: string, title?: string) => invoke<boolean>("plugin:dialog|ask", { message, title });

export const updaterCheck = () => invoke<AvailableUpdate | null>("plugin:updater|check");
export const updaterDownloadAndInstall = () => invoke<null>("plugin:updater|download_and_install");
export const processRestart = () => invoke<null>("plugin:process|restart");

export const clipboardWriteText = (text: string) => invoke<null>("plugin:clipboard|write_text", { text });

export const windowCreate = (label: string, url: string, title: string, width: number, height: number) =>
  invoke<null>("plugin:window|create", { label, url, title, width, height });
export const windowClose = (label?: string) => invoke<null>("plugin:window|close", label === undefined ? {} : { label });
export const windowSetFocus = (label: string) => invoke<null>("plugin:window|set_focus", { label });
export const windowSetTitle = (title: string) => invoke<null>("plugin:window|set_title", { title });
export const homeDir = () => invoke<string>("plugin:path|home_dir");

export const systemAppearance = () => invoke<SystemAppearance>("plugin:window|theme");
export const onSystemAppearanceChanged = (handler: (appearance: SystemAppearance) => void): Promise<Unlisten> =>
  listen("shell://theme-changed", handler);

export const onDragEnter = (handler: (p: { paths: string[]; position: DropPosition }) => void) =>
  listen("shell://drag-enter", handler);
export const onDragOver = (handler: (p: { position: DropPosition }) => void) => listen("shell://drag-over", handler);
export const onDragDrop = (handler: (p: { paths: string[]; position: DropPosition }) => void) =>
  listen("shell://drag-drop", handler);
export const onDragLeave = (handler: () => void) => listen("shell://drag-leave", () => handler());
