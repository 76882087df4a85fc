// The owner's side of a pane stream on an in-memory channel (the timings run on fake timers), and a
// round trip between two real clients through the local realtime server.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InboundMessage, Realtime, RealtimeChannel } from "ably";
import { installFakePageLibrary, wireBytes, type FakePageLibrary } from "../testing/fakePageLibrary";
import { connected, realtimeClient, sessionTokenOf, startLocalRealtime, until, type LocalRealtime } from "../testing/localRealtime";
import { paneCurrentLine, registerTracker, unregisterTracker } from "../model/paneRegistry";
import { paneSharing } from "../views/panes/paneSharing";
import { connectPresence, disconnectPresence, getAblyClient } from "./presence";
import {
  installStreaming,
  kMaxUnsentBytes,
  publishBytes,
  publishDims,
  recordDims,
  startStream,
  stopStream,
  streamBytes,
  subscribeToStream,
  toBase64,
  type StreamOptions,
} from "./streaming";

type Listener = (message: InboundMessage) => void;

/** The part of a realtime channel a stream uses, in memory; publishes can be held unanswered. */
class MemoryChannel {
  readonly published: Array<{ name: string; data: unknown }> = [];
  readonly listeners = new Map<string, Set<Listener>>();
  held: Array<() => void> | null = null;
  detached = false;

  // Base64 text marked as such is recorded as the bytes a subscriber receives.
  publish(message: { name: string; data: unknown; encoding?: string }): Promise<void> {
    const { name, data, encoding } = message;
    const binary = encoding === "base64" && typeof data === "string";
    this.published.push({ name, data: binary ? Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0)) : data });
    if (!this.held) return Promise.resolve();
    return new Promise((resolve) => this.held!.push(resolve));
  }
  subscribe(name: string, listener: Listener): Promise<void> {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(listener);
    return Promise.resolve();
  }
  unsubscribe(name: string, listener: Listener): void {
    this.listeners.get(name)?.delete(listener);
  }
  detach(): Promise<void> {
    this.detached = true;
    return Promise.resolve();
  }
  emit(name: string, data: unknown, clientId: string): void {
    for (const listener of [...(this.listeners.get(name) ?? [])]) listener({ name, data, clientId } as InboundMessage);
  }
  release(): void {
    const held = this.held ?? [];
    this.held = null;
    held.forEach((resolve) => resolve());
  }
  named(name: string): unknown[] {
    return this.published.filter((m) => m.name === name).map((m) => m.data);
  }
  dataSizes(): number[] {
    return this.named("data").map((d) => (d as Uint8Array).length);
  }
}

const kClear = [...new TextEncoder().encode("\x1b[H\x1b[2J\x1b[3J")];
const bytes = (n: number, from = 0) => Uint8Array.from({ length: n }, (_, i) => (from + i) % 251);
const joined = (parts: unknown[]) => Uint8Array.from(parts.flatMap((p) => [...(p as Uint8Array)]));

let ipc: FakePageLibrary;
let seq = 0;
const started: string[] = [];

function start(options: StreamOptions = { allowInput: false, peer: "ada" }, dims?: [number, number]) {
  const paneId = `pane-${++seq}`;
  if (dims) recordDims(paneId, ...dims);
  const channel = new MemoryChannel();
  startStream(paneId, channel as unknown as RealtimeChannel, options);
  started.push(paneId);
  return { paneId, channel };
}

const resizes = () => ipc.calls("resize_pty").map((c) => c.args);
const inputs = () => ipc.calls("send_input").map((c) => String.fromCharCode(...wireBytes(c.args?.data)));

