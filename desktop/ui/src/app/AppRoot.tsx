import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getCwd, listWorkspaces, persistPaneBuffers, queueList, restoreWorkspace } from "../api/commands";
import { onHookEvent, onOpenSettings, subscribe } from "../api/events";
import type { QueueItemRow, WorkspaceInfo } from "../api/records";
import { signOut } from "../identity/client";
import { messageOf } from "../shared/errors";
import { useIdFriends } from "../identity/useIdFriends";
import { ConfirmDialog } from "../shared/ConfirmDialog";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { stepScale } from "../theme/scale";
import { SignInGate } from "../views/identity/SignInGate";
import { OnboardingTour, kOnboardingSeenKey, onboardingSeen } from "../views/onboarding/OnboardingTour";
import { SettingsDialog } from "../views/settings/SettingsDialog";
import type { SettingsTabId } from "../views/settings/settingsGroups";
import { NoWorkspaceSplash } from "../views/splash/NoWorkspaceSplash";
import { UpdateBanner } from "../views/update/UpdateBanner";
import { openInPreferredTerminal } from "../views/terminals/terminalApps";
import { VoiceBar } from "../views/voice/VoiceBar";
import { useRootPushToTalk } from "../views/voice/useRootPushToTalk";
import { accentForPosition } from "./accents";
import { hookNotification } from "./hookNotifications";
import { AppRootContext, type AppRootApi } from "./AppRootContext";
import type { WorkspaceModel } from "../views/workspaces/model";
import type { DialogState } from "./models";
import { appSlots, type AppNotification } from "./slots";
import { shortcutFor } from "./shortcuts";

export const kPersistBuffersMs = 15_000;
const kSidebarCollapsedKey = "quorvane:sidebar-collapsed";
const kRightRailCollapsedKey = "quorvane:right-rail-collapsed";

// A workspace as the store lists it, opened with no panes and one tab named "1".
export function newWorkspaceModel(info: WorkspaceInfo, index: number): WorkspaceModel {
  const tabId = crypto.randomUUID();
  return {
    ...info,
    accentColor: accentForPosition(index),
    agentKind: "claude",
    panes: [],
    tabs: [{ id: tabId, name: "1", layoutTree: null, focusedPaneId: null, zoomedPaneId: null }],
    focusedTabId: tabId,
  };
}

function notify(notification: AppNotification): void {
  if (appSlots.notify) appSlots.notify(notification);
  else console.warn(notification.text);
}

function SignOutConfirm({ handle, onClose }: { handle: string; onClose: () => void }) {
  return (
    <ConfirmDialog
      title="Sign out of Quorvane?"
      message={
        <>
          This signs you out of your Quorvane ID{handle && <> (<b>@{handle}</b>)</>} and locks the cockpit until you sign back in.
          Agents keep running locally.
        </>
      }
      confirmLabel="Sign out"
      danger
      onConfirm={() => {
        onClose();
        signOut().catch((error) => console.error("sign-out failed", messageOf(error)));
      }}
      onCancel={onClose}
    />
  );
}

const notifyFailure = (text: string) => notify({ status: "failure", category: "agent", priority: true, text });

// "Open in Terminal" of the pane menu: the pane's folder in the user's preferred terminal app.
function openInTerminal(folder: string): void {
  openInPreferredTerminal(folder).then(
    (app) => app === null && notifyFailure("No terminal app found on this Mac."),
    (error) => notifyFailure(`Couldn't open a terminal: ${messageOf(error)}`),
  );
}

