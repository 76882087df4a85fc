// The dialog the root shows. The workspace and pane records it holds live in views/workspaces/model.

export type DialogState =
  | { kind: "none" }
  | { kind: "settings"; tab?: import("../views/settings/settingsGroups").SettingsTabId }
  | { kind: "confirm-signout" }
  | { kind: string; [payload: string]: unknown };