describe("pane stream, owner side", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    ipc = installFakePageLibrary();
    ipc.answer("resize_pty", () => null).answer("send_input", () => null);
  });
  afterEach(() => {
    started.splice(0).forEach(stopStream);
    vi.useRealTimers();
  });

  describe("output batching", () => {
    // Chunks as [time in ms, size]; checks as [time in ms, the sizes of every "data" message sent by then].
    it.each([
      { what: "10,000 B within 60 ms leave as one message 60 ms after the first chunk",
        chunks: Array.from({ length: 10 }, (_, i) => [i * 5, 1000]), checks: [[59, []], [60, [10000]]] },
      { what: "20,000 B in one chunk leave at once, split in order", chunks: [[0, 20000]], checks: [[0, [16384, 3616]]] },
      { what: "16,384 B leave at once as one message", chunks: [[0, 16384]], checks: [[0, [16384]]] },
      { what: "the chunk that reaches 16,384 B sends the batch at once", chunks: [[0, 7000], [10, 7000], [20, 7000]],
        checks: [[19, []], [20, [16384, 4616]]] },
      { what: "a quiet pane's next chunk starts a new 60 ms wait", chunks: [[0, 10], [100, 20]],
        checks: [[60, [10]], [159, [10]], [160, [10, 20]]] },
    ])("$what", async ({ chunks, checks }) => {
      const { paneId, channel } = start();
      const all: number[] = [];
      // At one moment the chunk goes first, then the check.
      const timeline = [
        ...chunks.map(([at, n]) => ({ at, n, sizes: null as number[] | null })),
        ...(checks as Array<[number, number[]]>).map(([at, sizes]) => ({ at, n: 0, sizes })),
      ].sort((x, y) => x.at - y.at);
      let now = 0;
      for (const { at, n, sizes } of timeline) {
        await vi.advanceTimersByTimeAsync(at - now);
        now = at;
        if (sizes) {
          expect(channel.dataSizes(), `at ${at} ms`).toEqual(sizes);
          continue;
        }
        const chunk = bytes(n, all.length);
        all.push(...chunk);
        publishBytes(paneId, chunk);
      }
      expect([...joined(channel.named("data"))]).toEqual(all);
    });

    it("sends nothing for a pane that is not streamed, and nothing after the stream stops", async () => {
      publishBytes("never-streamed", bytes(100));
      const { paneId, channel } = start();
      publishBytes(paneId, bytes(100));
      stopStream(paneId);
      expect(channel.dataSizes()).toEqual([100]);
      expect(channel.detached).toBe(true);
      publishBytes(paneId, bytes(100));
      publishDims(paneId, 80, 24);
      channel.emit("ready", { at: 1 }, "ada");
      await vi.advanceTimersByTimeAsync(3000);
      expect(channel.published).toHaveLength(1);
      expect(channel.listeners.get("ready")?.size).toBe(0);
    });

    it("a restarted stream leaves the earlier channel without output or listeners", async () => {
      const { paneId, channel: first } = start({ allowInput: true, allowedInputFrom: "ada", peer: "ada" });
      publishBytes(paneId, bytes(10));
      const second = new MemoryChannel();
      startStream(paneId, second as unknown as RealtimeChannel, { allowInput: false, peer: "ada" });
      publishBytes(paneId, bytes(20));
      first.emit("input", { text: "rm -rf /\r" }, "ada");
      await vi.advanceTimersByTimeAsync(100);
      expect(first.dataSizes()).toEqual([]);
      expect(second.dataSizes()).toEqual([20]);
      expect(inputs()).toEqual([]);
    });

    it("holds at most the unsent bound, then drops output and repaints once the connection drains", async () => {
      const { paneId, channel } = start({ allowInput: false, peer: "ada" }, [100, 30]);
      await vi.advanceTimersByTimeAsync(1100);
      channel.published.length = 0;
      channel.held = [];
      for (let i = 0; i < kMaxUnsentBytes / 16384 + 16; i += 1) publishBytes(paneId, bytes(16384));
      const sent = channel.dataSizes().reduce((a, b) => a + b, 0);
      expect(sent).toBe(kMaxUnsentBytes);
      channel.release();
      await vi.advanceTimersByTimeAsync(0);
      expect(channel.named("dims")).toEqual([{ cols: 100, rows: 30 }]);
      expect(channel.named("data").slice(-1).map((d) => [...(d as Uint8Array)])).toEqual([kClear]);
      publishBytes(paneId, bytes(16384));
      expect(channel.dataSizes().at(-1)).toBe(16384);
    });
  });

  describe("repaint for a joining viewer", () => {
    it("sends the size, clears the screen and nudges the pane one row and back", async () => {
      const { paneId, channel } = start({ allowInput: false, peer: "ada" }, [120, 40]);
      await vi.advanceTimersByTimeAsync(0);
      expect(channel.published).toEqual([{ name: "dims", data: { cols: 120, rows: 40 } }, { name: "data", data: expect.anything() }]);
      expect([...(channel.named("data")[0] as Uint8Array)]).toEqual(kClear);
      await vi.advanceTimersByTimeAsync(40);
      expect(resizes()).toEqual([{ paneId, rows: 41, cols: 120 }]);
      await vi.advanceTimersByTimeAsync(40);
      expect(resizes()).toEqual([{ paneId, rows: 41, cols: 120 }, { paneId, rows: 40, cols: 120 }]);
    });

    it.each([
      ["a size recorded within 2 s", 1000, 1],
      ["no size within 2 s", 2100, 0],
    ])("waits for the pane's size: %s", async (_what, recordAt, repaints) => {
      const { paneId, channel } = start();
      await vi.advanceTimersByTimeAsync(recordAt);
      recordDims(paneId, 90, 20);
      await vi.advanceTimersByTimeAsync(500);
      expect(channel.named("dims")).toHaveLength(repaints);
    });

    it("repaints at most once a second, only for the peer's ready", async () => {
      const { channel } = start({ allowInput: false, peer: "ada" }, [80, 24]);
      await vi.advanceTimersByTimeAsync(100);
      channel.emit("ready", { at: 1 }, "ada");
      channel.emit("ready", { at: 2 }, "ada");
      await vi.advanceTimersByTimeAsync(800);
      expect(channel.named("dims")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(200);
      expect(channel.named("dims")).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(3000);
      expect(channel.named("dims")).toHaveLength(2);
      channel.emit("ready", { at: 3 }, "cyd");
      await vi.advanceTimersByTimeAsync(0);
      expect(channel.named("dims")).toHaveLength(2);
      channel.emit("ready", { at: 3 }, "ada");
      await vi.advanceTimersByTimeAsync(0);
      expect(channel.named("dims")).toHaveLength(3);
    });

    it("sends output buffered before the repaint ahead of the clear", async () => {
      const { paneId, channel } = start({ allowInput: false, peer: "ada" }, [80, 24]);
      await vi.advanceTimersByTimeAsync(1000);
      channel.published.length = 0;
      publishBytes(paneId, bytes(50));
      channel.emit("ready", { at: 1 }, "ada");
      await vi.advanceTimersByTimeAsync(0);
      expect(channel.published.map((m) => m.name)).toEqual(["data", "dims", "data"]);
      expect(channel.dataSizes()).toEqual([50, kClear.length]);
    });
  });

  describe("size", () => {
    it("sends a size only when it differs from the last one sent", async () => {
      const { paneId, channel } = start({ allowInput: false, peer: "ada" }, [80, 24]);
      await vi.advanceTimersByTimeAsync(0);
      publishDims(paneId, 80, 24);
      publishDims(paneId, 100, 24);
      publishDims(paneId, 100, 24);
      publishDims("never-streamed", 1, 1);
      expect(channel.named("dims")).toEqual([{ cols: 80, rows: 24 }, { cols: 100, rows: 24 }]);
    });

    const copilot: StreamOptions = { allowInput: true, allowedInputFrom: "ada", peer: "ada" };
    it.each([
      ["clamped to the bounds", copilot, "ada", { cols: 1000, rows: 5 }, [{ rows: 10, cols: 400 }]],
      ["clamped from below", copilot, "ada", { cols: 3, rows: 900 }, [{ rows: 200, cols: 40 }]],
      ["rounded", copilot, "ada", { cols: 120.6, rows: 30.4 }, [{ rows: 30, cols: 121 }]],
      ["not a number", copilot, "ada", { cols: "120", rows: 30 }, []],
      ["no size at all", copilot, "ada", null, []],
      ["from someone else", copilot, "cyd", { cols: 100, rows: 30 }, []],
      ["while observing", { allowInput: false, peer: "ada" }, "ada", { cols: 100, rows: 30 }, []],
    ])("a fit %s", async (_what, options, from, data, expected) => {
      const { paneId, channel } = start(options);
      channel.emit("fit", data, from);
      await vi.advanceTimersByTimeAsync(0);
      expect(resizes()).toEqual(expected.map((size) => ({ paneId, ...size })));
    });
  });

  describe("input", () => {
    const copilot: StreamOptions = { allowInput: true, allowedInputFrom: "ada", peer: "ada" };
    it.each([
      ["4096 units", copilot, "ada", "a".repeat(4096), true],
      ["4096 units of two UTF-8 bytes each", copilot, "ada", "é".repeat(4096), true],
      ["4097 units", copilot, "ada", "a".repeat(4097), false],
      ["4098 units in 2049 emoji", copilot, "ada", "😀".repeat(2049), false],
      ["empty", copilot, "ada", "", false],
      ["not text", copilot, "ada", 42, false],
      ["from someone else", copilot, "cyd", "ls\r", false],
      ["while observing", { allowInput: false, allowedInputFrom: "ada", peer: "ada" }, "ada", "ls\r", false],
      ["from a partner who is not the peer", { allowInput: true, allowedInputFrom: "ada", peer: "bob" }, "ada", "ls\r", false],
    ])("%s", async (_what, options, from, text, written) => {
      const { paneId, channel } = start(options);
      channel.emit("input", { text }, from);
      await vi.advanceTimersByTimeAsync(0);
      const sent = ipc.calls("send_input");
      expect(sent.length).toBe(written ? 1 : 0);
      if (written) {
        expect(sent[0].args?.paneId).toBe(paneId);
        expect(new TextDecoder().decode(Uint8Array.from(wireBytes(sent[0].args?.data)))).toBe(text);
      }
    });

    it("feeds the partner's typing to the pane's prompt line like local typing", async () => {
      const { paneId, channel } = start({ allowInput: true, allowedInputFrom: "ada", peer: "ada" });
      const tracker = registerTracker(paneId);
      channel.emit("input", { text: "fix the tests" }, "ada");
      channel.emit("input", { text: "\x7f\x7f\x7f\x7f\x7fbuild" }, "ada");
      expect(paneCurrentLine(paneId)).toBe("fix the build");
      unregisterTracker(paneId, tracker);
    });
  });

  it("installs itself as the terminal view's pane sharing", () => {
    installStreaming();
    expect(paneSharing.publishBytes).toBe(publishBytes);
    expect(paneSharing.publishDims).toBe(publishDims);
    expect(paneSharing.recordDims).toBe(recordDims);
  });
});

