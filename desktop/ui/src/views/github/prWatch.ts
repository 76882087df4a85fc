// The page side of the pull-request watch and the merge queue: every 30 s while the window is visible, poll
// the watched repositories, announce the pull requests never listed before, and run one merge-queue step
// while the queue is not empty. The queue records live here, one copy for the dialog, the sidebar and the
// status bar. The back end emits nothing; the page drives it all.
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { pageDefault } from "../../api/pageLibrary";
import { type AppNotification } from "../../model/slots";
import { Store } from "../../model/store";
import { pageVisible } from "../../shared/pageVisibility";
import { prKey, prPage, reuseRecords, type PullRequest } from "./githubPoller";
import type { PrDetails } from "./prLogic";

export interface PrWatchConfig {
  repos: string[];
  auto_review: boolean;
  merge_method: string;
  auto_update_branch: boolean;
}

export interface MergeQueueItem {
  repo: string;
  number: number;
  title: string;
  position: number;
  status: string;
  note: string | null;
}

export interface ReviewSummary {
  summary: string;
  updated_at: string;
  pane_id: string | null;
}

export interface PrWatchPoll {
  prs: PullRequest[];
  fresh: string[];
}

export interface PrWatchState {
  watched: PullRequest[];
  queue: MergeQueueItem[];
  summaries: Record<string, ReviewSummary>;
  config: PrWatchConfig | null;
}

export const kWatchPeriodMs = 30_000;

/** 30 s, unless a test build was started with a shorter period. */
function watchPeriod(): number {
  const injected = Number(pageDefault("prWatchPeriodMs"));
  return Number.isFinite(injected) && injected >= 100 ? injected : kWatchPeriodMs;
}
export const kMergeMethods = ["squash", "merge", "rebase"] as const;

export const prWatch = new Store<PrWatchState>({ watched: [], queue: [], summaries: {}, config: null });

// An answer equal to what is shown keeps the old records, so views that draw them do not draw again.
function same<T>(a: T, b: T): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function setQueue(queue: MergeQueueItem[]): void {
  const next = Array.isArray(queue) ? queue : [];
  prWatch.set((s) => (same(s.queue, next) ? s : { ...s, queue: next }));
}

/** The status-bar label of the queue's head. */
export function headLabel(item: MergeQueueItem): string {
  switch (item.status) {
    case "checks_pending": return "waiting on checks";
    case "rebasing": return "updating branch";
    case "blocked": return item.note || "blocked";
    case "failed": return "failed";
    case "merging": return "merging";
    default: return "queued";
  }
}

/** The status as a chip shows it: "_" as a blank, and the note after blocked and failed. */
export function statusText(item: MergeQueueItem): string {
  const word = item.status.replace(/_/g, " ");
  return (item.status === "blocked" || item.status === "failed") && item.note ? `${word} · ${item.note}` : word;
}

/** owner/name: letters, digits, "_", "." and "-" on each side of one "/", neither side "." or "..". */
export function validOwnerRepo(text: string): boolean {
  const m = /^([A-Za-z0-9_.-]+)\/([A-Za-z0-9_.-]+)$/.exec(text);
  return m !== null && ![m[1], m[2]].some((part) => part === "." || part === "..");
}

/** What the settings input becomes: the web base, one ".git" and one "/" taken off. */
export function repoFromInput(input: string, webBase: string): string {
  let text = input.trim();
  for (const base of [webBase, webBase.replace(/^https:/i, "http:")]) {
    const prefix = base.replace(/\/+$/, "") + "/";
    if (text.toLowerCase().startsWith(prefix.toLowerCase())) {
      text = text.slice(prefix.length);
      break;
    }
  }
  if (text.endsWith(".git")) text = text.slice(0, -4);
  if (text.endsWith("/")) text = text.slice(0, -1);
  return text;
}

