// The root's prompt-queue actions: launch into a pane, edit, delete, and "Send to Prompt Queue".
import * as api from "../api";
import type { QueueItemRow } from "../api/records";
import type { WorkspaceController } from "../model/controller";
import { erasePaneLine, feedPaneLine, paneCurrentLine } from "../model/paneRegistry";
import { extractStagedImages } from "./imageStaging";
import { imagesLabel, promptPreview } from "../model/queueLogic";
import { fireAndForget, messageOf } from "../api/errors";

export interface LaunchTarget {
  paneId: string;
  label: string;
}

export function launchTargets(c: WorkspaceController): LaunchTarget[] {
  return c.state.workspaces.flatMap((w) =>
    w.panes.map((p) => ({ paneId: p.id, label: `${w.name} · ${p.displayName || p.kind}` })),
  );
}

export function showLaunchTargets(c: WorkspaceController, item: QueueItemRow, at: { clientX: number; clientY: number }): void {
  const targets = launchTargets(c);
  if (targets.length === 0) {
    c.failure("No running panes to launch into — open a workspace first.");
    return;
  }
  c.setMenu({
    x: at.clientX,
    y: at.clientY,
    items: targets.map((t) => ({ label: t.label, onClick: () => void launchQueued(c, item.id, t.paneId) })),
  });
}

function replaceItem(c: WorkspaceController, row: QueueItemRow): void {
  c.store.set((s) => ({ ...s, queueItems: s.queueItems.map((q) => (q.id === row.id ? row : q)) }));
}

export async function launchQueued(c: WorkspaceController, itemId: string, paneId: string): Promise<void> {
  try {
    const result = await api.queueLaunch<{ row: QueueItemRow; typed: string }>(itemId, paneId);
    feedPaneLine(paneId, result.typed);
    replaceItem(c, result.row);
    c.deps.notify({ status: "info", category: "agent", priority: false, text: "Launched into " + (result.row.target_label || "pane") });
  } catch (e) {
    c.failure("Couldn't launch prompt: " + messageOf(e));
  }
}

async function reloadQueue(c: WorkspaceController): Promise<void> {
  try {
    const rows = await api.queueList();
    c.store.set((s) => ({ ...s, queueItems: rows }));
  } catch (e) {
    console.error("queue_list failed", e);
  }
}

export async function editQueued(c: WorkspaceController, id: string, text: string): Promise<void> {
  c.store.set((s) => ({ ...s, queueItems: s.queueItems.map((q) => (q.id === id ? { ...q, text } : q)) }));
  try {
    await api.queueUpdateText(id, text);
  } catch (e) {
    console.error("queue_update_text failed", e);
    await reloadQueue(c);
  }
}

export async function deleteQueued(c: WorkspaceController, id: string): Promise<void> {
  c.store.set((s) => ({ ...s, queueItems: s.queueItems.filter((q) => q.id !== id) }));
  try {
    await api.queueDelete(id);
  } catch (e) {
    console.error("queue_delete failed", e);
    await reloadQueue(c);
  }
}

export function appendQueued(c: WorkspaceController, row: QueueItemRow): void {
  c.store.set((s) => ({ ...s, queueItems: [...s.queueItems, row] }));
}

export async function queueCurrentLine(c: WorkspaceController, paneId: string): Promise<void> {
  const line = paneCurrentLine(paneId).trim();
  if (!line) return;
  const cwd = c.pane(paneId)?.cwd ?? "";
  const { text, images } = await extractStagedImages(line, cwd);
  let row: QueueItemRow;
  try {
    row = await api.queueAdd(text, images);
  } catch (e) {
    c.failure("Couldn't queue prompt: " + messageOf(e));
    return;
  }
  appendQueued(c, row);
  const erase = erasePaneLine(paneId);
  if (erase) fireAndForget(api.sendInput(paneId, erase), "send_input");
  const imagePart = images.length > 0 ? imagesLabel(images.length) : "";
  const detail = !imagePart ? promptPreview(text) : text ? `${promptPreview(text)} · ${imagePart}` : imagePart;
  c.deps.notify({ status: "info", category: "agent", priority: false, text: "Saved to prompt queue", detail });
}
