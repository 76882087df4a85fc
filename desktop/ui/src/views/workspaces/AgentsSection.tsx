// The agents of the selected workspace: status and elapsed time, intent, and bring-back for popped-out panes.
import { useEffect, useState } from "react";
import type { WorkspaceController } from "../../model/controller";
import { focusedTab, type WorkspaceModel } from "../../model/records";
import { tabOfPane } from "../../model/tabOps";
import { elapsed, statusLook } from "./sidebarLogic";
import { KindIcon } from "../panes/KindBadge";
import { bringBack } from "../../flows/popout";
import { WorkingMark } from "./WorkspaceCard";

const kElapsedTickMs = 5000;

export function AgentsSection({ c, ws }: { c: WorkspaceController; ws: WorkspaceModel | undefined }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), kElapsedTickMs);
    return () => clearInterval(t);
  }, []);
  if (!ws) return <div className="muted">select a workspace</div>;
  if (ws.panes.length === 0) return <div className="muted">no agents running</div>;
  const active = focusedTab(ws).focusedPaneId;
  return (
    <div className="agents-group">
      <div className="agents-ws" style={{ color: ws.accentColor }}>
        {ws.name}
      </div>
      {ws.panes.map((p) => {
        const look = statusLook(p.status);
        const popped = !p.streamId && !tabOfPane(ws, p.id);
        return (
          <div
            key={p.id}
            className={"agent-row" + (p.id === active ? " active" : "")}
            data-agent-pane={p.id}
            onClick={() => c.focusPane(ws.id, p.id)}
          >
            <KindIcon kind={p.kind} />
            <span className="agent-name">{p.displayName}</span>
            {popped ? (
              <>
                <span className="badge" title="Popped out into its own window">
                  ⧉ popped out
                </span>
                <button
                  className="link-btn"
                  title="Bring back into this workspace"
                  onClick={(e) => {
                    e.stopPropagation();
                    bringBack(c, p.id);
                  }}
                >
                  ↩ bring back
                </button>
              </>
            ) : (
              <span className={"agent-status " + look.cls} data-status={p.status}>
                {p.status === "working" && <WorkingMark />} {look.label} {elapsed(p.statusChangedAt, now)}
              </span>
            )}
            <div className="agent-intent" title={p.intentRaw || p.intent} aria-label={p.intent ? "Agent intent: " + (p.intentRaw || p.intent) : undefined}>
              {p.intent || <span className="muted">no task yet</span>}
              {p.model && (
                <span className="chip" title={`Model: ${p.model} (set via /model)`}>
                  {p.model}
                </span>
              )}
              {p.intent && (
                <button
                  className="link-btn"
                  title="Reset — re-capture from the next prompt"
                  onClick={(e) => {
                    e.stopPropagation();
                    c.resetIntent(p.id);
                  }}
                >
                  ↻
                </button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
