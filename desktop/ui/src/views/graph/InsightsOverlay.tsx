// Team Insights: what the shared graph saved the team over the last 7, 30 or 90 days.
import { useEffect, useState } from "react";
import { graphInsights } from "../../api/commands";
import { messageOf } from "../../api/errors";
import { formatMoney, type InsightsSummary } from "./graphLogic";
import { useEscapeKey } from "../../shared/useEscapeKey";
import "./graph.css";

export const kWindows = [7, 30, 90] as const;

type Load = { state: "loading" } | { state: "failed"; error: string } | { state: "done"; summary: InsightsSummary };

const number = (value: number) => value.toLocaleString();

export function emptyInsightsText(groundPasses: number, days: number): string {
  if (groundPasses > 0) {
    return `Grounding is running: ${number(groundPasses)} ${groundPasses === 1 ? "prompt was" : "prompts were"} checked against the graph in the last ${days} days, but there's no recorded knowledge to reuse yet.`;
  }
  return `Nothing has been recorded to the graph in the last ${days} days.`;
}

export function InsightsOverlay({ onClose }: { onClose: () => void }) {
  const [days, setDays] = useState<number>(30);
  const [load, setLoad] = useState<Load>({ state: "loading" });

  useEffect(() => {
    let current = true;
    setLoad({ state: "loading" });
    graphInsights<InsightsSummary>(days).then(
      (summary) => current && setLoad({ state: "done", summary }),
      (error) => current && setLoad({ state: "failed", error: messageOf(error) }),
    );
    return () => {
      current = false;
    };
  }, [days]);

  useEscapeKey(onClose);

  return (
    <div className="graph-insights-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="graph-insights" role="dialog" aria-modal="true" aria-label="Team Insights">
        <div className="graph-insights-head">
          <div>
            <div className="graph-eyebrow">Quorvane · Team Insights</div>
            <h2 className="graph-insights-title">What the teams graph is saving you</h2>
          </div>
          <div className="graph-switch" role="group" aria-label="Window">
            {kWindows.map((d) => (
              <button key={d} type="button" className={d === days ? "active" : ""} aria-pressed={d === days} onClick={() => setDays(d)}>
                {d}d
              </button>
            ))}
          </div>
        </div>
        <InsightsBody load={load} days={days} />
      </div>
    </div>
  );
}

function InsightsBody({ load, days }: { load: Load; days: number }) {
  if (load.state === "loading") return <div className="graph-muted">Reading the graph…</div>;
  if (load.state === "failed") {
    return (
      <div className="graph-insights-error">
        <div>Couldn't read insights. Is the graph engine running?</div>
        <div className="graph-mono-small">{load.error}</div>
      </div>
    );
  }
  const s = load.summary;
  if (s.grounding_hits === 0 && s.reads === 0 && s.writes === 0 && s.outcomes === 0) {
    return (
      <div className="graph-insights-empty">
        <h3>No graph activity yet</h3>
        <p>{emptyInsightsText(s.ground_passes, days)}</p>
        <p>
          These numbers start moving once your agents record decisions and attempts with the graph tools, and query it before they
          work. Merged pull requests show up here as shipped outcomes.
        </p>
      </div>
    );
  }
  const share = s.ground_passes === 0 ? "—" : `${Math.round((s.grounded_passes / s.ground_passes) * 100)}%`;
  const perPr = s.outcomes === 0 ? "—" : formatMoney(s.cost_minor / s.outcomes, s.currency, s.exponent);
  return (
    <div className="graph-insights-body">
      <div className="graph-insights-hero">
        <div className="graph-insights-big">{number(s.grounding_hits)}</div>
        <div className="graph-insights-hero-label">facts reused instead of re-derived</div>
        <div className="graph-muted">every one is prior team knowledge an agent got for free, last {days} days</div>
      </div>
      <div className="graph-insights-tiles">
        <div className="graph-tile">
          <div className="graph-tile-value">{share}</div>
          <div className="graph-tile-label">of agent turns grounded in prior knowledge</div>
        </div>
        <div className="graph-tile">
          <div className="graph-tile-value">{number(s.outcomes)}</div>
          <div className="graph-tile-label">outcomes shipped (merged PRs)</div>
        </div>
        <div className="graph-tile graph-tile-hot">
          <div className="graph-tile-value">{perPr}</div>
          <div className="graph-tile-label">account spend per shipped PR</div>
        </div>
      </div>
      <div className="graph-insights-foot">
        <span><b>{number(s.ground_passes)}</b> grounding passes</span>
        <span><b>{number(s.reads)}</b> graph reads</span>
        <span><b>{number(s.writes)}</b> graph writes</span>
        <div className="graph-muted">These compound. The more the team works, the more the graph answers before an agent has to.</div>
      </div>
    </div>
  );
}
