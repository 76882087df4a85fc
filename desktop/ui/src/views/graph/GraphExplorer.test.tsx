import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import type { GraphCanvasProps } from "./GraphCanvas";
import { GraphExplorer, kListDebounceMs } from "./GraphExplorer";
import type { KgNeighbor, KgNode } from "./graphLogic";

// The canvas needs a real 2D context; here a stand-in shows what the explorer hands it.
const canvasProps: { current: GraphCanvasProps | null } = { current: null };
vi.mock("./GraphCanvas", () => ({
  default: (props: GraphCanvasProps) => {
    canvasProps.current = props;
    return (
      <div data-testid="canvas">
        {props.nodes.map((n) => (
          <button key={n.id} onClick={() => props.onSelect(n.id)}>map:{n.label}</button>
        ))}
      </div>
    );
  },
}));

function node(id: string, kind: string, label: string, extra: Partial<KgNode> = {}): KgNode {
  return {
    id, kind, label, body: null, workspace_id: "ws-12345678-abcd", created_by_agent: "claude-1",
    created_at: new Date(Date.now() - 5 * 60_000).toISOString(), updated_at: "2026-01-01T00:00:00Z", archived_at: null, outcome: null,
    shipped_in: null, ...extra,
  };
}

const decision = node("d1", "Decision", "Use pgvector", { body: "Cosine index over 384 dimensions" });
const attempt = node("a1", "Attempt", "Tried sqlite-vss", { created_by_agent: null });
const file = node("f1", "File", "kg/search.cpp");
const outsider = node("o1", "Note", "Only a neighbour knows me");

let ipc: FakePageLibrary;
// Loaded once up front, so the explorer's on-demand import settles within a flush of fake time.
beforeAll(async () => void (await import("./GraphCanvas")));
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

// A command answer the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  ipc = installFakePageLibrary();
  localStorage.clear();
  canvasProps.current = null;
  ipc.answer("graph_list_nodes", () => [decision, attempt, file]);
  ipc.answer("graph_subgraph", () => ({ nodes: [decision, file], edges: [{ from: "d1", to: "f1", edge_type: "TOUCHES" }] }));
  ipc.answer("graph_node_neighbors", () => []);
});
afterEach(() => vi.useRealTimers());

function open(props: Partial<{ workspaceId: string | null; workspaceName: string | null; onClose: () => void }> = {}) {
  const onClose = props.onClose ?? vi.fn();
  const view = render(<GraphExplorer workspaceId={props.workspaceId ?? null} workspaceName={props.workspaceName ?? null} onClose={onClose} />);
  return { onClose, ...view };
}
const search = () => screen.getByRole("searchbox") as HTMLInputElement;
const type = (text: string) => fireEvent.change(search(), { target: { value: text } });
const row = (label: string) => [...document.querySelectorAll<HTMLElement>(".graph-row")].find((r) => r.textContent?.includes(label))!;
const listCalls = () => ipc.calls("graph_list_nodes").map((c) => c.args);

