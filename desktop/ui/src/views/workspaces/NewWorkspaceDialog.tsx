// "A home for your agents": folder, name, branch arrangement, agent kind, count and secure mode.
import { useEffect, useMemo, useRef, useState } from "react";
import * as api from "../../api";
import { AgentChoices } from "../panes/choiceGroups";
import { homeDir, openDialog } from "../../api/shellOps";
import { kLayouts, type LayoutName } from "../../flows/spawn";
import { branchNameError, branchPreview, branchSlug, carryPatterns, defaultBranchMode, defaultFetchBase, lastBaseRef } from "../../flows/branchPlan";
import { defaultWorkspaceName } from "../../flows/create";
import { BranchPicker } from "./BranchPicker";
import type { BranchPlan } from "../../model/records";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { fireAndForget } from "../../api/errors";

export interface NewWorkspaceDialogProps {
  cwd: string;
  onConfirm: (name: string, kind: string, folder: string, layout: LayoutName, plan: BranchPlan, secure: boolean) => void;
  onCancel: () => void;
}

interface BranchOptions {
  is_repo: boolean;
  current: string;
  default_ref: string;
  local: { name: string; worktree_path: string | null }[];
  remote: string[];
}

interface DockerState {
  available: boolean;
  daemon_running: boolean;
  image_ready: boolean;
}

const kNoRepo: BranchOptions = { is_repo: false, current: "", default_ref: "", local: [], remote: [] };
const kLookupDelayMs = 250;

/** The folder as typed, with a leading "~" standing for the home folder. */
export function expandHome(text: string, home: string): string {
  if (!home) return text;
  if (text === "~") return home;
  return text.startsWith("~/") ? home + text.slice(1) : text;
}

export function tildeForm(path: string, home: string): string {
  if (!home) return path;
  if (path === home) return "~";
  return path.startsWith(home + "/") ? "~" + path.slice(home.length) : path;
}

