// Speed of the pull-request manager as the user meets it. From "Manage PRs" to the first pull request's
// details and diff on screen: the requests to GitHub and the round trips, each read answered after the
// round trips the back end makes for it (details: the pull request, then its reviews and check runs
// together, 3 requests in 2 round trips; the diff: 1; bench_github measures them), at 40 ms each. Then ten
// list periods of the real poller with the selection kept, and the script time of 50 rows with 30 checks
// and 30 reviews and of a selection change. Figures print as "name: value unit". The times are jsdom's,
// which runs the same script several times slower than the web view: they are printed, not limited, but
// for the watched repositories' list, held to its figure with room for jsdom on a busy machine.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Profiler, useState } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { appSlots } from "../../model/slots";
import { useStore } from "../../model/store";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { PrSection } from "./PrSection";
import { github, prKey, startGithubPoller, type PullRequest } from "./githubPoller";
import { PrHubDialog } from "./PrHubDialog";
import { prWatch, startWatchLoop, type MergeQueueItem } from "./prWatch";
import "./registerGithubViews";

const kRoundTripMs = 40;
// The back end's reads: GitHub requests and round trips per command.
const kReads: Record<string, { requests: number; roundTrips: number }> = {
  github_pr_details: { requests: 3, roundTrips: 2 },
  github_pr_diff: { requests: 1, roundTrips: 1 },
  github_workspace_prs: { requests: 1, roundTrips: 1 },
};

let ipc: FakePageLibrary;

const pr = (number: number): PullRequest => ({
  number, title: `Change ${number}`, author: "hubot", repo: "octo/rocket", state: "open", body: null,
  updated_at: "2026-06-01T12:00:00Z", head_ref: `branch-${number}`,
});

const details = {
  head_ref: "branch", base_ref: "main", state: "open", merged: false, approved: false, approved_by: [],
  checks: Array.from({ length: 30 }, (_, i) => ({ name: `check ${i}`, status: "completed", conclusion: i % 3 ? "success" : "failure", html_url: null })),
  reviews: Array.from({ length: 30 }, (_, i) => ({ author: `reviewer${i}`, state: i % 2 ? "APPROVED" : "COMMENTED", body: "", submitted_at: "" })),
};

const diff = Array.from({ length: 10 }, (_, f) =>
  `diff --git a/src/f${f}.c b/src/f${f}.c\n--- a/src/f${f}.c\n+++ b/src/f${f}.c\n@@ -1,2 +1,2 @@\n ctx\n-old ${f}\n+new ${f}\n`).join("");

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const noop = async () => {};
const rows = Array.from({ length: 50 }, (_, i) => pr(i + 1));

beforeEach(() => {
  ipc = installFakePageLibrary();
  github.set(() => ({ status: { connected: true, user: "octo", avatar_url: null }, enabled: true, folder: null, prs: [], prError: null, checks: null }));
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
  prWatch.set(() => ({ watched: [], queue: [], summaries: {}, config: null }));
});

