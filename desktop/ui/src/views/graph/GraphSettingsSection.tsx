// Settings, Graph tab: the graph switch, where the graph lives (the local engine or a team graph), and
// how to register the graph server with the agent tools.
import { useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import {
  graphEnabled,
  graphUrlSetting,
  isTeamGraph,
  kOpenGraphSetupEvent,
  saveGraphUrl,
  setGraphEnabled,
  urlHasPassword,
} from "../../model/graphSettings";
import { applyGroundingHooks } from "../../app/graphHookSync";
import { registerSettingsSection } from "../settings/sectionSlots";
import { engineRunning, engineWords, RegistrationSnippets, useDefaultGraphUrl, useGraphStatus } from "./graphViews";
import "./graph.css";

const openSetup = () => window.dispatchEvent(new Event(kOpenGraphSetupEvent));

export function GraphSettingsSection() {
  const [enabled, setEnabled] = useState(graphEnabled);
  const defaultUrl = useDefaultGraphUrl();
  const [savedUrl, setSavedUrl] = useState(graphUrlSetting);
  const [location, setLocation] = useState<"local" | "team" | null>(null);
  const [field, setField] = useState(() => graphUrlSetting() ?? "");
  const [stopping, setStopping] = useState(false);
  const [error, setError] = useState("");
  const [status, refresh] = useGraphStatus(savedUrl, 4000, enabled);
  const inForce = location ?? (isTeamGraph(defaultUrl) ? "team" : "local");
  const words = engineWords(status, defaultUrl);

  const flip = () => {
    setGraphEnabled(!enabled);
    setEnabled(!enabled);
  };
  const useLocal = () => {
    saveGraphUrl("", defaultUrl);
    // The hooks carry the URL as the fallback of panes that do not set one: they follow it.
    applyGroundingHooks();
    setSavedUrl(null);
    setField("");
    setLocation("local");
    setError("");
    refresh();
  };
  const save = async () => {
    setError("");
    let url = field.trim();
    try {
      // A password never stays in the page: the back end keeps it in a private file and answers the URL without it.
      if (urlHasPassword(url)) url = await api.graphSaveTeamUrl<string>(url);
    } catch (failure) {
      setError(messageOf(failure) || "The URL could not be saved");
      return;
    }
    const kept = saveGraphUrl(url, defaultUrl);
    applyGroundingHooks();
    setSavedUrl(graphUrlSetting());
    setField(kept ? url : "");
    setLocation(kept ? "team" : "local");
    refresh();
  };
  const stop = async () => {
    setStopping(true);
    try {
      await api.graphDown();
    } catch (failure) {
      console.warn("graph_down failed", messageOf(failure));
    } finally {
      setStopping(false);
      refresh();
    }
  };

  const badge = !status
    ? "checking…"
    : engineRunning(status)
      ? `running · :${words.port}`
      : status.docker_ready
        ? words.stoppedBadge
        : words.missingBadge;

  return (
    <section className="qrv-settings-section">
      <h3>Graph</h3>
      <div className="qrv-settings-row">
        <div>
          <div className="qrv-row-label">Shared agent memory</div>
          <div className="qrv-row-hint">Agents in panes read and record decisions, failed attempts and notes in one shared graph.</div>
        </div>
        <button type="button" className="qrv-btn" onClick={flip}>{enabled ? "Enabled — disable" : "Off — enable"}</button>
      </div>
      {!enabled && (
        <>
          <div className="qrv-row-hint">
            The knowledge graph lets every agent start from what the others already settled or ruled out. It is off until
            you switch it on; panes then get the graph server and a short brief of what is known.
          </div>
          <button type="button" className="qrv-link" onClick={openSetup}>Open the setup guide →</button>
        </>
      )}
      {enabled && (
        <>
          <div className="qrv-row-label">Location</div>
          <div className="segmented" role="radiogroup" aria-label="Graph location">
            <button type="button" role="radio" aria-checked={inForce === "local"} className={inForce === "local" ? "chosen" : ""}
              onClick={useLocal}>
              Local engine
            </button>
            <button type="button" role="radio" aria-checked={inForce === "team"} className={inForce === "team" ? "chosen" : ""}
              title="Point every teammate's Quorvane at one shared graph" onClick={() => setLocation("team")}>
              Team graph
            </button>
          </div>
          {inForce === "local" ? (
            <>
              <div className="qrv-settings-row">
                <div className="qrv-row-label">Engine</div>
                <span className={`qrv-graph-badge${engineRunning(status) ? " qrv-graph-badge--ok" : ""}`}>{badge}</span>
              </div>
              <div className="qrv-confirm-actions">
                <button type="button" className="qrv-btn" onClick={openSetup}>Open setup guide</button>
                {engineRunning(status) && (
                  <button type="button" className="qrv-btn" disabled={stopping} onClick={() => void stop()}>
                    {stopping ? "Stopping…" : "Stop engine"}
                  </button>
                )}
              </div>
              <div className="qrv-graph-note">{words.dataNote}</div>
            </>
          ) : (
            <>
              <div className="qrv-graph-url">
                <input className="qrv-input" aria-label="Team graph URL" value={field}
                  placeholder="postgres://user:password@graph.example.com:5432/quorvane_kg"
                  onChange={(event) => setField(event.target.value)} />
                <button type="button" className="qrv-btn" disabled={!field.trim()} onClick={() => void save()}>Save</button>
              </div>
              {error && <div className="qrv-graph-error" role="alert">{error}</div>}
              <div className="qrv-settings-row">
                <div className="qrv-row-label">Connection</div>
                <span className={`qrv-graph-badge${status?.db_reachable ? " qrv-graph-badge--ok" : ""}`}>
                  {!status ? "checking…" : status.db_reachable ? "team graph reachable" : "unreachable"}
                </span>
              </div>
              <div className="qrv-graph-note">
                One shared graph serves the whole team. Any PostgreSQL 14 or later with pgvector can host it after loading
                ~/.quorvane/graph/schema.sql; agents connect with the same URL as QUORVANE_KG_URL. A password in the URL is
                kept in a private file in ~/.quorvane, never in the page or the agents' settings.
              </div>
            </>
          )}
          <div className="qrv-row-label">Connect your tools</div>
          <RegistrationSnippets status={status} defaultUrl={defaultUrl} />
        </>
      )}
    </section>
  );
}

registerSettingsSection("graph", GraphSettingsSection);
