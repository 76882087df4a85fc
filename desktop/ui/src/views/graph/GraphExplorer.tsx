// The graph explorer: the shared memory as a map and as a catalogue, with a detail pane to read one node
// and walk its connections. It only reads.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { graphListNodes, graphNodeNeighbors, graphSubgraph } from "../../api/commands";
import { graphUrlSetting } from "../../model/graphSettings";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { useEscapeKey } from "../../shared/useEscapeKey";
import {
  ageText,
  groupByKind,
  groupNeighbours,
  kindColour,
  kKinds,
  type KgNeighbor,
  type KgNode,
  type Subgraph,
} from "./graphLogic";
import "./graph.css";

const GraphCanvas = lazy(() => import("./GraphCanvas"));

export const kListDebounceMs = 220;
export const kListLimit = 250;
export const kMapLimit = 250;

export interface GraphExplorerProps {
  workspaceId: string | null;
  workspaceName: string | null;
  onClose: () => void;
}

type View = "map" | "list";

function OfflineText() {
  return (
    <div className="graph-empty">
      <div>The graph engine is offline.</div>
      <div className="graph-empty-sub">Start it from the sidebar to explore.</div>
    </div>
  );
}

function NothingYet() {
  return (
    <div className="graph-empty">
      <div>Nothing recorded yet.</div>
      <div className="graph-empty-sub">Agents write here as they work.</div>
    </div>
  );
}

