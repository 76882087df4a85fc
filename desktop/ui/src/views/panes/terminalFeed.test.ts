import { afterEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { feedTerminal, kSliceBytes, queuedBytes, whenFed, type TerminalFeed } from "./terminalFeed";
import { installDomShims } from "./testDom";

const enc = new TextEncoder();
const opened: Array<{ term: Terminal; feed: TerminalFeed }> = [];

interface Watched {
  term: Terminal;
  feed: TerminalFeed;
  writes: Uint8Array[];
  overlapped: boolean; // a write went in while the last slice was not parsed yet
}

function watched(paneId: string, focused: () => boolean, scrollback = 1000): Watched {
  installDomShims();
  const host = document.createElement("div");
  document.body.appendChild(host);
  const term = new Terminal({ cols: 80, rows: 24, scrollback, allowProposedApi: true });
  term.open(host);
  const w: Watched = { term, feed: null as never, writes: [], overlapped: false };
  const write = term.write.bind(term);
  let inXterm = 0;
  term.write = (data: string | Uint8Array, callback?: () => void) => {
    if (inXterm > 0 && data.length > 0) w.overlapped = true;
    if (data.length > 0) {
      w.writes.push(typeof data === "string" ? enc.encode(data) : data.slice());
      if (callback) inXterm += 1;
    }
    write(data, () => {
      if (callback && data.length > 0) inXterm -= 1;
      callback?.();
    });
  };
  w.feed = feedTerminal(paneId, term, focused);
  opened.push(w);
  return w;
}

function joined(parts: Uint8Array[]): Uint8Array {
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

function lastLines(term: Terminal, count: number): string[] {
  const buf = term.buffer.active;
  const lines: string[] = [];
  for (let row = Math.max(0, buf.length - count); row < buf.length; row++) {
    lines.push(buf.getLine(row)!.translateToString(true));
  }
  return lines;
}

afterEach(() => {
  for (const { term, feed } of opened.splice(0)) {
    feed.dispose();
    term.dispose();
  }
});

describe("terminal feed", () => {
  it("hands every byte over in order, one slice in xterm.js at a time", async () => {
    const w = watched("flood", () => false, 5000);
    const chunks: Uint8Array[] = [];
    // A line far longer than a slice with no newline, then colours and titles, then a character whose
    // bytes fall on both sides of a slice's end.
    chunks.push(enc.encode("z".repeat(2 * kSliceBytes + 17)));
    for (let i = 0; i < 500; i++) chunks.push(enc.encode(`\x1b[3${i % 8}m${i}\x1b]0;title ${i}\x07\x1b[0m\r\n`));
    const tail = enc.encode("a".repeat(kSliceBytes - 1) + "é\r\nend");
    chunks.push(tail);
    for (const chunk of chunks) w.feed.push(chunk);
    expect(queuedBytes("flood")).toBeGreaterThan(0);
    await whenFed("flood");

    expect(queuedBytes("flood")).toBe(0);
    expect(joined(w.writes)).toEqual(joined(chunks));
    expect(Math.max(...w.writes.map((b) => b.length))).toBeLessThanOrEqual(kSliceBytes);
    expect(w.overlapped).toBe(false);
    const [accented, end] = lastLines(w.term, 2);
    expect(accented.endsWith("aé")).toBe(true);
    expect(end).toBe("end");
  });

  it("puts the focused pane's echo in ahead of another pane's flood", async () => {
    const flood = watched("flood", () => false);
    const typist = watched("typist", () => true);
    const burst = enc.encode(`\x1b[32m${"flooding ".repeat(7)}\x1b[0m\r\n`.repeat(64));
    for (let i = 0; i < 400; i++) flood.feed.push(burst);
    const total = 400 * burst.length;
    await new Promise((r) => setTimeout(r, 0));
    for (const key of "hello") {
      typist.feed.push(key);
      await whenFed("typist");
      // The echo is in the buffer while most of the flood still waits its turn.
      expect(queuedBytes("flood")).toBeGreaterThan(total / 2);
    }
    expect(lastLines(typist.term, 24).join("").trim()).toBe("hello");
    await whenFed("flood");
    expect(joined(flood.writes).length).toBe(total);
  });

  it("writes nothing more once disposed, and a waiter is let go", async () => {
    const w = watched("gone", () => false);
    w.feed.push(new Uint8Array(4 * kSliceBytes).fill(0x78));
    const waiting = whenFed("gone");
    w.feed.dispose();
    await waiting;
    const count = w.writes.length;
    await new Promise((r) => setTimeout(r, 20));
    expect(w.writes.length).toBe(count);
    expect(queuedBytes("gone")).toBe(0);
  });
});
