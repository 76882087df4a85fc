// The usage views: meters in the status bar's right-hand section and the "Usage Details" settings tab.
import { claudeUsage, codexUsage } from "../../api/commands";
import { appSlots } from "../../model/slots";
import { registerSettingsSection } from "../settings/sectionSlots";
import { OpenCodeChip, OpenCodePanel } from "./OpenCode";
import { StatusMeter } from "./StatusMeter";
import { UsagePanel } from "./UsagePanel";
import { useUsagePoller } from "./useUsagePoller";
import "./usage.css";

export function UsageMeters() {
  return (
    <div className="usage-statusbar-right">
      <OpenCodeChip />
      <StatusMeter agent="codex" label="Codex usage" panelTitle="Codex usage limits" fetch={codexUsage} />
      <StatusMeter agent="claude" label="Claude usage" panelTitle="Claude usage limits" fetch={claudeUsage} />
    </div>
  );
}

export function UsageSettingsSection() {
  const claude = useUsagePoller(claudeUsage);
  const codex = useUsagePoller(codexUsage);
  return (
    <div className="usage-settings">
      <UsagePanel poller={claude} title="Claude usage limits" />
      <UsagePanel poller={codex} title="Codex usage limits" />
      <OpenCodePanel />
    </div>
  );
}

appSlots.statusBar = UsageMeters;
registerSettingsSection("usage", UsageSettingsSection);
