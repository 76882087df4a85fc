import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { persistPaneBuffers } from "../api/commands";
import { fireAndForget, messageOf } from "../api/errors";
import { onHookEvent, onOpenSettings, subscribe } from "../api/events";
import { onBeforeQuit } from "../api/pageLibrary";
import { workspaces as page } from "../flows/workspaces";
import { signOut } from "../identity/client";
import { syncGroundingHooks } from "./graphHookSync";
import { bumpStats } from "../identity/stats";
import { startScopeMirror } from "../identity/teams";
import { useIdFriends } from "../identity/useIdFriends";
import { AppRootContext, type AppRootApi } from "../model/appRoot";
import { appSlots, notify } from "../model/slots";
import { useStore } from "../model/store";
import { ConfirmDialog } from "../shared/ConfirmDialog";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { stepScale } from "../theme/scale";
import { SignInGate } from "../views/identity/SignInGate";
import { OnboardingTour, kOnboardingSeenKey, onboardingSeen } from "../views/onboarding/OnboardingTour";
import { SettingsDialog } from "../views/settings/SettingsDialog";
import { OwnStatsDialog } from "../views/stats/OwnStatsDialog";
import { NoWorkspaceSplash } from "../views/splash/NoWorkspaceSplash";
import { UpdateBanner } from "../views/update/UpdateBanner";
import { VoiceBar } from "../views/voice/VoiceBar";
import { useRootPushToTalk } from "../views/voice/useRootPushToTalk";
import { hookNotification } from "./hookNotifications";
import { shortcutFor } from "./shortcuts";

export const kPersistBuffersMs = 15_000;
const kSidebarCollapsedKey = "quorvane:sidebar-collapsed";
const kRightRailCollapsedKey = "quorvane:right-rail-collapsed";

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
        fireAndForget(signOut(), "sign-out");
      }}
      onCancel={onClose}
    />
  );
}

