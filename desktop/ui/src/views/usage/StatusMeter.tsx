import type { KeyboardEvent } from "react";
import type { ClaudeUsage } from "../../api/records";
import { UsagePanel } from "./UsagePanel";
import { countdown, roundedPercent, trackWidth } from "./usageFormat";
import { usePopover } from "./usePopover";
import { useUsagePoller } from "./useUsagePoller";

export interface StatusMeterProps {
  agent: "claude" | "codex";
  label: string;
  panelTitle: string;
  fetch: (force: boolean) => Promise<ClaudeUsage>;
}

/** The session limit of one account in the status bar; a click opens every limit above the bar. */
export function StatusMeter({ agent, label, panelTitle, fetch }: StatusMeterProps) {
  const poller = useUsagePoller(fetch);
  const popover = usePopover<HTMLDivElement>();
  const session = poller.reading?.bars.find((bar) => bar.group === "session");
  if (!session) return null;
  const tone = session.severity === "warning" || session.severity === "critical" ? session.severity : agent;
  const tooltip = `${label} · ${roundedPercent(session.percent)} used` +
    (session.resets_at != null ? ` · resets ${countdown(session.resets_at, poller.now, true)}` : "");
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      popover.toggle();
    }
  };
  return (
    <div className="usage-meter-anchor" ref={popover.ref}>
      <div className={`usage-meter tone-${tone}`} role="button" tabIndex={0} title={tooltip} aria-label={tooltip}
        data-agent={agent} onClick={popover.toggle} onKeyDown={onKey}>
        <span className="usage-meter-label">{label}</span>
        <span className="usage-meter-track">
          <span className="usage-meter-fill" style={{ width: `${trackWidth(session.percent)}%` }} />
        </span>
        <span className="usage-meter-percent">{roundedPercent(session.percent)}</span>
      </div>
      {popover.open && (
        <div className="usage-popover" role="dialog" aria-label={panelTitle}>
          <UsagePanel poller={poller} title={panelTitle} />
        </div>
      )}
    </div>
  );
}
