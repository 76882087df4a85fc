// Pane output on its way into the terminals. A terminal takes one slice at a time and the next only once
// xterm.js has parsed the last (its write callback), so a flood never piles up inside xterm.js, where
// a frame would be spent parsing one pane. A terminal goes on taking slices for kRunMs at most, then
// the feed yields and hands slices out in a task of its own: the focused pane first, then the other
// panes in turn, so a keystroke's echo waits behind one short run of a flood at most. A terminal with
// nothing queued takes new bytes at once.
//
// Nothing is dropped: bytes wait here, in order, until their terminal takes them. The back end keeps
// producing while they wait; what is queued here is the pane's output the terminal has not drawn yet.
import type { Terminal } from "@xterm/xterm";

/** The most bytes one write hands to a terminal: about two milliseconds of parsing coloured output. */
export const kSliceBytes = 32 * 1024;
/** How long one terminal goes on parsing before the other panes get their turn. */
export const kRunMs = 6;

interface Feed {
  term: Terminal;
  focused: () => boolean;
  written?: (bottom: boolean) => void;
  queue: Uint8Array[];
  queued: number;
  busy: boolean; // a slice is in xterm.js, its callback not yet called
  runStart: number; // when the current run of slices began
  idle: Array<() => void>;
}

const feeds = new Map<string, Feed>();
let turn = 0; // where the next round of unfocused panes starts
let posted = false;

// A task of its own without the clamping that nested timers get.
const port: { post: () => void } = (() => {
  if (typeof MessageChannel === "undefined") return { post: () => void setTimeout(serve, 0) };
  const channel = new MessageChannel();
  channel.port1.onmessage = serve;
  return { post: () => channel.port2.postMessage(null) };
})();

function schedule(): void {
  if (posted) return;
  posted = true;
  port.post();
}

function atBottom(term: Terminal): boolean {
  const buf = term.buffer.active;
  return buf.viewportY >= buf.baseY - 1;
}

function takeSlice(feed: Feed): Uint8Array[] {
  const slice: Uint8Array[] = [];
  let size = 0;
  while (feed.queue.length > 0 && size < kSliceBytes) {
    const head = feed.queue[0];
    const room = kSliceBytes - size;
    if (head.length <= room) {
      slice.push(head);
      feed.queue.shift();
      size += head.length;
    } else {
      // A split may fall inside a character or an escape sequence: xterm.js's decoder and parser
      // carry their state from one write to the next.
      slice.push(head.subarray(0, room));
      feed.queue[0] = head.subarray(room);
      size += room;
    }
  }
  feed.queued -= size;
  return slice;
}

function othersWaiting(feed: Feed): boolean {
  for (const other of feeds.values()) if (other !== feed && other.queued > 0 && !other.busy) return true;
  return false;
}

function writeSlice(feed: Feed): void {
  const slice = takeSlice(feed);
  if (slice.length === 0) return;
  feed.busy = true;
  const bottom = atBottom(feed.term);
  for (let i = 0; i < slice.length - 1; i++) feed.term.write(slice[i]);
  feed.term.write(slice[slice.length - 1], () => {
    feed.busy = false;
    if (feed.queued === 0) {
      feed.written?.(bottom);
      feed.idle.splice(0).forEach((resolve) => resolve());
    } else if (performance.now() - feed.runStart < kRunMs || (!othersWaiting(feed) && !anyFocusedElsewhere(feed))) {
      // Inside xterm.js's own parsing loop: the next slice goes on without a task of its own, and
      // `written` waits for the run's last slice (nothing can scroll the view in between).
      writeSlice(feed);
    } else {
      feed.written?.(bottom);
      schedule();
    }
  });
}

// The focused pane's next bytes never wait behind a run that another pane could stretch.
function anyFocusedElsewhere(feed: Feed): boolean {
  for (const other of feeds.values()) if (other !== feed && other.focused()) return true;
  return false;
}

function start(feed: Feed): void {
  feed.runStart = performance.now();
  writeSlice(feed);
}

function serve(): void {
  posted = false;
  const ready = [...feeds.values()].filter((feed) => !feed.busy && feed.queued > 0);
  if (ready.length === 0) return;
  for (const feed of ready) if (feed.focused()) start(feed);
  const others = ready.filter((feed) => !feed.busy);
  if (others.length > 0) start(others[turn++ % others.length]);
  if ([...feeds.values()].some((feed) => !feed.busy && feed.queued > 0)) schedule();
}

export interface TerminalFeed {
  push(bytes: Uint8Array | string): void;
  dispose(): void;
}

/**
 * Feeds `term` for `paneId`. `written` runs after the last slice of each run is parsed, told whether the
 * view was at the bottom when that slice went in.
 */
export function feedTerminal(
  paneId: string,
  term: Terminal,
  focused: () => boolean,
  written?: (bottom: boolean) => void,
): TerminalFeed {
  const feed: Feed = { term, focused, written, queue: [], queued: 0, busy: false, runStart: 0, idle: [] };
  feeds.set(paneId, feed);
  const encoder = new TextEncoder();
  return {
    push(data) {
      const bytes = typeof data === "string" ? encoder.encode(data) : data;
      if (bytes.length === 0) return;
      feed.queue.push(bytes);
      feed.queued += bytes.length;
      if (!feed.busy && feed.queued === bytes.length) start(feed);
      else if (!feed.busy) schedule();
    },
    dispose() {
      if (feeds.get(paneId) === feed) feeds.delete(paneId);
      feed.queue = [];
      feed.queued = 0;
      feed.idle.splice(0).forEach((resolve) => resolve());
    },
  };
}

/** Bytes waiting for the pane's terminal, outside xterm.js. */
export function queuedBytes(paneId: string): number {
  return feeds.get(paneId)?.queued ?? 0;
}

/** Resolves once every byte pushed so far for the pane is parsed by its terminal. */
export function whenFed(paneId: string): Promise<void> {
  const feed = feeds.get(paneId);
  if (!feed) return Promise.resolve();
  if (!feed.busy && feed.queued === 0) return new Promise((resolve) => feed.term.write("", resolve));
  return new Promise((resolve) => feed.idle.push(resolve));
}