/** The notifications of fresh pull requests, in the order of `fresh`; keys without a record are dropped. */
export function freshNotifications(poll: PrWatchPoll): { records: PullRequest[]; notes: AppNotification[] } {
  const records = poll.fresh
    .map((key) => poll.prs.find((pr) => prKey(pr) === key))
    .filter((pr): pr is PullRequest => pr !== undefined);
  const notes = records.map((pr): AppNotification => ({
    status: "info", category: "pr", priority: true, text: `New PR ${prKey(pr)} — ${pr.title}`, url: prPage(pr),
  }));
  return { records, notes };
}

/** Items present before and after a step whose status turned "failed" or "blocked". */
export function blockedNotifications(before: MergeQueueItem[], after: MergeQueueItem[]): AppNotification[] {
  const notes: AppNotification[] = [];
  for (const now of after) {
    const was = before.find((b) => prKey(b) === prKey(now));
    if (!was || was.status === now.status || (now.status !== "failed" && now.status !== "blocked")) continue;
    notes.push({
      status: "failure", category: "pr", priority: true,
      text: `Merge ${now.status} for ${prKey(now)}` + (now.note ? ` — ${now.note}` : ""),
    });
  }
  return notes;
}

/** Items the step took out of the queue. */
export function vanished(before: MergeQueueItem[], after: MergeQueueItem[]): MergeQueueItem[] {
  return before.filter((b) => !after.some((a) => prKey(a) === prKey(b)));
}

/**
 * What became of an item that left the queue, from GitHub's own answer: merged, closed, or gone. A pull
 * request still open was taken out by the user meanwhile, which needs no word.
 */
export function departureNotification(item: MergeQueueItem, details: PrDetails | null, error: string | null): AppNotification | null {
  const key = prKey(item);
  if (details?.merged) return { status: "success", category: "pr", priority: true, text: `Merged ${key} — ${item.title}` };
  if (details && details.state === "closed") {
    return { status: "info", category: "pr", priority: true, text: `Dropped ${key} from the merge queue — closed without merging` };
  }
  // The client's text for GitHub's HTTP 404; a "404" elsewhere in a text (a port, an address) is no answer.
  if (!details && error !== null && error.startsWith("GitHub API error 404 ")) {
    return { status: "info", category: "pr", priority: true, text: `Dropped ${key} from the merge queue — it no longer exists on GitHub` };
  }
  return null;
}

export interface WatchLoopOptions {
  periodMs?: number;
  notify: (notification: AppNotification) => void;
  /** Fresh pull requests when auto review is on, for the review runner. */
  onAutoReview?: (prs: PullRequest[]) => void;
}

/** Starts the watch loop: one run at once, then one per tick while the page is visible. Returns its disposer. */
export function startWatchLoop(options: WatchLoopOptions): () => void {
  let live = true;
  const run = async () => {
    try {
      const config = await api.prWatchGetConfig<PrWatchConfig>();
      if (!live) return;
      prWatch.set((s) => (same(s.config, config) ? s : { ...s, config }));
      const poll = await api.prWatchPoll<PrWatchPoll>();
      if (!live) return;
      const answered = Array.isArray(poll.prs) ? poll.prs : [];
      prWatch.set((s) => {
        const watched = reuseRecords(s.watched, answered);
        return watched === s.watched ? s : { ...s, watched };
      });
      const { records, notes } = freshNotifications(poll);
      notes.forEach(options.notify);
      if (config.auto_review && records.length > 0) options.onAutoReview?.(records);
    } catch {
      // A failed run keeps the last list; the next tick tries again.
    }
    const before = prWatch.get().queue;
    if (before.length === 0 || !live) return;
    try {
      const after = await api.mergeQueueTick<MergeQueueItem[]>();
      if (!live) return;
      blockedNotifications(before, after).forEach(options.notify);
      setQueue(after);
      for (const item of vanished(before, after)) {
        api.githubPrDetails<PrDetails>(item.repo, item.number).then(
          (details) => live && notifyDeparture(item, details, null),
          (e: unknown) => live && notifyDeparture(item, null, messageOf(e)),
        );
      }
    } catch {
      // The step's failure is the next step's to retry.
    }
  };
  const notifyDeparture = (item: MergeQueueItem, details: PrDetails | null, error: string | null) => {
    const note = departureNotification(item, details, error);
    if (note) options.notify(note);
  };
  api.mergeQueueList<MergeQueueItem[]>().then((queue) => live && setQueue(queue), () => {});
  api.prReviewGetSummaries<Record<string, ReviewSummary>>().then((summaries) => live && prWatch.set((s) => ({ ...s, summaries })), () => {});
  void run();
  const timer = setInterval(() => {
    if (pageVisible()) void run();
  }, options.periodMs ?? watchPeriod());
  return () => {
    live = false;
    clearInterval(timer);
  };
}

