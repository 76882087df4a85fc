import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { QueueItemRow } from "../../api/records";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { WorkspaceController, type Notification } from "../../model/controller";
import { pane, workspace } from "../../model/testModels";
import { feedPaneLine, registerTracker, paneCurrentLine } from "../../model/paneRegistry";
import { CaptureDialog } from "./CaptureDialog";
import { QueuePanel } from "./QueuePanel";
import { imageCount, promptPreview, relativeTime } from "../../model/queueLogic";
import { launchQueued, editQueued, queueCurrentLine, showLaunchTargets } from "../../flows/queueActions";

const row = (id: string, extra: Partial<QueueItemRow> = {}): QueueItemRow => ({
  id,
  text: `prompt ${id}`,
  image_paths: "[]",
  status: "queued",
  workspace_id: null,
  agent_id: null,
  target_label: null,
  created_at: 100,
  launched_at: null,
  ...extra,
});

let ipc: FakePageLibrary;
let notes: Notification[];
const controller = () => new WorkspaceController({ notify: (n) => notes.push(n) });

beforeEach(() => {
  ipc = installFakePageLibrary();
  notes = [];
  globalThis.URL.createObjectURL ??= () => "blob:x";
  globalThis.URL.revokeObjectURL ??= () => {};
});
afterEach(cleanup);

describe("queue helpers", () => {
  it.each([
    ["  a\n\tb  ", "a b"],
    ["", "(empty)"],
    ["x".repeat(61), "x".repeat(60) + "…"],
    ["x".repeat(60), "x".repeat(60)],
  ])("previews %j as %j", (text, want) => expect(promptPreview(text)).toBe(want));

  const now = 1_000_000 * 1000;
  it.each([
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86400, "yesterday"],
    [172800, "2d ago"],
  ])("%is ago reads %j", (ago, want) => expect(relativeTime(1_000_000 - ago, now)).toBe(want));

  it.each([
    ['["a.png","b.png"]', 2],
    ["not json", 0],
    ['{"a":1}', 0],
    [["x.png"], 1],
  ])("counts images of %j as %i", (paths, n) => expect(imageCount({ image_paths: paths as never })).toBe(n));
});

describe("QueuePanel", () => {
  const noop = () => {};
  it("shows queued items newest first and history below a divider, newest launch first", () => {
    render(
      <QueuePanel
        queueItems={[
          row("a"),
          row("b", { image_paths: '["1.png"]' as never }),
          row("h1", { status: "launched", launched_at: 10, target_label: "proj · Nova" }),
          row("h2", { status: "launched", launched_at: 20 }),
        ]}
        onLaunch={noop}
        onEdit={noop}
        onDelete={noop}
      />,
    );
    const texts = [...document.querySelectorAll(".queue-text")].map((e) => e.textContent);
    expect(texts).toEqual(["prompt b", "prompt a", "prompt h2", "prompt h1"]);
    expect(screen.getByText("History")).toBeTruthy();
    expect(screen.getByText("1 image")).toBeTruthy();
    expect(screen.getByTitle("proj · Nova")).toBeTruthy();
  });

  it("without launched items shows no divider; with nothing, the empty line", () => {
    const { rerender } = render(<QueuePanel queueItems={[row("a", { image_paths: "oops" as never })]} onLaunch={noop} onEdit={noop} onDelete={noop} />);
    expect(screen.queryByText("History")).toBeNull();
    expect(document.querySelector(".queue-images")).toBeNull();
    rerender(<QueuePanel queueItems={[]} onLaunch={noop} onEdit={noop} onDelete={noop} />);
    expect(screen.getByText("nothing queued — capture a prompt with +")).toBeTruthy();
  });

  it.each([
    ["blank text", "   ", false],
    ["the same text", "prompt a", false],
    ["new text, trimmed", "  better  ", true],
  ])("editing to %s %s", (_label, text, sends) => {
    const onEdit = vi.fn();
    render(<QueuePanel queueItems={[row("a")]} onLaunch={noop} onEdit={onEdit} onDelete={noop} />);
    fireEvent.click(screen.getByTitle("Click to edit"));
    const area = document.querySelector("textarea")!;
    fireEvent.change(area, { target: { value: text } });
    fireEvent.blur(area);
    expect(onEdit.mock.calls).toEqual(sends ? [["a", "better"]] : []);
    expect(screen.getByText(sends ? "prompt a" : "prompt a")).toBeTruthy();
  });
});

