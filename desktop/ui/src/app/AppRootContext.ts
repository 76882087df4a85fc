import { createContext, useContext } from "react";
import type { Dispatch, SetStateAction } from "react";
import type { QueueItemRow } from "../api/records";
import type { Profile } from "../identity/profiles";
import type { DialogState, WorkspaceModel } from "./models";

// What the root hands its views: its state, how to change it, and a live mirror for asynchronous flows.
export interface AppRootApi {
  workspaces: WorkspaceModel[];
  workspacesRef: { readonly current: WorkspaceModel[] };
  setWorkspaces: Dispatch<SetStateAction<WorkspaceModel[]>>;
  selectedId: string | null;
  select: (id: string | null) => void;
  dialog: DialogState;
  openDialog: (dialog: DialogState) => void;
  closeDialog: () => void;
  queueItems: QueueItemRow[];
  setQueueItems: Dispatch<SetStateAction<QueueItemRow[]>>;
  processFolder: string;
  sidebarCollapsed: boolean;
  setSidebarCollapsed: (collapsed: boolean) => void;
  rightRailCollapsed: boolean;
  setRightRailCollapsed: (collapsed: boolean) => void;
  setRightRailHasContent: (hasContent: boolean) => void;
  profile: Profile | null;
  notifyFailure: (text: string) => void;
  openInTerminal: (folder: string) => void;
}

export const AppRootContext = createContext<AppRootApi | null>(null);

export function useAppRoot(): AppRootApi {
  const api = useContext(AppRootContext);
  if (!api) throw new Error("useAppRoot outside AppRoot");
  return api;
}
