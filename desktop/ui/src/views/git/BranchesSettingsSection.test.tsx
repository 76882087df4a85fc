import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { carryPatterns, defaultBranchMode } from "../../flows/branchPlan";
import { BranchesSettingsSection } from "./BranchesSettingsSection";

beforeEach(() => localStorage.clear());

describe("the Branches settings tab", () => {
  it("opens on the defaults and stores each change at once", () => {
    localStorage.setItem("quorvane:worktrees-default-enabled", "false");
    render(<BranchesSettingsSection />);
    expect(screen.getByRole("radio", { name: "Current checkout" }).getAttribute("aria-checked")).toBe("true");
    expect((screen.getByLabelText("Carry over local files") as HTMLInputElement).value).toBe(".env*, .envrc, .tool-versions");
    fireEvent.click(screen.getByRole("radio", { name: "New branch" }));
    fireEvent.click(screen.getByRole("switch", { name: "Delete local branch with worktree" }));
    fireEvent.change(screen.getByLabelText("Carry over local files"), { target: { value: ".env, config/*.local\n.npmrc" } });
    fireEvent.change(screen.getByLabelText("Default directory"), { target: { value: "/tmp/wt" } });
    expect(defaultBranchMode()).toBe("new");
    expect(localStorage.getItem("quorvane:worktrees-delete-branch")).toBe("false");
    expect(carryPatterns()).toEqual([".env", "config/*.local", ".npmrc"]);
    expect(localStorage.getItem("quorvane:worktrees-base-dir")).toBe("/tmp/wt");
    expect(screen.getByText(/Each agent gets its own branch/)).toBeTruthy();
  });
});