export function AppRoot() {
  const workspaces = useStore(page.store, (s) => s.workspaces);
  const selectedId = useStore(page.store, (s) => s.selectedId);
  const dialog = useStore(page.store, (s) => s.overlay);
  const rightRailHasContent = useStore(page.store, (s) => s.rightRailHasContent);
  const [sidebarCollapsed, setSidebarCollapsedState] = useState(() => localStorage.getItem(kSidebarCollapsedKey) === "1");
  const [rightRailCollapsed, setRightRailCollapsedState] = useState(() => localStorage.getItem(kRightRailCollapsedKey) === "1");
  const [onboardingOpen, setOnboardingOpen] = useState(() => !onboardingSeen());
  const [graphSetupOpen, setGraphSetupOpen] = useState(false);
  const [graphExplorerOpen, setGraphExplorerOpen] = useState(false);
  const { idProfile, idChecked, friends, setFriends, refreshIdFriends, addIdFriend, acceptIdFriend, removeIdFriend } = useIdFriends();
  const friendOps = useMemo(
    () => ({ setFriends, refreshIdFriends, addIdFriend, acceptIdFriend, removeIdFriend }),
    [setFriends, refreshIdFriends, addIdFriend, acceptIdFriend, removeIdFriend],
  );

  const setSidebarCollapsed = useCallback((collapsed: boolean) => {
    localStorage.setItem(kSidebarCollapsedKey, collapsed ? "1" : "0");
    setSidebarCollapsedState(collapsed);
  }, []);
  const setRightRailCollapsed = useCallback((collapsed: boolean) => {
    localStorage.setItem(kRightRailCollapsedKey, collapsed ? "1" : "0");
    setRightRailCollapsedState(collapsed);
  }, []);
  const closeDialog = useCallback(() => page.setOverlay(null), []);

  const api: AppRootApi = useMemo(
    () => ({
      openDialog: (next) => page.setOverlay(next), closeDialog, sidebarCollapsed, setSidebarCollapsed, rightRailCollapsed,
      setRightRailCollapsed, profile: idProfile, friends, friendOps,
    }),
    [closeDialog, sidebarCollapsed, setSidebarCollapsed, rightRailCollapsed, setRightRailCollapsed, idProfile, friends, friendOps],
  );
  const apiRef = useRef(api);
  apiRef.current = api;
  const voice = useRootPushToTalk();

  // The sidebar takes no room while collapsed, unless there is nothing else to show.
  useEffect(() => {
    const width = sidebarCollapsed && workspaces.length > 0 ? "0px" : "240px";
    document.documentElement.style.setProperty("--sidebar-w", width);
  }, [sidebarCollapsed, workspaces.length]);

  // Pane buffers are saved regularly; every workspace's state, then the buffers, once more when the page
  // goes away or the user quits (the program waits for that save a moment).
  useEffect(() => {
    const timer = setInterval(() => fireAndForget(persistPaneBuffers(), "persist_pane_buffers"), kPersistBuffersMs);
    // A page that goes away cannot wait for answers: every save is sent at once, in order.
    const onUnload = () => {
      appSlots.onUnload.forEach((save) => void save(apiRef.current));
      fireAndForget(persistPaneBuffers(), "persist_pane_buffers");
    };
    const saveEverything = async () => {
      await Promise.all(appSlots.onUnload.map((save) => save(apiRef.current)));
      await persistPaneBuffers().catch((error) => console.error("persist_pane_buffers failed:", messageOf(error)));
    };
    window.addEventListener("beforeunload", onUnload);
    const stopSavingOnQuit = onBeforeQuit(saveEverything);
    return () => {
      clearInterval(timer);
      window.removeEventListener("beforeunload", onUnload);
      stopSavingOnQuit();
    };
  }, []);

  useEffect(() => subscribe(onOpenSettings(() => page.setOverlay({ kind: "settings" }))), []);

  useEffect(() => syncGroundingHooks(), []);

  // The team scope reaches the graph once the own profile is known, and again at every scope change.
  const ownId = idProfile?.id ?? null;
  useEffect(() => (ownId === null ? undefined : startScopeMirror()), [ownId]);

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
          const notice = hookNotification(event, page.state.workspaces);
          if (notice) notify(notice);
          // Every prompt an agent takes counts once, however it was typed.
          if (event.event === "UserPromptSubmit") bumpStats({ prompts: 1 });
        }),
      ),
    [],
  );

  useEffect(() => {
    const disposers = appSlots.effects.map((effect) => effect(apiRef.current));
    return () => disposers.forEach((dispose) => dispose());
  }, []);

  // One capture-phase key handler for the whole window, reading the latest state when a key comes.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const current = apiRef.current;
      if (page.state.overlay !== null || document.querySelector("[data-context-menu-open]")) return;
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
  const DialogSlot = dialog && appSlots.dialogs[dialog.kind];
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
              <NoWorkspaceSplash onNewWorkspace={() => page.setOverlay({ kind: "new-workspace" })} />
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
      {dialog?.kind === "settings" && (
        <SettingsDialog initialTab={dialog.tab} onTestVoiceHud={voice.preview} onClose={() => {
          closeDialog();
          voice.refresh();
        }} />
      )}
      {dialog?.kind === "confirm-signout" && <SignOutConfirm handle={idProfile?.handle ?? ""} onClose={closeDialog} />}
      {dialog?.kind === "own-stats" && idProfile?.handle && (
        <ErrorBoundary area="Your statistics">
          <OwnStatsDialog profile={idProfile} onClose={closeDialog} onSignOut={() => page.setOverlay({ kind: "confirm-signout" })} />
        </ErrorBoundary>
      )}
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
          <GraphExplorer workspaceId={selectedId} workspaceName={workspaces.find((w) => w.id === selectedId)?.name ?? null}
            onClose={() => setGraphExplorerOpen(false)} />
        </ErrorBoundary>
      )}
    </AppRootContext.Provider>
  );
}
