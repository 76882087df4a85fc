import { beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { leafIds } from "../shared/layoutTree";
import { WorkspaceController, type Notification } from "../model/controller";
import { createWorkspaceFlow, defaultWorkspaceName } from "./create";
import { branchNameError, branchPreview, branchSlug, planForCount } from "./branchPlan";
import type { BranchPlan } from "../model/records";

let ipc: FakePageLibrary;
let notes: Notification[];
let c: WorkspaceController;
const info = { id: "w9", name: "proj", repo_path: "/r/proj", branch: "main", created_at: 1 };
const current: BranchPlan = { mode: "current", stem: "", baseRef: "", branch: "", fetch: false };

beforeEach(() => {
  ipc = installFakePageLibrary();
  notes = [];
  c = new WorkspaceController({ notify: (n) => notes.push(n) });
  localStorage.clear();
  ipc.answer("current_branch", () => null).answer("create_workspace", () => info).answer("save_workspace_state", () => null);
  ipc.answer("delete_workspace", () => null);
});

describe("branch plans", () => {
  it.each([
    ["Fix: the Login!!", "fix-the-login"],
    ["---", "ws"],
    ["a".repeat(30), "a".repeat(24)],
  ])("slugs %j as %j", (text, want) => expect(branchSlug(text)).toBe(want));

  it.each([
    ["", "Branch name required."],
    ["a b", "No spaces in a branch name."],
    ["-x", "Can't start with a dash."],
    ["a//b", "Bad use of “/”."],
    ["a..b", "Bad use of “.”."],
    ["HEAD", "Reserved name."],
    ["a~b", "Contains a character git won't allow."],
    ["quorvane/ok-1", null],
  ])("%j → %j", (name, want) => expect(branchNameError(name)).toBe(want));

  it("an existing branch for four agents becomes four new branches off it", () => {
    const plan: BranchPlan = { mode: "existing", stem: "", baseRef: "", branch: "Feature/X", fetch: true };
    expect(planForCount(plan, 4)).toEqual({ mode: "new", stem: "feature-x", baseRef: "Feature/X", branch: "Feature/X", fetch: true });
    expect(planForCount(plan, 1)).toBe(plan);
    expect(branchPreview(plan, 4)).toBe("feature-x-⟨agent⟩");
  });
});

describe("creating a workspace", () => {
  it.each([
    ["/Users/ana/proj/", "workspace"],
    ["/Users/ana/proj", "proj"],
  ])("a blank name for %s gives %s", (folder, want) => expect(defaultWorkspaceName(folder)).toBe(want));

  it("a folder outside git makes a quad in the folder itself, saved once all four started", async () => {
    ipc.answer("spawn_pane", (a) => ({ id: a?.paneId, workspace_id: "w9", kind: "pi", status: "idle", rows: 1, cols: 1 }));
    await createWorkspaceFlow(c, "  ", "pi", "/r/proj", "quad", current, false);
    expect(ipc.calls("create_workspace")[0].args).toEqual({ name: "proj", repoPath: "/r/proj" });
    const ws = c.workspace("w9")!;
    expect(ws.useWorktrees).toBe(false);
    expect(ws.panes.map((p) => p.cwd)).toEqual(["/r/proj", "/r/proj", "/r/proj", "/r/proj"]);
    expect(new Set(ws.panes.map((p) => p.displayName)).size).toBe(4);
    expect(leafIds(ws.tabs[0].layoutTree)).toEqual(ws.panes.map((p) => p.id));
    expect(ws.tabs[0].focusedPaneId).toBe(ws.panes[0].id);
    expect(c.state.selectedId).toBe("w9");
    const saved = JSON.parse(ipc.calls("save_workspace_state").at(-1)!.args!.stateJson as string);
    expect(saved.panes).toHaveLength(4);
    expect(saved.agentKind).toBe("pi");
  });

  it("an agent whose worktree cannot be made is not started, never put in the user's checkout", async () => {
    let tries = 0;
    ipc.answer("create_worktree", (a) => {
      tries += 1;
      if (tries <= 2) throw new Error("'feat' already exists");
      return `/wt/${a?.branch}`;
    });
    ipc.answer("spawn_pane", (a) => ({ id: a?.paneId, workspace_id: "w9", kind: "claude", status: "idle", rows: 1, cols: 1 }));
    const plan: BranchPlan = { mode: "new", stem: "feat", baseRef: "origin/main", branch: "", fetch: false };
    await createWorkspaceFlow(c, "proj", "claude", "/r/proj", "split", plan, false);
    const ws = c.workspace("w9")!;
    expect(ws.panes).toHaveLength(1);
    expect(ws.panes[0].cwd).toMatch(/^\/wt\/feat-/);
    expect(ws.panes[0].worktree?.branch).toMatch(/^feat-[a-z0-9]+$/);
    expect(ipc.calls("spawn_pane")).toHaveLength(1);
    expect(ipc.calls("spawn_pane")[0].args?.setupRepo).toBe("/r/proj");
    expect(ipc.calls("create_worktree")[1].args?.branch).toMatch(/^feat-[a-z0-9]+-[a-z0-9]{6}$/);
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({ status: "failure", priority: true });
    expect(notes[0].text).toMatch(/^Couldn't create a worktree for .+: 'feat' already exists$/);
  });

  it("a fetch failure is reported and the branches come from the local copy", async () => {
    ipc.answer("git_fetch_base", () => {
      throw new Error("Authentication failed");
    });
    ipc.answer("create_worktree", (a) => `/wt/${a?.branch}`);
    ipc.answer("spawn_pane", (a) => ({ id: a?.paneId, workspace_id: "w9", kind: "claude", status: "idle", rows: 1, cols: 1 }));
    const plan: BranchPlan = { mode: "new", stem: "fix", baseRef: "origin/main", branch: "", fetch: true };
    await createWorkspaceFlow(c, "proj", "claude", "/r/proj", "single", plan, false);
    expect(notes.map((n) => [n.text, n.priority])).toEqual([
      ["Couldn't fetch origin/main: Authentication failed. Branching from the local copy.", false],
    ]);
    expect(ipc.calls("create_worktree")[0].args).toMatchObject({ branch: "fix", baseRef: "origin/main", existing: false });
    expect(JSON.parse(localStorage.getItem("quorvane:branch-last-base")!)).toEqual({ "/r/proj": "origin/main" });
  });

  it("when no agent starts the workspace leaves the store and the list again", async () => {
    ipc.answer("spawn_pane", () => {
      throw new Error("Docker is not running");
    });
    await createWorkspaceFlow(c, "sec", "claude", "/r/proj", "single", current, true);
    expect(c.state.workspaces).toEqual([]);
    expect(ipc.calls("delete_workspace")[0].args).toEqual({ workspaceId: "w9" });
    expect(notes.map((n) => n.text)).toEqual([
      "Couldn't spawn claude: Docker is not running",
      'Couldn\'t start "sec". Secure mode needs Docker running.',
    ]);
  });

  it("a store failure stops at once with the name in quotes", async () => {
    ipc.answer("create_workspace", () => {
      throw new Error("database is locked");
    });
    await createWorkspaceFlow(c, "x", "claude", "/r", "single", current, false);
    expect(notes.map((n) => n.text)).toEqual(['Couldn\'t create workspace "x": database is locked']);
    expect(ipc.calls("spawn_pane")).toEqual([]);
  });
});
