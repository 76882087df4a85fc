// Plugs the workspace, pane, queue and pop-out views into the root's slots.
import "./workspaces.css";
import { fireAndForget } from "../../api/errors";
import { useAppRoot } from "../../model/appRoot";
import { appSlots, type DialogSlotProps, type WorkspaceSlotProps } from "../../model/slots";
import { ConfirmDialog } from "../../shared/ConfirmDialog";
import { SpawnLayoutDialog } from "../panes/SpawnLayoutDialog";
import { WorkspaceView } from "../panes/WorkspaceView";
import { spawnAgentsInWorkspace, splitPane, type LayoutName } from "../../flows/spawn";
import { PopoutShell } from "../popout/PopoutShell";
import { CaptureDialog } from "../queue/CaptureDialog";
import { appendQueued } from "../../flows/queueActions";
import { GitSection } from "../git/GitSection";
import { useGraphSection } from "../graph/GraphSection";
import { github } from "../github/githubPoller";
import { PrSection } from "../github/PrSection";
import { MergeQueueSection, mergeQueueTitle } from "../github/MergeQueueViews";
import { prWatch } from "../github/prWatch";
import { reviewAll, reviewPullRequest } from "../github/reviewFlow";
import "../git/BranchesSettingsSection";
import { ContextMenu } from "./ContextMenu";
import { workspaces } from "../../flows/workspaces";
import { createWorkspaceFlow } from "../../flows/create";
import { NewWorkspaceDialog } from "./NewWorkspaceDialog";
import { RenameModal } from "./RenameModal";
import { Sidebar } from "./Sidebar";
import { UnmergedBranchDialog } from "./UnmergedBranchDialog";
import { startWorkspaces } from "../../flows/startup";
import { useStore } from "../../model/store";
import { handleWorkspaceShortcut } from "../../flows/shortcuts";

const c = workspaces;

function WorkspaceSlot({ workspace, visible }: WorkspaceSlotProps) {
  const root = useAppRoot();
  const railHasContent = useStore(c.store, (s) => s.rightRailHasContent);
  return (
    <WorkspaceView
      controller={c}
      workspaceId={workspace.id}
      visible={visible}
      panels={{
        sidebarCollapsed: root.sidebarCollapsed,
        onToggleSidebar: () => root.setSidebarCollapsed(!root.sidebarCollapsed),
        rightRail: {
          hasContent: railHasContent,
          collapsed: root.rightRailCollapsed,
          onToggle: () => root.setRightRailCollapsed(!root.rightRailCollapsed),
        },
      }}
    />
  );
}

function SidebarSlot() {
  const root = useAppRoot();
  const selectedId = useStore(c.store, (s) => s.selectedId);
  const graph = useGraphSection(selectedId, c.graphConfig?.kg_url ?? null);
  const connected = useStore(github, (s) => Boolean(s.status?.connected));
  const prs = useStore(github, (s) => s.prs);
  const prError = useStore(github, (s) => s.prError);
  const queue = useStore(prWatch, (s) => s.queue);
  const openQueue = () => root.openDialog({ kind: "pr-hub", view: "queue" });
  const FriendsPanel = appSlots.friendsPanel;
  const prSection = (
    <PrSection connected={connected} prs={prs} prError={prError} hasWorkspace={selectedId !== null}
      onManage={(pr) => root.openDialog({ kind: "pr-hub", view: "prs", pr })}
      onConnect={() => root.openDialog({ kind: "settings", tab: "github" })}
      onReviewAll={() => void reviewAll(github.get().prs)} onReview={(pr) => void reviewPullRequest(pr, { submit: true })} />
  );
  return (
    <>
      <Sidebar
        controller={c}
        collapsed={root.sidebarCollapsed}
        onRightRailContent={(has) => c.store.set((s) => (s.rightRailHasContent === has ? s : { ...s, rightRailHasContent: has }))}
        profile={root.profile}
        friends={FriendsPanel && <FriendsPanel />}
        onOpenSettings={() => root.openDialog({ kind: "settings" })}
        onOpenStats={root.profile?.handle ? () => root.openDialog({ kind: "own-stats" }) : undefined}
        sections={{
          git: { title: "Git", body: <GitSection controller={c} /> },
          prs: { title: prs.length > 0 ? `Pull Requests ${prs.length}` : "Pull Requests", body: prSection },
          "merge-queue": {
            title: mergeQueueTitle(queue),
            actions: <button type="button" className="link-btn" title="Manage merge queue" onClick={openQueue}>Manage merge queue</button>,
            body: <MergeQueueSection queue={queue} onOpen={openQueue} />,
          },
          ...(graph.section ? { graph: graph.section } : {}),
        }}
      />
      {graph.overlay}
    </>
  );
}

function MenuHost() {
  const menu = useStore(c.store, (s) => s.menu);
  if (!menu) return null;
  return (
    <div data-context-menu-open="true">
      <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => c.setMenu(null)} />
    </div>
  );
}

