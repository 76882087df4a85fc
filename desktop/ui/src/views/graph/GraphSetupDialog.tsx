// The graph's four-step setup dialog: why, start the engine, connect the tools, ready.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { graphEnabled, graphUrlSetting, isTeamGraph, setGraphEnabled } from "../../model/graphSettings";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { engineRunning, engineWords, RegistrationSnippets, useDefaultGraphUrl, useGraphStatus } from "./graphViews";
import "./graph.css";

const kSteps = [
  { name: "WHY", title: "Agents that share understanding" },
  { name: "ENGINE", title: "Start the engine" },
  { name: "CONNECT", title: "Connect your tools" },
  { name: "READY", title: "Your agents share a brain now" },
] as const;

function StatusRow({ name, ok, yes, no }: { name: string; ok: boolean; yes: string; no: string }) {
  return (
    <div className={`qrv-graph-row ${ok ? "qrv-graph-row--ok" : "qrv-graph-row--bad"}`}>
      <span className="qrv-graph-row-mark" aria-hidden="true">{ok ? "●" : "○"}</span>
      <span className="qrv-graph-row-name">{name}</span>
      <span className="qrv-graph-row-value">{ok ? yes : no}</span>
    </div>
  );
}

export function GraphSetupDialog({ onClose }: { onClose: () => void }) {
  const [step, setStep] = useState(0);
  const [enabled, setEnabled] = useState(graphEnabled);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const defaultUrl = useDefaultGraphUrl();
  const [status, refresh] = useGraphStatus(graphUrlSetting(), 2000);
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const running = engineRunning(status);
  const words = engineWords(status, defaultUrl);
  const start = async () => {
    setError("");
    setStarting(true);
    try {
      await api.graphUp();
    } catch (failure) {
      setError(messageOf(failure) || "The engine did not start");
    } finally {
      setStarting(false);
      refresh();
    }
  };
  const enable = () => {
    if (!enabled) setGraphEnabled(true);
    setEnabled(true);
    setStep(1);
  };
  const last = step === kSteps.length - 1;

  return (
    <div className="qrv-overlay">
      <div ref={boxRef} className="qrv-dialog qrv-graph-setup" role="dialog" aria-modal="true" aria-label="Graph setup">
        <DialogCloseButton onClose={onClose} />
        <div className="qrv-onboarding-head">
          <span className="qrv-onboarding-bar" style={{ background: "var(--mint)" }} />
          <span className="qrv-onboarding-label">QUORVANE GRAPH · {kSteps[step].name}</span>
        </div>
        <h2 className="qrv-onboarding-title">{kSteps[step].title}</h2>

        {step === 0 && (
          <>
            <p className="qrv-onboarding-body">
              Agents record the decisions they make, the approaches that failed and the files they own in one shared
              graph, so the next agent — yours or a teammate's — starts from what is already known instead of
              rediscovering it.
            </p>
            <ul className="qrv-onboarding-bullets">
              <li>› Decisions persist across sessions, panes and agent tools.</li>
              <li>› Failed attempts stay failed: nobody burns time repeating them.</li>
              <li>› Any tool that speaks MCP can join.</li>
              <li>› Local first: PostgreSQL with pgvector on this machine, nothing leaves it.</li>
            </ul>
            <p className="qrv-graph-note">Strictly opt-in: switch it off or stop the engine any time in Settings → Graph.</p>
            <button type="button" className="qrv-btn qrv-btn--primary" onClick={enable}>
              {enabled ? "Continue" : "Enable Graph"}
            </button>
          </>
        )}

        {step === 1 && (
          <>
            <p className="qrv-onboarding-body">
              {status?.engine === "compose"
                ? "The graph runs in PostgreSQL with pgvector in Docker, bound to localhost. It needs Docker Desktop."
                : "The graph runs in PostgreSQL 15 with pgvector, started by Quorvane itself and bound to localhost."}
            </p>
            <div className="qrv-graph-rows">
              <StatusRow name={words.tooling} ok={Boolean(status?.docker_ready)} yes={words.toolingOk} no={words.toolingMissing} />
              <StatusRow name="Graph engine" ok={Boolean(status?.container_running)} yes={words.engineOk} no="not running" />
              <StatusRow name="Database" ok={Boolean(status?.db_reachable)} yes={`accepting connections on :${words.port}`} no="unreachable" />
            </div>
            <button type="button" className="qrv-btn qrv-btn--primary" disabled={starting || running} onClick={() => void start()}>
              {running ? "✓ Engine running" : starting ? "Starting… (first run sets up the database)" : "Start the engine"}
            </button>
            {error && <div className="qrv-graph-error" role="alert">{error}</div>}
            <p className="qrv-graph-note">
              {status?.engine === "compose"
                ? "Data persists in a Docker volume, and the stack restarts with Docker."
                : "Data persists in Quorvane's data folder, and the engine comes back up when Quorvane starts."}{" "}
              {isTeamGraph(defaultUrl)
                ? "You're pointed at a team-hosted graph (Settings → Graph), so this local engine step is optional."
                : "On a team? Host one shared graph instead and point every teammate at it: Settings → Graph → Team graph."}
            </p>
          </>
        )}

        {step === 2 && (
          <>
            <p className="qrv-onboarding-body">
              Register the graph server once per tool. Panes Quorvane starts get it automatically; these are for tools
              you run yourself.
            </p>
            <RegistrationSnippets status={status} defaultUrl={defaultUrl} />
          </>
        )}

        {step === 3 && (
          <>
            <ul className="qrv-onboarding-bullets">
              <li>› <code>kg.write_decision</code> — settled choices, with the reasoning</li>
              <li>› <code>kg.record_attempt</code> — what was tried and how it turned out</li>
              <li>› <code>kg.remember</code> / <code>kg.forget</code> — conventions, facts, and what no longer holds</li>
              <li>› <code>kg.query</code> / <code>kg.related</code> — what is already known</li>
            </ul>
            <p className="qrv-graph-note">
              To check a registration, run <code>claude mcp list</code> and look for the <code>quorvane-graph</code> entry.
              Everything is managed in Settings → Graph.
            </p>
            <button type="button" className="qrv-btn qrv-btn--primary" onClick={onClose}>Done</button>
          </>
        )}

        <div className="qrv-onboarding-foot">
          <div className="qrv-onboarding-dots">
            {kSteps.map((s, i) => (
              <span key={s.name} className={i === step ? "qrv-dot qrv-dot--active" : "qrv-dot"} />
            ))}
          </div>
          <span className="qrv-onboarding-count">{step + 1} / {kSteps.length}</span>
          <span className="qrv-spacer" />
          <button type="button" className="qrv-btn qrv-btn--ghost" onClick={onClose}>{last ? "Close" : "Later"}</button>
          {step > 0 && <button type="button" className="qrv-btn" onClick={() => setStep(step - 1)}>Back</button>}
          {step === 1 && (
            <button type="button" className="qrv-btn" onClick={() => setStep(2)}>
              {running ? "Next" : "Next (engine can finish in the background)"}
            </button>
          )}
          {step === 2 && <button type="button" className="qrv-btn" onClick={() => setStep(3)}>Next</button>}
        </div>
      </div>
    </div>
  );
}
