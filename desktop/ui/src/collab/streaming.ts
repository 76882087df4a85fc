// Live pane sharing over the realtime service. The owner's side batches a pane's raw output into "data"
// messages with its size as "dims", repaints the screen when its viewer attaches ("ready"), and, in a
// co-pilot session, types the partner's "input" into the pane; subscribeToStream is the viewer's side.
//
// Only the session's peer is heard: its "ready", and with input allowed its "fit" and "input". Repaints
// come at most once a second, every "data" message stays far below the service's message limit, and
// output the connection cannot take is dropped (with a repaint once it drains) instead of piling up.

import type { InboundMessage, Message, RealtimeChannel } from "ably";
import * as api from "../api";
import { feedPaneLine } from "../model/paneRegistry";
import { installPaneSharing } from "../views/panes/paneSharing";
import { workspaces } from "../flows/workspaces";
import { getAblyClient } from "./presence";

export interface StreamOptions {
  allowInput: boolean;
  allowedInputFrom?: string;
  // The only client id whose "ready" (and, with allowInput, "fit" and "input") count.
  peer?: string;
}

export const kStreamPrefix = "quorvane:stream:";
export const kFlushMs = 60;
export const kFlushBytes = 16 * 1024;
export const kMaxMessageBytes = 16 * 1024;
// A pane's output reaches the page in bursts far faster than any connection takes it: the bound holds a
// few seconds of a connection's worth, so a burst of a build's output is carried whole.
export const kMaxUnsentBytes = 8 * 1024 * 1024;
export const kDimsWaitMs = 200;
export const kDimsWaitTries = 10;
export const kRedrawStepMs = 40;
export const kRedrawGapMs = 1000;
export const kMaxInputUnits = 4096;
const kBase64Step = 8192;
const kFitCols = [40, 400] as const;
const kFitRows = [10, 200] as const;
const kClearScreen = new TextEncoder().encode("\x1b[H\x1b[2J\x1b[3J");

interface Dims {
  cols: number;
  rows: number;
}

interface StreamRecord {
  paneId: string;
  channel: RealtimeChannel;
  chunks: Uint8Array[];
  bytes: number;
  timer: ReturnType<typeof setTimeout> | null;
  lastDims: Dims;
  unsubscribes: Array<() => void>;
  // Bytes handed to the channel and not yet acknowledged, and whether output was dropped meanwhile.
  unsent: number;
  dropped: boolean;
  redraw: "idle" | "waiting" | "running";
  redrawAgain: boolean;
  redrawTimer: ReturnType<typeof setTimeout> | null;
  lastRedrawAt: number;
  stopped: boolean;
}

const streams = new Map<string, StreamRecord>();
const knownDims = new Map<string, Dims>();
const encoder = new TextEncoder();
const ignore = () => {};
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function live(rec: StreamRecord): boolean {
  return !rec.stopped && streams.get(rec.paneId) === rec;
}

function publishMessage(rec: StreamRecord, message: Message): Promise<void> {
  try {
    return rec.channel.publish(message).then(ignore, ignore);
  } catch {
    return Promise.resolve();
  }
}

function publish(rec: StreamRecord, name: string, data: unknown): Promise<void> {
  return publishMessage(rec, { name, data });
}

/** Base64 text of `bytes` by the platform's own encoder, a few thousand bytes a call. */
export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += kBase64Step) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + kBase64Step) as unknown as number[]);
  }
  return btoa(binary);
}

// Output goes out as base64 text marked as such, the very message the client would make of the bytes:
// its own byte-at-a-time encoder costs the page's main thread more than drawing the output does.
function publishData(rec: StreamRecord, bytes: Uint8Array): Promise<void> {
  return publishMessage(rec, { name: "data", data: toBase64(bytes), encoding: "base64" });
}

function resize(paneId: string, rows: number, cols: number): void {
  api.resizePty(paneId, rows, cols).catch(ignore);
}

