import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { WorkspaceController, type RepoMap } from "../model/controller";
import { pane, workspace } from "../model/testModels";
import { kRepoMapsMs, refreshRepoMaps, startWorkspaces } from "./startup";

let ipc: FakePageLibrary;
let c: WorkspaceController;

beforeEach(() => {
  ipc = installFakePageLibrary();
  c = new WorkspaceController({ notify: () => {} });
});
afterEach(() => {
  vi.useRealTimers();
  setHidden(false);
});

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

const tree = (main: Partial<RepoMap["worktrees"][number]>, ...others: RepoMap["worktrees"]): RepoMap => ({
  is_repo: true,
  worktrees: [{ path: "/repo/proj", branch: "main", head: "aaaa", is_main: true, ...main }, ...others],
  branches: [],
});

describe("refreshRepoMaps", () => {
  it.each([
    ["the main checkout switched branch", tree({ branch: "dev" }), "dev"],
    ["a detached main checkout", tree({ branch: "", head: "abc1234" }), "detached@abc1234"],
    ["no branch and no head keeps the old one", tree({ branch: "", head: "" }), "main"],
  ])("the workspace follows %s", async (_name, map, branch) => {
    c.store.set((s) => ({ ...s, workspaces: [workspace()] }));
    ipc.answer("git_repo_map", () => map);
    await refreshRepoMaps(c);
    expect(c.state.workspaces[0].branch).toBe(branch);
    expect(c.state.repoMaps.w1).toEqual(map);
  });

  it("moves a pane's worktree branch to what its worktree has now, and leaves unchanged records alone", async () => {
    const quiet = workspace({ id: "w2", repo_path: "/repo/quiet" });
    const ws = workspace({
      panes: [
        pane("p1", { worktree: { path: "/wt/p1", branch: "p1" } }),
        pane("p2", { worktree: { path: "/wt/p2", branch: "p2" } }),
      ],
    });
    c.store.set((s) => ({ ...s, workspaces: [ws, quiet] }));
    ipc.answer("git_repo_map", (args) =>
      args?.repoPath === "/repo/quiet"
        ? tree({ path: "/repo/quiet" })
        : tree({}, { path: "/wt/p1", branch: "p1-fix", head: "b", is_main: false }, { path: "/wt/p2", branch: "", head: "c", is_main: false }),
    );
    await refreshRepoMaps(c);
    const [after, quietAfter] = c.state.workspaces;
    expect(after.panes.map((p) => p.worktree?.branch)).toEqual(["p1-fix", "p2"]);
    expect(after.panes[1]).toBe(ws.panes[1]);
    expect(quietAfter).toBe(quiet);
  });

  it("keeps the last map when the folder fails or stops being a repository, and skips shared sessions", async () => {
    const first = tree({});
    c.store.set((s) => ({
      ...s,
      workspaces: [workspace(), workspace({ id: "w2", repo_path: "/repo/gone" }), workspace({ id: "observe:x", repo_path: "/repo/x" })],
    }));
    ipc.answer("git_repo_map", () => first);
    await refreshRepoMaps(c);
    expect(Object.keys(c.state.repoMaps).sort()).toEqual(["w1", "w2"]);
    ipc.answer("git_repo_map", (args) => {
      if (args?.repoPath === "/repo/gone") return { is_repo: false, worktrees: [], branches: [] };
      throw new Error("git failed");
    });
    await refreshRepoMaps(c);
    expect(c.state.repoMaps).toEqual({ w1: first, w2: first });
    expect(ipc.calls("git_repo_map").map((call) => call.args?.repoPath)).not.toContain("/repo/x");
  });
});

describe("the refresh's timing", () => {
  it("runs at the start, every 10 s while the page is visible, skips hidden ticks and runs on becoming visible", async () => {
    vi.useFakeTimers();
    ipc
      .answer("list_workspaces", () => [{ id: "w1", name: "proj", repo_path: "/repo/proj", branch: "main", created_at: 1 }])
      .answer("cwd", () => "/repo")
      .answer("queue_list", () => [])
      .answer("restore_workspace", () => null)
      .answer("git_repo_map", () => tree({}));
    const stop = startWorkspaces(c);
    await vi.advanceTimersByTimeAsync(0);
    const calls = () => ipc.calls("git_repo_map").length;
    const atStart = calls();
    expect(atStart).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(kRepoMapsMs);
    expect(calls()).toBe(atStart + 1);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(kRepoMapsMs * 3);
    expect(calls()).toBe(atStart + 1);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls()).toBe(atStart + 2);
    stop();
    await vi.advanceTimersByTimeAsync(kRepoMapsMs * 2);
    expect(calls()).toBe(atStart + 2);
  });
});
