// The review-summary capture: when a review agent comes to rest after working, its terminal text is
// summarised and stored as the pull request's review summary. Once per idle spell; working again re-arms it.
import type { AppNotification } from "../../model/slots";
import { prKey } from "./githubPoller";

export interface CaptureDeps {
  targets: ReadonlyMap<string, { repo: string; number: number }>;
  text: (paneId: string) => string;
  summarize: (text: string) => Promise<string | null>;
  store: (repo: string, number: number, summary: string, paneId: string) => Promise<unknown>;
  reload: () => Promise<unknown>;
  notify: (notification: AppNotification) => void;
}

export function startReviewCapture(deps: CaptureDeps): (paneId: string, status: string) => void {
  const last = new Map<string, string>();
  const requested = new Set<string>();
  const summarise = async (paneId: string, target: { repo: string; number: number }) => {
    const text = deps.text(paneId);
    if (!text) return;
    try {
      const summary = await deps.summarize(text);
      if (!summary) return;
      await deps.store(target.repo, target.number, summary, paneId);
      await deps.reload();
      deps.notify({ status: "success", category: "pr", priority: true, text: `Review of ${prKey(target)} ready — open the PR modal` });
    } catch (e) {
      console.error("review summary failed", e);
    }
  };
  return (paneId, status) => {
    const target = deps.targets.get(paneId);
    if (!target) return;
    const previous = last.get(paneId);
    last.set(paneId, status);
    if (status === "working") {
      requested.delete(paneId);
      return;
    }
    if (previous === "working" && (status === "idle" || status === "awaiting_input") && !requested.has(paneId)) {
      requested.add(paneId);
      void summarise(paneId, target);
    }
  };
}
