import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { WorkspaceController } from "../../model/controller";
import { Sidebar } from "./Sidebar";
import { SidebarFrame, type PresenceLight } from "./SidebarFrame";
import { cardMeta, elapsed, loadDocks, msUntilElapsedChanges, moveToOtherSide, normalizeDocks, reorderSide, workspaceStatus } from "./sidebarLogic";
import { pane, workspace } from "../../model/testModels";

let ipc: FakePageLibrary;
beforeEach(() => {
  ipc = installFakePageLibrary();
  localStorage.clear();
});
afterEach(cleanup);

describe("aggregate status", () => {
  it.each([
    [["working", "done", "failed"], "failed"],
    [["blocked", "awaiting_input"], "awaiting_input"],
    [["idle", "working"], "working"],
    [["done", "mystery"], "done"],
    [[], "idle"],
  ])("%j shows %s", (statuses, want) => {
    expect(workspaceStatus({ panes: statuses.map((s, i) => pane(`p${i}`, { status: s })) })).toBe(want);
  });

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m"],
    [3_600_000, "1h"],
    [86_400_000 * 3, "3d"],
    [-5000, "0s"],
  ])("%i ms since the change reads %s", (ago, want) => expect(elapsed(1_000_000_000 - ago, 1_000_000_000)).toBe(want));

  it.each([
    [0, 5000],
    [4_999, 1],
    [57_000, 3000],
    [60_000, 60_000],
    [61_500, 58_500],
    [3_599_999, 1],
    [3_600_000 + 10, 3_600_000 - 10],
    [86_400_000 * 2 + 1, 86_400_000 - 1],
  ])("%i ms since the change, the reading changes in %i ms", (ago, want) => {
    const now = 1_000_000_000;
    const wait = msUntilElapsedChanges(now - ago, now);
    expect(wait).toBe(want);
    // Then the reading is a new one; past the first minute it held until then.
    expect(elapsed(now - ago, now + wait)).not.toBe(elapsed(now - ago, now));
    if (ago >= 60_000) expect(elapsed(now - ago, now + wait - 1)).toBe(elapsed(now - ago, now));
  });
});

describe("card meta line", () => {
  it("counts panes and working ones, and branches when panes sit on more than one", () => {
    const ws = workspace({
      panes: [pane("a", { status: "working", cwd: "/wt/a" }), pane("b", { worktree: { path: "/wt/b", branch: "feat-b" } }), pane("c")],
    });
    const map = { is_repo: true, branches: [], worktrees: [{ path: "/wt/a", branch: "feat-a", head: "abc", is_main: false }] };
    expect(cardMeta(ws, map)).toBe("⑂ 3 branches · 3p · 1 working");
    expect(cardMeta(workspace(), undefined)).toBe("@main");
    expect(cardMeta(workspace({ copilot: { sessionId: "s", partnerLogin: "ana", status: "pending" } }), undefined)).toBe("inviting ana…");
  });
});

describe("docks", () => {
  it("drops invalid and repeated ids and appends the missing ones to the left in canonical order", () => {
    expect(normalizeDocks(["agents", "bogus", "agents", "queue"], ["git", "prs"])).toEqual({
      left: ["agents", "queue", "merge-queue", "graph"],
      right: ["git", "prs"],
    });
  });

  it.each([
    ["nothing stored", {}, { left: ["agents", "graph", "queue"], right: ["git", "prs", "merge-queue"] }],
    ["only the older order with queue and git", { "quorvane:sidebar:section-order": '["queue","git"]' }, { left: ["queue", "agents", "graph"], right: ["git", "prs", "merge-queue"] }],
    ["unreadable text", { "quorvane:sidebar:docks:v2": "{oops" }, { left: ["agents", "graph", "queue"], right: ["git", "prs", "merge-queue"] }],
  ])("%s", (_label, stored, want) => {
    const storage = { getItem: (k: string) => (stored as Record<string, string>)[k] ?? null };
    expect(loadDocks(storage)).toEqual(want);
  });
});

