import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakePageLibrary, wireBytes, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { TerminalPane, exitLine, kCursorBlinkMs, kRestoredBanner, specialKeyBytes } from "./TerminalPane";
import { kReplayTtlMs, paneBufferText, paneCurrentLine, paneTerminal, peekReplay, registerTracker, stashReplay, erasePaneLine, feedPaneLine } from "../../model/paneRegistry";
import { installDomShims } from "./testDom";
import { whenFed } from "./terminalFeed";
import { installPaneSharing, paneSharing } from "./paneSharing";

let ipc: FakePageLibrary;
const enc = new TextEncoder();

function flushTerminal(paneId: string): Promise<void> {
  return whenFed(paneId);
}

function screenText(paneId: string): string {
  return paneBufferText(paneId, 100_000);
}

// Node's collector, reached through its own modules (the page's types know nothing of Node).
async function garbageCollector(): Promise<() => void> {
  const load = (name: string) => import(/* @vite-ignore */ `node:${name}`);
  (await load("v8")).setFlagsFromString("--expose-gc");
  return (await load("vm")).runInNewContext("gc");
}

beforeEach(() => {
  installDomShims();
  ipc = installFakePageLibrary();
  ipc.answer("send_input", () => null).answer("resize_pty", () => null).answer("unsubscribe_pane_output", () => null);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("TerminalPane", () => {
  it("shows the stash, then the banner, then the replayed ring and live output, and nudges the size once subscribed", async () => {
    ipc.answer("subscribe_pane_output", () => 7);
    stashReplay("p1", enc.encode("old run output"));
    render(<TerminalPane paneId="p1" focused visible />);
    await act(async () => {});
    const [channel] = ipc.channels;
    expect(ipc.calls("subscribe_pane_output")[0].args).toMatchObject({ paneId: "p1", replay: true });
    act(() => channel.onmessage(enc.encode("ring replay\r\n")));
    act(() => channel.onmessage(enc.encode("live")));
    await flushTerminal("p1");
    const lines = screenText("p1").split("\n");
    expect(lines[0]).toBe("old run output");
    expect(lines[1]).toBe(kRestoredBanner.replace(/\x1b\[[0-9]*m|\r\n/g, ""));
    expect(lines.slice(2)).toEqual(["ring replay", "live"]);
    const term = paneTerminal("p1")!;
    const sizes = ipc.calls("resize_pty").map((c) => [c.args?.rows, c.args?.cols]);
    expect(sizes).toEqual([
      [term.rows + 1, term.cols],
      [term.rows, term.cols],
    ]);
  });

  it.each([
    ["output alone", "old line one\r\nold line two"],
    ["the clear of its own launch", "$ eval launch\r\n\x1b[H\x1b[2J\x1b[3Jold line one\r\nold line two"],
  ])("keeps a replay of %s and the banner above the new run when the pane's shell clears the screen and scrollback", async (_label, stash) => {
    ipc.answer("subscribe_pane_output", () => 2);
    stashReplay("p9", enc.encode(stash));
    render(<TerminalPane paneId="p9" focused visible />);
    await act(async () => {});
    const channel = ipc.channels.at(-1)!;
    act(() => channel.onmessage(enc.encode("$ eval launch\r\n\x1b[H\x1b[2J\x1b[3Jagent ready")));
    await flushTerminal("p9");
    const text = screenText("p9");
    const order = ["old line one", "old line two", "previous session restored", "$ eval launch", "agent ready"].map((t) => text.indexOf(t));
    expect(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1]))).toBe(true);
    expect(paneTerminal("p9")!.buffer.active.viewportY).toBeGreaterThan(0);
    // Only the launch's clear is softened: the agent's own clears behave as usual.
    act(() => channel.onmessage(enc.encode("\x1b[H\x1b[2J\x1b[3Jagent redraw")));
    await flushTerminal("p9");
    expect(screenText("p9")).toBe("agent redraw");
  });

  it("records the pane's first size for sharing even when the first fit fires no resize", async () => {
    const recorded: Array<[string, number, number]> = [];
    const saved = { ...paneSharing };
    installPaneSharing({ ...saved, recordDims: (id, cols, rows) => void recorded.push([id, cols, rows]) });
    try {
      ipc.answer("subscribe_pane_output", () => 8);
      render(<TerminalPane paneId="p-size" focused visible />);
      await act(async () => {});
      const term = paneTerminal("p-size")!;
      expect(recorded[0]).toEqual(["p-size", term.cols, term.rows]);
    } finally {
      installPaneSharing(saved);
    }
  });

  it("unmounting before the subscription resolves unsubscribes at once and sends no nudge", async () => {
    let resolve!: (id: number) => void;
    ipc.answer("subscribe_pane_output", () => new Promise<number>((r) => (resolve = r)));
    const { unmount } = render(<TerminalPane paneId="p2" focused={false} visible />);
    await act(async () => {});
    unmount();
    await act(async () => resolve(9));
    expect(ipc.calls("unsubscribe_pane_output").map((c) => c.args)).toEqual([{ paneId: "p2", channelId: 9 }]);
    expect(ipc.calls("resize_pty")).toEqual([]);
    expect(paneTerminal("p2")).toBeUndefined();
  });

  it("sends typed input to every pane of the broadcast group and keeps their trackers in step", async () => {
    ipc.answer("subscribe_pane_output", () => 1);
    const others = [registerTracker("b2"), registerTracker("b3")];
    const onIntent = vi.fn();
    render(<TerminalPane paneId="b1" focused visible broadcastGroup={["b1", "b2", "b3"]} onIntentCaptured={onIntent} />);
    await act(async () => {});
    const term = paneTerminal("b1")!;
    act(() => term.input("x", true));
    expect(ipc.calls("send_input").map((c) => [c.args?.paneId, wireBytes(c.args?.data)])).toEqual([
      ["b1", [120]],
      ["b2", [120]],
      ["b3", [120]],
    ]);
    expect(others.map((t) => t.currentLine())).toEqual(["x", "x"]);
    act(() => term.input("\r", true));
    expect(onIntent).toHaveBeenCalledWith("b1", "x");
  });

  it("sends Shift+Enter to every pane of the broadcast group as a new line, not a submit", async () => {
    ipc.answer("subscribe_pane_output", () => 1);
    const others = [registerTracker("s2"), registerTracker("s3")];
    const onIntent = vi.fn();
    render(<TerminalPane paneId="s1" focused visible broadcastGroup={["s1", "s2", "s3"]} onIntentCaptured={onIntent} />);
    await act(async () => {});
    const term = paneTerminal("s1")!;
    act(() => term.input("a", true));
    act(() => {
      term.textarea!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", shiftKey: true, bubbles: true, cancelable: true }));
    });
    act(() => term.input("b", true));
    const shiftEnter = [...enc.encode("\x1b[13;2u")];
    expect(ipc.calls("send_input").map((c) => [c.args?.paneId, wireBytes(c.args?.data)])).toEqual([
      ["s1", [97]],
      ["s2", [97]],
      ["s3", [97]],
      ["s1", shiftEnter],
      ["s2", shiftEnter],
      ["s3", shiftEnter],
      ["s1", [98]],
      ["s2", [98]],
      ["s3", [98]],
    ]);
    expect([paneCurrentLine("s1"), ...others.map((t) => t.currentLine())]).toEqual(["a\nb", "a\nb", "a\nb"]);
    expect(onIntent).not.toHaveBeenCalled();
  });

  it.each([
    ["Ctrl+Shift+Backspace", { key: "Backspace", ctrlKey: true, shiftKey: true }, [0x15]],
    ["Ctrl+Shift+Left", { key: "ArrowLeft", ctrlKey: true, shiftKey: true }, [0x01]],
    ["Ctrl+Shift+Right", { key: "ArrowRight", ctrlKey: true, shiftKey: true }, [0x05]],
  ])("%s sends its line-editing byte to this pane only", async (_label, init, bytes) => {
    ipc.answer("subscribe_pane_output", () => 1);
    render(<TerminalPane paneId="k1" focused visible broadcastGroup={["k1", "k2"]} />);
    await act(async () => {});
    const textarea = paneTerminal("k1")!.textarea!;
    act(() => {
      textarea.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true }));
    });
    expect(ipc.calls("send_input").map((c) => [c.args?.paneId, wireBytes(c.args?.data)])).toEqual([["k1", bytes]]);
    expect(paneCurrentLine("k1")).toBe("");
  });

  it("Ctrl+Alt+Shift+Backspace is left to the terminal", async () => {
    ipc.answer("subscribe_pane_output", () => 1);
    render(<TerminalPane paneId="k3" focused visible />);
    await act(async () => {});
    const textarea = paneTerminal("k3")!.textarea!;
    act(() => {
      textarea.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", ctrlKey: true, shiftKey: true, altKey: true, bubbles: true }));
    });
    expect(ipc.calls("send_input").every((c) => JSON.stringify(wireBytes(c.args?.data)) !== "[21]")).toBe(true);
  });

  it("blinks the cursor for a while after focus or a key, then keeps it lit until the next", async () => {
    ipc.answer("subscribe_pane_output", () => 1);
    const { container } = render(<TerminalPane paneId="c1" focused={false} visible />);
    await act(async () => {});
    vi.useFakeTimers();
    const host = container.querySelector(".terminal-host")!;
    const term = paneTerminal("c1")!;
    const blinking = () => !host.classList.contains("cursor-at-rest");
    expect(blinking()).toBe(false);
    act(() => term.focus());
    expect(blinking()).toBe(true);
    act(() => vi.advanceTimersByTime(kCursorBlinkMs - 1000));
    act(() => {
      term.textarea!.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    });
    act(() => vi.advanceTimersByTime(kCursorBlinkMs - 1));
    expect(blinking()).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(blinking()).toBe(false);
  });

  it("lets a closed pane's terminal be collected, though the page library keeps its channel", async () => {
    const collect = await garbageCollector();
    ipc.answer("subscribe_pane_output", () => 1);
    const closed: WeakRef<object>[] = [];
    for (const paneId of ["g1", "g2", "g3"]) {
      const { unmount } = render(<TerminalPane paneId={paneId} focused visible />);
      await act(async () => {});
      act(() => ipc.channels.at(-1)!.onmessage(enc.encode("output\r\n".repeat(50))));
      await flushTerminal(paneId);
      closed.push(new WeakRef(paneTerminal(paneId)!));
      unmount();
    }
    for (let round = 0; round < 3; round++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      collect();
    }
    expect(closed.map((ref) => ref.deref() === undefined)).toEqual([true, true, true]);
  });

  it("prints the exit line once when the process exits and keeps the terminal", async () => {
    ipc.answer("subscribe_pane_output", () => 1);
    render(<TerminalPane paneId="e1" focused visible />);
    await act(async () => {});
    act(() => ipc.emit("pty://exit/e1", { pane_id: "e1", exit_code: 3 }));
    await flushTerminal("e1");
    expect(screenText("e1")).toBe(exitLine(3).replace(/\x1b\[[0-9]*m|\r\n/g, ""));
    expect(paneTerminal("e1")).toBeDefined();
  });
});

