// Settings tab "Branches": the defaults new workspaces start from; every change is stored at once.
import { useState, type ReactNode } from "react";
import { defaultBranchMode } from "../../flows/branchPlan";
import type { BranchPlan } from "../../model/records";
import { registerSettingsSection } from "../settings/sectionSlots";
import { Switch } from "../settings/Switch";

export const kBranchModes: { mode: BranchPlan["mode"]; label: string; hint: string }[] = [
  { mode: "new", label: "New branch", hint: "Each agent gets its own branch and worktree, cut from the repo's default branch. Your working copy is never touched." },
  { mode: "existing", label: "Existing", hint: "Pick a branch to continue on; it's checked out in a worktree. With more than one agent, that branch becomes the base each agent branches from." },
  { mode: "current", label: "Current checkout", hint: "No isolation — every agent works directly in your repo directory, on whatever branch it's on." },
];

const flag = (key: string) => localStorage.getItem(key) === null || localStorage.getItem(key) === "true";

function Row({ label, hint, children }: { label: string; hint: ReactNode; children: ReactNode }) {
  return (
    <div className="qrv-settings-row">
      <div>
        <div className="qrv-row-label">{label}</div>
        <div className="qrv-row-hint">{hint}</div>
      </div>
      {children}
    </div>
  );
}

export function BranchesSettingsSection() {
  const [mode, setMode] = useState(defaultBranchMode);
  const [fetchBase, setFetchBase] = useState(() => flag("quorvane:branch-fetch-base"));
  const [deleteBranch, setDeleteBranch] = useState(() => flag("quorvane:worktrees-delete-branch"));
  const [baseDir, setBaseDir] = useState(() => localStorage.getItem("quorvane:worktrees-base-dir") ?? "");
  const [carry, setCarry] = useState(() => localStorage.getItem("quorvane:worktrees-carry-patterns") ?? ".env*, .envrc, .tool-versions");
  const store = (key: string, value: string) => localStorage.setItem(key, value);
  return (
    <section className="qrv-settings-section">
      <h3>Branches</h3>
      <div className="qrv-row-label">Default branch mode</div>
      <div className="qrv-row-hint">Which option the new-workspace dialog opens on. Every workspace can still override it.</div>
      <div className="segmented" role="radiogroup" aria-label="Default branch mode">
        {kBranchModes.map((m) => (
          <button key={m.mode} type="button" role="radio" aria-checked={mode === m.mode} className={mode === m.mode ? "chosen" : ""}
            onClick={() => { store("quorvane:branch-default-mode", m.mode); setMode(m.mode); }}>
            {m.label}
          </button>
        ))}
      </div>
      <div className="qrv-row-hint">{kBranchModes.find((m) => m.mode === mode)?.hint}</div>
      <Row label="Fetch base branch first" hint={<>Pre-checks “Fetch base first”, so new branches don't start from a stale copy of the remote.</>}>
        <Switch label="Fetch base branch first" checked={fetchBase} onChange={(on) => { store("quorvane:branch-fetch-base", String(on)); setFetchBase(on); }} />
      </Row>
      <Row label="Delete local branch with worktree" hint="Removes the branch too when a worktree pane closes. Uncommitted changes in it are lost either way.">
        <Switch label="Delete local branch with worktree" checked={deleteBranch}
          onChange={(on) => { store("quorvane:worktrees-delete-branch", String(on)); setDeleteBranch(on); }} />
      </Row>
      <div className="qrv-row-label">Default directory</div>
      <div className="qrv-row-hint">Parent path new worktrees are created under. Leave blank to use the default.</div>
      <input aria-label="Default directory" placeholder="~/.quorvane/worktrees (default)" value={baseDir}
        onChange={(e) => { store("quorvane:worktrees-base-dir", e.target.value); setBaseDir(e.target.value); }} />
      <div className="qrv-row-label">Carry over local files</div>
      <div className="qrv-row-hint">
        A worktree contains only tracked files, so these gitignored ones are copied in from the main checkout — otherwise an agent's
        first command fails on missing local config. Comma-separated, repo-relative, <code>*</code> allowed in the filename
        (<code>.env*</code>, <code>apps/web/.env.local</code>). Files only: a directory never gets copied, so listing{" "}
        <code>node_modules</code> does nothing.
      </div>
      <textarea aria-label="Carry over local files" rows={2} placeholder=".env*, .envrc, .tool-versions" value={carry}
        onChange={(e) => { store("quorvane:worktrees-carry-patterns", e.target.value); setCarry(e.target.value); }} />
    </section>
  );
}

registerSettingsSection("worktrees", BranchesSettingsSection);
