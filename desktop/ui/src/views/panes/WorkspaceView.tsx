// One workspace: the header with tabs and pane buttons, and one layer per tab with
// a cell per pane, the split gutters and the swap ghost.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import * as api from "../../api";
import { subscribe } from "../../api/events";
import { dragRatio, leaf, paneRects, setRatioAt, splitGutters, type Gutter, type LayoutNode, type PathStep } from "../../shared/layoutTree";
import type { WorkspaceController } from "../../model/controller";
import { focusedTab, isSharedSession, type PaneModel, type WorkspaceModel, type WorkspaceTab } from "../../model/records";
import { useStore } from "../../model/store";
import { poppedOutCount } from "../../model/tabOps";
import { paneMenuItems } from "./paneMenu";
import { clearPaneSelection } from "../../model/paneRegistry";
import { spawnAgentInWorkspace, splitPane } from "../../flows/spawn";
import { BranchChip } from "./BranchChip";
import { PaneCell } from "./PaneCell";
import { TabStrip } from "./TabStrip";
import { TerminalAppButton } from "../terminals/TerminalAppButton";
import { EmptyPane } from "../splash/EmptyPane";
import { fireAndForget } from "../../api/errors";

const kSwapLiveDistancePx = 6;
const kGutterGrabPx = 4;

export interface WorkspaceViewProps {
  controller: WorkspaceController;
  workspaceId: string;
  visible: boolean;
  /** The two side panels, when the root shows them. */
  panels?: {
    sidebarCollapsed: boolean;
    onToggleSidebar: () => void;
    rightRail: { hasContent: boolean; collapsed: boolean; onToggle: () => void };
  };
}

function useStatusListeners(c: WorkspaceController, ws: WorkspaceModel | undefined) {
  const ids = ws ? ws.panes.filter((p) => !p.spawning).map((p) => p.id).join(",") : "";
  useEffect(() => {
    if (!ids) return;
    const list = ids.split(",");
    const heard = new Set<string>();
    const starts = list.map((id) =>
      api.onAgentStatus(id, (status) => {
        heard.add(id);
        c.applyPaneStatus(id, status);
      }),
    );
    const offs = starts.map(subscribe);
    // A status set before the listeners came (the login shell's prompt, say) is read once from the back end;
    // one heard since is newer.
    let open = true;
    Promise.all(starts)
      .then(() => api.listPanes())
      .then(
        (panes) => {
          for (const p of panes) if (open && list.includes(p.id) && !heard.has(p.id)) c.applyPaneStatus(p.id, p.status);
        },
        () => {},
      );
    return () => {
      open = false;
      offs.forEach((off) => off());
    };
  }, [c, ids]);
}