type Payload<T> = DialogSlotProps & { dialog: T };
const closeOverlay = () => c.setOverlay(null);

function NewWorkspaceSlot() {
  const cwd = useStore(c.store, (s) => s.cwd);
  return (
    <NewWorkspaceDialog
      cwd={cwd}
      onCancel={closeOverlay}
      onConfirm={(name, kind, folder, layout, plan, secure) => void createWorkspaceFlow(c, name, kind, folder, layout, plan, secure)}
    />
  );
}

function SpawnLayoutSlot({ dialog }: Payload<{ kind: string; workspaceId: string }>) {
  return (
    <SpawnLayoutDialog
      defaultKind={c.workspace(dialog.workspaceId)?.agentKind ?? "claude"}
      onCancel={closeOverlay}
      onConfirm={(kind: string, layout: LayoutName) => {
        closeOverlay();
        void spawnAgentsInWorkspace(c, dialog.workspaceId, kind, layout);
      }}
    />
  );
}

function RenameSlot({ dialog }: Payload<{ kind: string; workspaceId: string; name: string }>) {
  return (
    <RenameModal title="Rename Workspace" initial={dialog.name} onCancel={closeOverlay} onConfirm={(t) => c.renameWorkspace(dialog.workspaceId, t)} />
  );
}

const kCloseTexts = {
  copilot: { title: "End co-pilot session?", lead: "This ends the shared session ", tail: " for both of you.", confirm: "End session", danger: false },
  observe: { title: "Stop observing?", lead: "This stops observing ", tail: ".", confirm: "Stop", danger: false },
  close: {
    title: "Close workspace?",
    lead: "This closes ",
    tail: " and shuts down its running agents. This can't be undone.",
    confirm: "Close workspace",
    danger: true,
  },
} as const;

function ConfirmCloseSlot({ dialog }: Payload<{ kind: string; workspaceId: string; name: string; mode: keyof typeof kCloseTexts }>) {
  const t = kCloseTexts[dialog.mode] ?? kCloseTexts.close;
  return (
    <ConfirmDialog
      title={t.title}
      message={
        <>
          {t.lead}
          <b>{dialog.name}</b>
          {t.tail}
        </>
      }
      confirmLabel={t.confirm}
      danger={t.danger}
      onCancel={closeOverlay}
      onConfirm={() => {
        closeOverlay();
        c.confirmCloseWorkspace(dialog.workspaceId);
      }}
    />
  );
}

function ConfirmCloseTabSlot({ dialog }: Payload<{ kind: string; workspaceId: string; tabId: string; tabName: string; agentCount: number }>) {
  const who = dialog.agentCount === 1 ? "the agent" : `all ${dialog.agentCount} agents`;
  return (
    <ConfirmDialog
      title="Close this tab?"
      message={`Closing ${dialog.tabName} shuts down ${who} laid out in it. This can't be undone.`}
      confirmLabel="Close tab"
      danger
      onCancel={closeOverlay}
      onConfirm={() => {
        closeOverlay();
        void c.closeTab(dialog.workspaceId, dialog.tabId);
      }}
    />
  );
}

function ClosePaneBranchSlot({ dialog }: Payload<{ kind: string; paneId: string; agentName: string; branch: string; unmerged: number }>) {
  const close = (deleteBranch: boolean) => {
    closeOverlay();
    c.dismissPane(dialog.paneId, deleteBranch);
  };
  return (
    <UnmergedBranchDialog
      title={`Close ${dialog.agentName}?`}
      branch={dialog.branch}
      unmerged={dialog.unmerged}
      subject="Its worktree will be removed."
      onKeep={() => close(false)}
      onDelete={() => close(true)}
      onCancel={closeOverlay}
    />
  );
}

function CaptureSlot() {
  return <CaptureDialog onClose={closeOverlay} onSave={(row) => appendQueued(c, row)} />;
}

appSlots.sidebar = SidebarSlot;
appSlots.workspace = WorkspaceSlot;
appSlots.popout = PopoutShell;
appSlots.overlays.push(MenuHost);
Object.assign(appSlots.dialogs, {
  "new-workspace": NewWorkspaceSlot,
  "spawn-layout": SpawnLayoutSlot,
  "rename-workspace": RenameSlot,
  "confirm-close": ConfirmCloseSlot,
  "confirm-close-tab": ConfirmCloseTabSlot,
  "close-pane-branch": ClosePaneBranchSlot,
  "queue-capture": CaptureSlot,
});
appSlots.onWorkspaceShortcut = (shortcut) =>
  handleWorkspaceShortcut(c, shortcut, { split: (id, dir) => fireAndForget(splitPane(c, id, dir), "splitting the pane") });
appSlots.effects.push(() => startWorkspaces(c));
appSlots.onUnload.push(() => c.saveAll());
