// Settings → Voice: push-to-talk on or off, statistics, hotkey, speech model and its download, input
// source, language, filler removal, vocabulary and the bar preview.
import { useEffect, useState, useSyncExternalStore } from "react";
import {
  voiceAvailableModels, voiceGetCleanup, voiceGetEnabled, voiceGetInputDevice, voiceGetLanguage,
  voiceGetModel, voiceGetStats, voiceGetVocab, voiceListInputDevices, voiceModelStatus, voiceSetCleanup, voiceSetEnabled,
  voiceSetInputDevice, voiceSetLanguage, voiceSetModel, voiceSetVocab,
} from "../../api/commands";
import { messageOf } from "../../api/errors";
import { Switch } from "../settings/Switch";
import type { SettingsSectionProps } from "../settings/sectionSlots";
import { modelDownload } from "./modelDownload";
import { choosePushToTalkKey, kPushToTalkKeys, storedPushToTalkKey } from "./pushToTalkKeys";
import "./voice.css";

interface ModelOption { id: string; label: string; size_mb: number }
interface Stats { total_words: number; total_dictations: number; total_duration_secs: number }

const kLanguages: Array<[string, string]> = [
  ["auto", "Auto-detect"], ["en", "English"], ["nl", "Nederlands"], ["fr", "Français"], ["de", "Deutsch"],
  ["es", "Español"], ["pt", "Português"], ["it", "Italiano"],
];
const kPreviewMs = 3200;

export function wordsPerMinute(stats: Stats): number {
  return stats.total_duration_secs > 0 ? Math.round(stats.total_words / (stats.total_duration_secs / 60)) : 0;
}

