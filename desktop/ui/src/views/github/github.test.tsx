import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildSettings } from "../../buildSettings";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { CommitGraph } from "../git/CommitGraph";
import { QuickActions } from "../workspaces/QuickActions";
import { GitHubSettingsSection } from "./GitHubSettingsSection";
import { github, kIntegrationKey, prKey, reuseRecords, startGithubPoller, type PullRequest } from "./githubPoller";
import { PrHubDialog } from "./PrHubDialog";
import { PrSection } from "./PrSection";
import { checkKind, relativeAge, reviewLabel, shortError } from "./prLogic";

let ipc: FakePageLibrary;

const pr = (number: number, repo = "o/r", extra: Partial<PullRequest> = {}): PullRequest => ({
  number, title: `title ${number}`, author: "ann", repo, state: "open", body: null, updated_at: "", head_ref: `b${number}`, ...extra,
});

const details = (extra: Record<string, unknown> = {}) => ({
  checks: [], reviews: [], head_ref: "", base_ref: "main", state: "open", merged: false, approved: false, approved_by: [], ...extra,
});

function setVisibility(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  localStorage.clear();
  ipc = installFakePageLibrary();
  // The tab's last section reads the watch settings.
  ipc.answer("pr_watch_get_config", () => ({ repos: [], auto_review: false, merge_method: "squash", auto_update_branch: false }));
  github.set(() => ({ status: null, enabled: true, folder: null, prs: [], prError: null, checks: null }));
  buildSettings.githubOauthClientId = "client-1";
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
  setVisibility(false);
});

describe("pull-request texts", () => {
  it.each([
    [90 * 60, "1h ago"], [30 * 3600, "yesterday"], [49 * 3600, "2d ago"], [-600, "just now"], [59, "just now"], [61, "1m ago"],
  ])("a timestamp %i s old reads %s", (seconds, text) => {
    const now = Date.parse("2026-06-01T12:00:00Z");
    expect(relativeAge(new Date(now - seconds * 1000).toISOString(), now)).toBe(text);
  });

  it("kinds, review labels and short errors", () => {
    expect(checkKind({ status: "completed", conclusion: "timed_out" })).toBe("failure");
    expect(checkKind({ status: "queued", conclusion: null })).toBe("neutral");
    expect(checkKind({ status: "in_progress", conclusion: null })).toBe("running");
    expect(reviewLabel({ state: "CHANGES_REQUESTED", author: "bob" })).toBe("changes requested · @bob");
    expect(shortError('GitHub said {"message":"Bad credentials","x":1}')).toBe("Bad credentials");
    expect(shortError("x".repeat(130))).toBe("x".repeat(120) + "…");
    expect(shortError("plain {not json")).toBe("plain {not json");
  });
});

