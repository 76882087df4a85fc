import type { UsageBar, UsageSpend } from "../../api/records";
import { age, countdown, money, roundedPercent, trackWidth } from "./usageFormat";
import type { UsagePoller } from "./useUsagePoller";

function LimitRow({ bar, now }: { bar: UsageBar; now: number }) {
  const severity = bar.severity || "normal";
  return (
    <div className={`usage-row sev-${severity}`} data-active={bar.is_active || undefined}>
      <div className="usage-row-head">
        <span className="usage-row-label">{bar.label}</span>
        <span className="usage-row-percent">{roundedPercent(bar.percent)} used</span>
      </div>
      <div className="usage-track">
        <div className="usage-fill" style={{ width: `${trackWidth(bar.percent)}%` }} />
      </div>
      {bar.resets_at != null && <div className="usage-row-reset">Resets {countdown(bar.resets_at, now)}</div>}
    </div>
  );
}

function SpendBlock({ spend }: { spend: UsageSpend }) {
  const over = spend.percent >= 100;
  return (
    <div className="usage-group">
      <div className="usage-group-title">Usage credits</div>
      {!spend.enabled && <div className="usage-hint">Off — credits cover you when you hit a plan limit.</div>}
      <div className="usage-row-head">
        <span className="usage-row-label">
          {money(spend.used_minor, spend.exponent, spend.currency)} spent of{" "}
          {money(spend.limit_minor, spend.exponent, spend.currency)}
        </span>
        <span className="usage-row-percent">{roundedPercent(spend.percent)} used</span>
      </div>
      <div className={`usage-track ${over ? "sev-critical" : "sev-normal"}`}>
        <div className="usage-fill" style={{ width: `${trackWidth(spend.percent)}%` }} />
      </div>
    </div>
  );
}

export function UsagePanel({ poller, title = "Claude usage limits" }: { poller: UsagePoller; title?: string }) {
  const { reading, error, loading, now, refresh } = poller;
  const session = reading?.bars.filter((bar) => bar.group === "session") ?? [];
  const weekly = reading
    ? [...reading.bars.filter((bar) => bar.group === "weekly"),
       ...reading.bars.filter((bar) => bar.group !== "weekly" && bar.group !== "session")]
    : [];
  return (
    <section className="usage-panel" aria-label={title}>
      <header className="usage-panel-head">
        <span className="usage-panel-title">{title}</span>
        {reading?.plan && <span className="usage-plan">{reading.plan}</span>}
        <button type="button" className="usage-refresh" title="Refresh usage" aria-label="Refresh usage"
          disabled={loading} onClick={refresh}>{loading ? "…" : "↻"}</button>
      </header>
      {!reading ? (
        error ? <div className="usage-error">{error}</div> : loading ? <div className="usage-hint">Loading usage…</div> : null
      ) : (
        <>
          {session.length > 0 && (
            <div className="usage-group">
              <div className="usage-group-title">Plan usage limits</div>
              {session.map((bar, index) => <LimitRow key={index} bar={bar} now={now} />)}
            </div>
          )}
          {weekly.length > 0 && (
            <div className="usage-group">
              <div className="usage-group-title">Weekly limits</div>
              {weekly.map((bar, index) => <LimitRow key={index} bar={bar} now={now} />)}
            </div>
          )}
          {reading.spend && <SpendBlock spend={reading.spend} />}
          <footer className="usage-footer">
            Updated {age(reading.fetched_at_ms, now)}
            {error && ` · ${error}`}
          </footer>
        </>
      )}
    </section>
  );
}
