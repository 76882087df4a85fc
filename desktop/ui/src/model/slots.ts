// The places in the root's frame where the views of other areas plug in. Each view module registers its
// component here once (see registerViews.ts); an empty slot renders nothing.

import type { ComponentType } from "react";
import type { AppRootApi } from "./appRoot";
import type { WorkspaceModel } from "./records";

export interface WorkspaceSlotProps {
  workspace: WorkspaceModel;
  visible: boolean;
}

export interface DialogSlotProps {
  dialog: { kind: string; [payload: string]: unknown };
  onClose: () => void;
}

// A workspace shortcut the root recognised (pane split, zoom, tab moves, …) for the pane grid to act on.
export type WorkspaceShortcut =
  | "split-right" | "split-down" | "toggle-zoom" | "close-pane" | "new-tab" | "close-tab"
  | "focus-next" | "focus-previous" | "jump-waiting" | `tab-${number}`;

export interface AppNotification {
  status: "info" | "running" | "success" | "failure";
  category: string;
  priority: boolean;
  text: string;
  detail?: string;
  url?: string;
  workspaceId?: string;
  paneId?: string;
}

export interface PopoutProps {
  paneId: string;
  workspaceId: string;
  name: string;
  kind: string;
  accent: string;
}

export interface AppSlots {
  // The shell of a pop-out pane window.
  popout?: ComponentType<PopoutProps>;
  // The notification centre; until one is registered notifications go to the console.
  notify?: (notification: AppNotification) => void;
  titleBar?: ComponentType;
  sidebar?: ComponentType;
  workspace?: ComponentType<WorkspaceSlotProps>;
  statusBar?: ComponentType;
  // The graph's set-up dialog and explorer, opened by the window events of the same names.
  graphSetup?: ComponentType<{ onClose: () => void }>;
  graphExplorer?: ComponentType<{ workspaceId: string | null; workspaceName: string | null; onClose: () => void }>;
  // The body of the sidebar's Friends tab.
  friendsPanel?: ComponentType;
  // The cell body of a pane that shows another user's shared stream (only what `from`, its owner, sends);
  // typed input is sent when interactive.
  remotePane?: ComponentType<{ streamId: string; focused: boolean; interactive: boolean; from?: string }>;
  overlays: ComponentType[];
  dialogs: Record<string, ComponentType<DialogSlotProps>>;
  // Answers true when it acted on the shortcut, so the key is consumed.
  onWorkspaceShortcut?: (shortcut: WorkspaceShortcut, api: AppRootApi) => boolean;
  // Runs once when the root mounts (restore, pollers, …); returns its disposer.
  effects: Array<(api: AppRootApi) => () => void>;
  // Saves what must survive a reload when the page unloads.
  onUnload: Array<(api: AppRootApi) => void | Promise<unknown>>;
}

export const appSlots: AppSlots = { overlays: [], dialogs: {}, effects: [], onUnload: [] };

/** Shows a notification in the notification centre, or on the console until one is registered. */
export function notify(notification: AppNotification): void {
  if (appSlots.notify) appSlots.notify(notification);
  else console.warn(notification.text, notification.detail ?? "");
}