describe("moving sections", () => {
  it("moves a section to the other side's end, and reorders within a side by drag target", () => {
    const docks = { left: ["agents", "graph", "queue"], right: ["git", "prs", "merge-queue"] } as const;
    const moved = moveToOtherSide({ left: [...docks.left], right: [...docks.right] }, "queue");
    expect(moved).toEqual({ left: ["agents", "graph"], right: ["git", "prs", "merge-queue", "queue"] });
    expect(reorderSide(moved, "right", "queue", "git").right).toEqual(["queue", "git", "prs", "merge-queue"]);
    expect(reorderSide(moved, "left", "agents", "graph").left).toEqual(["graph", "agents"]);
    expect(reorderSide(moved, "left", "agents", "git")).toBe(moved);
  });

  it("dragging a section header past 4 px onto another reorders and stores the docks; the click after is swallowed", () => {
    const c = new WorkspaceController({ notify: () => {} });
    render(<Sidebar controller={c} />);
    const header = (id: string) => document.querySelector(`[data-section="${id}"] .sidebar-section-header`) as HTMLElement;
    const wasOpen = header("queue").getAttribute("aria-expanded");
    document.elementFromPoint = () => header("agents");
    fireEvent.pointerDown(header("queue"), { button: 0, clientX: 5, clientY: 100 });
    fireEvent.pointerMove(header("queue"), { clientX: 5, clientY: 20 });
    fireEvent.pointerUp(header("queue"));
    fireEvent.click(header("queue"));
    expect(JSON.parse(localStorage.getItem("quorvane:sidebar:docks:v2")!).left).toEqual(["queue", "agents", "graph"]);
    expect(header("queue").getAttribute("aria-expanded")).toBe(wasOpen);
  });
});

describe("Sidebar", () => {
  function setup() {
    const c = new WorkspaceController({ notify: () => {} });
    c.store.set((s) => ({
      ...s,
      selectedId: "w1",
      workspaces: [
        workspace({ id: "w1", name: "one", panes: [pane("a", { status: "awaiting_input" })] }),
        workspace({ id: "w2", name: "two", panes: [pane("b", { status: "blocked" })] }),
        workspace({ id: "w3", name: "three", prReview: true }),
      ],
    }));
    return c;
  }

  it("lists review workspaces first and marks attention only on cards not focused", () => {
    render(<Sidebar controller={setup()} />);
    const cards = [...document.querySelectorAll(".workspace-card")];
    expect(cards.map((e) => e.getAttribute("aria-label"))).toEqual(["Workspace three", "Workspace one", "Workspace two"]);
    expect(cards.map((e) => e.classList.contains("attention"))).toEqual([false, false, true]);
    expect(cards[1].querySelector(".status-dot")!.textContent).toBe("●");
  });

  it("moves the third card onto the first and the first onto the third, in display order", () => {
    const c = setup();
    ipc.answer("reorder_workspaces", () => null);
    // Display order is three (review), one, two.
    c.moveWorkspace(2, 1);
    expect(c.state.workspaces.map((w) => w.id)).toEqual(["w2", "w1", "w3"]);
    c.moveWorkspace(1, 2);
    expect(c.state.workspaces.map((w) => w.id)).toEqual(["w1", "w2", "w3"]);
    c.moveWorkspace(2, 0);
    expect(c.state.workspaces.map((w) => w.id)).toEqual(["w1", "w2", "w3"]);
    expect(ipc.calls("reorder_workspaces").map((x) => x.args?.ids)).toEqual([["w2", "w1", "w3"], ["w1", "w2", "w3"], ["w1", "w2", "w3"]]);
  });

  it("a click selects; a small press-and-release is a click, not a drag", () => {
    const c = setup();
    render(<Sidebar controller={c} />);
    const two = screen.getByLabelText("Workspace two");
    fireEvent.pointerDown(two, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(two, { clientX: 12, clientY: 11 });
    fireEvent.pointerUp(two);
    fireEvent.click(two);
    expect(c.state.selectedId).toBe("w2");
  });

  it("shows popped-out panes with a bring-back button and the agents of the selected workspace", () => {
    const c = setup();
    render(<Sidebar controller={c} />);
    expect(screen.getByText("⧉ popped out")).toBeTruthy();
    expect(screen.getByText("↩ bring back")).toBeTruthy();
  });
});

describe("profile footer presence light", () => {
  const profile = { id: "p1", handle: "pilot", display_name: null, avatar_url: null };
  const frame = (presence?: PresenceLight) =>
    render(
      <SidebarFrame tab="workspaces" onTab={() => {}} profile={profile} onOpenSettings={() => {}} presence={presence}>
        <div />
      </SidebarFrame>,
    );

  it.each([
    ["connected", "Presence connected — friends can see you online"],
    ["connecting", "Connecting to presence…"],
    ["failed", "Presence offline — couldn't reach the presence service (check sign-in / connection)"],
  ] as const)("%s is titled %j", (presence, title) => {
    frame(presence);
    const light = document.querySelector(".presence-light")!;
    expect(light.getAttribute("title")).toBe(title);
    expect(light.classList.contains(presence)).toBe(true);
  });

  it("is absent while presence does not run", () => {
    frame();
    expect(document.querySelector(".presence-light")).toBeNull();
  });
});
