// Presentation helpers of the prompt queue.
import type { QueueItemRow } from "../api/records";

export function promptPreview(text: string): string {
  const t = text.replace(/\s+/g, " ").trim();
  if (!t) return "(empty)";
  return t.length > 60 ? t.slice(0, 60) + "…" : t;
}

export function relativeTime(unixSeconds: number, nowMs: number = Date.now()): string {
  const d = Math.floor(nowMs / 1000) - unixSeconds;
  if (d < 60) return "just now";
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 172800) return "yesterday";
  return `${Math.floor(d / 86400)}d ago`;
}

/** The number of images of an item; the store keeps them as JSON array text. */
export function imageCount(item: Pick<QueueItemRow, "image_paths">): number {
  const raw: unknown = item.image_paths;
  if (Array.isArray(raw)) return raw.length;
  if (typeof raw !== "string") return 0;
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.length : 0;
  } catch {
    return 0;
  }
}

export function imagesLabel(n: number): string {
  return `${n} image${n === 1 ? "" : "s"}`;
}

export function queueGroups(items: readonly QueueItemRow[]): { queued: QueueItemRow[]; history: QueueItemRow[] } {
  const queued = items.filter((i) => i.status === "queued").reverse();
  const history = items
    .filter((i) => i.status === "launched")
    .sort((a, b) => (b.launched_at ?? 0) - (a.launched_at ?? 0));
  return { queued, history };
}

/** Drops the object-replacement characters a rich paste can leave in the text. */
export function stripObjectReplacement(text: string): string {
  return text.replace(/\uFFFC/g, "");
}
