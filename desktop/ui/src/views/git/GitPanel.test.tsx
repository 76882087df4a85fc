import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { pane, tab, workspace } from "../../model/testModels";
import { leaf } from "../../shared/layoutTree";
import { GitPanel, kOverviewPollMs, type GitOverview } from "./GitPanel";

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