describe("GitHub settings tab", () => {
  it("signs in by the device flow: code copied, page opened, then the login", async () => {
    let approve!: () => void;
    let connected = false;
    ipc
      .answer("github_check", () => ({ connected, user: connected ? "octo" : null, avatar_url: null }))
      .answer("github_oauth_start", () => ({ user_code: "WDJB-MJHT", verification_uri: "https://github.com/login/device", device_code: "dc", interval: 5, expires_in: 900 }))
      .answer("github_oauth_poll", () => new Promise<null>((resolve) => (approve = () => resolve(null))))
      .answer("plugin:clipboard|write_text", () => null)
      .answer("plugin:opener|open_url", () => null);
    const waiting = vi.fn();
    render(<GitHubSettingsSection onGithubAuthWaiting={waiting} />);
    expect(screen.getByTestId("github-signed-in").textContent).toBe("checking…");
    fireEvent.click(await screen.findByRole("button", { name: "Connect with GitHub" }));
    expect(await screen.findByText("WDJB-MJHT")).toBeTruthy();
    expect(ipc.calls("github_oauth_start").map((c) => c.args)).toEqual([{ clientId: "client-1" }]);
    expect(ipc.calls("github_oauth_poll").map((c) => c.args)).toEqual([{ clientId: "client-1", deviceCode: "dc", interval: 5 }]);
    expect(ipc.calls("plugin:clipboard|write_text").map((c) => c.args)).toEqual([{ text: "WDJB-MJHT" }]);
    await waitFor(() => expect(ipc.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://github.com/login/device" }]));
    expect(await screen.findByText("Copied ✓")).toBeTruthy();
    expect(waiting).toHaveBeenLastCalledWith(true);
    expect(screen.queryByRole("button", { name: "Connect with GitHub" })).toBeNull();

    // Checking before the approval keeps the flow waiting.
    fireEvent.click(screen.getByRole("button", { name: "Already authorized? Check again" }));
    await waitFor(() => expect(ipc.calls("github_check").length).toBe(2));
    expect(screen.getByText("WDJB-MJHT")).toBeTruthy();

    connected = true;
    await act(async () => approve());
    await waitFor(() => expect(screen.getByTestId("github-signed-in").textContent).toBe("octo"));
    expect(waiting).toHaveBeenLastCalledWith(false);
    expect(screen.getByRole("button", { name: "Disconnect" })).toBeTruthy();
  });

  it("shows refusals, ignores a cancelled poll, and disconnects", async () => {
    let connected = false;
    let fail!: (why: string) => void;
    ipc
      .answer("github_check", () => ({ connected, user: connected ? "octo" : null, avatar_url: null }))
      .answer("github_oauth_start", () => ({ user_code: "C", verification_uri: "https://github.com/login/device", device_code: "dc", interval: 5, expires_in: 900 }))
      .answer("github_oauth_poll", () => new Promise((_, reject) => (fail = reject)))
      .answer("plugin:clipboard|write_text", () => Promise.reject("no clipboard"))
      .answer("plugin:opener|open_url", () => Promise.reject("no browser"))
      .answer("github_disconnect", () => null);
    render(<GitHubSettingsSection onGithubAuthWaiting={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Connect with GitHub" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await act(async () => fail("access_denied: "));
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Connect with GitHub" }));
    await screen.findByRole("button", { name: "Cancel" });
    await act(async () => fail("expired_token: The device code has expired."));
    expect((await screen.findByRole("alert")).textContent).toBe("expired_token: The device code has expired.");
    expect(screen.getByRole("button", { name: "Connect with GitHub" })).toBeTruthy();

    buildSettings.githubOauthClientId = "";
    fireEvent.click(screen.getByRole("button", { name: "Connect with GitHub" }));
    expect((await screen.findByRole("alert")).textContent).toBe("GitHub sign-in is not set up in this build (no OAuth client id)");

    connected = true;
    buildSettings.githubOauthClientId = "client-1";
    fireEvent.click(screen.getByRole("button", { name: "Connect with GitHub" }));
    fireEvent.click(await screen.findByRole("button", { name: "Already authorized? Check again" }));
    fireEvent.click(await screen.findByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(screen.getByTestId("github-signed-in").textContent).toBe("not signed in"));
    expect(ipc.calls("github_disconnect").length).toBe(1);
  });

  it("the integration switch is stored and announced", async () => {
    ipc.answer("github_check", () => ({ connected: false, user: null, avatar_url: null }));
    const heard = vi.fn();
    window.addEventListener("quorvane:github-integration-changed", heard);
    render(<GitHubSettingsSection onGithubAuthWaiting={() => {}} />);
    const toggle = screen.getByRole("switch", { name: "Enable GitHub Integration" });
    expect(toggle.getAttribute("title")).toBe("Disable");
    fireEvent.click(toggle);
    expect(localStorage.getItem(kIntegrationKey)).toBe("false");
    expect(heard).toHaveBeenCalledTimes(1);
    window.removeEventListener("quorvane:github-integration-changed", heard);
  });
});

describe("pull-request poller", () => {
  it("lists while visible and connected, keeps the list on a failure, and empties when switched off", async () => {
    let answer: () => unknown = () => [pr(1), pr(2)];
    ipc
      .answer("github_check", () => ({ connected: true, user: "octo", avatar_url: null }))
      .answer("github_workspace_prs", () => answer());
    let folder: string | null = "/repo";
    const listeners = new Set<() => void>();
    setVisibility(true);
    const stop = startGithubPoller({ periodMs: 25, folder: () => folder, subscribeFolder: (l) => (listeners.add(l), () => listeners.delete(l)) });
    await waitFor(() => expect(github.get().status?.connected).toBe(true));
    await new Promise((r) => setTimeout(r, 80));
    expect(ipc.calls("github_workspace_prs").length).toBe(1); // only the start while hidden
    setVisibility(false);
    await waitFor(() => expect(ipc.calls("github_workspace_prs").length).toBeGreaterThanOrEqual(2));
    await waitFor(() => expect(github.get().prs.map(prKey)).toEqual(["o/r#1", "o/r#2"]));

    answer = () => Promise.reject("GitHub API error 401 Unauthorized");
    await waitFor(() => expect(github.get().prError).toBe("GitHub API error 401 Unauthorized"));
    expect(github.get().prs.length).toBe(2);

    let release!: () => void;
    answer = () => new Promise((resolve) => (release = () => resolve([pr(3)])));
    folder = "/other";
    listeners.forEach((l) => l());
    await waitFor(() => expect(ipc.calls("github_workspace_prs").at(-1)?.args).toEqual({ repoPath: "/other" }));
    expect(github.get().prs).toEqual([]); // the other folder's list is gone before the first answer
    release();
    await waitFor(() => expect(github.get().prs.map(prKey)).toEqual(["o/r#3"]));

    localStorage.setItem(kIntegrationKey, "false");
    window.dispatchEvent(new Event("quorvane:github-integration-changed"));
    await waitFor(() => expect(github.get().prs).toEqual([]));
    const asked = ipc.calls("github_workspace_prs").length;
    await new Promise((r) => setTimeout(r, 80));
    expect(ipc.calls("github_workspace_prs").length).toBe(asked);
    stop();
  });
});

describe("records kept across polls", () => {
  const shown = [pr(1), pr(2), pr(1, "o/other")];
  // The answer, whether the shown list itself comes back, and which answered rows are the shown objects.
  it.each([
    ["the same records", [pr(1), pr(2), pr(1, "o/other")], true, [0, 1, 2]],
    ["one title changed", [pr(1), pr(2, "o/r", { title: "new" }), pr(1, "o/other")], false, [0, 2]],
    ["the same records reordered", [pr(2), pr(1), pr(1, "o/other")], false, [0, 1, 2]],
    ["one closed", [pr(1), pr(1, "o/other")], false, [0, 1]],
    ["one opened", [pr(1), pr(2), pr(1, "o/other"), pr(3)], false, [0, 1, 2]],
    ["a number of another repository", [pr(1, "o/third"), pr(2), pr(1, "o/other")], false, [1, 2]],
    ["nothing", [], false, []],
  ])("%s", (_name, answered, whole, kept) => {
    const next = reuseRecords(shown, JSON.parse(JSON.stringify(answered)) as PullRequest[]);
    expect(next === shown).toBe(whole);
    expect(next).toEqual(answered);
    expect(next.flatMap((record, i) => (shown.includes(record) ? [i] : []))).toEqual(kept);
  });
});

describe("pull-request manager", () => {
  const noop = async () => {};

  it("keys rows by repository and number, and reads each selection's details once", async () => {
    ipc
      .answer("github_pr_details", (args) => details({ head_ref: `head-of-${(args as { ownerRepo: string }).ownerRepo}` }))
      .answer("github_pr_diff", () => "");
    const list = [pr(7, "o/r"), pr(7, "o/other")];
    const { rerender } = render(<PrHubDialog prs={list} prError={null} ghUser="octo" initialPr="x/y#1" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />);
    await waitFor(() => expect(ipc.calls("github_pr_details").map((c) => c.args)).toEqual([{ ownerRepo: "o/r", number: 7 }]));
    expect(screen.getByRole("option", { selected: true }).dataset.pr).toBe("o/r#7");

    // Ten list refreshes with the same rows keep the selection and read nothing again.
    for (let i = 0; i < 10; i++) {
      rerender(<PrHubDialog prs={list.map((p) => ({ ...p }))} prError={null} ghUser="octo" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />);
    }
    fireEvent.click(screen.getAllByRole("option")[1]);
    await waitFor(() => expect(screen.getByText(/head-of-o\/other/)).toBeTruthy());
    expect(ipc.calls("github_pr_details").map((c) => c.args)).toEqual([{ ownerRepo: "o/r", number: 7 }, { ownerRepo: "o/other", number: 7 }]);
    expect(ipc.calls("github_pr_diff").map((c) => c.args)).toEqual([{ ownerRepo: "o/r", number: 7 }, { ownerRepo: "o/other", number: 7 }]);
    expect(screen.getByText("This pull request has no file changes.")).toBeTruthy();

    // The selected row leaves the list: the first one takes its place.
    rerender(<PrHubDialog prs={[pr(7, "o/r")]} prError="GitHub API error 500 Internal Server Error" ghUser="octo" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />);
    await waitFor(() => expect(screen.getByRole("option", { selected: true }).dataset.pr).toBe("o/r#7"));
    expect(screen.getByText("couldn't refresh — GitHub API error 500 Internal Server Error")).toBeTruthy();
  });

  it("draws a long list's rows as it is scrolled, and the selected one wherever it is", async () => {
    ipc.answer("github_pr_details", () => details()).answer("github_pr_diff", () => "");
    const list = Array.from({ length: 180 }, (_, i) => pr(i + 1));
    render(<PrHubDialog prs={list} prError={null} ghUser="octo" initialPr="o/r#120" onClose={() => {}} onApprove={noop} onOpenUrl={noop} />);
    const drawn = () => screen.getAllByRole("option").map((row) => row.dataset.pr);
    expect(drawn()).toEqual(list.slice(0, 120).map(prKey));
    expect(screen.getByRole("option", { selected: true }).dataset.pr).toBe("o/r#120");
    expect(screen.getByRole("tab", { name: "PULL REQUESTS · 180" })).toBeTruthy();

    // jsdom lays nothing out: a list 600 px high at 100 px from the top, rows of 48 px, and the space of
    // the undrawn rows after them.
    const box = screen.getByRole("listbox");
    const rest = box.querySelector(".pr-hub-rest") as HTMLElement;
    expect(rest.style.height).toBe(`${60 * 48}px`);
    let scrolled = 0;
    Object.defineProperty(box, "clientHeight", { configurable: true, value: 600 });
    box.getBoundingClientRect = () => ({ top: 100, bottom: 700 } as DOMRect);
    rest.getBoundingClientRect = () => {
      const top = 100 + drawn().length * 48 - scrolled;
      return { top, bottom: top + parseFloat(rest.style.height) } as DOMRect;
    };
    const scroll = (to: number) => {
      scrolled = to;
      fireEvent.scroll(box);
    };
    scroll(120 * 48 - 1400); // the undrawn space more than a screen below
    expect(drawn().length).toBe(120);
    scroll(120 * 48 - 540); // 60 px of it in view: two rows' worth and a batch
    expect(drawn()).toEqual(list.slice(0, 172).map(prKey));
    scroll(172 * 48); // dragged to the end
    expect(drawn()).toEqual(list.map(prKey));
    expect(box.querySelector(".pr-hub-rest")).toBeNull();
  });

  it("approves, shows the own approval, chips and failures", async () => {
    let approved = false;
    ipc
      .answer("github_pr_details", () =>
        details({
          approved_by: approved ? ["octo"] : [],
          checks: [{ name: "ci", status: "completed", conclusion: "timed_out", html_url: null }, { name: "lint", status: "queued", conclusion: null, html_url: null }],
          reviews: [{ author: "bob", state: "CHANGES_REQUESTED", body: "fix it", submitted_at: "" }],
        }))
      .answer("github_pr_diff", () => Promise.reject("diff is too large to load here"));
    const onApprove = vi.fn(async () => {
      approved = true;
    });
    const onOpenUrl = vi.fn(async () => null);
    render(<PrHubDialog prs={[pr(3)]} prError={null} ghUser="octo" onClose={() => {}} onApprove={onApprove} onOpenUrl={onOpenUrl} />);
    const approve = await screen.findByRole("button", { name: "✓ approve" });
    expect(approve.getAttribute("title")).toBe("Submit an approving review as @octo");
    expect((await screen.findByText(/ci$/)).closest("[data-kind]")?.getAttribute("data-kind")).toBe("failure");
    expect(screen.getByText(/lint$/).closest("[data-kind]")?.getAttribute("data-kind")).toBe("neutral");
    expect(screen.getByText("changes requested · @bob")).toBeTruthy();
    expect(await screen.findByText(/couldn't load diff — diff is too large to load here/)).toBeTruthy();
    ipc.answer("plugin:opener|open_url", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Open on GitHub instead" }));
    expect(ipc.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://github.com/o/r/pull/3/files" }]);

    fireEvent.click(approve);
    await waitFor(() => expect(screen.getByRole("button", { name: "✓ approved" })).toHaveProperty("disabled", true));
    expect(onApprove).toHaveBeenCalledWith("o/r", 3);
    expect(ipc.calls("github_pr_details").length).toBe(2);

    fireEvent.click(screen.getByRole("button", { name: "↗ Open on GitHub" }));
    expect(onOpenUrl).toHaveBeenCalledWith("https://github.com/o/r/pull/3");
  });

  it("a failed approval and failed details show where they belong", async () => {
    ipc.answer("github_pr_details", () => Promise.reject("GitHub API error 404 Not Found")).answer("github_pr_diff", () => "");
    const onApprove = vi.fn(() => Promise.reject("Resource not accessible by integration"));
    render(<PrHubDialog prs={[pr(4)]} prError={null} ghUser={null} onClose={() => {}} onApprove={onApprove} onOpenUrl={noop} />);
    expect(await screen.findByText("couldn't load checks — GitHub API error 404 Not Found")).toBeTruthy();
    const approve = screen.getByRole("button", { name: "✓ approve" });
    expect(approve.getAttribute("title")).toBe("Submit an approving review as the connected user");
    fireEvent.click(approve);
    expect((await screen.findByRole("alert")).textContent).toBe("Resource not accessible by integration");
  });

  it.each([
    ["GitHub API error 500", "nothing loaded yet"],
    [null, "no open pull requests on this repo"],
  ])("an empty list with error %s reads %s", (prError, text) => {
    render(<PrHubDialog prs={[]} prError={prError} ghUser={null} onClose={() => {}} onApprove={noop} onOpenUrl={noop} />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Pull requests and merge queue" })).toBeTruthy();
  });
});

describe("sidebar section and quick action", () => {
  it("shows each state and opens the manager on a row", () => {
    const onManage = vi.fn();
    const onConnect = vi.fn();
    const { rerender } = render(<PrSection connected={false} prs={[]} prError={null} hasWorkspace onManage={onManage} onConnect={onConnect} />);
    expect(screen.getByText("⊘ GitHub not connected")).toBeTruthy();
    fireEvent.click(screen.getByText("connect in settings →"));
    expect(onConnect).toHaveBeenCalled();

    rerender(<PrSection connected prs={[]} prError={'HTTP 401 {"message":"Bad credentials"}'} hasWorkspace onManage={onManage} onConnect={onConnect} />);
    expect(screen.getByText("⚠ couldn't load PRs")).toBeTruthy();
    expect(screen.getByText("Bad credentials")).toBeTruthy();

    rerender(<PrSection connected prs={[]} prError={null} hasWorkspace={false} onManage={onManage} onConnect={onConnect} />);
    expect(screen.getByText("No open PRs — select a workspace")).toBeTruthy();

    rerender(<PrSection connected prs={[pr(5, "o/a"), pr(5, "o/b")]} prError={null} hasWorkspace onManage={onManage} onConnect={onConnect} />);
    fireEvent.keyDown(screen.getAllByRole("button", { name: /title 5/ })[1], { key: "Enter" });
    expect(onManage).toHaveBeenLastCalledWith("o/b#5");
    fireEvent.click(screen.getByText("Manage PRs"));
    expect(onManage).toHaveBeenLastCalledWith();
  });

  it.each([[[pr(1)], "Review 1 open PR"], [[pr(1), pr(2), pr(3)], "Review 3 open PRs"]])("the quick action reads %#", (prs, label) => {
    ipc.answer("agent_hook_status", () => true);
    github.set((s) => ({ ...s, prs }));
    render(<QuickActions />);
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
  });

  it("no open pull request, no quick action", () => {
    ipc.answer("agent_hook_status", () => true);
    render(<QuickActions />);
    expect(document.querySelector('[data-action="review"]')).toBeNull();
  });
});

describe("commit links of the git graph", () => {
  const commit = (hash: string, parents: string[] = []) => ({
    hash, short: hash.slice(0, 7), parents, refs: [], is_head: false, subject: `subject ${hash}`, author: "ann", date: "today",
  });

  it.each([["https://github.com/o/r", true], [null, false]])("with the web address %s rows link: %s", async (url, links) => {
    ipc.answer("github_repo_web_url", () => url).answer("plugin:opener|open_url", () => null);
    render(<CommitGraph commits={[commit("bbbbbbbbbb", ["aaaaaaaaaa"]), commit("aaaaaaaaaa")]} repoPath="/repo" />);
    await waitFor(() => expect(ipc.calls("github_repo_web_url").map((c) => c.args)).toEqual([{ repoPath: "/repo" }]));
    const row = screen.getByText("subject bbbbbbbbbb").closest(".git-commit") as HTMLElement;
    if (links) await waitFor(() => expect(row.getAttribute("title")).toBe("Open commit on GitHub"));
    fireEvent.click(row);
    expect(ipc.calls("plugin:opener|open_url").map((c) => c.args)).toEqual(links ? [{ url: "https://github.com/o/r/commit/bbbbbbbbbb" }] : []);
    expect(row.getAttribute("title")).toBe(links ? "Open commit on GitHub" : null);
  });
});

describe("the root's GitHub effect", () => {
  it("asks for the sign-in state again when the settings dialog closes", async () => {
    const { appSlots } = await import("../../model/slots");
    const { workspaces } = await import("../../flows/workspaces");
    const before = appSlots.effects.length;
    await import("./registerGithubViews");
    const effect = appSlots.effects.slice(before).at(-1) ?? appSlots.effects.at(-1)!;
    let connected = true;
    ipc.answer("github_check", () => ({ connected, user: connected ? "octo" : null, avatar_url: null }));
    const stop = effect({} as never);
    await waitFor(() => expect(github.get().status?.user).toBe("octo"));
    expect(typeof appSlots.dialogs["pr-hub"]).toBe("function");
    workspaces.setOverlay({ kind: "settings", tab: "github" });
    connected = false;
    workspaces.setOverlay(null);
    await waitFor(() => expect(github.get().status?.connected).toBe(false));
    expect(ipc.calls("github_check").length).toBe(2);
    stop();
  });

  it("the manager's approval is announced with the pull request's key", async () => {
    const { appSlots } = await import("../../model/slots");
    await import("./registerGithubViews");
    const heard = vi.fn();
    appSlots.notify = heard;
    ipc.answer("github_pr_details", () => details()).answer("github_pr_diff", () => "").answer("github_approve_pr", () => null);
    github.set((s) => ({ ...s, status: { connected: true, user: "octo", avatar_url: null }, prs: [pr(3, "o/r"), pr(3, "o/other")] }));
    const Slot = appSlots.dialogs["pr-hub"];
    render(<Slot dialog={{ kind: "pr-hub", pr: "o/other#3" }} onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "✓ approve" }));
    await waitFor(() => expect(heard).toHaveBeenCalledTimes(1));
    expect(ipc.calls("github_approve_pr").map((c) => c.args)).toEqual([{ repo: "o/other", number: 3, body: null }]);
    expect(heard.mock.calls[0][0]).toEqual({ status: "success", category: "pr", priority: false, text: "Approved o/other#3" });
    delete appSlots.notify;
  });
});

describe("the sidebar footer", () => {
  it.each([
    [{ connected: true, user: "octo", avatar_url: null }, "connected", "GitHub connected as octo"],
    [{ connected: true, user: null, avatar_url: null }, "connected", "GitHub connected"],
    [{ connected: false, user: null, avatar_url: null }, "off", "GitHub not connected"],
    [null, "off", "GitHub not connected"],
  ])("shows %j as %s", async (status, text, title) => {
    const { SidebarFrame } = await import("../workspaces/SidebarFrame");
    ipc.answer("agent_hook_status", () => true);
    github.set((s) => ({ ...s, status }));
    render(<SidebarFrame tab="workspaces" onTab={() => {}} profile={null} onOpenSettings={() => {}}><div /></SidebarFrame>);
    const state = document.querySelector(".footer-github")!;
    expect(state.textContent).toBe(text);
    expect(state.getAttribute("title")).toBe(title);
  });
});
