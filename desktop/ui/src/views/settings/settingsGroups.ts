import type { SettingsTabId } from "../../model/appRoot";

export const SETTINGS_GROUPS: ReadonlyArray<{ label: string; tabs: ReadonlyArray<{ id: SettingsTabId; label: string }> }> = [
  { label: "Account", tabs: [{ id: "account", label: "Account" }, { id: "usage", label: "Usage Details" }] },
  {
    label: "Workspace",
    tabs: [{ id: "appearance", label: "Appearance" }, { id: "voice", label: "Voice" }, { id: "worktrees", label: "Branches" }],
  },
  {
    label: "Connections",
    tabs: [
      { id: "github", label: "GitHub" }, { id: "graph", label: "Graph" }, { id: "teams", label: "Teams" },
      { id: "integrations", label: "Integrations" },
    ],
  },
  { label: "System", tabs: [{ id: "about", label: "About" }] },
];

export const SHORTCUT_LIST: ReadonlyArray<[string, string]> = [
  ["⌘D", "Split pane right"],
  ["⌘⇧D", "Split pane down"],
  ["⌘Z", "Toggle zoom pane"],
  ["⌘⇧K", "Close focused pane"],
  ["⌘[ ⌘]", "Focus previous / next pane"],
  ["⌘J", "Jump to next waiting agent"],
  ["⌘1–9", "Switch to tab 1–9"],
  ["⌘T", "New tab"],
  ["⌘⇧W", "Close focused tab"],
  ["↑↓", "Navigate agents (dialog)"],
  ["↵", "Confirm (dialog)"],
  ["Esc", "Cancel / close dialog"],
];
