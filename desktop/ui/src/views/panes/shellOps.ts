// The shell's own operations (window, opener, clipboard, paths, drag and drop).
// The shell answers these itself, so they sit beside the API module rather than in it.

interface ShellIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly windowLabel: string;
}

function ipc(): ShellIpc | null {
  return (window as unknown as { __QUORVANE_IPC__?: ShellIpc }).__QUORVANE_IPC__ ?? null;
}

function call(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const i = ipc();
  return i ? i.invoke(cmd, args) : Promise.reject("the shell is not available");
}

export const openUrl = (url: string) => call("plugin:opener|open_url", { url });
export const openPath = (path: string) => call("plugin:opener|open_path", { path });
export const revealItemInDir = (path: string) => call("plugin:opener|reveal_item_in_dir", { path });
export const writeClipboardText = (text: string) => call("plugin:clipboard|write_text", { text });
export const pickFolder = (title: string) =>
  call("plugin:dialog|open", { directory: true, multiple: false, title }) as Promise<string | null>;

let homeDirCache: Promise<string> | null = null;
/** The user's home folder without a trailing "/", asked once per page. */
export function homeDir(): Promise<string> {
  homeDirCache ??= (call("plugin:path|home_dir") as Promise<string>).then((h) => String(h).replace(/\/+$/, ""));
  return homeDirCache;
}

export interface WindowOptions {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  [extra: string]: unknown;
}

export const createWindow = (options: WindowOptions) => call("plugin:window|create", options);
export const closeWindow = (label?: string) => call("plugin:window|close", label === undefined ? {} : { label });
export const focusWindow = (label: string) => call("plugin:window|set_focus", { label });

export function windowLabel(): string {
  return ipc()?.windowLabel ?? "main";
}

export interface DragPosition {
  x: number;
  y: number;
}
export type DragEvent =
  | { type: "enter"; paths: string[]; position: DragPosition }
  | { type: "over"; position: DragPosition }
  | { type: "drop"; paths: string[]; position: DragPosition }
  | { type: "leave" };

/** Follows the shell's file drag events for this window; the returned function stops listening. */
export function listenFileDrags(handler: (e: DragEvent) => void): () => void {
  const i = ipc();
  if (!i) return () => {};
  const offs: Promise<() => void>[] = [];
  const on = (name: string, make: (p: Record<string, unknown>) => DragEvent) =>
    offs.push(i.listen(name, (p) => handler(make((p ?? {}) as Record<string, unknown>))));
  const pos = (p: Record<string, unknown>) => (p.position as DragPosition) ?? { x: 0, y: 0 };
  const paths = (p: Record<string, unknown>) => (Array.isArray(p.paths) ? (p.paths as string[]) : []);
  on("shell://drag-enter", (p) => ({ type: "enter", paths: paths(p), position: pos(p) }));
  on("shell://drag-over", (p) => ({ type: "over", position: pos(p) }));
  on("shell://drag-drop", (p) => ({ type: "drop", paths: paths(p), position: pos(p) }));
  on("shell://drag-leave", () => ({ type: "leave" }));
  return () => offs.forEach((o) => o.then((off) => off(), () => {}));
}
