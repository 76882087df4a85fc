import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sent: { paneId: string; text: string }[] = [];
const staged: string[] = [];
vi.mock("../api", () => ({
  sendInput: vi.fn(async (paneId: string, bytes: Uint8Array) => {
    sent.push({ paneId, text: new TextDecoder().decode(bytes) });
  }),
  stageImageFile: vi.fn(async (_paneId: string, src: string) => {
    staged.push(src);
    return ".quorvane/images/img-3.png";
  }),
}));

import { droppedPathsInput, followPaneDrops } from "./dropTarget";
import { paneCurrentLine, registerTracker } from "../model/paneRegistry";
import { shellQuote } from "./imageStaging";

type Handler = (p: unknown) => void;
const listeners = new Map<string, Handler>();

beforeEach(() => {
  sent.length = 0;
  staged.length = 0;
  listeners.clear();
  (window as unknown as Record<string, unknown>).__QUORVANE_IPC__ = {
    invoke: async () => null,
    listen: async (name: string, h: Handler) => {
      listeners.set(name, h);
      return () => listeners.delete(name);
    },
    windowLabel: "main",
  };
  document.body.innerHTML = `<div data-pane-id="p1" id="cell"><span id="inner">x</span></div>`;
  document.elementFromPoint = vi.fn(() => document.getElementById("inner"));
});
afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__QUORVANE_IPC__;
});

describe("typing dropped paths", () => {
  it.each([
    [["/tmp/a b.txt", "/tmp/c.txt"], "'/tmp/a b.txt' /tmp/c.txt "],
    [["/tmp/it's"], "'/tmp/it'\\''s' "],
    [[], ""],
  ])("%j types %j", (paths, want) => {
    expect(droppedPathsInput(paths)).toBe(want);
  });

  it.each([
    ["plain-name_1.2/x", "plain-name_1.2/x"],
    ["", "''"],
    ["a$b", "'a$b'"],
  ])("quotes %j as %j", (text, want) => {
    expect(shellQuote(text)).toBe(want);
  });

  it("highlights the pane under the pointer and types into it on drop; images go to staging", async () => {
    const tracker = registerTracker("p1");
    const stop = followPaneDrops();
    await Promise.resolve();
    const cell = document.getElementById("cell")!;
    listeners.get("shell://drag-enter")!({ paths: [], position: { x: 5, y: 5 } });
    expect(cell.classList.contains("drop-target")).toBe(true);
    listeners.get("shell://drag-drop")!({ paths: ["/tmp/shot.PNG", "/tmp/a b.txt"], position: { x: 5, y: 5 } });
    expect(cell.classList.contains("drop-target")).toBe(false);
    expect(sent[0]).toEqual({ paneId: "p1", text: "'/tmp/a b.txt' " });
    expect(paneCurrentLine("p1")).toBe("'/tmp/a b.txt' ");
    await vi.waitFor(() => expect(sent).toHaveLength(3));
    expect(staged).toEqual(["/tmp/shot.PNG"]);
    expect(sent[1].text).toBe("\x1b[200~.quorvane/images/img-3.png\x1b[201~");
    expect(sent[2].text).toBe(" ");
    expect(tracker.currentLine()).toBe("'/tmp/a b.txt' .quorvane/images/img-3.png ");
    stop();
  });

  it("a drop outside any pane falls back to the highlighted one; leave clears it", async () => {
    followPaneDrops();
    await Promise.resolve();
    listeners.get("shell://drag-over")!({ position: { x: 1, y: 1 } });
    listeners.get("shell://drag-leave")!(null);
    expect(document.getElementById("cell")!.classList.contains("drop-target")).toBe(false);
    listeners.get("shell://drag-over")!({ position: { x: 1, y: 1 } });
    document.elementFromPoint = vi.fn(() => null);
    listeners.get("shell://drag-drop")!({ paths: ["/tmp/x"], position: { x: 900, y: 900 } });
    expect(sent).toEqual([{ paneId: "p1", text: "/tmp/x " }]);
  });
});
