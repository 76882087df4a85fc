import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import type { GraphStats, KgNode } from "./graphLogic";
import { kOverviewPollMs, useGraphSection } from "./GraphSection";

const kDefaultUrl = "postgres://quorvane@127.0.0.1:15432/quorvane_kg";

function Host({ workspaceId, defaultUrl = kDefaultUrl }: { workspaceId: string | null; defaultUrl?: string | null }) {
  const { section, overlay } = useGraphSection(workspaceId, defaultUrl);
  return (
    <>
      {section && (
        <div data-testid="section">
          <div data-testid="title">{section.title}</div>
          <div>{section.actions}</div>
          <div data-testid="body">{section.body}</div>
        </div>
      )}
      {overlay}
    </>
  );
}

const latest: KgNode = {
  id: "n1", kind: "Decision", label: "Cache the brief", body: null, workspace_id: "w1", created_by_agent: null,
  created_at: "2026-03-01T09:00:00Z", updated_at: new Date(Date.now() - 2 * 3600_000).toISOString(), archived_at: null, outcome: null,
  shipped_in: null,
};
const stats = (extra: Partial<GraphStats> = {}): GraphStats => ({
  total: 12, decisions: 4, attempts: 3, files: 2, notes: 2, contributors: 3, latest, ...extra,
});

let ipc: FakePageLibrary;
let hidden = false;
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const setHidden = (value: boolean) => {
  hidden = value;
  document.dispatchEvent(new Event("visibilitychange"));
};
const overviews = () => ipc.calls("graph_overview");
const dot = () => screen.getByRole("img");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  setHidden(false);
  localStorage.clear();
  localStorage.setItem("quorvane:graph-enabled", "1");
  ipc = installFakePageLibrary();
  ipc.answer("graph_overview", () => ({ stats: stats() }));
});
afterEach(() => vi.useRealTimers());

