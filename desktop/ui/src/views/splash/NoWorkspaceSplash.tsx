import { openCommunityLink } from "../../shared/community";
import { Mascot } from "../../shared/Mascot";
import { Wordmark } from "../../shared/Wordmark";

export function greetingFor(hour: number): string {
  if (hour < 12) return "GOOD MORNING";
  if (hour < 17) return "GOOD AFTERNOON";
  if (hour < 22) return "GOOD EVENING";
  return "GOOD NIGHT";
}

export function NoWorkspaceSplash({ onNewWorkspace }: { onNewWorkspace: () => void }) {
  return (
    <div className="qrv-splash">
      <Mascot width={120} className="qrv-rise" />
      <div className="qrv-greeting">{greetingFor(new Date().getHours())}</div>
      <Wordmark size={54} blink />
      <div className="qrv-tagline">AGENTIC CODING COCKPIT</div>
      <button type="button" className="qrv-btn qrv-btn--primary" onClick={onNewWorkspace}>
        + New Workspace
      </button>
      <button type="button" className="qrv-link" onClick={openCommunityLink}>
        Join the community on Discord →
      </button>
    </div>
  );
}
