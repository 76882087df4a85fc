import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { githubCheck } from "../../api/commands";
import { currentSession, onIdAuthChange, signInWithProvider, signOut, type Session } from "../../identity/client";
import { messageOf } from "../../api/errors";
import { idConfigured, onIdConfigChange, saveIdConfig } from "../../identity/config";
import {
  claimHandle,
  fetchMyProfile,
  kMinHandleLength,
  referralCount,
  sanitizeHandleInput,
  type Profile,
} from "../../identity/profiles";
import { kProjectUrlPlaceholder } from "./SignInGate";

interface GitHubStatus {
  connected: boolean;
  user: string | null;
}

const kSavedFlashMs = 2000;

export function providerLabel(provider: string | undefined): string {
  const name = provider || "email";
  return name === "google" ? "Google" : name === "apple" ? "Apple" : name;
}

const longDate = (iso: string) =>
  new Date(iso).toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" });

function ConfigRows({ onSaved }: { onSaved: () => void }) {
  const [url, setUrl] = useState("");
  const [anonKey, setAnonKey] = useState("");
  return (
    <>
      <p className="qrv-row-hint">
        Point Quorvane at your Supabase project (setup steps live in docs/identity-setup.md). Release builds ship with this baked in.
      </p>
      <label className="qrv-settings-row">
        <span className="qrv-row-label">Project URL</span>
        <input className="qrv-input" placeholder={kProjectUrlPlaceholder} value={url} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <label className="qrv-settings-row">
        <span className="qrv-row-label">Anon key</span>
        <input className="qrv-input" placeholder="eyJhbGciOiJIUzI1NiIs…" value={anonKey} onChange={(e) => setAnonKey(e.target.value)} />
      </label>
      <button type="button" className="qrv-btn qrv-btn--primary" disabled={!url.trim() || !anonKey.trim()}
        onClick={() => {
          saveIdConfig(url, anonKey);
          onSaved();
        }}>
        Save
      </button>
    </>
  );
}

export function IdentitySettingsSection() {
  const [configured, setConfigured] = useState(idConfigured);
  const [session, setSession] = useState<Session | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [handle, setHandle] = useState("");
  const [referrals, setReferrals] = useState(0);
  const [github, setGithub] = useState<GitHubStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState("");

  // Reads overlap (shown, configuration saved, every sign-in change); only the newest one lands.
  const generation = useRef(0);
  const read = useCallback(async () => {
    const mine = ++generation.current;
    const isConfigured = idConfigured();
    const now = isConfigured ? await currentSession().catch(() => null) : null;
    const own = now ? await fetchMyProfile().catch(() => null) : null;
    if (mine !== generation.current) return;
    setConfigured(isConfigured);
    setSession(now);
    setProfile(own);
    setHandle(own?.handle ?? "");
  }, []);

  useEffect(() => {
    read();
    referralCount().then(setReferrals, () => {});
    githubCheck<GitHubStatus>().then(setGithub, () => {});
    let stopAuth = onIdAuthChange(() => read());
    const stopConfig = onIdConfigChange(() => {
      stopAuth();
      stopAuth = onIdAuthChange(() => read());
      read();
    });
    return () => {
      stopAuth();
      stopConfig();
    };
  }, [read]);

  const currentHandle = profile?.handle ?? "";
  const unchanged = handle.trim().toLowerCase() === currentHandle;
  const tooShort = handle.trim().length < kMinHandleLength;

  const saveHandle = async () => {
    if (tooShort || unchanged || saving) return;
    setSaving(true);
    setError("");
    try {
      await claimHandle(handle);
      setSaved(true);
      setTimeout(() => setSaved(false), kSavedFlashMs);
      await read();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setSaving(false);
    }
  };

  const signIn = async () => {
    setBusy(true);
    setError("");
    try {
      await signInWithProvider("google");
      await read();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  let body;
  if (!configured) body = <ConfigRows onSaved={read} />;
  else if (!session)
    body = (
      <>
        <p className="qrv-row-hint">
          One account for friends, shared sessions, and everything to come. Sign-in opens your browser; you land back here.
        </p>
        <button type="button" className="qrv-btn qrv-btn--primary" disabled={busy} onClick={signIn}>
          {busy ? "Waiting for browser…" : "Sign in with Google"}
        </button>
      </>
    );
  else {
    const user = session.user;
    const name = profile?.display_name || user.email || "";
    const initial = (profile?.display_name || user.email || "?").charAt(0).toUpperCase();
    const provider = providerLabel(user.app_metadata?.provider as string | undefined);
    body = (
      <>
        <div className="qrv-account-card">
          {profile?.avatar_url ? <img className="qrv-avatar" src={profile.avatar_url} alt="" /> : <span className="qrv-avatar">{initial}</span>}
          <div>
            <div className="qrv-account-name">
              {name} {currentHandle && <span className="qrv-account-handle">@{currentHandle}</span>}
            </div>
            <div className="qrv-row-hint">{user.email}</div>
            <div className="qrv-row-hint">flying since {longDate(user.created_at)}</div>
          </div>
          <span className="qrv-chip" title={`Signed in with ${provider}`}>via {provider}</span>
        </div>
        <div className="qrv-settings-row">
          <div>
            <div className="qrv-row-label">Handle</div>
            <div className="qrv-row-hint">How friends find you. Changing it changes it everywhere.</div>
          </div>
          <label className="qrv-handle-field">
            <span>@</span>
            <input className="qrv-input" aria-label="Handle" placeholder="pick-a-handle" value={handle}
              onChange={(e) => setHandle(sanitizeHandleInput(e.target.value))}
              onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => e.key === "Enter" && saveHandle()} />
          </label>
          <button type="button" className="qrv-btn" disabled={saving || unchanged || tooShort} onClick={saveHandle}>
            {saving ? "Saving…" : saved ? "Saved" : "Save"}
          </button>
        </div>
        <h4>Referrals</h4>
        <div className="qrv-settings-row">
          <span>
            <b>{referrals}</b> {referrals === 1 ? "friend joined through you" : "friends joined through you"}
          </span>
        </div>
        <p className="qrv-row-hint">Invite by email from the Friends tab, and see who's joined through you.</p>
        <h4>Connections</h4>
        <div className="qrv-settings-row">
          <div>
            <div className="qrv-row-label">GitHub</div>
            <div className="qrv-row-hint">Powers PRs, checks, and reviews. Managed in the GitHub tab.</div>
          </div>
          <span>{github?.connected ? <><span className="qrv-lit-dot" /> {github.user || "connected"}</> : "not connected"}</span>
        </div>
        <h4>Session</h4>
        <div className="qrv-settings-row">
          <div>
            <div className="qrv-row-label">Sign out</div>
            <div className="qrv-row-hint">Locks the cockpit until the next sign-in. Agents keep running.</div>
          </div>
          <button type="button" className="qrv-btn qrv-btn--danger"
            onClick={() => signOut().then(read, (failure) => setError(messageOf(failure)))}>
            Sign out
          </button>
        </div>
      </>
    );
  }

  return (
    <section className="qrv-settings-section">
      <h3>Quorvane ID</h3>
      {body}
      {error && <p className="qrv-warning" role="alert">{error}</p>}
    </section>
  );
}
