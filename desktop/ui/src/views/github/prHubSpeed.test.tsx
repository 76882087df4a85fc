// Speed of the pull-request manager as the user meets it. From "Manage PRs" to the first pull request's
// details and diff on screen: the requests to GitHub and the round trips, each read answered after the
// round trips the back end makes for it (details: the pull request, then its reviews and check runs
// together, 3 requests in 2 round trips; the diff: 1; bench_github measures them), at 40 ms each. Then ten
// list periods of the real poller with the selection kept, and the script time of 50 rows with 30 checks
// and 30 reviews and of a selection change. Figures print as "name: value unit". The times are jsdom's,
// which runs the same script several times slower than the web view: they are printed, not limited.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { useStore } from "../../model/store";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { PrSection } from "./PrSection";
import { github, prKey, startGithubPoller, type PullRequest } from "./githubPoller";
import { PrHubDialog } from "./PrHubDialog";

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