it("opens the manager in few round trips, keeps its reads over list periods, and renders quickly", async () => {
  // Round trips on the critical path, on a clock of round trips rather than of this machine: a read starts
  // at the latest answer delivered before it and ends its own round trips later.
  let requests = 0;
  let clock = 0;
  const answer = (cmd: string, value: unknown) =>
    ipc.answer(cmd, () => {
      if (cmd !== "github_workspace_prs") requests += kReads[cmd].requests;
      const end = clock + kReads[cmd].roundTrips;
      return new Promise((resolve) => setTimeout(() => {
        clock = Math.max(clock, end);
        resolve(value);
      }, kReads[cmd].roundTrips * kRoundTripMs));
    });
  // A first manager, unmeasured and answered at once, warms the engine up.
  ipc.answer("github_pr_details", () => details).answer("github_pr_diff", () => diff);
  await act(async () => {
    render(<PrHubDialog prs={rows.slice(0, 3)} prError={null} ghUser="octo" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />).unmount();
  });
  answer("github_pr_details", details);
  answer("github_pr_diff", diff);
  answer("github_workspace_prs", rows.slice(0, 3));

  // The sidebar section and, once "Manage PRs" is pressed, the manager, both over the poller's list.
  let stop = startGithubPoller({ folder: () => "/repo", subscribeFolder: () => () => {} });
  await waitFor(() => expect(github.get().prs.length).toBe(3));
  const Cockpit = () => {
    const [open, setOpen] = useState(false);
    const prs = useStore(github, (s) => s.prs);
    return (
      <>
        <PrSection connected prs={prs} prError={null} hasWorkspace onManage={() => setOpen(true)} onConnect={() => {}} />
        {open && <PrHubDialog prs={prs} prError={null} ghUser="octo" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />}
      </>
    );
  };
  const view = render(<Cockpit />);
  requests = 0;
  clock = 0;
  fireEvent.click(screen.getByText("Manage PRs"));
  await waitFor(() => {
    expect(view.container.querySelectorAll(".pr-detail .pr-chip").length).toBe(60);
    expect(view.container.querySelector(".diff-view")).toBeTruthy();
  }, { interval: 2 });
  const openRequests = requests;
  console.log(`github_view_open_requests: ${openRequests} requests`);
  console.log(`github_view_open_round_trips: ${clock} round trips`);
  expect(openRequests).toBeLessThanOrEqual(4);
  expect(clock).toBeLessThanOrEqual(3);

  // Ten list periods with new copies of the same rows: the selection stays and nothing is read again.
  const selected = view.container.querySelector("[role=option][aria-selected=true]")?.getAttribute("data-pr");
  const reads = () => ipc.calls("github_pr_details").length + ipc.calls("github_pr_diff").length;
  const before = reads();
  stop();
  stop = startGithubPoller({ periodMs: 20, folder: () => "/repo", subscribeFolder: () => () => {} });
  const lists = ipc.calls("github_workspace_prs").length;
  await waitFor(() => expect(ipc.calls("github_workspace_prs").length).toBeGreaterThanOrEqual(lists + 10), { timeout: 5000 });
  stop();
  console.log(`github_view_repeat_reads_10_periods: ${reads() - before} reads`);
  expect(reads()).toBe(before);
  expect(view.container.querySelector("[role=option][aria-selected=true]")?.getAttribute("data-pr")).toBe(selected);
  view.unmount();

  // 50 rows with 30 checks and 30 reviews, answers at once: script time to render, and of a selection change.
  ipc.answer("github_pr_details", () => details).answer("github_pr_diff", () => diff);
  const renderSamples: number[] = [];
  const selectSamples: number[] = [];
  for (let round = 0; round < 7; round++) {
    let shown!: ReturnType<typeof render>;
    const r0 = performance.now();
    await act(async () => {
      shown = render(<PrHubDialog prs={rows} prError={null} ghUser="octo" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />);
    });
    renderSamples.push(performance.now() - r0);
    expect(shown.container.querySelectorAll(".pr-row").length).toBe(50);
    expect(shown.container.querySelectorAll(".pr-detail .pr-chip").length).toBe(60);
    const target = shown.container.querySelector(`[data-pr="${prKey(rows[round + 10])}"]`)!;
    const s0 = performance.now();
    act(() => {
      fireEvent.click(target);
    });
    selectSamples.push(performance.now() - s0);
    expect(shown.container.querySelector("[role=option][aria-selected=true]")?.getAttribute("data-pr")).toBe(prKey(rows[round + 10]));
    shown.unmount();
  }
  // The first round warms the engine up.
  const renderMs = median(renderSamples.slice(1));
  const selectMs = median(selectSamples.slice(1));
  console.log(`github_view_render_50_rows: ${renderMs.toFixed(2)} ms`);
  console.log(`github_view_selection_change: ${selectMs.toFixed(2)} ms`);
}, 30_000);

// React's own record of the committed tree: the props each list row was last rendered with. A row whose
// props object is a new one was rendered again; one its parent skipped keeps the old object.
interface Fiber {
  type: unknown;
  memoizedProps: Record<string, unknown> | null;
  child: Fiber | null;
  sibling: Fiber | null;
}

function committedRows(container: HTMLElement): Map<string, object> {
  const key = Object.keys(container).find((k) => k.startsWith("__reactContainer$"))!;
  const root = (container as unknown as Record<string, { stateNode: { current: Fiber } }>)[key].stateNode.current;
  const rows = new Map<string, object>();
  const stack: Fiber[] = [root];
  while (stack.length > 0) {
    const fiber = stack.pop()!;
    const props = fiber.memoizedProps;
    if (typeof fiber.type === "string" && props?.role === "option" && typeof props["data-pr"] === "string") {
      rows.set(props["data-pr"], props);
    }
    if (fiber.sibling) stack.push(fiber.sibling);
    if (fiber.child) stack.push(fiber.child);
  }
  return rows;
}

