// Per-pane state that outlives React renders: the mounted terminal, its prompt-line
// tracker and the replay cache restore fills. Every feature that types into a pane
// goes through feedPaneLine so the tracker keeps following the agent's prompt.
import type { Terminal } from "@xterm/xterm";
import { PromptLineTracker } from "./promptLineTracker";
import { writeClipboardText } from "../api/shellOps";

const terminals = new Map<string, Terminal>();
const trackers = new Map<string, PromptLineTracker>();
const replays = new Map<string, { bytes: Uint8Array; timer: ReturnType<typeof setTimeout> }>();

export const kReplayTtlMs = 20_000;

export function registerTerminal(paneId: string, term: Terminal): void {
  terminals.set(paneId, term);
}

/** Removes the entry only when it still names this terminal: a second mount may have replaced it. */
export function unregisterTerminal(paneId: string, term: Terminal): void {
  if (terminals.get(paneId) === term) terminals.delete(paneId);
}

export function paneTerminal(paneId: string): Terminal | undefined {
  return terminals.get(paneId);
}

export function registerTracker(paneId: string): PromptLineTracker {
  const t = new PromptLineTracker();
  trackers.set(paneId, t);
  return t;
}

export function unregisterTracker(paneId: string, tracker: PromptLineTracker): void {
  if (trackers.get(paneId) === tracker) trackers.delete(paneId);
}

export function stashReplay(paneId: string, bytes: Uint8Array): void {
  if (bytes.length === 0) return;
  const old = replays.get(paneId);
  if (old) clearTimeout(old.timer);
  const timer = setTimeout(() => {
    if (replays.get(paneId)?.timer === timer) replays.delete(paneId);
  }, kReplayTtlMs);
  replays.set(paneId, { bytes, timer });
}

export function peekReplay(paneId: string): Uint8Array | undefined {
  return replays.get(paneId)?.bytes;
}

export function paneSelection(paneId: string): string {
  return terminals.get(paneId)?.getSelection() ?? "";
}

export function clearPaneSelection(paneId: string): void {
  terminals.get(paneId)?.clearSelection();
}

export function paneSelectionUrl(paneId: string): string | null {
  return paneSelection(paneId).match(/https?:\/\/\S+/)?.[0] ?? null;
}

export function paneBufferText(paneId: string, maxChars = 8000): string {
  const term = terminals.get(paneId);
  if (!term) return "";
  const buf = term.buffer.active;
  const lines: string[] = [];
  for (let y = 0; y < buf.length; y++) lines.push((buf.getLine(y)?.translateToString(true) ?? "").trimEnd());
  const text = lines.join("\n").trim();
  return text.length > maxChars ? text.slice(text.length - maxChars) : text;
}

export function paneCurrentLine(paneId: string): string {
  return trackers.get(paneId)?.currentLine() ?? "";
}

export function feedPaneLine(paneId: string, text: string): string | null {
  return trackers.get(paneId)?.feed(text) ?? null;
}

/** Bytes that empty the agent's prompt wherever the cursor sits: delete-forward n times, then backspace n times. */
export function erasePaneLine(paneId: string): Uint8Array | null {
  const tracker = trackers.get(paneId);
  const n = tracker?.currentLine().length ?? 0;
  if (!tracker || n === 0) return null;
  const out = new Uint8Array(n * 5);
  for (let i = 0; i < n; i++) out.set([27, 91, 51, 126], i * 4);
  out.fill(127, n * 4);
  tracker.reset();
  return out;
}

/** Through the shell's clipboard, else the web view's; rejects only when both fail. */
export async function copyText(text: string): Promise<void> {
  try {
    await writeClipboardText(text);
  } catch (shellError) {
    if (!navigator.clipboard) throw shellError;
    await navigator.clipboard.writeText(text);
  }
}
