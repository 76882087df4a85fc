import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppNotification } from "../../model/slots";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import type { PullRequest } from "./githubPoller";
import { MergeQueuePage, type MergeQueueItemDetail } from "./MergeQueuePage";
import { MergeQueueSection, QueueIndicator } from "./MergeQueueViews";
import { PrWatchSettings } from "./PrWatchSettings";
import {
  combinedPrs, departureNotification, headLabel, prWatch, repoFromInput, startWatchLoop, statusText, validOwnerRepo,
  type MergeQueueItem,
} from "./prWatch";

let ipc: FakePageLibrary;

const item = (number: number, extra: Partial<MergeQueueItem> = {}): MergeQueueItem => ({
  repo: "o/r", number, title: `title ${number}`, position: number - 1, status: "waiting", note: null, ...extra,
});
const pr = (number: number, repo = "o/r"): PullRequest => ({
  number, title: `pr ${number}`, author: "ann", repo, state: "open", body: null, updated_at: "", head_ref: `b${number}`,
});
const config = { repos: ["o/r"], auto_review: false, merge_method: "squash", auto_update_branch: false };

function setVisibility(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  ipc = installFakePageLibrary();
  prWatch.set(() => ({ watched: [], queue: [], summaries: {}, config: null }));
});

afterEach(() => {
  vi.useRealTimers();
  setVisibility(false);
  delete window.__QUORVANE_IPC__;
});

describe("merge-queue texts", () => {
  it.each([
    [item(1, { status: "checks_pending" }), "waiting on checks", "checks pending"],
    [item(1, { status: "rebasing", note: "updating branch from main" }), "updating branch", "rebasing"],
    [item(1, { status: "blocked", note: "not approved" }), "not approved", "blocked · not approved"],
    [item(1, { status: "blocked" }), "blocked", "blocked"],
    [item(1, { status: "failed", note: "409" }), "failed", "failed · 409"],
    [item(1, { status: "merging" }), "merging", "merging"],
    [item(1), "queued", "waiting"],
  ])("head %# reads %s in the status bar and %s on its chip", (head, label, chip) => {
    expect(headLabel(head)).toBe(label);
    expect(statusText(head)).toBe(chip);
  });

  it.each([
    ["https://github.com/o/r.git", "o/r"], ["http://GitHub.com/o/r/", "o/r"], ["  o/r  ", "o/r"], ["o/r.git/", "o/r.git"],
  ])("the settings input %s becomes %s", (input, repo) => {
    expect(repoFromInput(input, "https://github.com")).toBe(repo);
  });

  it("owner/name only, never . or ..", () => {
    expect(["o/r", "a-b/c.d_e"].every(validOwnerRepo)).toBe(true);
    expect(["o", "o/r/x", "../r", "o/..", "o r/x", ""].some(validOwnerRepo)).toBe(false);
  });

  it("the combined list adds watched pull requests not among the focused ones", () => {
    expect(combinedPrs([pr(1)], [pr(1), pr(2, "a/b")]).map((p) => `${p.repo}#${p.number}`)).toEqual(["o/r#1", "a/b#2"]);
  });

  it("announces a departure by what GitHub says of the pull request", () => {
    const gone = item(3, { status: "checks_pending" });
    const details = (extra: object) => ({ checks: [], reviews: [], head_ref: "", base_ref: "", state: "open", merged: false, approved: false, ...extra });
    expect(departureNotification(gone, details({ merged: true, state: "closed" }), null)?.text).toBe("Merged o/r#3 — title 3");
    expect(departureNotification(gone, details({ state: "closed" }), null)?.text).toBe("Dropped o/r#3 from the merge queue — closed without merging");
    expect(departureNotification(gone, null, "GitHub API error 404 Not Found")?.text)
      .toBe("Dropped o/r#3 from the merge queue — it no longer exists on GitHub");
    expect(departureNotification(gone, null, "HTTP request failed: 127.0.0.1:40404 refused")).toBeNull();
    expect(departureNotification(gone, details({}), null)).toBeNull();
  });
});

