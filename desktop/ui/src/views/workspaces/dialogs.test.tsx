import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { SpawnLayoutDialog } from "../panes/SpawnLayoutDialog";
import { radioStep } from "../panes/choiceGroups";
import { NewWorkspaceDialog, expandHome, tildeForm } from "./NewWorkspaceDialog";
import { RenameModal } from "./RenameModal";

let ipc: FakePageLibrary;
beforeEach(() => {
  ipc = installFakePageLibrary();
  localStorage.clear();
  ipc.answer("plugin:path|home_dir", () => "/home/ana").answer("container_status", () => ({ available: false, daemon_running: false, image_ready: false }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const repo = {
  is_repo: true,
  current: "main",
  default_ref: "origin/main",
  local: [{ name: "main", worktree_path: "/home/ana/proj" }, { name: "feature", worktree_path: null }],
  remote: ["origin/main"],
};

async function openDialog(answer: unknown, onConfirm = vi.fn()) {
  vi.useFakeTimers();
  ipc.answer("git_branch_options", () => answer).answer("worktree_setup_get", () => ({ command: "", unset: true, suggestion: "npm ci" }));
  render(<NewWorkspaceDialog cwd="/home/ana/proj" onConfirm={onConfirm} onCancel={() => {}} />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(300);
  });
  return onConfirm;
}

describe("choices", () => {
  it.each([
    ["ArrowRight", 3, 0],
    ["ArrowDown", 1, 2],
    ["ArrowLeft", 0, 3],
    ["ArrowUp", 2, 1],
    ["Home", 2, 0],
    ["End", 0, 3],
    ["a", 0, null],
  ])("%s from %i of 4 goes to %s", (key, from, to) => expect(radioStep(key, from, 4)).toBe(to));

  it.each([
    ["~", "/home/ana"],
    ["~/x", "/home/ana/x"],
    ["~x", "~x"],
    ["/abs", "/abs"],
  ])("expands %s to %s and writes the home folder back as ~", (typed, full) => {
    expect(expandHome(typed, "/home/ana")).toBe(full);
    if (full.startsWith("/home/ana")) expect(tildeForm(full, "/home/ana")).toBe(typed);
  });
});

describe("NewWorkspaceDialog", () => {
  it("defaults the name to the folder, offers the set-up suggestion, and creates a new branch per agent", async () => {
    const onConfirm = await openDialog(repo);
    expect(screen.getByText("defaults to “proj”")).toBeTruthy();
    expect((screen.getByLabelText("Directory") as HTMLInputElement).value).toBe("~/proj");
    expect((screen.getByLabelText("Setup") as HTMLInputElement).value).toBe("npm ci");
    expect((screen.getByLabelText("Branch name") as HTMLInputElement).value).toBe("proj");
    expect(screen.getByText("Creates proj off origin/main.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("4 agents"));
    expect(screen.getByText("Creates 4 branches (proj-⟨agent⟩) off origin/main.")).toBeTruthy();
    fireEvent.click(screen.getByText("Create workspace ⏎"));
    expect(onConfirm).toHaveBeenCalledWith("proj", "claude", "/home/ana/proj", "quad", {
      mode: "new",
      stem: "proj",
      baseRef: "origin/main",
      branch: "",
      fetch: true,
    }, false);
    expect(ipc.calls("worktree_setup_set")[0].args).toEqual({ repoPath: "/home/ana/proj", command: "npm ci" });
  });

  it("says a suggested set-up command came from the lockfile until the user types into it", async () => {
    const detected = " Detected from this repo's lockfile — clear it if that's wrong.";
    const hint = () => screen.getByLabelText("Setup").nextElementSibling?.textContent;
    await openDialog(repo);
    expect(hint()).toBe("Runs in each new worktree before the agent starts." + detected);
    fireEvent.change(screen.getByLabelText("Setup"), { target: { value: "npm ci " } });
    expect(hint()).toBe("Runs in each new worktree before the agent starts.");
    fireEvent.change(screen.getByLabelText("Setup"), { target: { value: "" } });
    expect(hint()).toBe("A fresh worktree has no installed dependencies. Add the command that installs them.");
  });

  it.each([
    ["a command the user chose", { command: "make deps", unset: false, suggestion: "npm ci" }, "make deps"],
    ["an undecided repository with no lockfile", { command: "", unset: true, suggestion: "" }, ""],
  ])("is not detected for %s", async (_name, answer, value) => {
    vi.useFakeTimers();
    ipc.answer("git_branch_options", () => repo).answer("worktree_setup_get", () => answer);
    render(<NewWorkspaceDialog cwd="/home/ana/proj" onConfirm={vi.fn()} onCancel={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect((screen.getByLabelText("Setup") as HTMLInputElement).value).toBe(value);
    expect(screen.getByLabelText("Setup").nextElementSibling?.textContent).not.toContain("Detected");
  });

  it("an invalid branch name blocks creating; an existing branch must be picked first", async () => {
    const onConfirm = await openDialog(repo);
    fireEvent.change(screen.getByLabelText("Branch name"), { target: { value: "bad name" } });
    expect(screen.getByText("No spaces in a branch name.")).toBeTruthy();
    expect((screen.getByText("Create workspace ⏎") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Existing"));
    expect(screen.getByText("Pick the branch to continue on.")).toBeTruthy();
    expect((screen.getByText("Create workspace ⏎") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Existing branch"));
    const options = screen.getAllByRole("option");
    expect(options.map((o) => [o.textContent, o.getAttribute("aria-disabled")])).toEqual([["mainin use", "true"], ["feature", null]]);
    fireEvent.click(options[0]);
    expect(screen.getAllByRole("option")).toHaveLength(2);
    fireEvent.click(options[1]);
    expect(screen.getByText("Checks out feature in its own worktree.")).toBeTruthy();
    fireEvent.click(screen.getByText("Create workspace ⏎"));
    expect(onConfirm.mock.calls[0][4]).toMatchObject({ mode: "existing", branch: "feature", baseRef: "" });
  });

  it("a folder outside git works in the current checkout and secure mode needs Docker", async () => {
    const onConfirm = await openDialog({ is_repo: false, current: "", default_ref: "", local: [], remote: [] });
    expect(screen.getByText("not a git repository")).toBeTruthy();
    expect(screen.getByText("Agents share this directory.")).toBeTruthy();
    expect(screen.getByText("Requires Docker Desktop to jail agents from your files and keys.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  mine  " } });
    fireEvent.click(screen.getByText("Create workspace ⏎"));
    expect(onConfirm.mock.calls[0].slice(0, 5)).toEqual(["mine", "claude", "/home/ana/proj", "single", { mode: "current", stem: "mine", baseRef: "", branch: "", fetch: true }]);
    expect(ipc.calls("worktree_setup_set")).toEqual([]);
  });
});

describe("BranchPicker", () => {
  it("filters ignoring case, heads each group once, and Enter picks the first enabled row", async () => {
    const { BranchPicker } = await import("./BranchPicker");
    const onPick = vi.fn();
    render(
      <BranchPicker
        value=""
        onPick={onPick}
        ariaLabel="Base ref"
        options={[
          { name: "origin/main", group: "Remote", note: "default" },
          { name: "origin/Feature", group: "Remote" },
          { name: "feature", group: "Local", disabled: true },
          { name: "feature-2", group: "Local" },
        ]}
      />,
    );
    fireEvent.click(screen.getByLabelText("Base ref"));
    expect(document.querySelectorAll(".branch-picker .modal-eyebrow")).toHaveLength(2);
    const filter = screen.getByPlaceholderText("Filter…");
    fireEvent.change(filter, { target: { value: "FEAT" } });
    expect(screen.getAllByRole("option").map((o) => o.firstChild!.textContent)).toEqual(["origin/Feature", "feature", "feature-2"]);
    fireEvent.change(filter, { target: { value: "e-2" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    expect(onPick).toHaveBeenCalledWith("feature-2");
    fireEvent.click(screen.getByLabelText("Base ref"));
    fireEvent.change(screen.getByPlaceholderText("Filter…"), { target: { value: "zzz" } });
    expect(screen.getByText("No matching refs")).toBeTruthy();
  });
});

describe("SpawnLayoutDialog", () => {
  it("preselects the workspace's kind and one agent; arrows move, Enter confirms", () => {
    const onConfirm = vi.fn();
    render(<SpawnLayoutDialog defaultKind="codex" onConfirm={onConfirm} onCancel={() => {}} />);
    expect(screen.getByRole("radio", { name: "Codex" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Spawn 1 agent ⏎")).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText("1 agent"), { key: "End" });
    expect(screen.getByText("Spawn 12 agents ⏎")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledWith("codex", "twelve");
  });

  it("an unknown kind falls back to Claude Code; Escape cancels", () => {
    const onCancel = vi.fn();
    render(<SpawnLayoutDialog defaultKind="retired" onConfirm={() => {}} onCancel={onCancel} />);
    expect(screen.getByRole("radio", { name: "Claude Code" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).toHaveBeenCalled();
  });
});

describe("RenameModal", () => {
  it("confirms the trimmed text and does nothing on blank Enter", () => {
    const onConfirm = vi.fn();
    render(<RenameModal title="Rename Workspace" initial="old" onConfirm={onConfirm} onCancel={() => {}} />);
    const input = screen.getByDisplayValue("old");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: "  new name " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledWith("new name");
  });
});
