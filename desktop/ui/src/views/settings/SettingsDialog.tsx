import { useEffect, useRef, useState } from "react";
import { appVersion } from "../../api/shell";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { Mascot } from "../../shared/Mascot";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { IdentitySettingsSection } from "../identity/IdentitySettingsSection";
import { AboutSection } from "./AboutSection";
import { AppearanceSection } from "./AppearanceSection";
import type { SettingsTabId } from "../../model/appRoot";
import { SETTINGS_GROUPS } from "./settingsGroups";
import { settingsSectionSlots } from "./sectionSlots";

export interface SettingsDialogProps {
  onClose: () => void;
  onTestVoiceHud?: () => void;
  initialTab?: SettingsTabId;
}

const kMascotFlapForMs = 1900;

const tabLabel = (id: SettingsTabId) =>
  SETTINGS_GROUPS.flatMap((group) => group.tabs).find((tab) => tab.id === id)?.label ?? id;

export function SettingsDialog({ onClose, onTestVoiceHud, initialTab }: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTabId>(initialTab ?? "account");
  const [version, setVersion] = useState("");
  const [githubWaiting, setGithubWaiting] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);

  const close = () => {
    if (!githubWaiting) onClose();
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    let open = true;
    appVersion().then((text) => open && setVersion(text), () => {});
    const onKeyDown = (event: KeyboardEvent) => event.key === "Escape" && closeRef.current();
    window.addEventListener("keydown", onKeyDown);
    return () => {
      open = false;
      window.removeEventListener("keydown", onKeyDown);
    };
  }, []);

  useEffect(() => {
    bodyRef.current?.scrollTo?.(0, 0);
  }, [tab]);

  const Hosted = settingsSectionSlots[tab];
  let section;
  if (tab === "account") section = <IdentitySettingsSection />;
  else if (tab === "appearance") section = <AppearanceSection />;
  else if (tab === "about") section = <AboutSection version={version} />;
  else if (Hosted) section = <Hosted onGithubAuthWaiting={setGithubWaiting} onTestVoiceHud={onTestVoiceHud} />;
  else section = <section className="qrv-settings-section"><h3>{tabLabel(tab)}</h3></section>;

  return (
    <div className="qrv-overlay" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <div ref={boxRef} className="qrv-dialog qrv-settings" role="dialog" aria-modal="true" aria-label="Settings">
        <DialogCloseButton onClose={close} />
        <header className="qrv-settings-header">
          <h2 className="qrv-dialog-title">Settings</h2>
          <Mascot width={64} flap flapMs={260} flapFor={kMascotFlapForMs} />
        </header>
        <div className="qrv-settings-main">
          <nav className="qrv-settings-nav" role="tablist" aria-orientation="vertical" aria-label="Settings sections">
            {SETTINGS_GROUPS.map((group) => (
              <div key={group.label} className="qrv-settings-group">
                <div className="qrv-settings-group-label">{group.label}</div>
                {group.tabs.map(({ id, label }) => (
                  <button key={id} type="button" role="tab" aria-selected={tab === id}
                    className={tab === id ? "qrv-settings-tab qrv-settings-tab--active" : "qrv-settings-tab"}
                    onClick={() => setTab(id)}>
                    {label}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div ref={bodyRef} className="qrv-settings-body" role="tabpanel">
            {section}
          </div>
        </div>
        <footer className="qrv-settings-footer">
          {githubWaiting ? "waiting for GitHub authorization…" : <><kbd>esc</kbd> close</>}
        </footer>
      </div>
    </div>
  );
}
