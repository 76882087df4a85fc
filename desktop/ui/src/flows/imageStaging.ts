// Images pasted or dropped onto a pane are copied into the pane's staging folder
// and their relative path is typed at the agent's prompt as a bracketed paste.
import * as api from "../api";
import { feedPaneLine } from "../model/paneRegistry";

const kImageExts = "png|jpg|jpeg|gif|webp|bmp|tif|tiff|heic|heif|avif|svg";
const kImageExtSet = new Set(kImageExts.split("|"));

/** POSIX quoting, the same rule the back end uses for launch lines. */
export function shellQuote(text: string): string {
  if (text.length > 0 && /^[A-Za-z0-9_./-]+$/.test(text)) return text;
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && kImageExtSet.has(path.slice(dot + 1).toLowerCase());
}

/** The file extension a pasted image of this MIME type is stored under. */
export function extForMime(mime: string): string {
  const sub = (mime.split("/")[1] ?? "").toLowerCase();
  if (sub === "jpeg") return "jpg";
  if (sub === "svg+xml") return "svg";
  return kImageExtSet.has(sub) ? sub : "png";
}

const kPillGapPx = 30;
const kPillLifeMs = 2400;
const kPillFadeMs = 220;

export function paneElement(paneId: string): HTMLElement | null {
  for (const el of document.querySelectorAll<HTMLElement>("[data-pane-id]")) if (el.dataset.paneId === paneId) return el;
  return null;
}

export function showPanePill(paneId: string, text: string, isError = false): void {
  const host = paneElement(paneId);
  if (!host) return;
  const pill = document.createElement("div");
  pill.className = isError ? "pane-pill pane-pill-error" : "pane-pill";
  pill.textContent = text;
  const stacked = host.querySelectorAll(".pane-pill").length;
  pill.style.bottom = `${12 + stacked * kPillGapPx}px`;
  host.appendChild(pill);
  setTimeout(() => {
    pill.classList.add("pane-pill-fading");
    setTimeout(() => pill.remove(), kPillFadeMs);
  }, kPillLifeMs);
}

export async function typeStagedImagePath(paneId: string, path: string): Promise<void> {
  const paste = `\x1b[200~${shellQuote(path)}\x1b[201~`;
  const enc = new TextEncoder();
  await api.sendInput(paneId, enc.encode(paste));
  await api.sendInput(paneId, enc.encode(" "));
  feedPaneLine(paneId, paste);
  feedPaneLine(paneId, " ");
  const n = /img-(\d+)/.exec(path.split("/").pop() ?? "")?.[1];
  showPanePill(paneId, `image #${n ? Number(n) : 1}`);
}

export async function stagePastedImages(paneId: string, files: File[]): Promise<boolean> {
  for (const file of files) {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const rel = (await api.stageImageBytes(paneId, bytes, extForMime(file.type))) as string;
      await typeStagedImagePath(paneId, rel);
    } catch (e) {
      console.error("stage pasted image failed", e);
      showPanePill(paneId, "image attach failed", true);
    }
  }
  return files.length > 0;
}

export async function stageDroppedImages(paneId: string, paths: string[]): Promise<void> {
  for (const src of paths) {
    try {
      const rel = (await api.stageImageFile(paneId, src)) as string;
      await typeStagedImagePath(paneId, rel);
    } catch (e) {
      console.error("stage dropped image failed", e);
      showPanePill(paneId, "image attach failed", true);
    }
  }
}

const kStagedRe = new RegExp(`(?:\\./)?\\.quorvane/images/[A-Za-z0-9_.-]+\\.(?:${kImageExts})(?![A-Za-z0-9])`, "gi");

export interface QueueImage {
  data: Uint8Array;
  ext: string;
}

/** Pulls staged image references out of a prompt line, reading the files they name. */
export async function extractStagedImages(text: string, cwd: string): Promise<{ text: string; images: QueueImage[] }> {
  const matches = text.match(kStagedRe) ?? [];
  if (matches.length === 0 || !cwd) return { text, images: [] };
  const base = cwd.replace(/\/+$/, "");
  try {
    const images = await api.readImageFilesFromPaths(matches.map((m) => `${base}/${m.replace(/^\.\//, "")}`));
    if (images.length !== matches.length) return { text, images: [] };
    const stripped = text.replace(kStagedRe, " ").replace(/[ \t]+/g, " ").trim();
    return { text: stripped, images };
  } catch (e) {
    console.error("reading staged images for the queue failed", e);
    return { text, images: [] };
  }
}