function recordedText(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function GraphExplorer({ workspaceId, workspaceName, onClose }: GraphExplorerProps) {
  const [view, setView] = useState<View>("map");
  const [scoped, setScoped] = useState(false);
  const [kind, setKind] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [list, setList] = useState<KgNode[]>([]);
  const [listLoading, setListLoading] = useState(false);
  const [offline, setOffline] = useState(false);
  const [subgraph, setSubgraph] = useState<Subgraph | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [neighbours, setNeighbours] = useState<KgNeighbor[]>([]);
  const boxRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const open = useRef(true);
  const listSeq = useRef(0);
  const neighbourSeq = useRef(0);

  const scopeId = scoped && workspaceId ? workspaceId : null;

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useFocusTrap(boxRef);
  useEffect(() => searchRef.current?.focus(), []);

  useEscapeKey(onClose);

  // The list follows scope, kind and search; typing waits for a pause, clearing does not.
  useEffect(() => {
    const send = () => {
      const seq = ++listSeq.current;
      setListLoading(true);
      const query = search.trim();
      graphListNodes<KgNode[]>({ workspaceId: scopeId, kind, query: query === "" ? null : query, limit: kListLimit }, graphUrlSetting())
        .then(
          (nodes) => {
            if (!open.current || seq !== listSeq.current) return;
            setList(Array.isArray(nodes) ? nodes : []);
            setOffline(false);
          },
          () => {
            if (!open.current || seq !== listSeq.current) return;
            setList([]);
            setOffline(true);
          },
        )
        .finally(() => {
          if (open.current && seq === listSeq.current) setListLoading(false);
        });
    };
    if (search === "") {
      send();
      return;
    }
    const timer = setTimeout(send, kListDebounceMs);
    return () => clearTimeout(timer);
  }, [scopeId, kind, search]);

  // The map loads when shown and when its scope changes; kind and search only highlight in it.
  useEffect(() => {
    if (view !== "map") return;
    let current = true;
    graphSubgraph<Subgraph>(scopeId, kMapLimit, graphUrlSetting()).then(
      (answer) => {
        if (!current || !open.current) return;
        setSubgraph({ nodes: answer?.nodes ?? [], edges: answer?.edges ?? [] });
        setOffline(false);
      },
      () => {
        if (!current || !open.current) return;
        setOffline(true);
      },
    );
    return () => {
      current = false;
    };
  }, [view, scopeId]);

  const select = useCallback((id: string) => {
    setSelectedId(id);
    setNeighbours([]);
    const seq = ++neighbourSeq.current;
    graphNodeNeighbors<KgNeighbor[]>(id, graphUrlSetting()).then(
      (answer) => {
        if (open.current && seq === neighbourSeq.current) setNeighbours(Array.isArray(answer) ? answer : []);
      },
      () => {},
    );
  }, []);
  const deselect = useCallback(() => {
    ++neighbourSeq.current;
    setSelectedId(null);
    setNeighbours([]);
  }, []);

  const shown = selectedId === null ? undefined : list.find((n) => n.id === selectedId) ?? subgraph?.nodes.find((n) => n.id === selectedId);
  const canvasNodes = subgraph?.nodes ?? kNoNodes;
  const canvasEdges = subgraph?.edges ?? kNoEdges;
  const groups = useMemo(() => groupByKind(list), [list]);

  return (
    <div className="qrv-overlay graph-explorer-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={boxRef} className="qrv-dialog graph-explorer" role="dialog" aria-modal="true" aria-label="Graph explorer">
        <DialogCloseButton onClose={onClose} />
        <header className="graph-explorer-head">
          <div className="graph-eyebrow">Graph</div>
          <h2 className="qrv-dialog-title">Graph Explorer</h2>
          <div className="graph-subtitle">The shared memory your agents write as they work.</div>
        </header>
        <div className="graph-controls">
          <div className="graph-switch" role="group" aria-label="View">
            <button type="button" className={view === "list" ? "active" : ""} aria-pressed={view === "list"} title="Catalog"
              onClick={() => setView("list")}>List</button>
            <button type="button" className={view === "map" ? "active" : ""} aria-pressed={view === "map"} title="Force-directed map"
              onClick={() => setView("map")}>Graph</button>
          </div>
          <input ref={searchRef} className="graph-search" type="search" value={search} autoComplete="off" spellCheck={false}
            placeholder={view === "map" ? "Highlight nodes…" : "Search decisions, attempts, files, notes…"}
            aria-label="Search the graph" onChange={(e) => setSearch(e.target.value)} />
          {workspaceId && (
            <div className="graph-switch" role="group" aria-label="Scope">
              <button type="button" className={scoped ? "active" : ""} aria-pressed={scoped} onClick={() => setScoped(true)}>
                {workspaceName || "This workspace"}
              </button>
              <button type="button" className={!scoped ? "active" : ""} aria-pressed={!scoped} onClick={() => setScoped(false)}>
                Whole graph
              </button>
            </div>
          )}
        </div>
        <div className="graph-chips" role="group" aria-label="Kind">
          <button type="button" className={kind === null ? "graph-chip active" : "graph-chip"} aria-pressed={kind === null}
            onClick={() => setKind(null)}>All</button>
          {kKinds.map((k) => (
            <button key={k} type="button" className={kind === k ? "graph-chip active" : "graph-chip"} aria-pressed={kind === k}
              onClick={() => setKind(kind === k ? null : k)}>
              <span className="graph-dot" style={{ background: kindColour(k) }} />
              {k}
            </button>
          ))}
        </div>
        <div className="graph-body">
          <div className="graph-main">
            {view === "list" ? (
              <ListBody offline={offline} loading={listLoading} list={list} groups={groups} search={search}
                selectedId={selectedId} onSelect={select} />
            ) : offline ? (
              <OfflineText />
            ) : subgraph === null ? (
              <div className="graph-empty">Laying out the graph…</div>
            ) : subgraph.nodes.length === 0 ? (
              <NothingYet />
            ) : (
              <Suspense fallback={<div className="graph-empty">Warming up the 3D engine…</div>}>
                <GraphCanvas nodes={canvasNodes} edges={canvasEdges} selectedId={selectedId} onSelect={select}
                  onDeselect={deselect} kindFilter={kind} searchText={search} />
              </Suspense>
            )}
          </div>
          <DetailPane node={shown} view={view} neighbours={neighbours} onSelect={select} />
        </div>
      </div>
    </div>
  );
}

const kNoNodes: KgNode[] = [];
const kNoEdges: Subgraph["edges"] = [];

function ListBody(props: {
  offline: boolean;
  loading: boolean;
  list: KgNode[];
  groups: Array<{ kind: string; nodes: KgNode[] }>;
  search: string;
  selectedId: string | null;
  onSelect: (id: string) => void;
}) {
  if (props.offline) return <OfflineText />;
  if (props.loading && props.list.length === 0) return <div className="graph-empty">Loading…</div>;
  if (props.list.length === 0) {
    return props.search !== "" ? <div className="graph-empty">No matches for “{props.search}”.</div> : <NothingYet />;
  }
  const now = Date.now();
  return (
    <div className="graph-list">
      {props.groups.map((group) => (
        <section key={group.kind} className="graph-list-group" data-kind={group.kind}>
          <div className="graph-list-head">
            <span className="graph-dot" style={{ background: kindColour(group.kind) }} />
            <span className="graph-list-kind">{group.kind}</span>
            <span className="graph-count">{group.nodes.length}</span>
          </div>
          {group.nodes.map((node) => (
            <button key={node.id} type="button" className={node.id === props.selectedId ? "graph-row active" : "graph-row"}
              onClick={() => props.onSelect(node.id)}>
              <span className="graph-rail" style={{ background: kindColour(node.kind) }} />
              <span className="graph-row-text">
                <span className="graph-row-label">{node.label}</span>
                <span className="graph-row-meta">
                  {node.created_by_agent ? `${node.created_by_agent} · ` : ""}
                  {ageText(node.created_at, now)}
                </span>
              </span>
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}

function DetailPane({ node, view, neighbours, onSelect }: {
  node: KgNode | undefined;
  view: View;
  neighbours: KgNeighbor[];
  onSelect: (id: string) => void;
}) {
  if (!node) {
    return (
      <aside className="graph-detail graph-detail-empty">
        <div className="graph-detail-glyph">◆</div>
        <div>{view === "map" ? "Click a node to read it and walk its connections." : "Select a node to read it and walk its connections."}</div>
      </aside>
    );
  }
  const groups = groupNeighbours(neighbours);
  return (
    <aside className="graph-detail">
      <div className="graph-badge" style={{ color: kindColour(node.kind), borderColor: kindColour(node.kind) }}>{node.kind}</div>
      <h3 className="graph-detail-label">{node.label}</h3>
      <dl className="graph-facts">
        <dt>Author</dt>
        <dd>{node.created_by_agent || "—"}</dd>
        <dt>Recorded</dt>
        <dd>{recordedText(node.created_at)}</dd>
        {node.workspace_id && (
          <>
            <dt>Workspace</dt>
            <dd>{node.workspace_id.slice(0, 8)}</dd>
          </>
        )}
      </dl>
      {node.body && (
        <section className="graph-detail-section">
          <div className="graph-detail-heading">Detail</div>
          <div className="graph-detail-body">{node.body}</div>
        </section>
      )}
      <section className="graph-detail-section">
        <div className="graph-detail-heading">
          Connections{neighbours.length > 0 && <span className="graph-count">{neighbours.length}</span>}
        </div>
        {neighbours.length === 0 ? (
          <div className="graph-muted">No edges recorded for this node.</div>
        ) : (
          groups.map((group) => (
            <div key={`${group.direction} ${group.edgeType}`} className="graph-edge-group">
              <div className="graph-edge-type">{(group.direction === "out" ? "→" : "←") + " " + group.edgeType}</div>
              {group.items.map((n, index) => (
                <button key={`${n.node.id}-${index}`} type="button" className="graph-neighbour" title={n.node.body || n.node.label}
                  onClick={() => onSelect(n.node.id)}>
                  <span className="graph-dot" style={{ background: kindColour(n.node.kind) }} />
                  <span className="graph-neighbour-label">{n.node.label}</span>
                </button>
              ))}
            </div>
          ))
        )}
      </section>
    </aside>
  );
}
