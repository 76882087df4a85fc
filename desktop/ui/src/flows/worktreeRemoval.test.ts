import { beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { leaf } from "../shared/layoutTree";
import { WorkspaceController } from "../model/controller";
import { pane, tab, workspace } from "../model/testModels";

let ipc: FakePageLibrary;
let c: WorkspaceController;
const wt = { path: "/wt/repo-fix", branch: "fix" };

beforeEach(() => {
  ipc = installFakePageLibrary();
  c = new WorkspaceController({ notify: () => {} });
  localStorage.clear();
  ipc.answer("close_pane", () => null).answer("remove_worktree", () => null).answer("save_workspace_state", () => null);
  const ws = workspace({ id: "w1", repo_path: "/r", panes: [pane("p1", { worktree: wt })], tabs: [tab("t1", leaf("p1"))], focusedTabId: "t1" });
  c.store.set((s) => ({ ...s, workspaces: [ws], selectedId: "w1" }));
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const removal = () => ipc.calls("remove_worktree").map((x) => x.args);

describe("a closed pane's worktree", () => {
  it.each([
    ["no unmerged commits, preference on: both go", () => 0, null, true],
    ["no unmerged commits, preference off: the branch stays", () => 0, "false", false],
    ["a failed count: unknown, the branch stays", () => { throw new Error("git failed"); }, null, false],
  ])("%s", async (_name, count, preference, deleted) => {
    if (preference !== null) localStorage.setItem("quorvane:worktrees-delete-branch", preference);
    ipc.answer("branch_unmerged_count", count);
    await c.requestPaneClose("p1");
    await settle();
    expect(c.state.overlay).toBeNull();
    expect(c.workspace("w1")!.panes).toEqual([]);
    expect(removal()).toEqual([{ repoPath: "/r", worktreePath: wt.path, branch: "fix", deleteBranch: deleted }]);
  });

  it("asks before a branch with unmerged commits goes, and leaves the pane running until answered", async () => {
    ipc.answer("branch_unmerged_count", () => 2);
    await c.requestPaneClose("p1");
    expect(c.state.overlay).toMatchObject({ kind: "close-pane-branch", paneId: "p1", branch: "fix", unmerged: 2 });
    expect(ipc.calls("close_pane")).toEqual([]);
    c.dismissPane("p1", true);
    await settle();
    expect(removal()).toEqual([{ repoPath: "/r", worktreePath: wt.path, branch: "fix", deleteBranch: true }]);
  });

  it("closing a tab keeps a branch whose count failed", async () => {
    ipc.answer("branch_unmerged_count", () => { throw new Error("git failed"); });
    await c.closeTab("w1", "t1");
    await settle();
    expect(removal()).toEqual([{ repoPath: "/r", worktreePath: wt.path, branch: "fix", deleteBranch: false }]);
  });
});
