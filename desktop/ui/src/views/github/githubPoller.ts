// The page's GitHub state: the sign-in status, the integration switch, and the focused workspace's open
// pull requests, asked every 30 s while the window is visible. The back end runs no timer of its own.
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { pageDefault } from "../../api/pageLibrary";
import { isSharedSession, type WorkspaceModel } from "../../model/records";
import { Store } from "../../model/store";
import { onPageVisibility, pageVisible } from "../../shared/pageVisibility";
import type { WorkspaceChecks } from "./checksLogic";

export interface GitHubStatus {
  connected: boolean;
  user: string | null;
  avatar_url: string | null;
}

export interface PullRequest {
  number: number;
  title: string;
  author: string;
  repo: string;
  state: string;
  body: string | null;
  updated_at: string;
  head_ref: string;
}

export interface GitHubState {
  status: GitHubStatus | null;
  enabled: boolean;
  folder: string | null;
  prs: PullRequest[];
  prError: string | null;
  /** The focused workspace's pull request with its checks, asked every 20 s; none without one. */
  checks: WorkspaceChecks | null;
}

export const kIntegrationKey = "quorvane:github-integration-enabled";
export const kIntegrationEvent = "quorvane:github-integration-changed";
export const kListPeriodMs = 30_000;
export const kChecksPeriodMs = 20_000;

export function integrationEnabled(): boolean {
  const stored = localStorage.getItem(kIntegrationKey);
  return stored === null || stored === "true";
}

export function setIntegrationEnabled(on: boolean): void {
  localStorage.setItem(kIntegrationKey, on ? "true" : "false");
  window.dispatchEvent(new Event(kIntegrationEvent));
}

/** GitHub's web address, as the back end was started with. */
export function githubWebBase(): string {
  return (pageDefault("githubWebBase") || "https://github.com").replace(/\/+$/, "");
}

export function githubHost(): string {
  try {
    return new URL(githubWebBase()).host;
  } catch {
    return githubWebBase();
  }
}

/** A pull request's key across repositories: repo, "#", number. */
export function prKey(pr: Pick<PullRequest, "repo" | "number">): string {
  return `${pr.repo}#${pr.number}`;
}

/**
 * The answered list with each record equal to the one shown under its key kept as that same object, and
 * the shown list itself when nothing changed, so that views drawing the records skip the unchanged ones.
 */
export function reuseRecords(shown: PullRequest[], answered: PullRequest[]): PullRequest[] {
  const byKey = new Map(shown.map((pr) => [prKey(pr), pr]));
  let changed = shown.length !== answered.length;
  const next = answered.map((pr, i) => {
    const was = byKey.get(prKey(pr));
    const kept = was !== undefined && JSON.stringify(was) === JSON.stringify(pr) ? was : pr;
    if (kept !== shown[i]) changed = true;
    return kept;
  });
  return changed ? next : shown;
}

export function prPage(pr: Pick<PullRequest, "repo" | "number">): string {
  return `${githubWebBase()}/${pr.repo}/pull/${pr.number}`;
}

/** The folder polled: the focused workspace's, unless it is a shared session. */
export function pollFolder(ws: WorkspaceModel | undefined): string | null {
  if (!ws || isSharedSession(ws) || !ws.repo_path) return null;
  return ws.repo_path;
}

export const github = new Store<GitHubState>({
  status: null, enabled: integrationEnabled(), folder: null, prs: [], prError: null, checks: null,
});

const kDisconnected: GitHubStatus = { connected: false, user: null, avatar_url: null };

/** Asks `github_check` again; when not connected the list is emptied and its error cleared. */
export async function refreshGithub(): Promise<void> {
  let status: GitHubStatus;
  try {
    status = await api.githubCheck<GitHubStatus>();
  } catch {
    return;
  }
  github.set((s) => (status.connected ? { ...s, status } : { ...s, status, prs: [], prError: null, checks: null }));
}