describe("the explorer's requests", () => {
  it("sends one list request 220 ms after the last key, and one at once when the box is cleared", async () => {
    open();
    await flush();
    expect(listCalls()).toHaveLength(1);
    expect(listCalls()[0]).toEqual({ workspaceId: null, kind: null, query: null, limit: 250, kgUrl: null });
    type("r");
    await advance(100);
    type("ro");
    await advance(100);
    type("rou ");
    await advance(kListDebounceMs - 1);
    expect(listCalls()).toHaveLength(1);
    await advance(1);
    expect(listCalls()).toHaveLength(2);
    expect(listCalls()[1]?.query).toBe("rou");
    type("");
    await flush();
    expect(listCalls()).toHaveLength(3);
    expect(listCalls()[2]?.query).toBeNull();
  });

  it("carries the saved graph URL, trimmed", async () => {
    localStorage.setItem("quorvane:graph-url", "  postgres://team.example:5432/quorvane_kg ");
    open();
    await flush();
    expect(ipc.calls("graph_list_nodes")[0].args?.kgUrl).toBe("postgres://team.example:5432/quorvane_kg");
    expect(ipc.calls("graph_subgraph")[0].args).toEqual({ workspaceId: null, limit: 250, kgUrl: "postgres://team.example:5432/quorvane_kg" });
  });

  it("applies only the newest list answer and the newest neighbour answer", async () => {
    const lists = [deferred<KgNode[]>(), deferred<KgNode[]>()];
    let n = 0;
    ipc.answer("graph_list_nodes", () => lists[n++].promise);
    const neighbours = [deferred<KgNeighbor[]>(), deferred<KgNeighbor[]>()];
    let m = 0;
    ipc.answer("graph_node_neighbors", () => neighbours[m++].promise);
    open();
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    fireEvent.click(screen.getByRole("button", { name: /Decision/ }));
    await flush();
    expect(n).toBe(2);
    lists[1].resolve([decision]);
    await flush();
    lists[0].resolve([attempt]);
    await flush();
    expect(screen.getByText("Use pgvector")).toBeTruthy();
    expect(screen.queryByText("Tried sqlite-vss")).toBeNull();

    fireEvent.click(row("Use pgvector"));
    await flush();
    fireEvent.click(row("Use pgvector"));
    await flush();
    neighbours[1].resolve([{ node: file, edge_type: "TOUCHES", direction: "out" }]);
    await flush();
    neighbours[0].resolve([{ node: attempt, edge_type: "SUPERSEDES", direction: "in" }]);
    await flush();
    expect(screen.getByText("→ TOUCHES")).toBeTruthy();
    expect(screen.queryByText("← SUPERSEDES")).toBeNull();
  });

  it("never reloads the map for search or kind, only for scope", async () => {
    open({ workspaceId: "ws-1", workspaceName: "Atlas" });
    await flush();
    expect(ipc.calls("graph_subgraph")).toHaveLength(1);
    type("pg");
    await advance(kListDebounceMs);
    fireEvent.click(screen.getByRole("button", { name: /File/ }));
    await flush();
    expect(ipc.calls("graph_subgraph")).toHaveLength(1);
    expect(canvasProps.current?.searchText).toBe("pg");
    expect(canvasProps.current?.kindFilter).toBe("File");
    // The active chip pressed again returns to All.
    fireEvent.click(screen.getByRole("button", { name: /File/ }));
    expect(canvasProps.current?.kindFilter).toBeNull();

    fireEvent.click(screen.getByText("Atlas"));
    await advance(kListDebounceMs);
    expect(ipc.calls("graph_subgraph")).toHaveLength(2);
    expect(ipc.calls("graph_subgraph")[1].args?.workspaceId).toBe("ws-1");
    expect(listCalls().at(-1)?.workspaceId).toBe("ws-1");
  });

  it("drops a map answer that arrives after the scope changed again", async () => {
    const maps = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    ipc.answer("graph_subgraph", () => maps[n++].promise);
    open({ workspaceId: "ws-1", workspaceName: null });
    fireEvent.click(screen.getByText("This workspace"));
    await flush();
    maps[1].resolve({ nodes: [], edges: [] });
    await flush();
    maps[0].resolve({ nodes: [decision], edges: [] });
    await flush();
    expect(screen.getByText("Nothing recorded yet.")).toBeTruthy();
    expect(screen.queryByTestId("canvas")).toBeNull();
  });

  it("hides the scope switch without a workspace and asks for the whole graph", async () => {
    open();
    await flush();
    expect(screen.queryByText("Whole graph")).toBeNull();
    expect(screen.queryByText("This workspace")).toBeNull();
    expect(ipc.calls("graph_subgraph")[0].args?.workspaceId).toBeNull();
  });
});