describe("keys the terminal sends itself", () => {
  const key = (key: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
    key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods,
  });
  it.each([
    ["Shift+Enter is the Shift+Enter key report", key("Enter", { shiftKey: true }), [...new TextEncoder().encode("\x1b[13;2u")]],
    ["Enter is left to the terminal", key("Enter"), null],
    ["Alt+Enter is left to the terminal", key("Enter", { altKey: true }), null],
    ["Ctrl+Shift+Enter is left to the terminal", key("Enter", { ctrlKey: true, shiftKey: true }), null],
    ["Ctrl+Shift+Backspace erases the line", key("Backspace", { ctrlKey: true, shiftKey: true }), [0x15]],
    ["Ctrl+Shift+Left goes to the start", key("ArrowLeft", { ctrlKey: true, shiftKey: true }), [0x01]],
  ])("%s", (_label, event, bytes) => {
    expect(specialKeyBytes(event)).toEqual(bytes);
  });
});

describe("pane registry", () => {
  it("keeps a replay for 20 s whether or not it was read, and never stashes empty bytes", () => {
    vi.useFakeTimers();
    stashReplay("r1", new Uint8Array());
    expect(peekReplay("r1")).toBeUndefined();
    stashReplay("r1", enc.encode("x"));
    expect(peekReplay("r1")).toBeDefined();
    vi.advanceTimersByTime(kReplayTtlMs - 1);
    expect(peekReplay("r1")).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(peekReplay("r1")).toBeUndefined();
  });

  it("erases a tracked line of 4 characters with 20 bytes and an empty one with nothing", () => {
    registerTracker("z1");
    feedPaneLine("z1", "abcd\x1b[D\x1b[D");
    const bytes = erasePaneLine("z1")!;
    expect(Array.from(bytes)).toEqual([...Array(4).fill([27, 91, 51, 126]).flat(), 127, 127, 127, 127]);
    expect(erasePaneLine("z1")).toBeNull();
    expect(erasePaneLine("nobody")).toBeNull();
  });

  it("gives the last 8000 characters of a long buffer", async () => {
    ipc.answer("subscribe_pane_output", () => 1);
    render(<TerminalPane paneId="long" focused visible />);
    await act(async () => {});
    const term = paneTerminal("long")!;
    const line = "y".repeat(79) + "\r\n";
    await new Promise<void>((r) => term.write(line.repeat(127) + "END", r));
    const text = paneBufferText("long");
    expect(text).toHaveLength(8000);
    expect(text.endsWith("END")).toBe(true);
  });
});
