// Files dropped onto a pane are typed at its prompt: images staged, other paths quoted.
import { useEffect } from "react";
import * as api from "../api";
import { feedPaneLine } from "../model/paneRegistry";
import { isImagePath, shellQuote, stageDroppedImages } from "./imageStaging";
import { listenFileDrags, type DragPosition } from "../api/shellOps";
import { fireAndForget } from "../api/errors";

/** What a drop of non-image paths types: each quoted, joined by spaces, one trailing space. */
export function droppedPathsInput(paths: readonly string[]): string {
  return paths.length === 0 ? "" : paths.map(shellQuote).join(" ") + " ";
}

export function paneAt(position: DragPosition): HTMLElement | null {
  const scale = /Mac/.test(navigator.userAgent) ? 1 : window.devicePixelRatio || 1;
  const el = document.elementFromPoint(position.x / scale, position.y / scale);
  return (el?.closest("[data-pane-id]") as HTMLElement | null) ?? null;
}

export function dropPaths(paneId: string, paths: readonly string[]): void {
  const images = paths.filter(isImagePath);
  const others = paths.filter((p) => !isImagePath(p));
  if (images.length > 0) void stageDroppedImages(paneId, images);
  const text = droppedPathsInput(others);
  if (!text) return;
  fireAndForget(api.sendInput(paneId, new TextEncoder().encode(text)), "send_input");
  feedPaneLine(paneId, text);
}

/** Highlights the pane under a file drag and types the dropped paths into it; returns the disposer. */
export function followPaneDrops(): () => void {
  let highlighted: HTMLElement | null = null;
  const highlight = (el: HTMLElement | null) => {
    if (el === highlighted) return;
    highlighted?.classList.remove("drop-target");
    el?.classList.add("drop-target");
    highlighted = el;
  };
  const stop = listenFileDrags((e) => {
    if (e.type === "enter" || e.type === "over") return highlight(paneAt(e.position));
    if (e.type === "drop") {
      const target = paneAt(e.position) ?? highlighted;
      highlight(null);
      const paneId = target?.dataset.paneId;
      if (paneId && e.paths.length > 0) dropPaths(paneId, e.paths);
      return;
    }
    highlight(null);
  });
  return () => {
    highlight(null);
    stop();
  };
}

/** The hook every window that shows panes installs once. */
export function installPaneDropTarget(): void {
  useEffect(followPaneDrops, []);
}