describe("the explorer's views", () => {
  it("groups the list by kind and walks from a row to a neighbour outside both list and map", async () => {
    ipc.answer("graph_node_neighbors", (args) =>
      args?.nodeId === "d1"
        ? [
          { node: file, edge_type: "TOUCHES", direction: "out" },
          { node: outsider, edge_type: "TOUCHES", direction: "in" },
          { node: attempt, edge_type: "TOUCHES", direction: "out" },
        ]
        : Promise.reject("engine gone"));
    open();
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    await flush();
    const heads = [...document.querySelectorAll(".graph-list-head")].map((h) => h.textContent);
    expect(heads).toEqual(["Decision1", "Attempt1", "File1"]);
    expect(row("Use pgvector").querySelector(".graph-row-meta")?.textContent).toBe("claude-1 · 5m ago");
    expect(row("Tried sqlite-vss").querySelector(".graph-row-meta")?.textContent).toBe("5m ago"); // no author, no separator

    fireEvent.click(row("Use pgvector"));
    await flush();
    expect(document.querySelector(".graph-row.active")?.textContent).toContain("Use pgvector");
    expect(screen.getByText("Cosine index over 384 dimensions")).toBeTruthy();
    expect(screen.getByText("ws-12345")).toBeTruthy();
    expect(screen.getByText("→ TOUCHES")).toBeTruthy();
    expect(screen.getByText("← TOUCHES")).toBeTruthy();
    expect(document.querySelector(".graph-detail .graph-count")?.textContent).toBe("3");

    fireEvent.click(screen.getByText("Only a neighbour knows me"));
    await flush();
    expect(screen.getByText("Select a node to read it and walk its connections.")).toBeTruthy();
    expect(ipc.calls("graph_node_neighbors").at(-1)?.args).toEqual({ nodeId: "o1", kgUrl: null });
  });

  it("shows a failed neighbour request as a node without edges, and a missing author as a dash", async () => {
    ipc.answer("graph_node_neighbors", () => Promise.reject("connection refused"));
    open();
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    await flush();
    fireEvent.click(screen.getByText("Tried sqlite-vss"));
    await flush();
    expect(screen.getByText("No edges recorded for this node.")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.queryByText("Detail")).toBeNull();
  });

  it.each([
    ["the list offline", "List", () => Promise.reject("down"), () => ({ nodes: [], edges: [] }), "The graph engine is offline."],
    ["the map offline", "Graph", () => [], () => Promise.reject("down"), "The graph engine is offline."],
    ["an empty list", "List", () => [], () => ({ nodes: [], edges: [] }), "Nothing recorded yet."],
    ["an empty map", "Graph", () => [], () => ({ nodes: [], edges: [] }), "Nothing recorded yet."],
  ])("%s", async (_what, viewButton, list, map, text) => {
    ipc.answer("graph_list_nodes", list);
    ipc.answer("graph_subgraph", map);
    open();
    fireEvent.click(screen.getByRole("button", { name: viewButton }));
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("says what it is waiting for, and what a search did not find", async () => {
    const list = deferred<KgNode[]>();
    ipc.answer("graph_list_nodes", () => list.promise);
    const map = deferred<unknown>();
    ipc.answer("graph_subgraph", () => map.promise);
    open();
    expect(screen.getByText("Laying out the graph…")).toBeTruthy();
    map.resolve({ nodes: [decision], edges: [] });
    await flush();
    await flush();
    expect(screen.getByTestId("canvas")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    expect(screen.getByText("Loading…")).toBeTruthy();
    list.resolve([]);
    ipc.answer("graph_list_nodes", () => []);
    type("zebra  ");
    await advance(kListDebounceMs);
    expect(document.querySelector(".graph-main")?.textContent).toBe("No matches for “zebra  ”.");
    expect(search().placeholder).toBe("Search decisions, attempts, files, notes…");
  });

  it("hands the map the subgraph and takes a selection from it; a node only the map has fills the pane", async () => {
    ipc.answer("graph_list_nodes", () => []);
    open();
    await flush();
    await flush();
    expect(canvasProps.current?.nodes.map((n) => n.id)).toEqual(["d1", "f1"]);
    expect(canvasProps.current?.edges).toEqual([{ from: "d1", to: "f1", edge_type: "TOUCHES" }]);
    expect(screen.getByText("Click a node to read it and walk its connections.")).toBeTruthy();
    fireEvent.click(screen.getByText("map:kg/search.cpp"));
    await flush();
    expect(canvasProps.current?.selectedId).toBe("f1");
    expect(screen.getByRole("heading", { name: "kg/search.cpp" })).toBeTruthy();
    act(() => canvasProps.current?.onDeselect());
    expect(screen.getByText("Click a node to read it and walk its connections.")).toBeTruthy();
  });

  it("shows labels and bodies as text, never as markup", async () => {
    const hostile = node("h1", "Note", '<img src=x onerror="window.__pwned=1">', { body: "<script>window.__pwned=2</script>" });
    ipc.answer("graph_list_nodes", () => [hostile]);
    open();
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    await flush();
    fireEvent.click(screen.getByText('<img src=x onerror="window.__pwned=1">'));
    await flush();
    expect(document.querySelector(".graph-explorer img, .graph-explorer script")).toBeNull();
    expect(screen.getByText("<script>window.__pwned=2</script>")).toBeTruthy();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});

describe("the explorer's frame", () => {
  it("focuses the search box, closes on Escape anywhere, on the backdrop, and drops answers that come later", async () => {
    const late = deferred<KgNode[]>();
    ipc.answer("graph_list_nodes", () => late.promise);
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    const onClose = vi.fn();
    const view = open({ onClose });
    await flush();
    expect(document.activeElement).toBe(search());
    expect(screen.getByRole("dialog", { name: "Graph explorer" })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(document.querySelector(".graph-explorer-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(2);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    view.unmount();
    expect(document.activeElement).toBe(before);
    late.resolve([decision]);
    await flush();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
    before.remove();
  });
});