export function NewWorkspaceDialog({ cwd, onConfirm, onCancel }: NewWorkspaceDialogProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);
  const [home, setHome] = useState("");
  const [folderText, setFolderText] = useState(cwd);
  const [name, setName] = useState("");
  const [kind, setKind] = useState("claude");
  const [layout, setLayout] = useState<LayoutName>("single");
  const [mode, setMode] = useState<BranchPlan["mode"]>(defaultBranchMode);
  const [branchTyped, setBranchTyped] = useState<string | null>(null);
  const [baseRef, setBaseRef] = useState("");
  const [existing, setExisting] = useState("");
  const [fetch, setFetch] = useState(defaultFetchBase);
  const [secure, setSecure] = useState(false);
  const [setup, setSetup] = useState("");
  const [repo, setRepo] = useState<BranchOptions | null>(null);
  const [docker, setDocker] = useState<DockerState>({ available: false, daemon_running: false, image_ready: false });

  // The process folder may arrive after the dialog opened; until the user types, follow it.
  useEffect(() => setFolderText((t) => t || cwd), [cwd]);
  const folder = expandHome(folderText.trim(), home);
  const defaultName = defaultWorkspaceName(folder);

  useEffect(() => {
    homeDir().then(setHome, () => {});
    api.containerStatus<DockerState>().then(setDocker, () => {});
  }, []);

  useEffect(() => {
    setRepo(null);
    let stale = false;
    const timer = setTimeout(() => {
      api.gitBranchOptions<BranchOptions>(folder).then(
        (o) => !stale && setRepo(o),
        () => !stale && setRepo(kNoRepo),
      );
      api.worktreeSetupGet<{ command: string; unset: boolean; suggestion: string }>(folder).then(
        (s) => !stale && setSetup(s.unset ? s.suggestion : s.command),
        () => {},
      );
    }, kLookupDelayMs);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [folder]);

  useEffect(() => {
    if (!repo || baseRef) return;
    const last = lastBaseRef(folder);
    const known = last && (repo.remote.includes(last) || repo.local.some((b) => b.name === last));
    setBaseRef(known ? last! : repo.default_ref);
  }, [repo]);

  const isRepo = repo?.is_repo ?? false;
  const effectiveMode = isRepo ? mode : "current";
  const branchName = branchTyped ?? branchSlug(name.trim() || defaultName);
  const n = kLayouts[layout].rows * kLayouts[layout].cols;
  const plan: BranchPlan = {
    mode: effectiveMode,
    stem: branchName,
    baseRef: effectiveMode === "new" ? baseRef : "",
    branch: effectiveMode === "existing" ? existing : "",
    fetch,
  };
  const nameError = effectiveMode === "new" ? branchNameError(branchName) : null;
  const canCreate = !nameError && !(effectiveMode === "existing" && !existing);
  const dockerUsable = docker.available && docker.daemon_running;
  const preview = useMemo(() => branchPreview(plan, n), [effectiveMode, branchName, existing, n]);

  const create = () => {
    if (!canCreate) return;
    if (isRepo) fireAndForget(api.worktreeSetupSet(folder, setup), "worktree_setup_set");
    onConfirm(name.trim() || defaultName, kind, folder, layout, plan, secure && dockerUsable);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      } else if (e.key === "Enter" && !e.isComposing && !(e.target as HTMLElement).closest?.("textarea, .branch-picker")) {
        e.preventDefault();
        create();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const hint =
    effectiveMode === "current"
      ? isRepo
        ? `All ${n === 1 ? "the agent works" : n + " agents work"} in your checkout on ${repo?.current || "the current branch"}. No isolation.`
        : "Agents share this directory."
      : effectiveMode === "existing"
        ? n > 1
          ? `${n} agents can't share one branch, so each gets ${preview} off ${existing || "it"}.`
          : existing
            ? `Checks out ${existing} in its own worktree.`
            : "Pick the branch to continue on."
        : n === 1
          ? `Creates ${preview}${baseRef ? " off " + baseRef : ""}.`
          : `Creates ${n} branches (${preview})${baseRef ? " off " + baseRef : ""}.`;

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={boxRef} className="modal new-workspace" role="dialog" aria-modal="true" aria-label="New workspace">
        <button className="dialog-close" aria-label="Close" onClick={onCancel}>
          ×
        </button>
        <div className="modal-eyebrow">New workspace</div>
        <h2 className="modal-title">A home for your agents</h2>
        <label className="field-label">Directory</label>
        <div className="field-row">
          <input
            aria-label="Directory"
            value={tildeForm(folderText, home)}
            onChange={(e) => setFolderText(e.target.value)}
          />
          <button
            onClick={() =>
              openDialog({ directory: true, multiple: false, title: "Choose workspace directory" }).then(
                (p) => typeof p === "string" && setFolderText(p),
                () => {},
              )
            }
          >
            Browse…
          </button>
        </div>
        <label className="field-label">
          Name <span className="muted">defaults to “{defaultName}”</span>
        </label>
        <input autoFocus aria-label="Name" placeholder={defaultName} value={name} onChange={(e) => setName(e.target.value)} />
        <div className="field-label">
          Branch {repo && !isRepo && <span className="muted">not a git repository</span>}
        </div>
        {isRepo && (
          <div className="segmented" role="radiogroup" aria-label="Branch mode">
            {(
              [
                ["new", "New branch"],
                ["existing", "Existing"],
                ["current", "Current checkout"],
              ] as const
            ).map(([m, label]) => (
              <button key={m} role="radio" aria-checked={mode === m} className={mode === m ? "chosen" : ""} onClick={() => setMode(m)}>
                {label}
              </button>
            ))}
          </div>
        )}
        {effectiveMode === "new" && (
          <div className="field-row">
            <input
              aria-label="Branch name"
              aria-invalid={Boolean(nameError)}
              value={branchName}
              onChange={(e) => setBranchTyped(e.target.value)}
            />
            <span className="muted">from</span>
            <BranchPicker
              ariaLabel="Base ref"
              value={baseRef}
              placeholder={repo ? "current HEAD" : "…"}
              onPick={setBaseRef}
              options={[
                ...(repo?.remote ?? []).map((r) => ({ name: r, group: "Remote", note: r === repo?.default_ref ? "default" : "" })),
                ...(repo?.local ?? []).map((b) => ({ name: b.name, group: "Local", note: b.name === repo?.current ? "current" : "" })),
              ]}
            />
          </div>
        )}
        {nameError && <div className="field-error">{nameError}</div>}
        {effectiveMode === "existing" && (
          <BranchPicker
            ariaLabel="Existing branch"
            value={existing}
            placeholder={repo ? "Pick a branch…" : "…"}
            onPick={setExisting}
            options={(repo?.local ?? []).map((b) => ({
              name: b.name,
              disabled: Boolean(b.worktree_path),
              note: b.worktree_path ? "in use" : b.name === repo?.current ? "current" : "",
            }))}
          />
        )}
        <div className="field-hint">{hint}</div>
        {effectiveMode !== "current" && carryPatterns().length > 0 && (
          <div className="field-hint">Copies {carryPatterns().join(", ")} into each worktree.</div>
        )}
        {effectiveMode !== "current" && (
          <>
            <label className="field-label">
              Setup <span className="muted">optional, remembered for this repo</span>
            </label>
            <input aria-label="Setup" placeholder="Nothing to run" value={setup} onChange={(e) => setSetup(e.target.value)} />
            <div className="field-hint">
              {setup.trim()
                ? "Runs in each new worktree before the agent starts."
                : "A fresh worktree has no installed dependencies. Add the command that installs them."}
            </div>
          </>
        )}
        <AgentChoices kind={kind} onKind={setKind} layout={layout} onLayout={setLayout} />
        {effectiveMode === "new" && (
          <label className="check">
            <input type="checkbox" checked={fetch} onChange={(e) => setFetch(e.target.checked)} /> Fetch base first
            <span className="muted"> Updates {baseRef || "the base ref"} from its remote, so agents don't start on a stale branch.</span>
          </label>
        )}
        <label className="check">
          <input type="checkbox" disabled={!dockerUsable} checked={secure && dockerUsable} onChange={(e) => setSecure(e.target.checked)} /> Secure
          mode <span className="tag">DOCKER</span>
          <span className="muted">
            {" "}
            {dockerUsable
              ? docker.image_ready
                ? "Runs agents in a Docker container that sees only this folder."
                : "Runs agents in a Docker container. First spawn builds the image."
              : docker.available
                ? "Docker is installed but not running — start Docker Desktop."
                : "Requires Docker Desktop to jail agents from your files and keys."}
          </span>
        </label>
        <div className="modal-footer">
          <span className="muted">↑↓ agent · esc cancel</span>
          <span className="spacer" />
          <button onClick={onCancel}>Cancel</button>
          <button className="primary-btn" disabled={!canCreate} onClick={create}>
            Create workspace ⏎
          </button>
        </div>
      </div>
    </div>
  );
}
