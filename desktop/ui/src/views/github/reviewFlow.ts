// The review workspace flow: check a pull request out into its own review worktree, open a violet REVIEW
// workspace on it and start a review agent there. Prompts built from GitHub's text carry no control
// characters and go in as one bracketed paste; Enter follows only when the user started the flow.
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { spawnAgentInWorkspace } from "../../flows/spawn";
import { workspaces } from "../../flows/workspaces";
import { graphReviewNote } from "../../model/graphSettings";
import { isSharedSession, newTab, type WorkspaceModel } from "../../model/records";
import { reviewTargets } from "../../model/reviewTargets";
import { notify } from "../../model/slots";
import { Store } from "../../model/store";
import { prPage, type PullRequest } from "./githubPoller";

/** The number of the pull request whose review checkout is running, or none; at most one at a time. */
export const reviewing = new Store<number | null>(null);

export const kMaxTitle = 256;

/**
 * Text from GitHub made safe to type into an agent: C0 and C1 controls (ESC, CR, LF, DEL …) removed, so no
 * bracketed-paste end or key sequence can ride along; titles are capped.
 */
export function cleanText(text: string, max = Infinity): string {
  const clean = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, "");
  return clean.length > max ? clean.slice(0, max) : clean;
}

export function reviewPrompt(pr: Pick<PullRequest, "repo" | "number" | "title">, branch?: string): string {
  const lines = ["Review this pull request and provide feedback:", prPage(pr), "", `Title: ${cleanText(pr.title, kMaxTitle)}`];
  if (branch !== undefined) {
    lines.push("", `This workspace is a dedicated worktree with the PR branch (${cleanText(branch, kMaxTitle)}) checked out — look at the actual changes in this working directory.`);
  }
  // While the graph is on, the prompt ends by pointing the reviewer at it.
  return lines.join("\n") + graphReviewNote();
}

export function reviewName(pr: Pick<PullRequest, "repo" | "number">): string {
  const slash = pr.repo.indexOf("/");
  return `PR #${pr.number} · ${slash >= 0 ? pr.repo.split("/")[1] : pr.repo}`;
}

function openReviewWorkspace(pr: Pick<PullRequest, "repo" | "number">): WorkspaceModel | undefined {
  const list = workspaces.state.workspaces;
  const name = reviewName(pr);
  return list.find((w) => w.prReviewTarget?.repo === pr.repo && w.prReviewTarget.number === pr.number) ??
    list.find((w) => w.name === name) ??
    list.find((w) => w.prReview && w.name === `PR #${pr.number}`);
}

function sourceWorkspace(given?: WorkspaceModel): WorkspaceModel | undefined {
  if (given) return given;
  const focused = workspaces.selected();
  if (focused?.repo_path && !isSharedSession(focused)) return focused;
  return workspaces.state.workspaces.find((w) => w.repo_path && !isSharedSession(w));
}

/**
 * Runs the flow for `pr`. `submit`: the user started it (review button, card), so the prompt is sent;
 * otherwise (auto review) it is pasted and waits for the user's Enter.
 */
export async function reviewPullRequest(pr: PullRequest, options: { source?: WorkspaceModel; submit: boolean }): Promise<boolean> {
  if (reviewing.get() !== null) return false;
  const source = sourceWorkspace(options.source);
  if (!source) return false;
  const open = openReviewWorkspace(pr);
  if (open) {
    workspaces.selectWorkspace(open.id);
    return false;
  }
  reviewing.set(() => pr.number);
  try {
    const worktree = await api.githubCheckoutPrWorktree<{ path: string; branch: string }>(source.repo_path, pr.number, pr.head_ref);
    const info = await api.createWorkspace(reviewName(pr), worktree.path, worktree.branch);
    const tab = newTab("1");
    const ws: WorkspaceModel = {
      ...info, accentColor: "var(--violet)", agentKind: source.agentKind, panes: [], tabs: [tab], focusedTabId: tab.id,
      prReview: true, prReviewTarget: { repo: pr.repo, number: pr.number },
    };
    workspaces.restored.add(info.id);
    workspaces.restoreStarted.add(info.id);
    workspaces.store.set((s) => ({ ...s, workspaces: [...s.workspaces, ws], selectedId: info.id }));
    const paneId = await spawnAgentInWorkspace(workspaces, info.id, {
      workspace: ws, prompt: reviewPrompt(pr, worktree.branch), promptPaste: options.submit ? "submit" : "hold",
    });
    if (paneId) reviewTargets.set(paneId, { repo: pr.repo, number: pr.number });
    workspaces.saveWorkspaceState(info.id);
    return paneId !== undefined;
  } catch (e) {
    notify({ status: "failure", category: "pr", priority: true, text: `Couldn't check out PR #${pr.number} for review: ${messageOf(e)}` });
    return false;
  } finally {
    reviewing.set(() => null);
  }
}

/** Auto review: one review at a time, first in first out, each in the first plain workspace of its repository. */
export function startAutoReview(
  identity: (folder: string) => Promise<string | null>,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  stepMs = 750,
): (prs: PullRequest[]) => void {
  const pending: PullRequest[] = [];
  let running = false;
  const drain = async () => {
    running = true;
    try {
      while (pending.length > 0) {
        while (reviewing.get() !== null) await wait(stepMs);
        const pr = pending.shift()!;
        let home: WorkspaceModel | undefined;
        for (const ws of workspaces.state.workspaces) {
          if (!ws.repo_path || isSharedSession(ws) || ws.prReview) continue;
          if ((await identity(ws.repo_path)) === pr.repo) {
            home = ws;
            break;
          }
        }
        if (!home) {
          notify({ status: "info", category: "pr", priority: true,
            text: `PR #${pr.number} queued for review — open a workspace on ${pr.repo} to auto-review` });
          continue;
        }
        if (!(await reviewPullRequest(pr, { source: home, submit: false }))) continue;
        notify({ status: "info", category: "pr", priority: true,
          text: `Review agent ready for PR #${pr.number} — press Enter in its pane to start` });
      }
    } finally {
      running = false;
    }
  };
  return (prs) => {
    pending.push(...prs);
    if (!running) void drain();
  };
}

let reviewAllRunning = false;

/** One review agent per open pull request of the focused workspace, in that workspace, one after another. */
export async function reviewAll(prs: readonly PullRequest[]): Promise<void> {
  const ws = workspaces.selected();
  if (!ws || reviewAllRunning || prs.length === 0) return;
  reviewAllRunning = true;
  try {
    for (const pr of prs) {
      await spawnAgentInWorkspace(workspaces, ws.id, { prompt: reviewPrompt(pr), promptPaste: "submit" }).catch(() => undefined);
    }
    notify({ status: "info", category: "pr", priority: false, text: `Started review agents for ${prs.length} open PR${prs.length === 1 ? "" : "s"}` });
  } finally {
    reviewAllRunning = false;
  }
}
