// Pieces the graph's setup dialog and settings section share: the status poll, the default graph URL,
// the engine's wording, and the registration snippets with their copy buttons.
import { useEffect, useState } from "react";
import * as api from "../../api";
import { copyText } from "../../model/paneRegistry";
import type { GraphServerConfig } from "../../model/agentKinds";
import { kBuildMcpCommand, registrationSnippets, type GraphStatus } from "../../model/graphSettings";

/** The default graph URL, as the back end names it; null until it answered. */
export function useDefaultGraphUrl(): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let open = true;
    api.graphMcpConfig<GraphServerConfig>(null).then(
      (config) => open && setUrl(config.kg_url),
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);
  return url;
}

/** graph_status for `url`, at once and every `everyMs` while mounted; a failed poll keeps the last answer. */
export function useGraphStatus(url: string | null, everyMs: number, active = true): [GraphStatus | null, () => void] {
  const [status, setStatus] = useState<GraphStatus | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!active) return;
    let open = true;
    const poll = () =>
      api.graphStatus<GraphStatus>(url).then(
        (answer) => open && setStatus(answer),
        () => {},
      );
    void poll();
    const timer = setInterval(poll, everyMs);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, [url, everyMs, active, tick]);
  return [status, () => setTick((t) => t + 1)];
}

export const engineRunning = (status: GraphStatus | null) => Boolean(status?.container_running && status?.db_reachable);

/** The port of a PostgreSQL URL, 5432 when it names none. */
export function urlPort(url: string | null | undefined): string {
  return /^[a-z]+:\/\/(?:[^@/?#]*@)?(?:\[[^\]]*\]|[^:/?#]*):(\d+)/i.exec(url ?? "")?.[1] ?? "5432";
}

/** The engine in force: the program's own PostgreSQL unless the Compose engine was chosen. */
export function engineWords(status: GraphStatus | null, defaultUrl: string | null) {
  const port = urlPort(defaultUrl ?? status?.kg_url);
  if (status?.engine === "compose") {
    return {
      tooling: "Docker daemon",
      toolingOk: "running",
      toolingMissing: "install / start Docker Desktop",
      engineOk: "quorvane-graph-db up",
      stoppedBadge: "stopped",
      missingBadge: "Docker not running",
      dataNote: "Data lives in a local Docker volume; stopping the engine keeps it.",
      port,
    };
  }
  return {
    tooling: "PostgreSQL",
    toolingOk: "PostgreSQL 15 with pgvector installed",
    toolingMissing: "install postgresql-15 and postgresql-15-pgvector",
    engineOk: "Quorvane's graph engine up",
    stoppedBadge: "stopped",
    missingBadge: "PostgreSQL not installed",
    dataNote: "Data lives in Quorvane's data folder (graph-engine); stopping the engine keeps it.",
    port,
  };
}

function CopyButton({ text, label = "copy" }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button type="button" className="qrv-btn qrv-graph-copy" aria-label={`Copy ${label}`}
      onClick={() => copyText(text).then(() => setCopied(true), () => {})}>
      {copied ? "✓ copied" : "copy"}
    </button>
  );
}

export function MissingServerNote() {
  return (
    <div className="qrv-graph-warning" role="note">
      The graph server program quorvane-mcp was not found beside Quorvane or on PATH. Build it from the source
      folder:
      <pre className="qrv-graph-snippet">{kBuildMcpCommand}</pre>
      <CopyButton text={kBuildMcpCommand} label="build command" />
    </div>
  );
}

export function RegistrationSnippets({ status, defaultUrl }: { status: GraphStatus | null; defaultUrl: string | null }) {
  const snippets = registrationSnippets(status, defaultUrl ?? status?.kg_url ?? "");
  const [tab, setTab] = useState(0);
  const chosen = snippets[tab];
  return (
    <div className="qrv-graph-snippets">
      <div className="segmented" role="tablist" aria-label="Agent tool">
        {snippets.map((snippet, index) => (
          <button key={snippet.title} type="button" role="tab" aria-selected={index === tab}
            className={index === tab ? "chosen" : ""} onClick={() => setTab(index)}>
            {snippet.title}
          </button>
        ))}
      </div>
      <div className="qrv-row-hint">{chosen.hint}</div>
      <pre className="qrv-graph-snippet" aria-label={`${chosen.title} snippet`}>{chosen.text}</pre>
      <CopyButton text={chosen.text} label={`${chosen.title} snippet`} />
      {status && !status.mcp_binary && <MissingServerNote />}
    </div>
  );
}