describe("watch loop", () => {
  it("polls at once and per visible tick, announces fresh pull requests and the queue's outcomes", async () => {
    vi.useFakeTimers();
    const notes: AppNotification[] = [];
    let ticks = 0;
    ipc
      .answer("pr_watch_get_config", () => config)
      .answer("pr_watch_poll", () => ({ prs: [pr(1), pr(2)], fresh: ["o/r#2", "o/r#9"] }))
      .answer("pr_review_get_summaries", () => ({}))
      .answer("merge_queue_list", () => [item(1, { status: "merging" }), item(2, { status: "checks_pending", position: 1 }), item(3, { position: 2 })])
      .answer("merge_queue_tick", () => {
        ticks += 1;
        return [item(3, { status: "blocked", note: "not approved", position: 0 })];
      })
      .answer("github_pr_details", (args) =>
        args?.number === 1 ? { merged: true, state: "closed" } : { merged: false, state: "closed" });
    const stop = startWatchLoop({ periodMs: 1000, notify: (n) => notes.push(n) });
    await vi.advanceTimersByTimeAsync(0);
    expect(notes[0]).toMatchObject({ status: "info", priority: true, text: "New PR o/r#2 — pr 2", url: "https://github.com/o/r/pull/2" });
    expect(notes.filter((n) => n.text.startsWith("New PR"))).toHaveLength(1);
    expect(prWatch.get().watched).toHaveLength(2);
    // The queue was known before the first run ended: one step, compared with it.
    expect(ticks).toBe(1);
    const texts = notes.map((n) => n.text);
    expect(texts).toContain("Merge blocked for o/r#3 — not approved");
    expect(texts).toContain("Merged o/r#1 — title 1");
    expect(texts).toContain("Dropped o/r#2 from the merge queue — closed without merging");

    await vi.advanceTimersByTimeAsync(1000);
    expect(ticks).toBe(2);
    expect(notes.map((n) => n.text).filter((t) => t.startsWith("Merge"))).toHaveLength(2);

    // Runs that change nothing keep the records the views draw.
    const shown = prWatch.get();
    await vi.advanceTimersByTimeAsync(1000);
    expect(prWatch.get()).toBe(shown);

    setVisibility(true);
    const polls = ipc.calls("pr_watch_poll").length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(ipc.calls("pr_watch_poll").length).toBe(polls);
    stop();
  });
});

const detail = (number: number, extra: Partial<MergeQueueItemDetail> = {}): MergeQueueItemDetail => ({
  item: item(number), mergeable: true, mergeable_state: "clean", checks: [], approvals: [], conflict_files: [],
  base_ref: "main", head_ref: `b${number}`, ...extra,
});

function renderPage(rows: MergeQueueItemDetail[], overrides: Partial<Parameters<typeof MergeQueuePage>[0]> = {}) {
  ipc.answer("merge_queue_inspect", () => rows);
  const actions = {
    resolveFolders: vi.fn(async () => ({ "o/r": "/clone" })), ghUser: "octo", approve: vi.fn(async () => {}),
    mergeNow: vi.fn(async () => {}), remove: vi.fn(async () => {}), reorder: vi.fn(async () => {}), openPr: vi.fn(),
    openUrl: vi.fn(async () => null), ...overrides,
  };
  render(<MergeQueuePage {...actions} />);
  return actions;
}

