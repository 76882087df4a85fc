import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakePageLibrary, wireBytes, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { gridLayout, leafIds } from "../../shared/layoutTree";
import { WorkspaceController } from "../../model/controller";
import { handleWorkspaceShortcut } from "../../flows/shortcuts";
import { pane, tab, workspace } from "../../model/testModels";
import { installDomShims } from "./testDom";
import { WorkspaceView } from "./WorkspaceView";
import { appSlots } from "../../model/slots";

let ipc: FakePageLibrary;
let c: WorkspaceController;

beforeEach(() => {
  installDomShims();
  ipc = installFakePageLibrary();
  ipc.answer("subscribe_pane_output", () => 1).answer("resize_pty", () => null).answer("save_workspace_state", () => null);
  ipc.answer("close_pane", () => null).answer("send_input", () => null);
  c = new WorkspaceController({ notify: () => {} });
  c.restored.add("w1");
  c.store.set((s) => ({
    ...s,
    selectedId: "w1",
    workspaces: [
      workspace({
        panes: [pane("a", { displayName: "Nova" }), pane("b", { displayName: "Juno" }), pane("c", { displayName: "Otto" })],
        tabs: [tab("t1", gridLayout(["a", "b", "c"], 1, 3), { focusedPaneId: "a" })],
      }),
    ],
  }));
  // The grid measures its area; jsdom lays nothing out, so give it a fixed size.
  HTMLElement.prototype.getBoundingClientRect = function () {
    return { x: 0, y: 0, left: 0, top: 0, width: 900, height: 600, right: 900, bottom: 600, toJSON() {} } as DOMRect;
  };
});
afterEach(cleanup);

const cell = (id: string) => document.querySelector(`[data-pane-id="${id}"]`) as HTMLElement;
const tree = () => c.workspace("w1")!.tabs[0].layoutTree;

describe("WorkspaceView", () => {
  it("lays out one cell per pane with the grid's rectangles and marks the focused one", async () => {
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    expect(cell("a").style.width).toBe("300px");
    expect(cell("b").style.left).toBe("300px");
    expect(cell("a").classList.contains("focused")).toBe(true);
    expect(cell("b").style.opacity).toBe("0.7");
    expect(document.querySelectorAll(".gutter")).toHaveLength(2);
  });

  it("a gutter drag stores the released ratio once; a press without a move sets 0.5; double-click evens out", async () => {
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    const [root] = document.querySelectorAll(".gutter");
    fireEvent.pointerDown(root, { pointerId: 1, clientX: 300, clientY: 10 });
    fireEvent.pointerMove(root, { pointerId: 1, clientX: 450, clientY: 10 });
    expect(cell("a").style.width).toBe("450px");
    expect(ipc.calls("save_workspace_state")).toHaveLength(0);
    fireEvent.pointerUp(root, { pointerId: 1 });
    expect(tree()).toMatchObject({ ratio: 0.5 });
    fireEvent.pointerDown(document.querySelectorAll(".gutter")[0], { pointerId: 1 });
    fireEvent.pointerMove(document.querySelectorAll(".gutter")[0], { pointerId: 1, clientX: 90, clientY: 0 });
    fireEvent.pointerUp(document.querySelectorAll(".gutter")[0], { pointerId: 1 });
    expect(tree()).toMatchObject({ ratio: 0.1 });
    fireEvent.doubleClick(document.querySelectorAll(".gutter")[0]);
    expect(tree()).toMatchObject({ ratio: 1 / 3, second: { ratio: 0.5 } });
  });

  it("swaps two panes by dragging one's top bar at least 6 px onto the other", async () => {
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    document.elementFromPoint = () => cell("c").querySelector(".pane-body");
    const bar = cell("a").querySelector(".pane-topbar")!;
    fireEvent.pointerDown(bar, { button: 0, clientX: 10, clientY: 5 });
    act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientX: 13, clientY: 7 })));
    act(() => void window.dispatchEvent(new MouseEvent("pointerup")));
    expect(leafIds(tree())).toEqual(["a", "b", "c"]);
    fireEvent.pointerDown(bar, { button: 0, clientX: 10, clientY: 5 });
    act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientX: 700, clientY: 50 })));
    expect(screen.getByText("swap with Otto")).toBeTruthy();
    act(() => void window.dispatchEvent(new MouseEvent("pointerup")));
    expect(leafIds(tree())).toEqual(["c", "b", "a"]);
  });

  it("zoom shows one pane alone without gutters; closing it in the grid moves the focus", async () => {
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    fireEvent.click(cell("b").querySelector('[aria-label="Zoom Pane"]')!);
    expect(document.querySelectorAll(".terminal-pane")).toHaveLength(1);
    expect(document.querySelectorAll(".gutter")).toHaveLength(0);
    expect(cell("b").style.width).toBe("900px");
    handleWorkspaceShortcut(c, "focus-next", { split: () => {} });
    expect(c.workspace("w1")!.tabs[0].zoomedPaneId).toBe("b");
    fireEvent.click(cell("b").querySelector('[aria-label="Unzoom Pane"]')!);
    await act(async () => c.requestPaneClose("b"));
    expect(ipc.calls("close_pane").map((x) => x.args)).toEqual([{ paneId: "b" }]);
    expect(leafIds(tree())).toEqual(["a", "c"]);
  });

  it("tabs: a new tab shows the empty placeholder; renaming by double-click commits on Enter", async () => {
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    fireEvent.click(screen.getByLabelText("New Tab"));
    expect(screen.getByText("+ Spawn Agent")).toBeTruthy();
    fireEvent.doubleClick(screen.getByText("2"));
    const input = document.querySelector(".tab-name-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "  reviews " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(c.workspace("w1")!.tabs[1]).toMatchObject({ name: "reviews", renamed: true });
    handleWorkspaceShortcut(c, "tab-1", { split: () => {} });
    expect(c.workspace("w1")!.focusedTabId).toBe("t1");
  });

  it("sync input sends what is typed in one pane to every pane of the tab", async () => {
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    fireEvent.click(screen.getByLabelText("Sync input to all panes in this tab"));
    expect(cell("a").classList.contains("broadcasting")).toBe(true);
    const { paneTerminal } = await import("../../model/paneRegistry");
    act(() => paneTerminal("a")!.input("z", true));
    expect(ipc.calls("send_input").map((x) => x.args?.paneId)).toEqual(["a", "b", "c"]);
  });

  it("right-click on an empty tab offers only the four spawn items", async () => {
    c.update("w1", (w) => ({ ...w, tabs: [tab("t1", null)], panes: [] }), false);
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    fireEvent.contextMenu(document.querySelector(".tab-layer")!);
    expect(c.state.menu!.items.map((i) => i.label)).toEqual([
      "Spawn Agent — Claude Code",
      "Spawn Agent — OpenCode",
      "Spawn Agent — Codex",
      "Spawn Agent — Pi",
    ]);
    expect(tree()).toBeNull();
  });
});

