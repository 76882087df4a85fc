// The strip of a workspace's tabs: switch, rename in place, close, and a mark on tabs waiting for input.
import { useState } from "react";
import { leafIds } from "../../shared/layoutTree";
import type { WorkspaceController } from "../../model/controller";
import { focusedTab, type WorkspaceModel } from "../../model/records";

export function TabStrip({ c, ws }: { c: WorkspaceController; ws: WorkspaceModel }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const current = focusedTab(ws).id;
  const status = new Map(ws.panes.map((p) => [p.id, p.status]));
  return (
    <div className="tab-strip" role="tablist" aria-label="Workspace tabs">
      {ws.tabs.map((t, i) => {
        const needs = t.id !== current && leafIds(t.layoutTree).some((id) => ["awaiting_input", "blocked"].includes(status.get(id) ?? ""));
        const commit = () => {
          c.renameTab(ws.id, t.id, draft);
          setEditing(null);
        };
        return (
          <div
            key={t.id}
            role="tab"
            tabIndex={0}
            aria-selected={t.id === current}
            className={"ws-tab" + (t.id === current ? " active" : "") + (needs ? " needs-input" : "")}
            title="Double-click to rename"
            onClick={() => c.switchTab(ws.id, t.id)}
            onKeyDown={(e) => {
              if (editing !== t.id && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                c.switchTab(ws.id, t.id);
              }
            }}
            onMouseDown={(e) => {
              if (e.button === 1) {
                e.preventDefault();
                c.requestCloseTab(ws.id, t.id);
              }
            }}
            onDoubleClick={() => {
              setDraft(t.name);
              setEditing(t.id);
            }}
          >
            {editing === t.id ? (
              <input
                autoFocus
                className="tab-name-input"
                maxLength={40}
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                onBlur={commit}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if (e.key === "Enter") commit();
                  if (e.key === "Escape") setEditing(null);
                }}
              />
            ) : (
              <span className="tab-name">{t.name}</span>
            )}
            {i < 9 && <span className="tab-key">⌃⇧{i + 1}</span>}
            {needs && <span className="tab-dot" aria-label="An agent in this tab needs input" />}
            <button
              className="tab-btn"
              aria-label="Rename Tab"
              onClick={(e) => {
                e.stopPropagation();
                setDraft(t.name);
                setEditing(t.id);
              }}
            >
              ✎
            </button>
            <button
              className="tab-btn"
              aria-label="Close Tab"
              onClick={(e) => {
                e.stopPropagation();
                c.requestCloseTab(ws.id, t.id);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
