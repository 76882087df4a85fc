import { useState, type KeyboardEvent } from "react";
import { idConfigured, saveIdConfig } from "../../identity/config";
import { signInWithProvider } from "../../identity/client";
import { messageOf } from "../../api/errors";
import { claimHandle, fetchMyProfile, kMinHandleLength, sanitizeHandleInput } from "../../identity/profiles";
import { Mascot } from "../../shared/Mascot";
import { Wordmark } from "../../shared/Wordmark";

export interface SignInGateProps {
  checking: boolean;
  needsHandle: boolean;
  onReady: () => void;
  // Test seam for the sign-in time limit.
  signInTimeoutMs?: number;
}

export const kProjectUrlPlaceholder = "https://your-project.supabase.co";

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9 3.5l6.7-6.7C35.6 2.4 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.8 6C12.4 13.6 17.7 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.1 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.4c-.5 2.9-2.2 5.3-4.6 6.9l7.4 5.7c4.3-4 6.9-9.9 6.9-17.1z" />
      <path fill="#FBBC05" d="M10.5 28.7c-.5-1.4-.8-3-.8-4.7s.3-3.2.8-4.7l-7.8-6C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.8-6z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.4-5.7c-2.1 1.4-4.8 2.3-8.5 2.3-6.3 0-11.6-4.1-13.5-9.8l-7.8 6C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

function ConfigForm({ onSaved }: { onSaved: () => void }) {
  const [url, setUrl] = useState("");
  const [anonKey, setAnonKey] = useState("");
  const ready = url.trim() !== "" && anonKey.trim() !== "";
  return (
    <div className="qrv-gate-stage">
      <p className="qrv-gate-copy">This build isn't pointed at a Quorvane ID backend yet. Paste the project URL and anon key.</p>
      <input className="qrv-input" aria-label="Project URL" placeholder={kProjectUrlPlaceholder} value={url}
        onChange={(event) => setUrl(event.target.value)} />
      <input className="qrv-input" aria-label="Anon key" placeholder="anon key" value={anonKey}
        onChange={(event) => setAnonKey(event.target.value)} />
      <button type="button" className="qrv-btn qrv-btn--primary" disabled={!ready}
        onClick={() => {
          saveIdConfig(url, anonKey);
          onSaved();
        }}>
        Connect
      </button>
    </div>
  );
}

export function SignInGate({ checking, needsHandle, onReady, signInTimeoutMs }: SignInGateProps) {
  const [configured, setConfigured] = useState(idConfigured);
  const [handleStage, setHandleStage] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const [claiming, setClaiming] = useState(false);
  const [handle, setHandle] = useState("");
  const [error, setError] = useState("");

  const signIn = async () => {
    setError("");
    setSigningIn(true);
    try {
      await signInWithProvider("google", { timeoutMs: signInTimeoutMs });
      const profile = await fetchMyProfile();
      if (profile?.handle) onReady();
      else setHandleStage(true);
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setSigningIn(false);
    }
  };

  const claim = async () => {
    const text = handle.trim().toLowerCase();
    if (text.length < kMinHandleLength || claiming) return;
    setClaiming(true);
    try {
      await claimHandle(text);
      onReady();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setClaiming(false);
    }
  };

  const onHandleKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") claim();
  };

  let stage;
  if (checking) stage = <div className="qrv-gate-pulse" aria-label="Checking sign-in" />;
  else if (!configured) stage = <ConfigForm onSaved={() => setConfigured(idConfigured())} />;
  else if (needsHandle || handleStage)
    stage = (
      <div className="qrv-gate-stage">
        <p className="qrv-gate-copy">Welcome aboard. Pick the handle your friends will know you by.</p>
        <label className="qrv-handle-field">
          <span>@</span>
          <input className="qrv-input" aria-label="Handle" placeholder="your-handle" value={handle} autoFocus
            onChange={(event) => {
              setHandle(sanitizeHandleInput(event.target.value));
              setError("");
            }}
            onKeyDown={onHandleKey} />
        </label>
        <button type="button" className="qrv-btn qrv-btn--primary" onClick={claim}
          disabled={claiming || handle.trim().length < kMinHandleLength}>
          {claiming ? "Claiming…" : "Claim handle"}
        </button>
        <p className="qrv-gate-fine">Lowercase letters, digits, - and _. Three characters or more.</p>
      </div>
    );
  else
    stage = (
      <div className="qrv-gate-stage">
        <p className="qrv-gate-copy">Your agents are waiting. Sign in to take the chair.</p>
        <button type="button" className="qrv-btn qrv-btn--provider" onClick={signIn} disabled={signingIn}>
          <GoogleMark />
          {signingIn ? "Waiting for your browser…" : "Continue with Google"}
        </button>
        <p className="qrv-gate-fine">Sign-in opens your browser and brings you straight back.</p>
      </div>
    );

  return (
    <div className="qrv-gate" data-drag-region="true">
      <div className="qrv-gate-brand">
        <Mascot width={92} flap className="qrv-bob" />
        <Wordmark size={40} blink />
        <div className="qrv-tagline">AGENTIC CODING COCKPIT</div>
      </div>
      {stage}
      {error && (
        <p className="qrv-gate-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
