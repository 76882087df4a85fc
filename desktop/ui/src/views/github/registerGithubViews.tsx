// Plugs the GitHub views into the root: the poller, the pull-request watch loop, the settings tab, the
// pull-request manager dialog with its queue page, the queue indicator in the status bar, and a refresh of
// the sign-in state whenever the settings dialog closes.
import "./github.css";
import "./GitHubSettingsSection";
import { useMemo } from "react";
import * as api from "../../api";
import { openUrl } from "../../api/shell";
import { workspaces } from "../../flows/workspaces";
import { isSharedSession } from "../../model/records";
import { appSlots, notify, type DialogSlotProps } from "../../model/slots";
import { useStore } from "../../model/store";
import { github, githubWebBase, pollFolder, prKey, prPage, refreshGithub, startGithubPoller, type PullRequest } from "./githubPoller";
import { CheckResultMemory } from "./checksLogic";
import { QueueIndicator } from "./MergeQueueViews";
import { PrHubDialog } from "./PrHubDialog";
import { SessionToastStack } from "../toasts/SessionToasts";
import { addPrOpenedTabs } from "../toasts/toasts";
import { combinedPrs, FocusedBaseline, folderMap, mergeMethod, prWatch, queueActions, repoIdentity, startWatchLoop } from "./prWatch";
import { paneBufferText } from "../../model/paneRegistry";
import { reviewTargets } from "../../model/reviewTargets";
import { startReviewCapture } from "./reviewCapture";
import { reviewAll, reviewing, reviewPullRequest, startAutoReview } from "./reviewFlow";

/** Opens the pull-request manager on its queue page. */
export function openMergeQueue(): void {
  workspaces.setOverlay({ kind: "pr-hub", view: "queue" });
}

export async function approvePr(repo: string, number: number): Promise<void> {
  await api.githubApprovePr(repo, number);
  notify({ status: "success", category: "pr", priority: false, text: "Approved " + prKey({ repo, number }) });
}

export async function mergeNow(repo: string, number: number): Promise<void> {
  const method = await mergeMethod();
  await api.githubMergePr(repo, number, method);
  notify({ status: "success", category: "pr", priority: true, text: `Merged ${prKey({ repo, number })} (${method})` });
  await queueActions.remove(repo, number).catch(() => {});
}

function repoFolders(): string[] {
  return workspaces.state.workspaces.filter((ws) => ws.repo_path && !isSharedSession(ws)).map((ws) => ws.repo_path);
}

function PrHubSlot({ dialog, onClose }: DialogSlotProps) {
  const prs = useStore(github, (s) => s.prs);
  const watched = useStore(prWatch, (s) => s.watched);
  const queue = useStore(prWatch, (s) => s.queue);
  const prError = useStore(github, (s) => s.prError);
  const user = useStore(github, (s) => s.status?.user ?? null);
  const summaries = useStore(prWatch, (s) => s.summaries);
  const reviewingPr = useStore(reviewing, (n) => n);
  const listed = useMemo(() => combinedPrs(prs, watched), [prs, watched]);
  return (
    <PrHubDialog summaries={summaries} reviewingPr={reviewingPr}
      onReviewAll={() => {
        onClose();
        void reviewAll(github.get().prs);
      }} prs={listed} prError={prError} ghUser={user}
      initialPr={typeof dialog.pr === "string" ? dialog.pr : undefined} initialView={dialog.view === "queue" ? "queue" : "prs"}
      onClose={onClose} onOpenUrl={openUrl} onApprove={approvePr}
      onReview={(pr) => {
        onClose();
        void reviewPullRequest(pr, { submit: true });
      }}
      queue={{
        items: queue,
        add: (pr: PullRequest) => queueActions.add(pr),
        actions: {
          resolveFolders: () => folderMap(repoFolders(), githubWebBase()),
          mergeNow, remove: queueActions.remove, reorder: queueActions.reorder,
        },
      }} />
  );
}

function StatusBarWithQueue({ Rest }: { Rest?: () => JSX.Element | null }) {
  const queue = useStore(prWatch, (s) => s.queue);
  return (
    <>
      <QueueIndicator queue={queue} onOpen={openMergeQueue} />
      {Rest && <Rest />}
    </>
  );
}

appSlots.dialogs["pr-hub"] = PrHubSlot;
appSlots.overlays.push(SessionToastStack);
const OtherStatus = appSlots.statusBar as (() => JSX.Element | null) | undefined;
appSlots.statusBar = () => <StatusBarWithQueue Rest={OtherStatus} />;

appSlots.effects.push(() => {
  const stopPoller = startGithubPoller({
    folder: () => pollFolder(workspaces.selected()),
    subscribeFolder: (listener) => workspaces.store.subscribe(listener),
  });
  const stopWatch = startWatchLoop({ notify, onAutoReview: startAutoReview((folder) => repoIdentity(folder, githubWebBase())) });
  const memory = new CheckResultMemory();
  let lastChecks = github.get().checks;
  const stopChecks = github.subscribe(() => {
    const { checks } = github.get();
    if (checks === lastChecks) return;
    lastChecks = checks;
    const note = memory.observe(checks);
    if (note) notify(note);
  });
  const capture = startReviewCapture({
    targets: reviewTargets, text: (paneId) => paneBufferText(paneId, 8000),
    summarize: (text) => api.summarizeReview<string | null>(text),
    store: (repo, number, summary, paneId) => api.prReviewSetSummary(repo, number, summary, paneId),
    reload: async () => {
      const summaries = await api.prReviewGetSummaries<Record<string, never>>();
      prWatch.set((s) => ({ ...s, summaries }));
    },
    notify,
  });
  workspaces.paneStatusListeners.add(capture);
  const baseline = new FocusedBaseline();
  let seen = { folder: github.get().folder, prs: github.get().prs };
  const stopBaseline = github.subscribe(() => {
    const { folder, prs } = github.get();
    if (folder === seen.folder && prs === seen.prs) return;
    seen = { folder, prs };
    const opened = baseline.observe(folder, prs);
    for (const pr of opened) {
      notify({ status: "info", category: "pr", priority: true, text: `PR #${pr.number} opened — ${pr.title}`, url: prPage(pr) });
    }
    addPrOpenedTabs(opened.map((pr) => ({
      label: `#${pr.number}`, title: pr.title, author: pr.author, onAccept: () => void reviewPullRequest(pr, { submit: true }),
    })));
  });
  let wasSettings = workspaces.state.overlay?.kind === "settings";
  let wasHub = workspaces.state.overlay?.kind === "pr-hub";
  const stopOverlay = workspaces.store.subscribe(() => {
    const kind = workspaces.state.overlay?.kind;
    if (wasSettings && kind !== "settings") void refreshGithub();
    // The queue is read again each time the manager opens.
    if (!wasHub && kind === "pr-hub") void queueActions.reload().catch(() => {});
    wasSettings = kind === "settings";
    wasHub = kind === "pr-hub";
  });
  return () => {
    stopPoller();
    stopWatch();
    stopChecks();
    stopBaseline();
    workspaces.paneStatusListeners.delete(capture);
    stopOverlay();
  };
});
