import { describe, expect, it } from "vitest";
import { hookNotification } from "./hookNotifications";
import type { WorkspaceModel } from "../model/records";

const workspace = {
  id: "w1", name: "api", repo_path: "/r", branch: "main", created_at: 0, accentColor: "", agentKind: "claude",
  tabs: [], focusedTabId: "",
  panes: [
    { id: "p1", workspaceId: "w1", kind: "claude", status: "idle", displayName: "Vesper", intent: "  fix the login redirect  " },
    { id: "p2", workspaceId: "w1", kind: "codex", status: "idle", intent: "x".repeat(81) },
  ],
} as WorkspaceModel;

const at = (event: string, pane_id: string, agent = "claude") => ({ time: "t", agent, event, pane_id });

describe("hook event notifications", () => {
  it.each([
    ["SessionStart", "p1", "claude", { status: "info", priority: false, text: "Vesper started", detail: "api · Claude Code" }],
    ["UserPromptSubmit", "p1", "claude", { status: "running", text: "Vesper is working", detail: "fix the login redirect" }],
    ["Stop", "p1", "claude", { status: "success", text: "Vesper finished", detail: "fix the login redirect" }],
    ["Notification", "p1", "claude", { status: "info", priority: true, text: "Vesper needs your attention", detail: "api · Claude Code" }],
    ["Stop", "p2", "codex", { text: "Agent finished", detail: `${"x".repeat(79)}…` }],
  ])("%s from %s (%s)", (event, pane, agent, expected) => {
    expect(hookNotification(at(event, pane, agent), [workspace])).toMatchObject({
      category: "agent", workspaceId: "w1", paneId: pane, ...expected,
    });
  });

  it("names an unknown pane Agent, with only the agent label as context and no link", () => {
    const notice = hookNotification(at("Stop", "ghost", "codex"), [workspace]);
    expect(notice).toEqual({ category: "agent", status: "success", priority: false, text: "Agent finished responding", detail: "Codex" });
  });

  it("pushes nothing for other events", () => {
    expect(hookNotification(at("PreToolUse", "p1"), [workspace])).toBeNull();
  });
});
