// Settings, last section of the GitHub tab: the watched repositories, auto review, the merge method and
// automatic branch updates. Every change is saved whole at once.
import { useEffect, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { Switch } from "../settings/Switch";
import { githubWebBase } from "./githubPoller";
import { kMergeMethods, repoFromInput, validOwnerRepo, type PrWatchConfig } from "./prWatch";

export function PrWatchSettings() {
  const [config, setConfig] = useState<PrWatchConfig | null>(null);
  const [input, setInput] = useState("");
  const [error, setError] = useState("");

  useEffect(() => {
    let open = true;
    api.prWatchGetConfig<PrWatchConfig>().then((c) => open && setConfig(c), (e) => open && setError(messageOf(e)));
    return () => {
      open = false;
    };
  }, []);

  const change = (patch: Partial<PrWatchConfig>) => {
    if (!config) return;
    const next = { ...config, ...patch };
    setConfig(next);
    api.prWatchSetConfig(next).catch((e) => setError(messageOf(e)));
  };

  const add = () => {
    if (!config || input.trim() === "") return;
    const repo = repoFromInput(input, githubWebBase());
    if (!validOwnerRepo(repo)) {
      setError(`"${input.trim()}" doesn't look like owner/repo`);
      return;
    }
    setInput("");
    setError("");
    if (!config.repos.includes(repo)) change({ repos: [...config.repos, repo] });
  };

  const disabled = config === null;
  return (
    <>
      <h3>Pull Requests</h3>
      <div className="qrv-row-hint">
        Watched repos are polled for new pull requests beyond your open workspaces — every new PR is announced, optionally
        auto-reviewed by an agent, and can be queued to merge.
      </div>
      <div className="prw-repos">
        {config && config.repos.length === 0 && <div className="muted">no watched repos yet</div>}
        {config?.repos.map((repo) => (
          <div key={repo} className="qrv-settings-row prw-repo">
            <span>{repo}</span>
            <button type="button" className="qrv-btn" title={`Stop watching ${repo}`}
              onClick={() => change({ repos: config.repos.filter((r) => r !== repo) })}>×</button>
          </div>
        ))}
      </div>
      <div className="qrv-settings-row">
        <input className="qrv-input" placeholder="owner/repo" value={input} disabled={disabled}
          onChange={(e) => setInput(e.target.value)} onKeyDown={(e) => e.key === "Enter" && add()} />
        <button type="button" className="qrv-btn" disabled={disabled || input.trim() === ""} onClick={add}>Add</button>
      </div>
      <div className="qrv-settings-row">
        <div>
          <div className="qrv-row-label">Auto-review new PRs</div>
          <div className="qrv-row-hint">Spawn a review agent (in its own worktree workspace) for each new PR.</div>
        </div>
        <Switch checked={config?.auto_review ?? false} label="Auto-review new PRs" onChange={(on) => change({ auto_review: on })} />
      </div>
      <div className="qrv-settings-row">
        <div className="qrv-row-label">Merge method</div>
        <select value={config?.merge_method || "squash"} disabled={disabled} title="How the merge queue (and 'merge now') lands PRs"
          aria-label="Merge method" onChange={(e) => change({ merge_method: e.target.value })}>
          {kMergeMethods.map((m) => <option key={m} value={m}>{m}</option>)}
        </select>
      </div>
      <div className="qrv-settings-row">
        <div>
          <div className="qrv-row-label">Update branch automatically</div>
          <div className="qrv-row-hint">When the queue head is merely behind its base, push an update commit to the PR branch instead of blocking.</div>
        </div>
        <Switch checked={config?.auto_update_branch ?? false} label="Update branch automatically"
          onChange={(on) => change({ auto_update_branch: on })} />
      </div>
      {error && <div className="qrv-row-error" role="alert">{error}</div>}
    </>
  );
}