describe("CaptureDialog", () => {
  it("saves only images with empty text and keeps the button off for blank text", async () => {
    ipc.answer("read_clipboard_image", () => [[1, 2, 3], "png"]);
    ipc.answer("queue_add", (a) => row("new", { text: String(a?.text) }));
    const onSave = vi.fn();
    render(<CaptureDialog onSave={onSave} onClose={() => {}} />);
    const save = screen.getByText("Save to queue") as HTMLButtonElement;
    fireEvent.change(document.querySelector("textarea")!, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByText("Add screenshot from clipboard")));
    expect(save.disabled).toBe(false);
    await act(async () => fireEvent.click(save));
    expect(ipc.calls("queue_add")[0].args).toEqual({ text: "", imageData: [[[1, 2, 3], "png"]] });
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ id: "new" }));
  });

  it("a plain-text paste still asks the clipboard for an image; an empty clipboard shows the hint", async () => {
    let answer: unknown = [[9], "png"];
    ipc.answer("read_clipboard_image", () => answer);
    render(<CaptureDialog onSave={() => {}} onClose={() => {}} />);
    await act(async () => {
      fireEvent.paste(document.querySelector("textarea")!, { clipboardData: { items: [], files: [] } });
    });
    expect(ipc.calls("read_clipboard_image")).toHaveLength(1);
    expect(document.querySelectorAll(".capture-thumb")).toHaveLength(1);
    answer = null;
    await act(async () => fireEvent.click(screen.getByText("Add screenshot from clipboard")));
    expect(screen.getByText("No image on the clipboard — copy one first.")).toBeTruthy();
  });

  it("drops non-image files with a hint and drops U+FFFC from typed text", async () => {
    ipc.answer("read_image_files", () => []);
    render(<CaptureDialog onSave={() => {}} onClose={() => {}} />);
    await act(async () => ipc.emit("shell://drag-enter", { paths: ["/tmp/a.txt"], position: { x: 0, y: 0 } }));
    expect(screen.getByText("Drop images to attach")).toBeTruthy();
    await act(async () => ipc.emit("shell://drag-drop", { paths: ["/tmp/a.txt"], position: { x: 0, y: 0 } }));
    expect(screen.queryByText("Drop images to attach")).toBeNull();
    expect(screen.getByText("Those weren't image files.")).toBeTruthy();
    fireEvent.change(document.querySelector("textarea")!, { target: { value: "a\uFFFCb" } });
    expect((document.querySelector("textarea") as HTMLTextAreaElement).value).toBe("ab");
  });

  it("a failed save keeps the dialog and its content", async () => {
    ipc.answer("queue_add", () => {
      throw new Error("disk full");
    });
    const onClose = vi.fn();
    render(<CaptureDialog onSave={() => {}} onClose={onClose} />);
    fireEvent.change(document.querySelector("textarea")!, { target: { value: "keep me" } });
    await act(async () => fireEvent.click(screen.getByText("Save to queue")));
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByText("Save to queue") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("queue actions", () => {
  it("launching with no panes anywhere only notifies", () => {
    const c = controller();
    c.store.set((s) => ({ ...s, workspaces: [workspace()] }));
    showLaunchTargets(c, row("a"), { clientX: 1, clientY: 2 });
    expect(c.state.menu).toBeNull();
    expect(notes.map((n) => n.text)).toEqual(["No running panes to launch into — open a workspace first."]);
  });

  it("a launch replaces the row, feeds the typed text to the tracker, and failures say why", async () => {
    const c = controller();
    c.store.set((s) => ({ ...s, queueItems: [row("a")], workspaces: [workspace({ panes: [pane("p1")] })] }));
    registerTracker("p1");
    showLaunchTargets(c, row("a"), { clientX: 1, clientY: 2 });
    expect(c.state.menu?.items.map((i) => i.label)).toEqual(["proj · P1"]);
    ipc.answer("queue_launch", () => ({ row: row("a", { status: "launched", target_label: "proj · claude" }), typed: "\x1b[200~prompt a\x1b[201~" }));
    await launchQueued(c, "a", "p1");
    expect(c.state.queueItems[0].status).toBe("launched");
    expect(paneCurrentLine("p1")).toBe("prompt a");
    expect(notes.at(-1)?.text).toBe("Launched into proj · claude");
    ipc.answer("queue_launch", () => {
      throw new Error("pane not found — it may have been closed");
    });
    await launchQueued(c, "a", "gone");
    expect(notes.at(-1)?.text).toBe("Couldn't launch prompt: pane not found — it may have been closed");
  });

  it("an edit the store refuses reloads the list", async () => {
    const c = controller();
    c.store.set((s) => ({ ...s, queueItems: [row("a")] }));
    ipc.answer("queue_update_text", () => {
      throw new Error("nope");
    });
    ipc.answer("queue_list", () => [row("a", { text: "from store" })]);
    await editQueued(c, "a", "local");
    expect(c.state.queueItems[0].text).toBe("from store");
  });

  it("Send to Prompt Queue queues the text without staged paths, with their images, and erases the line", async () => {
    const c = controller();
    c.store.set((s) => ({ ...s, workspaces: [workspace({ panes: [pane("p2", { cwd: "/w/" })] })] }));
    registerTracker("p2");
    feedPaneLine("p2", "look .quorvane/images/img-1.png and ./.quorvane/images/img-2.jpg now");
    ipc.answer("read_image_files", (a) => (a?.paths as string[]).map(() => [[1], "png"]));
    ipc.answer("queue_add", (a) => row("q", { text: String(a?.text) }));
    ipc.answer("send_input", () => null);
    await queueCurrentLine(c, "p2");
    expect(ipc.calls("read_image_files")[0].args).toEqual({ paths: ["/w/.quorvane/images/img-1.png", "/w/.quorvane/images/img-2.jpg"] });
    expect(ipc.calls("queue_add")[0].args?.text).toBe("look and now");
    expect(notes.at(-1)).toMatchObject({ text: "Saved to prompt queue", detail: "look and now · 2 images" });
    expect(paneCurrentLine("p2")).toBe("");
    const erase = ipc.calls("send_input")[0].args?.data as number[];
    expect(erase.length).toBe(5 * "look .quorvane/images/img-1.png and ./.quorvane/images/img-2.jpg now".length);
  });

  it("Send to Prompt Queue keeps the line whole when a referenced image is missing", async () => {
    const c = controller();
    c.store.set((s) => ({ ...s, workspaces: [workspace({ panes: [pane("p3", { cwd: "/w" })] })] }));
    registerTracker("p3");
    feedPaneLine("p3", "see .quorvane/images/img-1.png");
    ipc.answer("read_image_files", () => []);
    ipc.answer("queue_add", (a) => row("q", { text: String(a?.text) }));
    ipc.answer("send_input", () => null);
    await queueCurrentLine(c, "p3");
    expect(ipc.calls("queue_add")[0].args).toEqual({ text: "see .quorvane/images/img-1.png", imageData: [] });
  });
});
