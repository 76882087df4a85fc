// The sidebar's graph section: what the agents recorded for the current workspace, whether the engine
// answers, and the doors to Team Insights and the explorer. It polls while the page is visible.
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { graphOverview } from "../../api/commands";
import { onPageVisibility, pageVisible } from "../../shared/pageVisibility";
import { graphEnabled, graphUrlSetting, kOpenGraphSetupEvent } from "../../model/graphSettings";
import { ageText, isTeamGraph, type GraphStats } from "./graphLogic";
import { InsightsOverlay } from "./InsightsOverlay";
import "./graph.css";

export const kOverviewPollMs = 10_000;

export interface GraphSidebarSection {
  title: ReactNode;
  actions: ReactNode;
  body: ReactNode;
}

const kFigures: ReadonlyArray<{ key: keyof GraphStats; word: string; tip: string }> = [
  { key: "decisions", word: "decisions", tip: "Decisions recorded" },
  { key: "attempts", word: "attempts", tip: "Attempts logged, including failures other agents will skip" },
  { key: "files", word: "files", tip: "Files with recorded knowledge" },
  { key: "notes", word: "notes", tip: "Notes and interface contracts remembered" },
  { key: "contributors", word: "authors", tip: "Distinct authors of this knowledge" },
];

/** The graph switch, following "quorvane:graph-enabled-changed". */
export function useGraphEnabled(): boolean {
  const [enabled, setEnabled] = useState(() => graphEnabled());
  useEffect(() => {
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      setEnabled(typeof detail === "boolean" ? detail : detail === "1" ? true : detail === "0" ? false : graphEnabled());
    };
    window.addEventListener("quorvane:graph-enabled-changed", onChange);
    return () => window.removeEventListener("quorvane:graph-enabled-changed", onChange);
  }, []);
  return enabled;
}

/**
 * The section's parts for the sidebar, or null while the graph is switched off, and the insights overlay
 * (rendered by the caller outside the sidebar, so the section's header never sees its keys).
 * `defaultUrl` is the program's default graph URL when known.
 */
export function useGraphSection(workspaceId: string | null, defaultUrl: string | null, pollMs = kOverviewPollMs): {
  section: GraphSidebarSection | null;
  overlay: ReactNode;
} {
  const enabled = useGraphEnabled();
  const [stats, setStats] = useState<GraphStats | null>(null);
  const [offline, setOffline] = useState(false);
  const [insightsOpen, setInsightsOpen] = useState(false);

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    const request = () => {
      graphOverview<{ stats: GraphStats }>(workspaceId, graphUrlSetting()).then(
        (answer) => {
          if (!current) return;
          setStats(answer?.stats ?? null);
          setOffline(false);
        },
        () => current && setOffline(true),
      );
    };
    if (pageVisible()) request();
    const timer = setInterval(() => pageVisible() && request(), pollMs);
    const stopListening = onPageVisibility((visible) => visible && request());
    return () => {
      current = false;
      clearInterval(timer);
      stopListening();
    };
  }, [enabled, workspaceId, pollMs]);

  const overlay = enabled && insightsOpen ? createPortal(<InsightsOverlay onClose={() => setInsightsOpen(false)} />, document.body) : null;
  if (!enabled) return { section: null, overlay: null };

  const dotName = offline ? "Graph — engine offline" : "Graph";
  const title = (
    <span className="graph-section-title">
      Graph
      <span role="img" className={offline ? "graph-status-dot offline" : "graph-status-dot"} aria-label={dotName} title={dotName} />
      {stats && stats.total > 0 && <span className="count">{stats.total}</span>}
    </span>
  );
  const actions = (
    <>
      <button type="button" className="icon-btn" aria-label="Team Insights" title="Team Insights" onClick={() => setInsightsOpen(true)}>
        ◎
      </button>
      {!offline && stats && (
        <button type="button" className="icon-btn" aria-label="Open the Graph Explorer" title="Open the Graph Explorer"
          onClick={() => window.dispatchEvent(new CustomEvent("quorvane:open-graph-explorer"))}>
          ⌬
        </button>
      )}
    </>
  );
  const scope = isTeamGraph(graphUrlSetting(), defaultUrl) ? " · your team" : " · this machine";
  const body = (
    <div className="graph-section">
      <div className="graph-section-sub">Shared agent memory{scope}</div>
      <SectionBody stats={stats} offline={offline} />
    </div>
  );
  return { section: { title, actions, body }, overlay };
}

function SectionBody({ stats, offline }: { stats: GraphStats | null; offline: boolean }) {
  if (offline) {
    return (
      <div className="graph-section-offline">
        ⊘ engine offline —{" "}
        <button type="button" className="graph-link" onClick={() => window.dispatchEvent(new CustomEvent(kOpenGraphSetupEvent))}>
          start it →
        </button>
      </div>
    );
  }
  if (!stats) return <div className="graph-muted">connecting…</div>;
  if (stats.total <= 0) {
    return (
      <div className="graph-section-empty">
        <span className="graph-section-glyph">○</span> Nothing recorded yet. Agents write decisions, attempts, and notes here as they work.
      </div>
    );
  }
  const latest = stats.latest;
  return (
    <>
      <div className="graph-figures">
        {kFigures.map((f) => (
          <span key={f.key} className="graph-figure" title={f.tip}>
            <b>{Number(stats[f.key] ?? 0)}</b> {f.word}
          </span>
        ))}
      </div>
      {latest && (
        <div className="graph-latest" title={latest.body || latest.label}>
          <span className="graph-latest-kind">{latest.kind}</span> <span className="graph-latest-label">{latest.label}</span>{" "}
          <span className="graph-latest-meta">{`${latest.created_by_agent || "unknown"} · ${ageText(latest.updated_at)}`}</span>
        </div>
      )}
    </>
  );
}