function WorkspaceViewImpl({ controller: c, workspaceId, visible, panels }: WorkspaceViewProps) {
  const ws = useStore(c.store, (s) => s.workspaces.find((w) => w.id === workspaceId));
  const broadcast = useStore(c.store, (s) => s.broadcast);
  const repoMap = useStore(c.store, (s) => s.repoMaps[workspaceId]);
  useStatusListeners(c, ws);
  if (!ws) return null;
  const tab = focusedTab(ws);
  const syncOn = broadcast.has(tab.id);
  const zoomed = Boolean(tab.zoomedPaneId);
  return (
    <div className="workspace-view" style={{ ["--accent" as string]: ws.accentColor }}>
      <header className="workspace-header">
        {panels && (
          <button
            className="icon-btn"
            aria-label={panels.sidebarCollapsed ? "Show sidebar" : "Hide sidebar"}
            title={panels.sidebarCollapsed ? "Show sidebar" : "Hide sidebar"}
            onClick={panels.onToggleSidebar}
          >
            ☰
          </button>
        )}
        <TabStrip c={c} ws={ws} />
        <button className="icon-btn" title="New Tab (⌃⇧T)" aria-label="New Tab" onClick={() => c.addTab(ws.id)}>
          +
        </button>
        {ws.repo_path && !isSharedSession(ws) ? (
          <BranchChip c={c} ws={ws} map={repoMap} folder={ws.repo_path} fallback={ws.branch} shared />
        ) : (
          <span className="ws-branch" style={{ color: ws.accentColor }}>
            @{ws.branch}
          </span>
        )}
        <BranchCount ws={ws} c={c} />
        {ws.repo_path && (
          <span className="ws-repo" title={ws.repo_path}>
            {ws.repo_path.replace(/\/+$/, "").split("/").pop()}
          </span>
        )}
        <TerminalAppButton cwd={terminalFolder(ws)} onError={(m) => c.failure(m)} />
        <span className="spacer" />
        <button className="icon-btn" title="Split Right" aria-label="Split Right" onClick={() => fireAndForget(splitPane(c, ws.id, "horizontal"), "splitting the pane")}>
          ◫
        </button>
        <button className="icon-btn" title="Split Down" aria-label="Split Down" onClick={() => fireAndForget(splitPane(c, ws.id, "vertical"), "splitting the pane")}>
          ⊟
        </button>
        <button
          className="icon-btn"
          title={zoomed ? "Unzoom Pane" : "Zoom Pane"}
          aria-label={zoomed ? "Unzoom Pane" : "Zoom Pane"}
          onClick={() => c.zoomPane(ws.id, tab.zoomedPaneId ?? tab.focusedPaneId)}
        >
          ⤢
        </button>
        <button
          className={"icon-btn" + (syncOn ? " on" : "")}
          title={syncOn ? "Stop syncing input to all panes" : "Sync input to all panes in this tab"}
          aria-label={syncOn ? "Stop syncing input to all panes" : "Sync input to all panes in this tab"}
          aria-pressed={syncOn}
          onClick={() => c.toggleBroadcast(tab.id)}
        >
          ⇶
        </button>
        <button
          className="icon-btn"
          title="Close Pane"
          aria-label="Close Pane"
          disabled={!tab.focusedPaneId}
          onClick={() => tab.focusedPaneId && void c.requestPaneClose(tab.focusedPaneId)}
        >
          ✕
        </button>
        {panels?.rightRail.hasContent && (
          <button
            className="icon-btn"
            aria-label={panels.rightRail.collapsed ? "Show right panel" : "Hide right panel"}
            title={panels.rightRail.collapsed ? "Show right panel" : "Hide right panel"}
            onClick={panels.rightRail.onToggle}
          >
            ▥
          </button>
        )}
      </header>
      <div className="workspace-grid-stack">
        {ws.tabs.map((t) => (
          <TabLayer key={t.id} c={c} ws={ws} tab={t} shown={t.id === tab.id} visible={visible && t.id === tab.id} broadcasting={broadcast.has(t.id)} />
        ))}
      </div>
    </div>
  );
}

export const WorkspaceView = memo(WorkspaceViewImpl);

interface SwapDrag {
  paneId: string;
  startX: number;
  startY: number;
  live: boolean;
  target: string | null;
  x: number;
  y: number;
}

interface TabLayerProps {
  c: WorkspaceController;
  ws: WorkspaceModel;
  tab: WorkspaceTab;
  shown: boolean;
  visible: boolean;
  broadcasting: boolean;
}

