import { useState } from "react";
import { chooseTheme, followsSystemTheme, setFollowSystemTheme, storedTheme, systemTheme, THEMES } from "../../theme/theme";
import { applyScale, currentScale, SCALE_STEPS } from "../../theme/scale";
import { terminalPalette } from "../../theme/palettes";
import { Switch } from "./Switch";

const kQuickActionsHiddenKey = "quorvane:quickactions-hidden";

export function AppearanceSection() {
  const [theme, setTheme] = useState(storedTheme);
  const [follow, setFollow] = useState(followsSystemTheme);
  const [scale, setScale] = useState(currentScale);
  const [quickActionsHidden, setQuickActionsHidden] = useState(() => localStorage.getItem(kQuickActionsHiddenKey) === "1");
  const active = follow ? systemTheme() : theme;

  return (
    <section className="qrv-settings-section">
      <h3>Appearance</h3>
      <div className="qrv-settings-row">
        <div>
          <div className="qrv-row-label">Inherit from system</div>
          <div className="qrv-row-hint">Follow the OS light/dark appearance and switch live when it changes.</div>
        </div>
        <Switch label="Inherit from system" checked={follow} onChange={(on) => {
          setFollowSystemTheme(on);
          setFollow(on);
        }} />
      </div>
      <div className="qrv-row-label">Theme</div>
      <div className={follow ? "qrv-swatches qrv-swatches--following" : "qrv-swatches"} aria-disabled={follow}>
        {THEMES.map(({ id, label }) => {
          const palette = terminalPalette(id);
          return (
            <button key={id} type="button" title={label} aria-pressed={active === id} disabled={follow}
              className={active === id ? "qrv-swatch qrv-swatch--active" : "qrv-swatch"}
              onClick={() => {
                chooseTheme(id);
                setTheme(id);
                setFollow(false);
              }}>
              <span className="qrv-swatch-preview" style={{ background: palette.background, color: palette.foreground }}>
                <span style={{ color: palette.green }}>$</span> claude
              </span>
              <span>{label}</span>
            </button>
          );
        })}
      </div>
      <div className="qrv-row-label">Terminal text size</div>
      <div className="qrv-scale-buttons">
        {SCALE_STEPS.map(({ id, label }) => (
          <button key={id} type="button" aria-pressed={scale === id}
            className={scale === id ? "qrv-btn qrv-btn--active" : "qrv-btn"}
            onClick={() => {
              applyScale(id);
              setScale(id);
            }}>
            {label}
          </button>
        ))}
      </div>
      <div className="qrv-settings-row">
        <div>
          <div className="qrv-row-label">Quick actions</div>
          <div className="qrv-row-hint">Show the setup checklist at the bottom of the sidebar.</div>
        </div>
        <Switch label="Quick actions" checked={!quickActionsHidden} title={quickActionsHidden ? "Show" : "Hide"}
          onChange={(show) => {
            localStorage.setItem(kQuickActionsHiddenKey, show ? "0" : "1");
            setQuickActionsHidden(!show);
            window.dispatchEvent(new CustomEvent("quorvane:quickactions-hidden-change"));
          }} />
      </div>
    </section>
  );
}
