import { createContext, useContext } from "react";
import type { Friend } from "../identity/friends";
import type { Profile } from "../identity/profiles";
import type { IdFriendsState } from "../identity/useIdFriends";
import type { Overlay } from "./controller";

export type SettingsTabId =
  | "account" | "usage" | "appearance" | "voice" | "worktrees" | "github" | "graph" | "teams" | "integrations" | "about";

// What the root hands its views: the frame's own state and how to change it. The workspace list, the
// selection, the queue and the open dialog live in the workspace controller's store, not here.
export interface AppRootApi {
  openDialog: (dialog: Overlay) => void;
  closeDialog: () => void;
  sidebarCollapsed: boolean;
  setSidebarCollapsed: (collapsed: boolean) => void;
  rightRailCollapsed: boolean;
  setRightRailCollapsed: (collapsed: boolean) => void;
  profile: Profile | null;
  // The friend list (presence fields included) and what changes it.
  friends: Friend[];
  friendOps: FriendOps;
}

export type FriendOps = Pick<IdFriendsState, "setFriends" | "refreshIdFriends" | "addIdFriend" | "acceptIdFriend" | "removeIdFriend">;

export const AppRootContext = createContext<AppRootApi | null>(null);

export function useAppRoot(): AppRootApi {
  const api = useContext(AppRootContext);
  if (!api) throw new Error("useAppRoot outside AppRoot");
  return api;
}