describe("intent and prompt history", () => {
  it("the intent button opens the history newest first; picking pastes it without Enter", async () => {
    c.update("w1", (w) => ({ ...w, panes: w.panes.map((p) => (p.id === "b" ? { ...p, intent: "fix login", promptHistory: ["one", "two"] } : p)) }), false);
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    fireEvent.click(screen.getByLabelText("Agent intent: fix login"));
    const items = [...document.querySelectorAll(".prompt-history [role=menuitem]")].map((e) => e.textContent);
    expect(items).toEqual(["two", "one"]);
    fireEvent.click(screen.getByText("one"));
    expect(ipc.calls("send_input").map((x) => new TextDecoder().decode(Uint8Array.from(wireBytes(x.args!.data))))).toEqual([
      "\x1b[200~one\x1b[201~",
    ]);
    expect(c.workspace("w1")!.tabs[0].focusedPaneId).toBe("b");
    expect(document.querySelector(".prompt-history")).toBeNull();
  });

  it("takes each pane's status from the back end once listening, unless the pane has been heard from since", async () => {
    let answer: (panes: unknown) => void = () => {};
    ipc.answer("list_panes", () => new Promise((resolve) => (answer = resolve)));
    render(<WorkspaceView controller={c} workspaceId="w1" visible />);
    await act(async () => {});
    expect(ipc.calls("list_panes")).toHaveLength(1);
    // Heard while the answer is on its way: the answer, read before, is older for this pane.
    act(() => ipc.emit("agent://status/b", { status: "working" }));
    await act(async () =>
      answer([
        { id: "a", workspace_id: "w1", kind: "claude", status: "awaiting_input", rows: 24, cols: 80 },
        { id: "b", workspace_id: "w1", kind: "claude", status: "idle", rows: 24, cols: 80 },
        { id: "other", workspace_id: "w2", kind: "claude", status: "working", rows: 24, cols: 80 },
      ]),
    );
    const status = (id: string) => c.workspace("w1")!.panes.find((p) => p.id === id)!.status;
    expect([status("a"), status("b"), status("c")]).toEqual(["awaiting_input", "working", "idle"]);
  });
});

describe("panes of shared sessions", () => {
  afterEach(() => {
    appSlots.remotePane = undefined;
  });

  it.each([
    ["co-pilot", { copilot: { sessionId: "s", partnerLogin: "bob", status: "connected" } }, true, ["@you", "@bob"]],
    ["observe", { observe: { sessionId: "s", ownerLogin: "bob" } }, false, []],
  ])("a %s workspace shows the partner's stream, typed into only when co-piloting", async (_name, session, interactive, chips) => {
    appSlots.remotePane = ({ streamId, interactive: typed, from }) => <div data-testid="remote">{`${streamId} ${typed} ${from}`}</div>;
    const panes = [pane("own", { workspaceId: "x:s" }), pane("x:s:theirs", { workspaceId: "x:s", streamId: "theirs" })];
    c.store.set((s) => ({
      ...s,
      selectedId: "x:s",
      workspaces: [workspace({ id: "x:s", repo_path: "", panes, tabs: [tab("t1", gridLayout(["own", "x:s:theirs"], 1, 2))], ...session })],
    }));
    render(<WorkspaceView controller={c} workspaceId="x:s" visible />);
    await act(async () => {});
    expect(screen.getByTestId("remote").textContent).toBe(`theirs ${interactive} bob`);
    expect([...document.querySelectorAll(".chip-copilot")].map((chip) => chip.textContent)).toEqual(chips);
  });
});
