// The shell operations the pane views use, gathered from the API module's shell half,
// plus the two small things built on them: the cached home folder and one drag listener.
import {
  homeDir as shellHomeDir,
  onDragDrop,
  onDragEnter,
  onDragLeave,
  onDragOver,
  type DropPosition,
} from "./shell";

export {
  clipboardWriteText as writeClipboardText,
  openPath,
  openUrl,
  revealItemInDir,
  windowClose,
  windowCreate,
  windowSetFocus,
  openDialog,
} from "./shell";
export { windowLabel } from "./pageLibrary";

export type DragPosition = DropPosition;

let homeDirCache: Promise<string> | null = null;
/** The user's home folder without a trailing "/", asked once per page. */
export function homeDir(): Promise<string> {
  homeDirCache ??= shellHomeDir().then((h) => String(h).replace(/\/+$/, ""));
  return homeDirCache;
}

export type DragEvent =
  | { type: "enter"; paths: string[]; position: DragPosition }
  | { type: "over"; position: DragPosition }
  | { type: "drop"; paths: string[]; position: DragPosition }
  | { type: "leave" };

/** Follows the shell's file drag events for this window; the returned function stops listening. */
export function listenFileDrags(handler: (e: DragEvent) => void): () => void {
  const paths = (p: { paths?: unknown }) => (Array.isArray(p?.paths) ? (p.paths as string[]) : []);
  const pos = (p: { position?: DragPosition }) => p?.position ?? { x: 0, y: 0 };
  const offs = [
    onDragEnter((p) => handler({ type: "enter", paths: paths(p), position: pos(p) })),
    onDragOver((p) => handler({ type: "over", position: pos(p) })),
    onDragDrop((p) => handler({ type: "drop", paths: paths(p), position: pos(p) })),
    onDragLeave(() => handler({ type: "leave" })),
  ];
  return () => offs.forEach((o) => o.then((off) => off(), () => {}));
}