const repos = Array.from({ length: 20 }, (_, r) => `team/repo-${String(r).padStart(2, "0")}`);
const watched: PullRequest[] = repos.flatMap((repo, r) => Array.from({ length: 50 }, (_, i) => ({
  ...pr(i + 1), repo, title: `Change ${i + 1} of ${repo}`, updated_at: `2026-06-${String(1 + ((r + i) % 28)).padStart(2, "0")}T12:00:00Z`,
})));
const queue: MergeQueueItem[] = [
  { repo: repos[0], number: 1, title: "Change 1", position: 0, status: "checks_pending", note: null },
  { repo: repos[1], number: 2, title: "Change 2", position: 1, status: "queued", note: null },
];
// Every answer is a new copy, as each one comes over the wire.
const copy = <T,>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

// The manager as the root opens it, over the focused workspace's list and the watched repositories'.
function answerWatch(focused: PullRequest[]) {
  const config = { repos, auto_review: false, merge_method: "squash", auto_update_branch: false };
  ipc.answer("github_pr_details", () => copy(details)).answer("github_pr_diff", () => diff)
    .answer("github_check", () => ({ connected: true, user: "octo", avatar_url: null }))
    .answer("github_workspace_prs", () => copy(focused)).answer("github_workspace_checks", () => null)
    .answer("pr_watch_get_config", () => copy(config)).answer("pr_watch_poll", () => ({ prs: copy(watched), fresh: [] }))
    .answer("merge_queue_list", () => copy(queue)).answer("merge_queue_tick", () => copy(queue))
    .answer("pr_review_get_summaries", () => ({}));
}

const Slot = () => {
  const Dialog = appSlots.dialogs["pr-hub"];
  return <Dialog dialog={{ kind: "pr-hub" }} onClose={closeNothing} />;
};
const closeNothing = () => {};
const kJsdomHeadroom = 3;

it("lists 20 watched repositories of 50 pull requests quickly", async () => {
  answerWatch([]);
  // Answers at once: the script time of the first render, dialog, rows and the first one's details.
  const samples: number[] = [];
  for (let round = 0; round < 7; round++) {
    prWatch.set((s) => ({ ...s, watched: copy(watched), queue: copy(queue) }));
    let shown!: ReturnType<typeof render>;
    const t0 = performance.now();
    await act(async () => {
      shown = render(<Slot />);
    });
    samples.push(performance.now() - t0);
    expect(shown.container.querySelector(".pr-hub-tab")?.textContent).toBe("PULL REQUESTS · 1000");
    expect(shown.container.querySelectorAll(".pr-detail .pr-chip").length).toBe(60);
    expect(shown.container.querySelectorAll(".pr-row").length).toBe(50);
    shown.unmount();
  }
  // The first round warms the engine up.
  const renderMs = median(samples.slice(1));
  console.log(`pr_watch_view_render_20x50: ${renderMs.toFixed(2)} ms`);
  // The figure is for the web view; jsdom is slower still, and the machine may be busy with other builds.
  expect(renderMs).toBeLessThan(100 * kJsdomHeadroom);
}, 60_000);

it("redraws no row when a run of the loops that feed the list changes nothing", async () => {
  // Both loops, each run answering what the last one did; ten runs of each after the list is drawn.
  answerWatch(rows.slice(0, 3));
  const stopWatch = startWatchLoop({ periodMs: 20, notify: () => {} });
  const stopPoller = startGithubPoller({ periodMs: 20, folder: () => "/repo", subscribeFolder: () => () => {} });
  let seen = new Map<string, object>();
  let rerendered = 0;
  let counting = false;
  const container = document.body.appendChild(document.createElement("div"));
  render(
    <Profiler id="pr-hub" onRender={() => {
      const now = committedRows(container);
      if (counting) rerendered += [...now].filter(([key, props]) => seen.get(key) !== props).length;
      seen = now;
    }}>
      <Slot />
    </Profiler>,
    { container },
  );
  await waitFor(() => {
    expect(container.querySelector(".pr-hub-tab")?.textContent).toBe("PULL REQUESTS · 1003");
    expect(prWatch.get().queue.length).toBe(2);
    expect(container.querySelectorAll(".pr-detail .pr-chip").length).toBe(60);
  }, { timeout: 5000 });
  seen = committedRows(container);
  counting = true;
  const runs = () => Math.min(ipc.calls("pr_watch_poll").length, ipc.calls("merge_queue_tick").length, ipc.calls("github_workspace_prs").length);
  const from = runs();
  await waitFor(() => expect(runs()).toBeGreaterThanOrEqual(from + 10), { timeout: 10_000 });
  stopWatch();
  stopPoller();
  console.log(`pr_watch_view_rows_rerendered: ${rerendered} rows`);
  expect(rerendered).toBe(0);
  expect(committedRows(container).size).toBe(seen.size);
}, 60_000);
