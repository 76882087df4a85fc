import { openCommunityLink } from "../../shared/community";
import { SHORTCUT_LIST } from "./settingsGroups";

export const kAboutText =
  "Coding agents got good enough that one person can run several at once, but the tools still assume you're babysitting a single terminal. Quorvane is the cockpit we wanted for ourselves: every agent side by side, each in its own pane, with its status, its branch, and its history right in front of you. Quit and reopen, and the work is still where you left it. The goal is simple. Running a room full of agents should feel like flying one plane, not juggling ten.";

export function AboutSection({ version }: { version: string }) {
  return (
    <>
      <section className="qrv-settings-section">
        <h3>About</h3>
        <p className="qrv-about-text">{kAboutText}</p>
        <div className="qrv-settings-row">
          <div className="qrv-row-label">Quorvane Code</div>
          <div className="qrv-version">{version || "…"}</div>
        </div>
        <div className="qrv-settings-row">
          <div className="qrv-row-label">Community</div>
          <button type="button" className="qrv-btn" onClick={openCommunityLink}>
            Join the Discord →
          </button>
        </div>
      </section>
      <section className="qrv-settings-section">
        <h3>Keyboard Shortcuts</h3>
        {SHORTCUT_LIST.map(([keys, description]) => (
          <div key={keys} className="qrv-shortcut-row">
            <span className="qrv-shortcut-keys">
              {keys.split(" ").map((part, i) => (
                <span key={part}>
                  {i > 0 && " "}
                  <kbd>{part}</kbd>
                </span>
              ))}
            </span>
            <span>{description}</span>
          </div>
        ))}
      </section>
    </>
  );
}