function TabLayer({ c, ws, tab, shown, visible, broadcasting }: TabLayerProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [drag, setDrag] = useState<{ path: PathStep[]; ratio: number; gutter: Gutter } | null>(null);
  const [swap, setSwap] = useState<SwapDrag | null>(null);

  useLayoutEffect(() => {
    const el = gridRef.current!;
    const measure = () => {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) setSize({ width: Math.floor(r.width), height: Math.floor(r.height) });
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The drag lives in a ref as well, so moves that arrive before the next render still count.
  const dragRef = useRef<typeof drag>(null);
  const setGutterDrag = (d: typeof drag) => {
    dragRef.current = d;
    setDrag(d);
  };
  // A stored tree change ends any live ratio.
  useEffect(() => {
    dragRef.current = null;
    setDrag(null);
  }, [tab.layoutTree]);

  const displayed: LayoutNode | null = useMemo(() => {
    if (tab.zoomedPaneId) return leaf(tab.zoomedPaneId);
    return drag ? setRatioAt(tab.layoutTree, drag.path, drag.ratio) : tab.layoutTree;
  }, [tab.layoutTree, tab.zoomedPaneId, drag]);

  const area = size ? { x: 0, y: 0, ...size } : null;
  const rects = useMemo(() => (area ? paneRects(displayed, area) : []), [displayed, area?.width, area?.height]);
  const gutters = useMemo(
    () => (area && !tab.zoomedPaneId ? splitGutters(displayed, area) : []),
    [displayed, area?.width, area?.height, tab.zoomedPaneId],
  );
  const shownIds = rects.map((r) => r.paneId);
  const group = broadcasting ? shownIds : null;
  const panes = new Map(ws.panes.map((p) => [p.id, p]));

  const gridPoint = (e: { clientX: number; clientY: number }) => {
    const r = gridRef.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  // The drag follows the window's pointer from the press on, set up right in the press handler so
  // that no early move is lost before React has rendered the drag.
  const shownRef = useRef(shownIds);
  shownRef.current = shownIds;
  const startSwap = (first: SwapDrag) => {
    let cur = first;
    setSwap(cur);
    const move = (e: PointerEvent) => {
      const live = cur.live || Math.hypot(e.clientX - cur.startX, e.clientY - cur.startY) >= kSwapLiveDistancePx;
      const under = (document.elementFromPoint(e.clientX, e.clientY)?.closest("[data-pane-id]") as HTMLElement | null)?.dataset.paneId;
      const target = live && under && under !== cur.paneId && shownRef.current.includes(under) ? under : null;
      cur = { ...cur, live, target, x: e.clientX, y: e.clientY };
      setSwap(cur);
    };
    const finish = (commit: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key, true);
      if (commit && cur.live && cur.target) c.swapPanes(ws.id, tab.id, cur.paneId, cur.target);
      clearPaneSelection(cur.paneId);
      window.getSelection()?.removeAllRanges();
      setSwap(null);
    };
    const up = () => finish(true);
    const cancel = () => finish(false);
    const key = (e: KeyboardEvent) => e.key === "Escape" && finish(false);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
  };

  const onCellPointerDown = (e: React.PointerEvent, paneId: string) => {
    const t = e.target as HTMLElement;
    c.focusPane(ws.id, paneId);
    if (e.button !== 0 || t.closest("button, input, a")) return;
    const inTopBar = Boolean(t.closest(".pane-topbar"));
    const command = e.ctrlKey && e.shiftKey;
    if (tab.zoomedPaneId || shownIds.length < 2 || !(inTopBar || command)) return;
    startSwap({ paneId, startX: e.clientX, startY: e.clientY, live: false, target: null, x: e.clientX, y: e.clientY });
  };

  const openMenu = (e: React.MouseEvent, paneId: string | null) => {
    e.preventDefault();
    e.stopPropagation();
    c.setMenu({ x: e.clientX, y: e.clientY, items: paneMenuItems(c, ws, paneId) });
  };

  const emptyPlaceholder = <EmptyPane poppedOutCount={poppedOutCount(ws)} visible={visible} onSpawn={() => requestSpawn(c, ws)} />;

  return (
    <div
      className={"tab-layer" + (shown ? " shown" : "")}
      // A shown tab takes its workspace's visibility: "visible" here would show a hidden workspace's tab
      // and let it catch the clicks and focus meant for the selected one.
      style={{ visibility: shown ? "inherit" : "hidden", pointerEvents: shown ? "inherit" : "none" }}
      onContextMenu={(e) => openMenu(e, tab.layoutTree ? tab.focusedPaneId : null)}
    >
      <div ref={gridRef} className="grid-area">
        {!size ? null : !tab.layoutTree ? (
          emptyPlaceholder
        ) : (
          <>
            {rects.map((r) => {
              const p = panes.get(r.paneId);
              if (!p) return null;
              return (
                <PaneCell
                  key={p.id}
                  c={c}
                  ws={ws}
                  pane={p}
                  rect={r}
                  focused={tab.focusedPaneId === p.id}
                  dimmed={Boolean(tab.focusedPaneId) && tab.focusedPaneId !== p.id && !broadcasting}
                  broadcasting={broadcasting}
                  visible={visible}
                  zoomed={tab.zoomedPaneId === p.id}
                  group={group}
                  swapSource={swap?.live === true && swap.paneId === p.id}
                  swapTarget={swap?.target === p.id}
                  onPointerDown={(e) => onCellPointerDown(e, p.id)}
                  onContextMenu={(e) => openMenu(e, p.id)}
                />
              );
            })}
            {gutters.map((g) => (
              <div
                key={g.path.join(".") || "root"}
                className={"gutter gutter-" + g.dir}
                title="Double-click to even out the panes"
                style={{
                  position: "absolute",
                  left: g.line.x - (g.dir === "horizontal" ? kGutterGrabPx : 0),
                  top: g.line.y - (g.dir === "vertical" ? kGutterGrabPx : 0),
                  width: g.line.width + (g.dir === "horizontal" ? 2 * kGutterGrabPx : 0),
                  height: g.line.height + (g.dir === "vertical" ? 2 * kGutterGrabPx : 0),
                  cursor: g.dir === "horizontal" ? "col-resize" : "row-resize",
                }}
                onPointerDown={(e) => {
                  e.stopPropagation();
                  e.currentTarget.setPointerCapture?.(e.pointerId);
                  setGutterDrag({ path: g.path, ratio: 0.5, gutter: g });
                }}
                onPointerMove={(e) => {
                  const d = dragRef.current;
                  if (d) setGutterDrag({ ...d, ratio: dragRatio(d.gutter, gridPoint(e)) });
                }}
                onPointerUp={(e) => {
                  e.currentTarget.releasePointerCapture?.(e.pointerId);
                  window.getSelection()?.removeAllRanges();
                  const d = dragRef.current;
                  dragRef.current = null;
                  if (d) c.resizeSplit(ws.id, tab.id, d.path, d.ratio);
                }}
                onDoubleClick={() => c.evenOut(ws.id, tab.id)}
              />
            ))}
            {swap?.live && (
              <div className="swap-ghost" style={{ position: "fixed", left: swap.x + 14, top: swap.y + 14 }}>
                <strong>{panes.get(swap.paneId)?.displayName || panes.get(swap.paneId)?.kind}</strong>
                <span>
                  {swap.target
                    ? "swap with " + (panes.get(swap.target)?.displayName || panes.get(swap.target)?.kind || "pane")
                    : "drop on a pane to swap"}
                </span>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}

/** "⑂ N branches" when the workspace's own panes work on more than one branch. */
function BranchCount({ ws, c }: { ws: WorkspaceModel; c: WorkspaceController }) {
  const map = useStore(c.store, (s) => s.repoMaps[ws.id]);
  const own = ws.panes.filter((p) => !p.streamId);
  const branchOf = (p: PaneModel) =>
    (p.worktree && map?.worktrees.find((w) => w.path === p.worktree!.path)?.branch) || p.worktree?.branch || ws.branch;
  const branches = new Set(own.map(branchOf).filter(Boolean));
  if (branches.size < 2) return null;
  const title = own.map((p) => `${p.displayName || p.kind}: ${branchOf(p) || "?"}`).join("\n");
  return (
    <span className="ws-branches" title={title}>
      ⑂ {branches.size} branches
    </span>
  );
}

/** The folder the header's terminal button opens: the focused pane's, else the repository's. */
function terminalFolder(ws: WorkspaceModel): string {
  const id = focusedTab(ws).focusedPaneId;
  const p = ws.panes.find((x) => x.id === id);
  return (p && !p.streamId && p.cwd) || ws.repo_path;
}

export function requestSpawn(c: WorkspaceController, ws: WorkspaceModel): void {
  const tab = focusedTab(ws);
  api.debugLog(`EmptyPane spawn clicked ws=${ws.id} focusedTab=${tab.id} layoutTreeNull=${tab.layoutTree === null} panes=${ws.panes.length}`);
  if (!tab.layoutTree) c.setOverlay({ kind: "spawn-layout", workspaceId: ws.id });
  else fireAndForget(spawnAgentInWorkspace(c, ws.id), "starting an agent");
}