export function VoiceSettingsSection({ onTestVoiceHud }: SettingsSectionProps) {
  const [enabled, setEnabled] = useState(false);
  const [downloaded, setDownloaded] = useState(false);
  const [stats, setStats] = useState<Stats | null>(null);
  const [models, setModels] = useState<ModelOption[]>([]);
  const [model, setModel] = useState("base.en");
  const [devices, setDevices] = useState<string[]>([]);
  const [device, setDevice] = useState<string | null>(null);
  const [language, setLanguage] = useState("auto");
  const [vocab, setVocab] = useState("");
  const [cleanup, setCleanup] = useState(true);
  const [hotkey, setHotkey] = useState(storedPushToTalkKey);
  const download = useSyncExternalStore(modelDownload.subscribe, modelDownload.state);
  const [previewing, setPreviewing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    voiceGetEnabled().then(setEnabled, () => undefined);
    voiceGetStats<Stats>().then(setStats, () => undefined);
    voiceAvailableModels<ModelOption[]>().then(setModels, () => undefined);
    voiceGetModel().then(setModel, () => undefined);
    voiceListInputDevices().then(setDevices, () => undefined);
    voiceGetInputDevice().then(setDevice, () => undefined);
    voiceGetLanguage().then(setLanguage, () => undefined);
    voiceGetVocab().then(setVocab, () => undefined);
    voiceGetCleanup().then(setCleanup, () => undefined);
  }, []);
  // Asked again whenever a download of this window succeeds, wherever the user was meanwhile.
  useEffect(() => {
    voiceModelStatus<{ downloaded: boolean }>().then((s) => setDownloaded(s.downloaded), () => undefined);
  }, [download.finished]);

  const save = (call: Promise<unknown>) =>
    call.then(() => setError(null), (e) => setError(messageOf(e) || "Failed to save"));

  const englishOnly = model.endsWith(".en");
  const sizeMb = models.find((m) => m.id === model)?.size_mb ?? 148;

  const { progress } = download;
  const shownError = error ?? download.error;

  return (
    <section className="qrv-settings-section voice-settings">
      <h3>Quorvane Voice</h3>
      <div className="qrv-settings-row">
        <div className="qrv-row-label">Push-to-talk dictation</div>
        <Switch label="Push-to-talk dictation" checked={enabled} onChange={(on) => {
          setEnabled(on);
          save(voiceSetEnabled(on));
        }} />
      </div>
      {stats && stats.total_dictations > 0 && (
        <div className="voice-stats">
          <span><b>{stats.total_words.toLocaleString()}</b> words</span>
          <span><b>{wordsPerMinute(stats)}</b> words/min</span>
          <span><b>{stats.total_dictations}</b> dictations</span>
        </div>
      )}
      {enabled && (
        <>
          <div className="qrv-settings-row">
            <div className="qrv-row-label">Hotkey</div>
            <div className="voice-choices">
              {kPushToTalkKeys.map((key) => (
                <button key={key.id} type="button" aria-pressed={hotkey.id === key.id}
                  className={hotkey.id === key.id ? "qrv-btn qrv-btn--active" : "qrv-btn"}
                  onClick={() => {
                    choosePushToTalkKey(key.id);
                    setHotkey(key);
                  }}>{key.label}</button>
              ))}
            </div>
          </div>
          <div className="qrv-settings-row">
            <div className="qrv-row-label">Model</div>
            <div className="voice-choices">
              {models.map((option) => (
                <button key={option.id} type="button" title={`~${option.size_mb}MB`} aria-pressed={model === option.id}
                  className={model === option.id ? "qrv-btn qrv-btn--active" : "qrv-btn"}
                  onClick={() => {
                    setModel(option.id);
                    save(voiceSetModel(option.id).then(() =>
                      voiceModelStatus<{ downloaded: boolean }>().then((s) => setDownloaded(s.downloaded))));
                  }}>{option.label}</button>
              ))}
            </div>
          </div>
          <div className="qrv-settings-row">
            <label className="qrv-row-label" htmlFor="voice-input-source">Input source</label>
            <select id="voice-input-source" className="qrv-input" value={device ?? ""} onChange={(event) => {
              const name = event.target.value || null;
              setDevice(name);
              save(voiceSetInputDevice(name));
            }}>
              <option value="">System default</option>
              {devices.map((name) => <option key={name} value={name}>{name}</option>)}
            </select>
          </div>
          <div className="qrv-settings-row">
            <label className="qrv-row-label" htmlFor="voice-language">Language</label>
            <select id="voice-language" className="qrv-input" value={englishOnly ? "en" : language} disabled={englishOnly}
              title={englishOnly ? "English-only model — pick Turbo for other languages" : "Language spoken during dictation"}
              onChange={(event) => {
                setLanguage(event.target.value);
                save(voiceSetLanguage(event.target.value));
              }}>
              {kLanguages.map(([code, label]) => <option key={code} value={code}>{label}</option>)}
            </select>
          </div>
          <div className="qrv-settings-row">
            <div className="qrv-row-label">Remove filler words</div>
            <Switch label="Remove filler words" title={"Strip \u201cum\u201d, \u201cuh\u201d and friends from transcripts"}
              checked={cleanup} onChange={(on) => {
                setCleanup(on);
                save(voiceSetCleanup(on));
              }} />
          </div>
          <label className="qrv-row-label" htmlFor="voice-vocab">Vocabulary</label>
          <textarea id="voice-vocab" className="qrv-input voice-vocab" value={vocab} onChange={(event) => setVocab(event.target.value)}
            onBlur={() => save(voiceSetVocab(vocab))}
            placeholder="Project names, jargon, teammates — one per line or comma-separated. Common coding terms are built in." />
          <div className="qrv-settings-row">
            <div className="qrv-row-label">Preview overlay</div>
            <button type="button" className="qrv-btn" disabled={previewing} onClick={() => {
              setPreviewing(true);
              onTestVoiceHud?.();
              setTimeout(() => setPreviewing(false), kPreviewMs);
            }}>{previewing ? "Showing…" : "Test HUD"}</button>
          </div>
          {downloaded ? (
            <p className="qrv-row-hint">
              Hold {hotkey.label} while a pane is focused to dictate — transcribed text is typed into that pane, same as
              typing it yourself. Quick-tap it instead to dictate hands-free (tap again to finish). Words appear live in
              the bar while you speak. Works only while Quorvane is focused (not other apps).
            </p>
          ) : (
            <div className="voice-download">
              <p className="qrv-row-hint">
                Needs a one-time ~{sizeMb}MB local speech model (runs fully on-device, no audio ever leaves your computer).
              </p>
              {download.running ? (
                <span className="voice-download-progress">
                  Downloading…{" "}
                  {progress && progress.total > 0
                    ? `${Math.round((progress.downloaded / progress.total) * 100)}%`
                    : `${((progress?.downloaded ?? 0) / 1_000_000).toFixed(0)}MB`}
                </span>
              ) : (
                <button type="button" className="qrv-btn qrv-btn--primary" onClick={() => {
                  setError(null);
                  modelDownload.start();
                }}>Download model</button>
              )}
            </div>
          )}
        </>
      )}
      {shownError && <div className="qrv-settings-error" role="alert">{shownError}</div>}
    </section>
  );
}