/** The merge method of the latest settings, read first when the loop has not read them yet. */
export async function mergeMethod(): Promise<string> {
  let config = prWatch.get().config;
  if (!config) {
    config = await api.prWatchGetConfig<PrWatchConfig>();
    prWatch.set((s) => ({ ...s, config }));
  }
  return config.merge_method || "squash";
}

export const queueActions = {
  add: async (pr: Pick<PullRequest, "repo" | "number" | "title">) => setQueue(await api.mergeQueueAdd<MergeQueueItem[]>(pr.repo, pr.number, pr.title)),
  remove: async (repo: string, number: number) => setQueue(await api.mergeQueueRemove<MergeQueueItem[]>(repo, number)),
  reorder: async (repo: string, number: number, position: number) =>
    setQueue(await api.mergeQueueReorder<MergeQueueItem[]>(repo, number, Math.max(0, position))),
  reload: async () => setQueue(await api.mergeQueueList<MergeQueueItem[]>()),
};

// Each repository folder's GitHub owner/name (or none), kept for the life of the page.
const identities = new Map<string, Promise<string | null>>();

/** A folder's owner/name from its origin's web address, cached with a failure included. */
export function repoIdentity(folder: string, webBase: string): Promise<string | null> {
  let known = identities.get(folder);
  if (!known) {
    known = api.githubRepoWebUrl(folder).then(
      (url) => {
        if (typeof url !== "string" || url === "") return null;
        const repo = repoFromInput(url, webBase);
        return repo === "" ? null : repo;
      },
      () => null,
    );
    identities.set(folder, known);
  }
  return known;
}

export function forgetIdentitiesForTests(): void {
  identities.clear();
}

/** GitHub repository to local clone, over the given folders in order; the first folder of a repository wins. */
export async function folderMap(folders: string[], webBase: string): Promise<Record<string, string>> {
  const map: Record<string, string> = {};
  for (const folder of folders) {
    const repo = await repoIdentity(folder, webBase);
    if (repo && !(repo in map)) map[repo] = folder;
  }
  return map;
}

/** The focused workspace's open pull requests first, then the watched ones not among them. */
export function combinedPrs(focused: PullRequest[], watched: PullRequest[]): PullRequest[] {
  const keys = new Set(focused.map(prKey));
  const extra = watched.filter((pr) => !keys.has(prKey(pr)));
  return extra.length === 0 ? focused : [...focused, ...extra];
}

/**
 * The focused workspace's open pull requests last seen, to tell which ones are new. A new folder, or a
 * first non-empty list, only sets the baseline.
 */
export class FocusedBaseline {
  private folder: string | null = null;
  private numbers: Set<number> | null = null;

  observe(folder: string | null, prs: readonly PullRequest[]): PullRequest[] {
    const current = new Set(prs.map((pr) => pr.number));
    if (folder !== this.folder) {
      this.folder = folder;
      this.numbers = current.size > 0 ? current : null;
      return [];
    }
    if (this.numbers === null) {
      if (current.size > 0) this.numbers = current;
      return [];
    }
    const known = this.numbers;
    this.numbers = current;
    return prs.filter((pr) => !known.has(pr.number));
  }
}