/** Sends one batch in pieces the service takes, or drops it while the connection is backed up. */
function send(rec: StreamRecord, batch: Uint8Array): void {
  if (rec.dropped || rec.unsent + batch.length > kMaxUnsentBytes) {
    rec.dropped = true;
    return;
  }
  rec.unsent += batch.length;
  for (let at = 0; at < batch.length; at += kMaxMessageBytes) {
    const piece = batch.subarray(at, at + kMaxMessageBytes);
    void publishData(rec, piece).then(() => {
      rec.unsent -= piece.length;
      if (rec.dropped && rec.unsent === 0) {
        rec.dropped = false;
        if (live(rec)) requestRedraw(rec);
      }
    });
  }
}

function flush(rec: StreamRecord): void {
  if (rec.timer !== null) clearTimeout(rec.timer);
  rec.timer = null;
  if (rec.chunks.length === 0) return;
  const batch = rec.chunks.length === 1 ? rec.chunks[0] : new Uint8Array(rec.bytes);
  if (rec.chunks.length > 1) {
    let at = 0;
    for (const chunk of rec.chunks) {
      batch.set(chunk, at);
      at += chunk.length;
    }
  }
  rec.chunks = [];
  rec.bytes = 0;
  send(rec, batch);
}

/** Clears the viewer's screen and nudges the pane's size so the agent paints it again. */
async function redraw(rec: StreamRecord): Promise<void> {
  // A size already known is used at once, before any further output of this turn.
  let dims = knownDims.get(rec.paneId);
  for (let tries = 0; !dims && tries < kDimsWaitTries && live(rec); tries += 1) {
    await sleep(kDimsWaitMs);
    dims = knownDims.get(rec.paneId);
  }
  if (!dims || !live(rec)) return;
  // Output from before the repaint goes first, so no stale screen follows the clear.
  flush(rec);
  const { cols, rows } = dims;
  rec.lastDims = { cols, rows };
  void publish(rec, "dims", { cols, rows });
  void publishData(rec, kClearScreen);
  await sleep(kRedrawStepMs);
  if (!live(rec)) return;
  resize(rec.paneId, rows + 1, cols);
  await sleep(kRedrawStepMs);
  if (!live(rec)) return;
  resize(rec.paneId, rows, cols);
}

function runRedraw(rec: StreamRecord): void {
  rec.redraw = "running";
  rec.lastRedrawAt = Date.now();
  void redraw(rec).finally(() => {
    rec.redraw = "idle";
    if (rec.redrawAgain && live(rec)) {
      rec.redrawAgain = false;
      requestRedraw(rec);
    }
  });
}

