// What other areas show in the sidebar's frame: which of its tabs is open (a new shared session switches to
// the workspaces) and the light of the presence connection, none while presence does not run.
import { Store } from "./store";

export type SidebarTab = "workspaces" | "friends";
export type PresenceLight = "connecting" | "connected" | "failed";

export interface SidebarState {
  tab: SidebarTab;
  presence: PresenceLight | null;
}

export const sidebarState = new Store<SidebarState>({ tab: "workspaces", presence: null });

export function showSidebarTab(tab: SidebarTab): void {
  sidebarState.set((s) => (s.tab === tab ? s : { ...s, tab }));
}

export function setPresenceLight(presence: PresenceLight | null): void {
  sidebarState.set((s) => (s.presence === presence ? s : { ...s, presence }));
}