describe("merge queue page", () => {
  it("shows cards with checks, approvals, mergeability and the first six conflicts", async () => {
    const files = Array.from({ length: 9 }, (_, i) => `f${i}.txt`);
    renderPage([
      detail(1, { checks: [{ name: "ci", status: "completed", conclusion: "failure", html_url: null }],
        approvals: [{ author: "octo", state: "APPROVED", submitted_at: "" }] }),
      detail(2, { mergeable: false, mergeable_state: "dirty", conflict_files: files }),
      detail(3, { mergeable: null, mergeable_state: "unknown", approvals: [{ author: "bob", state: "CHANGES_REQUESTED", submitted_at: "" }] }),
    ]);
    expect(await screen.findByText("✓ clean — no conflicts with main")).toBeTruthy();
    expect(ipc.calls("merge_queue_inspect")[0].args).toEqual({ repoPaths: { "o/r": "/clone" } });
    expect(screen.getByText("✗ ci")).toBeTruthy();
    expect(screen.getByText("computing…")).toBeTruthy();
    expect(screen.getAllByText(/^f\d\.txt$/)).toHaveLength(6);
    fireEvent.click(screen.getByText("show all 9 files"));
    expect(screen.getAllByText(/^f\d\.txt$/)).toHaveLength(9);
    // octo approved the first; the others offer the approval.
    expect(screen.getAllByText("✓ approve")).toHaveLength(2);
    const ups = screen.getAllByTitle("Move up") as HTMLButtonElement[];
    const downs = screen.getAllByTitle("Move down") as HTMLButtonElement[];
    expect([ups[0].disabled, ups[2].disabled, downs[0].disabled, downs[2].disabled]).toEqual([true, false, false, true]);
  });

  it("a queue of one has no move buttons and without a login no approve button", async () => {
    renderPage([detail(1)], { ghUser: null });
    expect(await screen.findByText("merge now")).toBeTruthy();
    expect(screen.queryByTitle("Move up")).toBeNull();
    expect(screen.queryByText("✓ approve")).toBeNull();
  });

  it("while one card acts every button waits; a failure stays on its card", async () => {
    let finish!: (e?: unknown) => void;
    const mergeNow = vi.fn(() => new Promise<void>((resolve, reject) => (finish = (e) => (e ? reject(e) : resolve()))));
    renderPage([detail(1), detail(2)], { mergeNow });
    fireEvent.click((await screen.findAllByText("merge now"))[0]);
    expect(screen.getByLabelText("merge now")).toBeTruthy();
    expect((screen.getAllByText("× remove") as HTMLButtonElement[]).every((b) => (b.closest("button") as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => finish(new Error("Pull Request is not mergeable")));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Pull Request is not mergeable");
    expect(ipc.calls("merge_queue_inspect")).toHaveLength(1);
  });

  it("reports a failed first inspection", async () => {
    ipc.answer("merge_queue_inspect", () => Promise.reject(new Error("boom")));
    render(<MergeQueuePage resolveFolders={async () => ({})} ghUser={null} approve={vi.fn()} mergeNow={vi.fn()} remove={vi.fn()}
      reorder={vi.fn()} openPr={vi.fn()} openUrl={vi.fn()} />);
    expect(await screen.findByText("couldn't inspect the queue — boom")).toBeTruthy();
  });
});

describe("queue at a glance", () => {
  it("the status bar names the head and the sidebar lists the queue", () => {
    const open = vi.fn();
    const queue = [item(1, { status: "blocked", note: "not approved" }), item(2)];
    render(<QueueIndicator queue={queue} onOpen={open} />);
    const button = screen.getByTitle("Merge queue — next: o/r#1 (not approved)");
    expect(button.textContent).toBe("⇥ 2 · not approved");
    render(<MergeQueueSection queue={queue} onOpen={open} />);
    fireEvent.keyDown(screen.getByTitle("not approved"), { key: "Enter" });
    expect(open).toHaveBeenCalledTimes(1);
    expect(screen.getByTitle("o/r#2 — title 2")).toBeTruthy();
  });

  it("shows nothing in the status bar for an empty queue", () => {
    const { container } = render(<QueueIndicator queue={[]} onOpen={vi.fn()} />);
    expect(container.textContent).toBe("");
  });
});

describe("pull-request settings", () => {
  it("stores owner/name from a full address and refuses other texts", async () => {
    ipc.answer("pr_watch_get_config", () => ({ ...config, repos: [] })).answer("pr_watch_set_config", () => null);
    render(<PrWatchSettings />);
    expect(await screen.findByText("no watched repos yet")).toBeTruthy();
    const input = screen.getByPlaceholderText("owner/repo");
    fireEvent.change(input, { target: { value: "https://github.com/octo/rocket.git" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(ipc.calls("pr_watch_set_config").at(-1)?.args).toEqual({ config: { ...config, repos: ["octo/rocket"] } }));
    fireEvent.change(input, { target: { value: " not a repo " } });
    fireEvent.click(screen.getByText("Add"));
    expect(screen.getByRole("alert").textContent).toBe('"not a repo" doesn\'t look like owner/repo');
    expect(ipc.calls("pr_watch_set_config")).toHaveLength(1);
  });
});

describe("pull-request manager with the queue", () => {
  it("shows the place in the queue, the agent review, review all, and the queue tab", async () => {
    const { PrHubDialog } = await import("./PrHubDialog");
    ipc.answer("github_pr_details", () => ({ checks: [], reviews: [], head_ref: "b1", base_ref: "main", state: "open", merged: false, approved: false }))
      .answer("github_pr_diff", () => "").answer("merge_queue_inspect", () => []);
    const add = vi.fn(async () => {});
    const reviewAll = vi.fn();
    render(<PrHubDialog prs={[pr(1), pr(2)]} prError={null} ghUser="octo" onClose={vi.fn()} onApprove={vi.fn()} onOpenUrl={vi.fn()}
      onReviewAll={reviewAll} onReview={vi.fn()}
      summaries={{ "o/r#1": { summary: "Looks fine, one nit.", updated_at: new Date().toISOString(), pane_id: null } }}
      queue={{ items: [item(1)], add, actions: { resolveFolders: async () => ({}), mergeNow: vi.fn(), remove: vi.fn(), reorder: vi.fn() } }} />);
    expect(screen.getByText("Looks fine, one nit.")).toBeTruthy();
    fireEvent.click(screen.getByText("+ Review all with agents"));
    expect(reviewAll).toHaveBeenCalled();
    fireEvent.click(screen.getByText("in merge queue · #1 ↗"));
    expect(await screen.findByText("queue a merge from the Pull Requests tab")).toBeTruthy();
    expect(screen.getByText("Merge Queue")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "MERGE QUEUE · 1" }).getAttribute("aria-selected")).toBe("true");
  });
});
