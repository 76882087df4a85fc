import { describe, expect, it } from "vitest";
import { branchRows, chipBranch } from "./BranchChip";

const map = {
  is_repo: true,
  worktrees: [
    { path: "/r", branch: "main", head: "a1", is_main: true },
    { path: "/wt/nova", branch: "feat-nova", head: "b2", is_main: false },
    { path: "/wt/det", branch: "", head: "c3", is_main: false },
  ],
  branches: [
    { name: "main", worktree_path: "/r" },
    { name: "feat-nova", worktree_path: "/wt/nova" },
    { name: "fix-login", worktree_path: null },
  ],
};
const holder = (p: string) => (p === "/wt/nova" ? "Nova" : p === "/r" ? "main checkout" : "another worktree");

describe("branch picker", () => {
  it("marks the current branch and branches held by another checkout", () => {
    const { rows, create } = branchRows(map, "/wt/det", "detached@c3", "", holder);
    expect(rows).toEqual([
      { name: "main", disabled: true, note: "held by main checkout", title: "Checked out by main checkout" },
      { name: "feat-nova", disabled: true, note: "held by Nova", title: "Checked out by Nova" },
      { name: "fix-login", disabled: false, note: "" },
    ]);
    expect(create).toBeNull();
  });

  it.each([
    ["FIX", ["fix-login"], "FIX"],
    ["fix-login", ["fix-login"], null],
    ["-bad", [], null],
    ["  new-thing ", [], "new-thing"],
  ])("filter %j lists %j and offers to create %j", (filter, names, create) => {
    const got = branchRows(map, "/r", "main", filter, holder);
    expect(got.rows.map((r) => r.name)).toEqual(names);
    expect(got.create).toBe(create);
  });

  it("names a detached checkout by its head", () => {
    expect(chipBranch(map, "/wt/det", "x")).toBe("detached@c3");
    expect(chipBranch(map, "/elsewhere", "fallback")).toBe("fallback");
    expect(chipBranch(undefined, "/r", "main")).toBe("main");
  });
});
