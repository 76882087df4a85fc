// Settings, GitHub tab: the integration switch, the sign-in state, and sign-in by GitHub's device flow.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { clipboardWriteText, openUrl } from "../../api/shell";
import { buildSettings } from "../../buildSettings";
import { registerSettingsSection, type SettingsSectionProps } from "../settings/sectionSlots";
import { Switch } from "../settings/Switch";
import { PrWatchSettings } from "./PrWatchSettings";
import { githubHost, integrationEnabled, markDisconnected, setIntegrationEnabled, type GitHubStatus } from "./githubPoller";

interface DeviceFlowStart {
  user_code: string;
  verification_uri: string;
  device_code: string;
  interval: number;
  expires_in: number;
}

type Flow =
  | { step: "idle" }
  | { step: "done" }
  | { step: "waiting"; userCode: string; verificationUri: string; deviceCode: string; interval: number };

const kDisconnected: GitHubStatus = { connected: false, user: null, avatar_url: null };

export function GitHubSettingsSection({ onGithubAuthWaiting }: SettingsSectionProps) {
  const [enabled, setEnabled] = useState(integrationEnabled);
  const [status, setStatus] = useState<GitHubStatus | null>(null);
  const [flow, setFlow] = useState<Flow>({ step: "idle" });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const poll = useRef<{ cancelled: boolean } | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const host = githubHost();

  useEffect(() => {
    let open = true;
    api.githubCheck<GitHubStatus>().then((s) => open && setStatus(s), () => open && setStatus(kDisconnected));
    return () => {
      open = false;
      if (poll.current) poll.current.cancelled = true;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  useEffect(() => {
    onGithubAuthWaiting(flow.step === "waiting");
  }, [flow.step, onGithubAuthWaiting]);

  const copy = (code: string) => {
    clipboardWriteText(code).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), 2000);
      },
      () => {},
    );
  };

  const startPoll = (clientId: string, deviceCode: string, interval: number) => {
    if (poll.current) poll.current.cancelled = true;
    const handle = { cancelled: false };
    poll.current = handle;
    api.githubOauthPoll(clientId, deviceCode, interval).then(
      async () => {
        if (handle.cancelled) return;
        const now = await api.githubCheck<GitHubStatus>().catch(() => kDisconnected);
        if (handle.cancelled) return;
        setStatus(now);
        setFlow({ step: "done" });
      },
      (e) => {
        if (handle.cancelled) return;
        setError(messageOf(e));
        setFlow({ step: "idle" });
      },
    );
  };

  const connect = async () => {
    setError("");
    setFlow({ step: "idle" });
    const clientId = buildSettings.githubOauthClientId;
    if (!clientId) {
      setError("GitHub sign-in is not set up in this build (no OAuth client id)");
      return;
    }
    let start: DeviceFlowStart;
    try {
      start = await api.githubOauthStart<DeviceFlowStart>(clientId);
    } catch (e) {
      setError(messageOf(e));
      return;
    }
    setFlow({ step: "waiting", userCode: start.user_code, verificationUri: start.verification_uri, deviceCode: start.device_code, interval: start.interval });
    copy(start.user_code);
    startPoll(clientId, start.device_code, start.interval);
    openUrl(start.verification_uri).catch(() => {});
  };

  const checkAgain = async () => {
    const now = await api.githubCheck<GitHubStatus>().catch(() => kDisconnected);
    setStatus(now);
    if (now.connected) {
      if (poll.current) poll.current.cancelled = true;
      setFlow({ step: "done" });
    }
  };

  const cancel = () => {
    if (poll.current) poll.current.cancelled = true;
    setFlow({ step: "idle" });
  };

  const disconnect = async () => {
    setBusy(true);
    try {
      await api.githubDisconnect();
      setStatus(kDisconnected);
      markDisconnected();
      setFlow({ step: "idle" });
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (on: boolean) => {
    setEnabled(on);
    setIntegrationEnabled(on);
  };

  return (
    <section className="qrv-settings-section">
      <div className="qrv-settings-row">
        <div>
          <div className="qrv-row-label">Enable GitHub Integration</div>
          <div className="qrv-row-hint">PR checks and notifications in the titlebar.</div>
        </div>
        <Switch checked={enabled} onChange={toggle} label="Enable GitHub Integration" />
      </div>
      <h3>GitHub CLI</h3>
      <div className="qrv-settings-row">
        <div className="qrv-row-label">Signed in as</div>
        <span data-testid="github-signed-in">
          {status === null ? "checking…" : status.connected ? status.user ?? "connected" : <span className="qrv-badge">not signed in</span>}
        </span>
      </div>
      <div className="qrv-settings-row">
        <div className="qrv-row-label">Host</div>
        <span>{host}</span>
      </div>
      <div className="qrv-settings-row">
        {status?.connected ? (
          <button type="button" className="qrv-btn" disabled={busy} onClick={() => void disconnect()}>
            {busy ? "Disconnecting…" : "Disconnect"}
          </button>
        ) : flow.step !== "waiting" ? (
          <button type="button" className="qrv-btn qrv-btn--primary" onClick={() => void connect()}>
            Connect with GitHub
          </button>
        ) : null}
      </div>
      {flow.step === "waiting" && (
        <div className="github-flow-box">
          <div className="qrv-row-hint">
            We opened <b>{host}/login/device</b> in your browser — paste this code there (already copied for you):
          </div>
          <div className="github-flow-code">
            <code style={{ fontSize: 26, letterSpacing: 4, fontWeight: 700, color: "var(--accent)" }}>{flow.userCode}</code>
            <button type="button" className="qrv-btn" onClick={() => copy(flow.userCode)}>
              {copied ? "Copied ✓" : "Copy"}
            </button>
          </div>
          <div className="qrv-row-hint">Waiting for authorization… don't close this window.</div>
          <div className="github-flow-actions">
            <button type="button" className="qrv-btn" onClick={() => void checkAgain()}>
              Already authorized? Check again
            </button>
            <button type="button" className="qrv-btn" onClick={cancel}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {error && (
        <div className="qrv-row-error" role="alert">
          {error}
        </div>
      )}
      <PrWatchSettings />
    </section>
  );
}

registerSettingsSection("github", GitHubSettingsSection);