export function AppRoot() {
  const [workspaces, setWorkspaces] = useState<WorkspaceModel[]>([]);
  const workspacesRef = useRef<WorkspaceModel[]>([]);
  workspacesRef.current = workspaces;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState>({ kind: "none" });
  const [queueItems, setQueueItems] = useState<QueueItemRow[]>([]);
  const [processFolder, setProcessFolder] = useState("");
  const [sidebarCollapsed, setSidebarCollapsedState] = useState(() => localStorage.getItem(kSidebarCollapsedKey) === "1");
  const [rightRailCollapsed, setRightRailCollapsedState] = useState(() => localStorage.getItem(kRightRailCollapsedKey) === "1");
  const [rightRailHasContent, setRightRailHasContent] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(() => !onboardingSeen());
  const [graphSetupOpen, setGraphSetupOpen] = useState(false);
  const [graphExplorerOpen, setGraphExplorerOpen] = useState(false);
  const { idProfile, idChecked, refreshIdFriends } = useIdFriends();

  const setSidebarCollapsed = useCallback((collapsed: boolean) => {
    localStorage.setItem(kSidebarCollapsedKey, collapsed ? "1" : "0");
    setSidebarCollapsedState(collapsed);
  }, []);
  const setRightRailCollapsed = useCallback((collapsed: boolean) => {
    localStorage.setItem(kRightRailCollapsedKey, collapsed ? "1" : "0");
    setRightRailCollapsedState(collapsed);
  }, []);
  const closeDialog = useCallback(() => setDialog({ kind: "none" }), []);

  const api: AppRootApi = useMemo(
    () => ({
      workspaces, workspacesRef, setWorkspaces, selectedId, select: setSelectedId, dialog, openDialog: setDialog, closeDialog,
      queueItems, setQueueItems, processFolder, setProcessFolder, sidebarCollapsed, setSidebarCollapsed, rightRailCollapsed,
      setRightRailCollapsed, setRightRailHasContent, profile: idProfile,
      notifyFailure,
      openInTerminal,
    }),
    [workspaces, selectedId, dialog, closeDialog, queueItems, processFolder, sidebarCollapsed, setSidebarCollapsed,
      rightRailCollapsed, setRightRailCollapsed, idProfile],
  );
  const apiRef = useRef(api);
  apiRef.current = api;
  const voice = useRootPushToTalk(apiRef, notify);

  // The sidebar takes no room while collapsed, unless there is nothing else to show.
  useEffect(() => {
    const width = sidebarCollapsed && workspaces.length > 0 ? "0px" : "240px";
    document.documentElement.style.setProperty("--sidebar-w", width);
  }, [sidebarCollapsed, workspaces.length]);

  // Initial load: workspaces and the process folder together, then the queue and the review marks,
  // unless the plugged-in workspace views do that load themselves.
  useEffect(() => {
    if (appSlots.loadsWorkspaces) return;
    let live = true;
    Promise.all([listWorkspaces(), getCwd()]).then(
      async ([infos, cwd]) => {
        if (!live) return;
        setProcessFolder(cwd);
        const models = infos.map((info, index) => newWorkspaceModel(info, index));
        setWorkspaces(models);
        if (models.length > 0) setSelectedId(models[0].id);
        queueList().then((rows) => live && setQueueItems(rows), (error) => console.error("queue_list failed", error));
        const reviews = await Promise.all(
          models.map((model) =>
            restoreWorkspace(model.id).then(
              (state) => {
                try {
                  return Boolean(state && JSON.parse(state)?.prReview === true);
                } catch {
                  return false;
                }
              },
              () => false,
            ),
          ),
        );
        if (!live) return;
        const reviewIds = new Set(models.filter((_, index) => reviews[index]).map((model) => model.id));
        if (reviewIds.size > 0)
          setWorkspaces((list) => list.map((w) => (reviewIds.has(w.id) ? { ...w, prReview: true, accentColor: "var(--violet)" } : w)));
      },
      (error) => console.error("initial load failed", error),
    );
    return () => {
      live = false;
    };
  }, []);

  // Pane buffers are saved regularly and once more when the page goes away.
  useEffect(() => {
    const timer = setInterval(() => persistPaneBuffers().catch(() => {}), kPersistBuffersMs);
    const onUnload = () => {
      appSlots.onUnload.forEach((save) => save(apiRef.current));
      persistPaneBuffers().catch(() => {});
    };
    window.addEventListener("beforeunload", onUnload);
    return () => {
      clearInterval(timer);
      window.removeEventListener("beforeunload", onUnload);
    };
  }, []);

  useEffect(() => subscribe(onOpenSettings(() => setDialog({ kind: "settings" }))), []);

  useEffect(() => {
    const openSetup = () => setGraphSetupOpen(true);
    const openExplorer = () => setGraphExplorerOpen(true);
    window.addEventListener("quorvane:open-graph-setup", openSetup);
    window.addEventListener("quorvane:open-graph-explorer", openExplorer);
    return () => {
      window.removeEventListener("quorvane:open-graph-setup", openSetup);
      window.removeEventListener("quorvane:open-graph-explorer", openExplorer);
    };
  }, []);

  useEffect(
    () =>
      subscribe(
        onHookEvent((event) => {
          const notice = hookNotification(event, workspacesRef.current);
          if (notice) notify(notice);
        }),
      ),
    [],
  );

  useEffect(() => {
    const disposers = appSlots.effects.map((effect) => effect(apiRef.current));
    return () => disposers.forEach((dispose) => dispose());
  }, []);

  // One capture-phase key handler for the whole window, reading the state through the mirror.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const current = apiRef.current;
      if (current.dialog.kind !== "none" || document.querySelector("[data-context-menu-open]")) return;
      const shortcut = shortcutFor(event);
      if (!shortcut) return;
      let handled = true;
      if (shortcut === "scale-up") stepScale(1);
      else if (shortcut === "scale-down") stepScale(-1);
      else if (shortcut === "queue-capture") {
        if (appSlots.dialogs["queue-capture"]) current.openDialog({ kind: "queue-capture" });
        else handled = false;
      } else handled = appSlots.onWorkspaceShortcut?.(shortcut, current) ?? false;
      if (!handled) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);

  const gated = !idChecked || !idProfile?.handle;
  if (gated) {
    return (
      <AppRootContext.Provider value={api}>
        <SignInGate checking={!idChecked} needsHandle={Boolean(idProfile && !idProfile.handle)} onReady={refreshIdFriends} />
      </AppRootContext.Provider>
    );
  }

  const { titleBar: TitleBar, sidebar: Sidebar, workspace: WorkspaceLayer, statusBar: StatusBar } = appSlots;
  const { graphSetup: GraphSetup, graphExplorer: GraphExplorer } = appSlots;
  const DialogSlot = appSlots.dialogs[dialog.kind];
  const rightRailWidth = !rightRailHasContent || rightRailCollapsed ? 0 : 260;

  return (
    <AppRootContext.Provider value={api}>
      <div className="qrv-app" onContextMenu={(event) => event.preventDefault()}>
        <div className="qrv-titlebar" data-drag-region="true">
          {TitleBar && <ErrorBoundary area="The title bar"><TitleBar /></ErrorBoundary>}
        </div>
        <div className="qrv-main-row">
          <aside className="qrv-sidebar">{Sidebar && <ErrorBoundary area="The sidebar"><Sidebar /></ErrorBoundary>}</aside>
          <main className="qrv-workspace-stack">
            {workspaces.length === 0 ? (
              <NoWorkspaceSplash onNewWorkspace={() => setDialog({ kind: "new-workspace" })} />
            ) : (
              workspaces.map((workspace) => (
                <div key={workspace.id} className="qrv-workspace-layer" data-visible={workspace.id === selectedId}
                  aria-hidden={workspace.id !== selectedId}>
                  {WorkspaceLayer && (
                    <ErrorBoundary area="This workspace">
                      <WorkspaceLayer workspace={workspace} visible={workspace.id === selectedId} />
                    </ErrorBoundary>
                  )}
                </div>
              ))
            )}
          </main>
          <div id="quorvane-right-rail" className={rightRailCollapsed ? "right-rail-collapsed" : undefined}
            style={{ width: rightRailWidth }} />
        </div>
        <div className="qrv-statusbar">{StatusBar && <ErrorBoundary area="The status bar"><StatusBar /></ErrorBoundary>}</div>
      </div>
      {appSlots.overlays.map((Overlay, index) => (
        <ErrorBoundary key={index} area="An overlay">
          <Overlay />
        </ErrorBoundary>
      ))}
      {voice.bar !== "hidden" && <VoiceBar status={voice.bar} level={voice.level} partial={voice.partial} />}
      <UpdateBanner />
      {dialog.kind === "settings" && (
        <SettingsDialog initialTab={(dialog as { tab?: SettingsTabId }).tab} onTestVoiceHud={voice.preview}
          onClose={() => {
            closeDialog();
            voice.refresh();
          }} />
      )}
      {dialog.kind === "confirm-signout" && <SignOutConfirm handle={idProfile?.handle ?? ""} onClose={closeDialog} />}
      {DialogSlot && (
        <ErrorBoundary area="The dialog">
          <DialogSlot dialog={dialog} onClose={closeDialog} />
        </ErrorBoundary>
      )}
      {onboardingOpen && (
        <OnboardingTour onDone={() => {
          localStorage.setItem(kOnboardingSeenKey, "1");
          setOnboardingOpen(false);
        }} />
      )}
      {graphSetupOpen && GraphSetup && (
        <ErrorBoundary area="The graph set-up">
          <GraphSetup onClose={() => setGraphSetupOpen(false)} />
        </ErrorBoundary>
      )}
      {graphExplorerOpen && GraphExplorer && (
        <ErrorBoundary area="The graph explorer">
          <GraphExplorer workspaceId={selectedId} onClose={() => setGraphExplorerOpen(false)} />
        </ErrorBoundary>
      )}
    </AppRootContext.Provider>
  );
}