/** At most one repaint a second; requests in between are served together once the second has passed. */
function requestRedraw(rec: StreamRecord): void {
  if (rec.redraw === "waiting") return;
  if (rec.redraw === "running") {
    rec.redrawAgain = true;
    return;
  }
  const wait = rec.lastRedrawAt + kRedrawGapMs - Date.now();
  if (rec.lastRedrawAt === 0 || wait <= 0) return runRedraw(rec);
  rec.redraw = "waiting";
  rec.redrawTimer = setTimeout(() => {
    rec.redrawTimer = null;
    rec.redraw = "idle";
    if (live(rec)) runRedraw(rec);
  }, wait);
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const clamp = (value: number, [low, high]: readonly [number, number]) => Math.min(high, Math.max(low, value));

function onFit(rec: StreamRecord, data: unknown): void {
  const { cols, rows } = (data ?? {}) as { cols?: unknown; rows?: unknown };
  if (!isNumber(cols) || !isNumber(rows)) return;
  resize(rec.paneId, clamp(Math.round(rows), kFitRows), clamp(Math.round(cols), kFitCols));
}

function onInput(paneId: string, data: unknown): void {
  const text = (data as { text?: unknown } | null)?.text;
  if (typeof text !== "string" || text.length === 0 || text.length > kMaxInputUnits) return;
  api.sendInput(paneId, encoder.encode(text)).catch(ignore);
  // The pane's prompt follows the partner's typing as it follows local typing.
  const line = feedPaneLine(paneId, text);
  if (line) workspaces.captureIntent(paneId, line);
}

function listen(rec: StreamRecord, name: string, from: string | undefined, handle: (data: unknown) => void): void {
  const listener = (message: InboundMessage) => {
    if (from === undefined || message.clientId !== from || !live(rec)) return;
    handle(message.data);
  };
  rec.channel.subscribe(name, listener).catch(ignore);
  rec.unsubscribes.push(() => rec.channel.unsubscribe(name, listener));
}

/** Ends a record's listeners and timers; the record sends nothing after this. */
function retire(rec: StreamRecord): void {
  rec.stopped = true;
  if (rec.timer !== null) clearTimeout(rec.timer);
  if (rec.redrawTimer !== null) clearTimeout(rec.redrawTimer);
  rec.timer = rec.redrawTimer = null;
  rec.unsubscribes.forEach((unsubscribe) => unsubscribe());
  rec.unsubscribes = [];
}

export function startStream(paneId: string, channel: RealtimeChannel, options: StreamOptions): void {
  // A new stream of the same pane takes over: the earlier one's listeners go, its unsent batch with them.
  const earlier = streams.get(paneId);
  if (earlier) retire(earlier);
  const rec: StreamRecord = {
    paneId, channel, chunks: [], bytes: 0, timer: null, lastDims: { cols: 0, rows: 0 }, unsubscribes: [],
    unsent: 0, dropped: false, redraw: "idle", redrawAgain: false, redrawTimer: null, lastRedrawAt: 0, stopped: false,
  };
  streams.set(paneId, rec);
  const { peer } = options;
  listen(rec, "ready", peer, () => requestRedraw(rec));
  if (options.allowInput) {
    listen(rec, "fit", peer, (data) => onFit(rec, data));
    const inputFrom = peer === undefined || peer === options.allowedInputFrom ? options.allowedInputFrom : undefined;
    listen(rec, "input", inputFrom, (data) => onInput(paneId, data));
  }
  requestRedraw(rec);
}

export function stopStream(paneId: string): void {
  const rec = streams.get(paneId);
  if (!rec) return;
  flush(rec);
  retire(rec);
  streams.delete(paneId);
  try {
    rec.channel.detach().catch(ignore);
  } catch {
    // A channel that cannot detach any more has nothing left to end.
  }
}

export function publishBytes(paneId: string, bytes: Uint8Array): void {
  const rec = streams.get(paneId);
  if (!rec || bytes.length === 0) return;
  rec.chunks.push(bytes);
  rec.bytes += bytes.length;
  if (rec.bytes >= kFlushBytes) flush(rec);
  else if (rec.timer === null) rec.timer = setTimeout(() => flush(rec), kFlushMs);
}

export function publishDims(paneId: string, cols: number, rows: number): void {
  const rec = streams.get(paneId);
  if (!rec || (rec.lastDims.cols === cols && rec.lastDims.rows === rows)) return;
  rec.lastDims = { cols, rows };
  void publish(rec, "dims", { cols, rows });
}

export function recordDims(paneId: string, cols: number, rows: number): void {
  knownDims.set(paneId, { cols, rows });
}

export function installStreaming(): void {
  installPaneSharing({ publishBytes, recordDims, publishDims });
}

/** Stream output as bytes: binary data, a byte buffer or base64 text; null for anything else. */
export function streamBytes(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof data !== "string") return null;
  try {
    return Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
  } catch {
    return null;
  }
}

/**
 * Hands every "data" chunk of a stream to `onBytes`; with `from`, only the chunks that client published.
 * The answer ends the subscription and detaches the channel. Without a realtime client it does nothing.
 */
export function subscribeToStream(streamId: string, onBytes: (b: Uint8Array) => void, from?: string): () => void {
  const client = getAblyClient();
  if (!client) return ignore;
  const channel = client.channels.get(kStreamPrefix + streamId);
  const listener = (message: InboundMessage) => {
    if (from !== undefined && message.clientId !== from) return;
    const bytes = streamBytes(message.data);
    if (bytes) onBytes(bytes);
  };
  channel.subscribe("data", listener).catch(ignore);
  return () => {
    channel.unsubscribe("data", listener);
    channel.detach().catch(ignore);
  };
}