export function markDisconnected(): void {
  github.set((s) => ({ ...s, status: kDisconnected, prs: [], prError: null, checks: null }));
}

export interface PollerOptions {
  periodMs?: number;
  checksPeriodMs?: number;
  folder: () => string | null;
  subscribeFolder: (listener: () => void) => () => void;
}

/**
 * Starts the poller: `github_check` once, then the pull-request loop while the switch is on, the account
 * connected and a folder given. The loop restarts whenever one of these changes; answers of a stopped loop
 * are dropped. Returns the disposer.
 */
export function startGithubPoller(options: PollerOptions): () => void {
  const period = options.periodMs ?? kListPeriodMs;
  const checksPeriod = options.checksPeriodMs ?? kChecksPeriodMs;
  let generation = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  let checksTimer: ReturnType<typeof setInterval> | null = null;
  let stopVisibility: (() => void) | null = null;
  let running: { folder: string } | null = null;

  const ask = (folder: string, mine: number) => {
    api.githubWorkspacePrs<PullRequest[]>(folder).then(
      (prs) => mine === generation && github.set((s) => {
        const next = reuseRecords(s.prs, Array.isArray(prs) ? prs : []);
        return next === s.prs && s.prError === null ? s : { ...s, prs: next, prError: null };
      }),
      (e) => mine === generation && github.set((s) => ({ ...s, prError: messageOf(e) || "couldn't load pull requests" })),
    );
  };

  const askChecks = (folder: string, mine: number) => {
    api.githubWorkspaceChecks<WorkspaceChecks | null>(folder).then(
      (checks) => mine === generation && github.set((s) => ({ ...s, checks: checks ?? null })),
      () => mine === generation && github.set((s) => (s.checks === null ? s : { ...s, checks: null })),
    );
  };

  const stop = () => {
    generation += 1;
    if (timer) clearInterval(timer);
    if (checksTimer) clearInterval(checksTimer);
    timer = null;
    checksTimer = null;
    stopVisibility?.();
    stopVisibility = null;
    running = null;
  };

  const reconsider = () => {
    const s = github.get();
    const folder = options.folder();
    const should = s.enabled && Boolean(s.status?.connected) && folder !== null;
    if (should && running?.folder === folder) return;
    stop();
    if (!should || folder === null) {
      if (s.prs.length > 0 || s.prError !== null || s.folder !== folder || s.checks !== null) {
        github.set((was) => ({ ...was, folder, prs: [], prError: null, checks: null }));
      }
      return;
    }
    const mine = generation;
    running = { folder };
    // Another folder's list is not this one's: it goes before the first answer arrives.
    if (s.folder !== folder) github.set((was) => ({ ...was, folder, prs: [], prError: null, checks: null }));
    ask(folder, mine);
    askChecks(folder, mine);
    timer = setInterval(() => {
      if (pageVisible()) ask(folder, mine);
    }, period);
    checksTimer = setInterval(() => {
      if (pageVisible()) askChecks(folder, mine);
    }, checksPeriod);
    stopVisibility = onPageVisibility((visible) => {
      if (!visible) return;
      ask(folder, mine);
      askChecks(folder, mine);
    });
  };

  const onSwitch = () => github.set((s) => ({ ...s, enabled: integrationEnabled() }));
  window.addEventListener(kIntegrationEvent, onSwitch);
  const stopState = github.subscribe(reconsider);
  const stopFolder = options.subscribeFolder(reconsider);
  void refreshGithub();
  reconsider();
  return () => {
    stop();
    stopState();
    stopFolder();
    window.removeEventListener(kIntegrationEvent, onSwitch);
  };
}

/** A link from a GitHub answer, kept only as http(s) on GitHub's own web host; none otherwise. */
export function githubLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return (parsed.protocol === "https:" || parsed.protocol === "http:") && parsed.host === githubHost() ? url : null;
  } catch {
    return null;
  }
}