describe("the sidebar graph section", () => {
  it("sends nothing while the window is hidden and one request when it shows again, then polls", async () => {
    setHidden(true);
    render(<Host workspaceId="w1" />);
    await advance(kOverviewPollMs * 3);
    expect(overviews()).toHaveLength(0);
    expect(screen.getByText("connecting…")).toBeTruthy();
    setHidden(false);
    await flush();
    expect(overviews()).toHaveLength(1);
    expect(overviews()[0].args).toEqual({ workspaceId: "w1", kgUrl: null });
    await advance(kOverviewPollMs);
    expect(overviews()).toHaveLength(2);
  });

  it("turns offline on a failed poll, offers the setup, and clears on the next good answer", async () => {
    let up = true;
    ipc.answer("graph_overview", () => (up ? { stats: stats() } : Promise.reject("connection refused")));
    render(<Host workspaceId={null} />);
    await flush();
    expect(dot().getAttribute("aria-label")).toBe("Graph");
    expect(screen.getByRole("button", { name: "Open the Graph Explorer" })).toBeTruthy();
    up = false;
    await advance(kOverviewPollMs);
    expect(dot().getAttribute("aria-label")).toBe("Graph — engine offline");
    expect(dot().getAttribute("title")).toBe("Graph — engine offline");
    expect(screen.queryByRole("button", { name: "Open the Graph Explorer" })).toBeNull();
    expect(screen.queryByText("decisions")).toBeNull(); // the last answer is kept, not shown
    const setup = vi.fn();
    window.addEventListener("quorvane:open-graph-setup", setup);
    fireEvent.click(screen.getByText("start it →"));
    window.removeEventListener("quorvane:open-graph-setup", setup);
    expect(setup).toHaveBeenCalledTimes(1);
    up = true;
    await advance(kOverviewPollMs);
    expect(dot().getAttribute("aria-label")).toBe("Graph");
    expect(screen.queryByText("start it →")).toBeNull();
  });

  it("shows the five figures and the latest entry, with an unknown author", async () => {
    render(<Host workspaceId="w1" />);
    await flush();
    expect(screen.getByTestId("title").textContent).toBe("Graph12");
    const figures = [...document.querySelectorAll(".graph-figure")].map((f) => [f.textContent, f.getAttribute("title")]);
    expect(figures).toEqual([
      ["4 decisions", "Decisions recorded"],
      ["3 attempts", "Attempts logged, including failures other agents will skip"],
      ["2 files", "Files with recorded knowledge"],
      ["2 notes", "Notes and interface contracts remembered"],
      ["3 authors", "Distinct authors of this knowledge"],
    ]);
    const line = document.querySelector(".graph-latest")!;
    expect(line.textContent).toBe("Decision Cache the brief unknown · 2h ago");
    expect(line.getAttribute("title")).toBe("Cache the brief");
  });

  it.each([
    ["no saved URL", null, " · this machine"],
    ["the default URL saved by hand", ` ${kDefaultUrl} `, " · this machine"],
    ["a team URL", "postgres://team.example:5432/quorvane_kg", " · your team"],
  ])("says whose graph it is with %s", async (_what, saved, scope) => {
    if (saved !== null) localStorage.setItem("quorvane:graph-url", saved);
    render(<Host workspaceId={null} />);
    await flush();
    expect(screen.getByText(`Shared agent memory${scope}`)).toBeTruthy();
    expect(overviews()[0].args?.kgUrl).toBe(saved?.trim() ?? null);
  });

  it("shows the empty graph without a total", async () => {
    ipc.answer("graph_overview", () => ({ stats: stats({ total: 0, decisions: 0, latest: null }) }));
    render(<Host workspaceId={null} />);
    await flush();
    expect(screen.getByTestId("title").textContent).toBe("Graph");
    expect(screen.getByTestId("body").textContent).toContain("○ Nothing recorded yet. Agents write decisions, attempts, and notes here as they work.");
  });

  it("asks at once for a new workspace and drops the answer meant for the old one", async () => {
    let release: (value: unknown) => void = () => {};
    ipc.answer("graph_overview", (args) =>
      args?.workspaceId === "old" ? new Promise((resolve) => (release = resolve)) : { stats: stats({ total: 5 }) });
    const view = render(<Host workspaceId="old" />);
    await flush();
    view.rerender(<Host workspaceId="new" />);
    await flush();
    expect(overviews().map((c) => c.args?.workspaceId)).toEqual(["old", "new"]);
    release({ stats: stats({ total: 99 }) });
    await flush();
    expect(screen.getByTestId("title").textContent).toBe("Graph5");
  });

  it("exists only while the graph is switched on, and stops polling when switched off", async () => {
    localStorage.setItem("quorvane:graph-enabled", "0");
    render(<Host workspaceId={null} />);
    await advance(kOverviewPollMs);
    expect(screen.queryByTestId("section")).toBeNull();
    expect(overviews()).toHaveLength(0);
    act(() => void window.dispatchEvent(new CustomEvent("quorvane:graph-enabled-changed", { detail: true })));
    await flush();
    expect(screen.getByTestId("section")).toBeTruthy();
    expect(overviews()).toHaveLength(1);
    act(() => void window.dispatchEvent(new CustomEvent("quorvane:graph-enabled-changed", { detail: false })));
    await advance(kOverviewPollMs * 2);
    setHidden(true);
    setHidden(false);
    await flush();
    expect(screen.queryByTestId("section")).toBeNull();
    expect(overviews()).toHaveLength(1);
  });

  it("opens Team Insights and the explorer from its header", async () => {
    ipc.answer("graph_insights", () => new Promise(() => {}));
    render(<Host workspaceId={null} />);
    await flush();
    const explorer = vi.fn();
    window.addEventListener("quorvane:open-graph-explorer", explorer);
    fireEvent.click(screen.getByRole("button", { name: "Open the Graph Explorer" }));
    window.removeEventListener("quorvane:open-graph-explorer", explorer);
    expect(explorer).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Team Insights" }));
    expect(screen.getByRole("dialog", { name: "Team Insights" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Team Insights" })).toBeNull();
  });
});
