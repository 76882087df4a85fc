// One pane's cell in the grid: the top bar with its chips and buttons, and the terminal (or its placeholder).
import { useMemo, useRef, useState } from "react";
import type { WorkspaceController } from "../../model/controller";
import { isSharedSession, type PaneModel, type WorkspaceModel } from "../../model/records";
import { useStore } from "../../model/store";
import { appSlots } from "../../model/slots";
import { popOut } from "../../flows/popout";
import { BranchChip } from "./BranchChip";
import { KindIcon } from "./KindBadge";
import { PromptHistoryMenu } from "./PromptHistoryMenu";
import { TerminalPane } from "./TerminalPane";

export function ActivityWave({ cells }: { cells: number }) {
  return (
    <span className="activity-wave" aria-hidden>
      {Array.from({ length: cells }, (_, i) => (
        <span key={i} style={{ animationDelay: `${i * 90}ms` }} />
      ))}
    </span>
  );
}

export interface PaneCellProps {
  c: WorkspaceController;
  ws: WorkspaceModel;
  pane: PaneModel;
  rect: { x: number; y: number; width: number; height: number };
  focused: boolean;
  dimmed: boolean;
  broadcasting: boolean;
  visible: boolean;
  zoomed: boolean;
  group: string[] | null;
  swapSource: boolean;
  swapTarget: boolean;
  onPointerDown: (e: React.PointerEvent) => void;
  onContextMenu: (e: React.MouseEvent) => void;
}

export function PaneCell(p: PaneCellProps) {
  const { c, ws, pane } = p;
  const stop = (e: React.PointerEvent | React.MouseEvent) => e.stopPropagation();
  const classes = [
    "terminal-pane",
    p.focused ? "focused" : "",
    p.broadcasting ? "broadcasting" : "",
    p.swapSource ? "swap-source" : "",
    p.swapTarget ? "swap-target" : "",
  ].join(" ");
  const repoMap = useStore(c.store, (s) => s.repoMaps[ws.id]);
  const onIntent = useMemo(() => (id: string, line: string) => c.captureIntent(id, line), [c]);
  const [historyAt, setHistoryAt] = useState<DOMRect | null>(null);
  const intentRef = useRef<HTMLButtonElement>(null);
  const groupKey = p.group?.join(",") ?? "";
  const group = useMemo(() => (groupKey ? groupKey.split(",") : null), [groupKey]);
  const RemotePane = appSlots.remotePane;
  return (
    <div
      data-pane-id={pane.id}
      className={classes}
      style={{ position: "absolute", left: p.rect.x, top: p.rect.y, width: p.rect.width, height: p.rect.height, opacity: p.dimmed ? 0.7 : 1 }}
      onPointerDown={p.onPointerDown}
      onContextMenu={p.onContextMenu}
    >
      <div className="pane-topbar">
        <KindIcon kind={pane.kind} />
        <span className="pane-name">{pane.displayName}</span>
        {ws.copilot && (
          <span className="chip chip-copilot" title={pane.streamId ? "A pane of your co-pilot partner" : "Your own pane, shared with your partner"}>
            {pane.streamId ? "@" + ws.copilot.partnerLogin : "@you"}
          </span>
        )}
        {ws.secure ? (
          <span className="chip chip-jailed" title="Secure mode: this agent runs in a Docker container that can only touch this workspace">
            jailed
          </span>
        ) : (
          !pane.streamId && (
            <span
              className="chip chip-host"
              title="This agent runs on your machine with bypass-permissions — it can read and write your files and use your credentials. Turn on Secure mode when creating a workspace to jail it to that workspace."
            >
              host
            </span>
          )
        )}
        {pane.worktree && (
          <BranchChip c={c} ws={ws} map={repoMap} folder={pane.worktree.path} fallback={pane.worktree.branch} shared={false} />
        )}
        {pane.intent && (
          <button
            ref={intentRef}
            className="pane-intent"
            title={pane.intentRaw || pane.intent}
            aria-label={"Agent intent: " + (pane.intentRaw || pane.intent)}
            onPointerDown={stop}
            onClick={(e) => setHistoryAt(historyAt ? null : e.currentTarget.getBoundingClientRect())}
          >
            {pane.intent}
          </button>
        )}
        {historyAt && (
          <PromptHistoryMenu
            anchor={historyAt}
            owner={intentRef.current}
            history={pane.promptHistory ?? []}
            onClose={() => setHistoryAt(null)}
            onPick={(text) => {
              c.submitPrompt(pane.id, text);
              c.focusPane(ws.id, pane.id);
              setHistoryAt(null);
            }}
          />
        )}
        <span className="spacer" />
        {pane.status === "working" && <ActivityWave cells={5} />}
        {!pane.streamId && !isSharedSession(ws) && (
          <button className="pane-btn" title="Open in New Window" aria-label="Open in New Window" onPointerDown={stop} onClick={() => void popOut(c, ws.id, pane.id)}>
            ↗
          </button>
        )}
        <button
          className="pane-btn"
          title={p.zoomed ? "Unzoom Pane" : "Zoom Pane"}
          aria-label={p.zoomed ? "Unzoom Pane" : "Zoom Pane"}
          onPointerDown={stop}
          onClick={() => {
            c.focusPane(ws.id, pane.id);
            c.zoomPane(ws.id, pane.id);
          }}
        >
          ⤢
        </button>
        <button className="pane-btn" title="Close Pane" aria-label="Close Pane" onPointerDown={stop} onClick={() => void c.requestPaneClose(pane.id)}>
          ✕
        </button>
      </div>
      <div className="pane-body">
        {pane.streamId ? (
          RemotePane ? (
            <RemotePane streamId={pane.streamId} focused={p.focused} interactive={Boolean(ws.copilot)}
              from={ws.copilot?.partnerLogin ?? ws.observe?.ownerLogin} />
          ) : (
            <div className="pane-starting muted">shared stream</div>
          )
        ) : pane.spawning ? (
          <div className="pane-starting">
            <ActivityWave cells={7} />
            <span>starting {pane.displayName || "agent"}…</span>
          </div>
        ) : (
          <TerminalPane paneId={pane.id} focused={p.focused} visible={p.visible} onIntentCaptured={onIntent} broadcastGroup={group} />
        )}
      </div>
    </div>
  );
}
