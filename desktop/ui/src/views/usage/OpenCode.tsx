import { useCallback, useEffect, useState } from "react";
import { opencodeStats } from "../../api/commands";
import type { OpenCodeStats } from "../../api/records";
import { compact } from "./usageFormat";
import { usePopover } from "./usePopover";

export const kOpenCodePollMs = 60_000;

const modelTokens = (stats: OpenCodeStats) => stats.tokens_input + stats.tokens_output + stats.tokens_reasoning;
const dollars = (value: number) => `$${value.toFixed(2)}`;
const grouped = (value: number) => new Intl.NumberFormat().format(value);

/** The chip's text and tooltip: the cost once it is above half a cent, else the tokens. */
export function openCodeChipTexts(stats: OpenCodeStats): { text: string; tooltip: string } {
  const tokens = modelTokens(stats);
  const showsCost = stats.cost > 0.005;
  const text = showsCost ? dollars(stats.cost) : compact(tokens);
  const tooltip = `opencode — ${stats.sessions} session${stats.sessions === 1 ? "" : "s"}, ${compact(tokens)} tokens` +
    (showsCost ? "" : ` · ${dollars(stats.cost)}`) + " (spend to date, not a limit)";
  return { text, tooltip };
}

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="usage-row-head">
      <span className="usage-row-label">{label}</span>
      <span className="usage-row-percent">{value}</span>
    </div>
  );
}

/** OpenCode's totals in the status bar, polled every minute; hidden until it has sessions. */
export function OpenCodeChip() {
  const [stats, setStats] = useState<OpenCodeStats | null>(null);
  const popover = usePopover<HTMLDivElement>();
  useEffect(() => {
    let live = true;
    const load = () =>
      opencodeStats().then((next) => live && setStats(next), () => live && setStats(null));
    void load();
    const timer = setInterval(load, kOpenCodePollMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  if (!stats?.available || stats.sessions === 0) return null;
  const { text, tooltip } = openCodeChipTexts(stats);
  return (
    <div className="usage-meter-anchor" ref={popover.ref}>
      <button type="button" className="usage-chip" title={tooltip} aria-label={tooltip} onClick={popover.toggle}>
        <span className="usage-meter-label">opencode</span> {text}
      </button>
      {popover.open && (
        <div className="usage-popover" role="dialog" aria-label="opencode usage">
          <section className="usage-panel">
            <header className="usage-panel-head"><span className="usage-panel-title">opencode usage</span></header>
            <div className="usage-group">
              <div className="usage-group-title">Cumulative — all sessions</div>
              <Row label="Sessions" value={grouped(stats.sessions)} />
              <Row label="Cost" value={dollars(stats.cost)} />
              <Row label="Input tokens" value={grouped(stats.tokens_input)} />
              <Row label="Output tokens" value={grouped(stats.tokens_output)} />
              {stats.tokens_reasoning > 0 && <Row label="Reasoning tokens" value={grouped(stats.tokens_reasoning)} />}
              {stats.tokens_cache_read > 0 && <Row label="Cache reads" value={grouped(stats.tokens_cache_read)} />}
            </div>
            <footer className="usage-footer">Spend to date — opencode has no plan limit.</footer>
          </section>
        </div>
      )}
    </div>
  );
}

/** The settings version: loaded when shown and on refresh, no timer. */
export function OpenCodePanel() {
  const [stats, setStats] = useState<OpenCodeStats | null>(null);
  const [loading, setLoading] = useState(true);
  const load = useCallback(() => {
    setLoading(true);
    opencodeStats().then(setStats, () => setStats(null)).finally(() => setLoading(false));
  }, []);
  useEffect(load, [load]);
  return (
    <section className="usage-panel" aria-label="opencode usage">
      <header className="usage-panel-head">
        <span className="usage-panel-title">opencode usage</span>
        <button type="button" className="usage-refresh" title="Refresh" aria-label="Refresh" disabled={loading}
          onClick={load}>{loading ? "…" : "↻"}</button>
      </header>
      {stats?.available ? (
        <div className="usage-group">
          <div className="usage-hint">
            opencode has no plan limit — it's a pass-through to whatever provider you configure. This is spend to
            date across all sessions.
          </div>
          <Row label="Sessions" value={grouped(stats.sessions)} />
          <Row label="Cost" value={dollars(stats.cost)} />
          <Row label="Input tokens" value={grouped(stats.tokens_input)} />
          <Row label="Output tokens" value={grouped(stats.tokens_output)} />
          {stats.tokens_reasoning > 0 && <Row label="Reasoning tokens" value={grouped(stats.tokens_reasoning)} />}
          {stats.tokens_cache_read > 0 && <Row label="Cache reads" value={grouped(stats.tokens_cache_read)} />}
          {stats.tokens_cache_write > 0 && <Row label="Cache writes" value={grouped(stats.tokens_cache_write)} />}
          <Row label="Total model tokens" value={grouped(modelTokens(stats))} />
        </div>
      ) : (
        <div className="usage-hint">{loading ? "Loading…" : "opencode isn't set up, or has no sessions yet."}</div>
      )}
    </section>
  );
}
