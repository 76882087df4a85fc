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

// The keys this build answers to: Ctrl+Shift chords (plain Ctrl+letter belongs to the terminals), with Alt
// where the chord needs a second modifier.
export const SHORTCUT_LIST: ReadonlyArray<[string, string]> = [
  ["Ctrl+Shift+D", "Split pane right"],
  ["Ctrl+Shift+Alt+D", "Split pane down"],
  ["Ctrl+Shift+Z", "Toggle zoom pane"],
  ["Ctrl+Shift+Alt+K", "Close focused pane"],
  ["Ctrl+Shift+[ Ctrl+Shift+]", "Focus previous / next pane"],
  ["Ctrl+Shift+J", "Jump to next waiting agent"],
  ["Ctrl+Shift+1–9", "Switch to tab 1–9"],
  ["Ctrl+Shift+T", "New tab"],
  ["Ctrl+Shift+Alt+W", "Close focused tab"],
  ["Ctrl+,", "Settings"],
  ["↑↓", "Navigate agents (dialog)"],
  ["↵", "Confirm (dialog)"],
  ["Esc", "Cancel / close dialog"],
];
