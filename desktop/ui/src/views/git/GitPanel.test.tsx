import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { pane, tab, workspace } from "../../model/testModels";
import { leaf } from "../../shared/layoutTree";
import { WorkspaceController } from "../../model/controller";
import { GitPanel, kOverviewPollMs, type GitOverview } from "./GitPanel";
import { GitSection } from "./GitSection";
import { layoutCommitGraph } from "./commitGraph";

vi.mock("./commitGraph", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./commitGraph")>();
  return { ...actual, layoutCommitGraph: vi.fn(actual.layoutCommitGraph) };
});

let ipc: FakePageLibrary;
const overview: GitOverview = {
  is_repo: true, branch: "main", upstream: "origin/main", ahead: 2, behind: 0,
  changes: [
    { path: "src/deep/a.ts", status: "M", staged: true },
    { path: "b file.txt", status: "M", staged: false },
    { path: "new.txt", status: "?", staged: false },
  ],
  commits: [{ hash: "h1", short: "h1", parents: [], refs: ["main"], is_head: true, subject: "first", author: "a", date: "now" }],
};
const map = {
  is_repo: true,
  worktrees: [
    { path: "/r", branch: "main", head: "aaaaaaaa", is_main: true, dirty: 3 },
    { path: "/wt/one", branch: "one", head: "bbbbbbbb", is_main: false },
    { path: "/wt/stale", branch: "", head: "cccccccc", is_main: false, prunable: true },
  ],
  branches: [],
};

beforeEach(() => {
  ipc = installFakePageLibrary();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

function renderPanel(onRemove = vi.fn(), onAdopt = vi.fn()) {
  const ws = workspace({ id: "w1", repo_path: "/r", panes: [pane("p1", { cwd: "/r", displayName: "Vesper" })], tabs: [tab("t1", leaf("p1"))] });
  render(<GitPanel repoPath="/r" workspace={ws} repoMap={map} overviewFolder="/r" onSelectPane={vi.fn()} onAdopt={onAdopt} onRemove={onRemove} />);
  return { onRemove, onAdopt };
}

describe("the git panel", () => {
  it("polls the overview every 2.5 s and keeps the last one shown while a poll fails", async () => {
    let fail = false;
    ipc.answer("git_overview", () => {
      if (fail) throw new Error("boom");
      return overview;
    });
    renderPanel();
    expect(screen.getByText("Loading…")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByText("Staged")).toBeTruthy();
    expect(screen.getByTitle("b file.txt — click to view diff")).toBeTruthy();
    expect(screen.getByText("…/deep/")).toBeTruthy();
    expect(ipc.calls("git_overview")).toHaveLength(1);
    fail = true;
    await act(async () => void (await vi.advanceTimersByTimeAsync(kOverviewPollMs)));
    expect(ipc.calls("git_overview")).toHaveLength(2);
    expect(screen.getByText("Couldn't read git for this repo.")).toBeTruthy();
  });

  it("lays the graph out again only when a poll brings other commits", async () => {
    let commits = overview.commits;
    ipc.answer("git_overview", () => ({ ...overview, commits: commits.map((c) => ({ ...c })) }));
    renderPanel();
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    const layouts = () => vi.mocked(layoutCommitGraph).mock.calls.length;
    const first = layouts();
    expect(first).toBeGreaterThan(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(kOverviewPollMs * 2)));
    expect(layouts()).toBe(first);
    commits = [{ ...commits[0], hash: "h2", short: "h2", parents: ["h1"] }, { ...commits[0], is_head: false, refs: [] }];
    await act(async () => void (await vi.advanceTimersByTimeAsync(kOverviewPollMs)));
    expect(layouts()).toBe(first + 1);
  });

  it("lists worktrees no agent uses, stale ones without adopt", async () => {
    ipc.answer("git_overview", () => overview);
    const { onRemove, onAdopt } = renderPanel();
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByText("no agent attached")).toBeTruthy();
    expect(screen.getByText("stale")).toBeTruthy();
    expect(screen.getAllByText("adopt")).toHaveLength(1);
    fireEvent.click(screen.getAllByText("adopt")[0]);
    expect(onAdopt.mock.calls[0][0].path).toBe("/wt/one");
    fireEvent.click(screen.getAllByText("remove")[1]);
    expect(onRemove.mock.calls[0][0].path).toBe("/wt/stale");
  });

  it("opens the diff at the chosen change", async () => {
    ipc.answer("git_overview", () => overview);
    ipc.answer("git_working_diff", () => "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+x\n");
    renderPanel();
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    fireEvent.click(screen.getByTitle("new.txt — click to view diff"));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByText("1 file changed", { exact: false })).toBeTruthy();
    expect(ipc.calls("git_working_diff")[0].args).toEqual({ repoPath: "/r" });
  });
});

describe("removing an unused worktree from the panel", () => {
  function renderSection(unmerged: () => number) {
    const c = new WorkspaceController({ notify: () => {} });
    const ws = workspace({ id: "w1", repo_path: "/r", panes: [pane("p1", { cwd: "/r" })], tabs: [tab("t1", leaf("p1"))] });
    c.store.set((s) => ({ ...s, workspaces: [ws], selectedId: "w1", repoMaps: { w1: map } }));
    ipc
      .answer("git_overview", () => overview)
      .answer("git_repo_map", () => map)
      .answer("remove_worktree", () => null)
      .answer("branch_unmerged_count", unmerged);
    render(<GitSection controller={c} />);
  }

  it.each([
    ["no commits of its own: the branch goes too", () => 0, true, false],
    ["an unknown count: the branch stays, nothing is asked", () => { throw new Error("git failed"); }, false, false],
    ["two commits of its own: the user is asked first", () => 2, null, true],
  ])("%s", async (_name, unmerged, deleted, asks) => {
    renderSection(unmerged);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    await act(async () => {
      fireEvent.click(screen.getAllByText("remove")[0]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.queryByRole("dialog", { name: "Remove worktree?" }) !== null).toBe(asks);
    if (asks) expect(screen.getByText(/has 2 commits that exist nowhere else/)).toBeTruthy();
    const removal = ipc.calls("remove_worktree")[0]?.args;
    if (deleted === null) expect(removal).toBeUndefined();
    else expect(removal).toMatchObject({ worktreePath: "/wt/one", deleteBranch: deleted });
  });
});