describe("stream bytes as they leave", () => {
  it.each([0, 1, 2, 3, 8191, 8192, 8193, 16384])("%i bytes go out as the base64 text a decoder reads back", (n) => {
    const data = bytes(n, 3);
    expect(toBase64(data)).toBe(Buffer.from(data).toString("base64"));
  });
});

describe("stream bytes as they arrive", () => {
  it.each([
    ["binary", Uint8Array.from([1, 2, 255]), [1, 2, 255]],
    ["a byte buffer", Uint8Array.from([1, 2, 255]).buffer, [1, 2, 255]],
    ["a view into a larger buffer", new DataView(Uint8Array.from([9, 1, 2, 9]).buffer, 1, 2), [1, 2]],
    ["base64 text", btoa("\x1b[1mhi"), [27, 91, 49, 109, 104, 105]],
    ["text that is not base64", "not base64!", null],
    ["a number", 7, null],
    ["an object", { text: "x" }, null],
  ])("%s", (_what, data, expected) => {
    const out = streamBytes(data);
    expect(out === null ? null : [...out]).toEqual(expected);
  });
});

describe("a stream between two real clients", () => {
  let rt: LocalRealtime;
  let owner: Realtime;
  let intruder: Realtime;

  afterAll(async () => {
    disconnectPresence();
    owner?.close();
    intruder?.close();
    await rt?.close();
  });

  it("carries output in order, the size and the partner's input, and nobody else's", async () => {
    rt = await startLocalRealtime(["ada", "brook", "cyd"]);
    ipc = installFakePageLibrary();
    ipc.defaults = { companionUrl: rt.companionUrl, realtimeUrl: rt.realtimeUrl, realtimeCheckUrl: rt.checkUrl };
    ipc.answer("resize_pty", () => null).answer("send_input", () => null);
    // ada watches brook's pane through the page's own client; cyd is a third user on the same channel.
    await connectPresence(() => Promise.resolve(sessionTokenOf("ada")), [], 0, () => {}, () => {});
    owner = realtimeClient(rt, "brook");
    intruder = realtimeClient(rt, "cyd");
    await Promise.all([connected(owner), connected(intruder)]);

    const received: Uint8Array[] = [];
    const stop = subscribeToStream("s-1", (b) => received.push(b), "brook");
    const forged: Uint8Array[] = [];
    const stopAll = subscribeToStream("s-1", (b) => forged.push(b));
    const ownerChannel = owner.channels.get("quorvane:stream:s-1");
    await ownerChannel.attach();
    const viewing = getAblyClient()!.channels.get("quorvane:stream:s-1");
    await until(() => viewing.state === "attached", "the viewer's channel attaches");
    const sizes: unknown[] = [];
    await viewing.subscribe("dims", (m) => sizes.push(m.data));
    const paneId = "shared-pane";
    recordDims(paneId, 100, 30);
    startStream(paneId, ownerChannel, { allowInput: true, allowedInputFrom: "ada", peer: "ada" });

    const out: number[] = [];
    for (let i = 0; i < 30; i += 1) {
      const chunk = bytes(1500, i * 7);
      out.push(...chunk);
      publishBytes(paneId, chunk);
    }
    await until(() => received.reduce((n, b) => n + b.length, 0) >= kClear.length + out.length, "the output arrives");
    const flat = [...joined(received)];
    expect(flat.slice(0, kClear.length)).toEqual(kClear);
    expect(flat.slice(kClear.length)).toEqual(out);
    expect(sizes).toEqual([{ cols: 100, rows: 30 }]);

    const cyd = intruder.channels.get("quorvane:stream:s-1");
    await cyd.publish("data", new Uint8Array([0x1b, 0x5d]));
    await cyd.publish("input", { text: "whoami\r" });
    await getAblyClient()!.channels.get("quorvane:stream:s-1").publish("input", { text: "ls\r" });
    await until(() => ipc.calls("send_input").length === 1, "ada's input reaches the pane");
    await until(() => forged.length > received.length, "cyd's data reaches an unfiltered subscriber");
    expect(inputs()).toEqual(["ls\r"]);
    expect(received.some((b) => b.length === 2)).toBe(false);

    stopStream(paneId);
    stop();
    stopAll();
  });
});
