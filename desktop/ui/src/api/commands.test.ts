import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as api from "./index";
import * as commands from "./commands";
import { FakePageLibrary, installFakePageLibrary } from "../testing/fakePageLibrary";

let ipc: FakePageLibrary;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  ipc = installFakePageLibrary();
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
});

// [wrapper name, call, command, exact argument object] — the keys and their values as the index gives them.
type Row = [string, () => unknown, string, Record<string, unknown> | undefined];

const bytes = Uint8Array.from([0, 7, 255]);

const plainRows: Row[] = [
  ["listWorkspaces", () => api.listWorkspaces(), "list_workspaces", undefined],
  ["listPanes", () => api.listPanes(), "list_panes", undefined],
  ["createWorkspace", () => api.createWorkspace("w", "/r", "main"), "create_workspace", { name: "w", repoPath: "/r", branch: "main" }],
  ["reorderWorkspaces", () => api.reorderWorkspaces(["a", "b"]), "reorder_workspaces", { ids: ["a", "b"] }],
  ["queueAdd", () => api.queueAdd("t", [{ data: bytes, ext: "png" }, { data: Uint8Array.from([1]), ext: "jpg" }]), "queue_add",
    { text: "t", imageData: [["AAf/", "png"], ["AQ==", "jpg"]] }],
  ["queueList", () => api.queueList(), "queue_list", undefined],
  ["queueUpdateText", () => api.queueUpdateText("q", "x"), "queue_update_text", { id: "q", text: "x" }],
  ["queueDelete", () => api.queueDelete("q"), "queue_delete", { id: "q" }],
  ["queueLaunch", () => api.queueLaunch("q", "p"), "queue_launch", { id: "q", paneId: "p" }],
  ["saveWorkspaceState", () => api.saveWorkspaceState("w", "{}"), "save_workspace_state", { workspaceId: "w", stateJson: "{}" }],
  ["restoreWorkspace", () => api.restoreWorkspace("w"), "restore_workspace", { workspaceId: "w" }],
  ["renameWorkspace", () => api.renameWorkspace("w", "n"), "rename_workspace", { workspaceId: "w", name: "n" }],
  ["deleteWorkspaceCmd", () => api.deleteWorkspaceCmd("w"), "delete_workspace", { workspaceId: "w" }],
  ["containerStatus", () => api.containerStatus(), "container_status", undefined],
  ["sendInput", () => api.sendInput("p", bytes), "send_input", { paneId: "p", data: "AAf/" }],
  ["resizePty", () => api.resizePty("p", 24, 80), "resize_pty", { paneId: "p", rows: 24, cols: 80 }],
  ["ackPaneAttention", () => api.ackPaneAttention("p"), "ack_pane_attention", { paneId: "p" }],
  ["closePane", () => api.closePane("p"), "close_pane", { paneId: "p" }],
  ["persistPaneBuffers", () => api.persistPaneBuffers(), "persist_pane_buffers", undefined],
  ["getPersistedPaneBuffer", () => api.getPersistedPaneBuffer("p"), "get_persisted_pane_buffer", { paneId: "p" }],
  ["getCwd", () => api.getCwd(), "cwd", undefined],
  ["listTerminalApps", () => api.listTerminalApps(), "list_terminal_apps", undefined],
  ["openTerminalAt", () => api.openTerminalAt("kitty", "/d"), "open_terminal_at", { appId: "kitty", dir: "/d" }],
  ["gitOverview", () => api.gitOverview("/r"), "git_overview", { repoPath: "/r" }],
  ["gitWorkingDiff", () => api.gitWorkingDiff("/r"), "git_working_diff", { repoPath: "/r" }],
  ["currentBranch", () => api.currentBranch("/r"), "current_branch", { repoPath: "/r" }],
  ["gitRepoMap", () => api.gitRepoMap("/r"), "git_repo_map", { repoPath: "/r" }],
  ["gitBranchOptions", () => api.gitBranchOptions("/r"), "git_branch_options", { repoPath: "/r" }],
  ["gitFetchBase", () => api.gitFetchBase("/r", "origin/main"), "git_fetch_base", { repoPath: "/r", baseRef: "origin/main" }],
  ["branchUnmergedCount", () => api.branchUnmergedCount("/r", "b"), "branch_unmerged_count", { repoPath: "/r", branch: "b" }],
  ["createWorktree", () => api.createWorktree("/r", "b", { baseDir: "/w", baseRef: "main", existing: true, carry: [".env"] }),
    "create_worktree", { repoPath: "/r", branch: "b", baseDir: "/w", baseRef: "main", existing: true, carry: [".env"] }],
  ["checkoutInWorktree", () => api.checkoutInWorktree("/w", "b", true), "checkout_in_worktree", { worktreePath: "/w", branch: "b", create: true }],
  ["removeWorktree", () => api.removeWorktree("/r", "/w", "b", true), "remove_worktree",
    { repoPath: "/r", worktreePath: "/w", branch: "b", deleteBranch: true }],
  ["worktreeSetupGet", () => api.worktreeSetupGet("/r"), "worktree_setup_get", { repoPath: "/r" }],
  ["worktreeSetupSet", () => api.worktreeSetupSet("/r", "npm ci"), "worktree_setup_set", { repoPath: "/r", command: "npm ci" }],
  ["githubCheck", () => api.githubCheck(), "github_check", undefined],
  ["githubOauthStart", () => api.githubOauthStart("cid"), "github_oauth_start", { clientId: "cid" }],
  ["githubOauthPoll", () => api.githubOauthPoll("cid", "dc", 5), "github_oauth_poll", { clientId: "cid", deviceCode: "dc", interval: 5 }],
  ["githubDisconnect", () => api.githubDisconnect(), "github_disconnect", undefined],
  ["githubPrDetails", () => api.githubPrDetails("o/r", 3), "github_pr_details", { ownerRepo: "o/r", number: 3 }],
  ["githubPrDiff", () => api.githubPrDiff("o/r", 3), "github_pr_diff", { ownerRepo: "o/r", number: 3 }],
  ["githubWorkspacePrs", () => api.githubWorkspacePrs("/r"), "github_workspace_prs", { repoPath: "/r" }],
  ["githubRepoWebUrl", () => api.githubRepoWebUrl("/r"), "github_repo_web_url", { repoPath: "/r" }],
  ["githubApprovePr", () => api.githubApprovePr("o/r", 3), "github_approve_pr", { repo: "o/r", number: 3, body: null }],
  ["githubMergePr", () => api.githubMergePr("o/r", 3, "squash"), "github_merge_pr", { repo: "o/r", number: 3, method: "squash" }],
  ["githubUpdatePrBranch", () => api.githubUpdatePrBranch("o/r", 3), "github_update_pr_branch", { repo: "o/r", number: 3 }],
  ["githubWorkspaceChecks", () => api.githubWorkspaceChecks("/r"), "github_workspace_checks", { repoPath: "/r" }],
  ["githubCheckoutPrWorktree", () => api.githubCheckoutPrWorktree("/r", 3, "feat"), "github_checkout_pr_worktree",
    { repoPath: "/r", number: 3, headRef: "feat" }],
  ["prWatchGetConfig", () => api.prWatchGetConfig(), "pr_watch_get_config", undefined],
  ["prWatchSetConfig", () => api.prWatchSetConfig({ repos: ["o/r"] }), "pr_watch_set_config", { config: { repos: ["o/r"] } }],
  ["prWatchPoll", () => api.prWatchPoll(), "pr_watch_poll", undefined],
  ["prReviewSetSummary", () => api.prReviewSetSummary("o/r", 3, "s", "p"), "pr_review_set_summary",
    { repo: "o/r", number: 3, summary: "s", paneId: "p" }],
  ["prReviewGetSummaries", () => api.prReviewGetSummaries(), "pr_review_get_summaries", undefined],
  ["mergeQueueList", () => api.mergeQueueList(), "merge_queue_list", undefined],
  ["mergeQueueAdd", () => api.mergeQueueAdd("o/r", 3, "t"), "merge_queue_add", { repo: "o/r", number: 3, title: "t" }],
  ["mergeQueueRemove", () => api.mergeQueueRemove("o/r", 3), "merge_queue_remove", { repo: "o/r", number: 3 }],
  ["mergeQueueReorder", () => api.mergeQueueReorder("o/r", 3, 0), "merge_queue_reorder", { repo: "o/r", number: 3, position: 0 }],
  ["mergeQueueTick", () => api.mergeQueueTick(), "merge_queue_tick", undefined],
  ["mergeQueueInspect", () => api.mergeQueueInspect({ "o/r": "/r" }), "merge_queue_inspect", { repoPaths: { "o/r": "/r" } }],
  ["claudeUsage", () => api.claudeUsage(true), "claude_usage", { force: true }],
  ["codexUsage", () => api.codexUsage(), "codex_usage", { force: false }],
  ["opencodeStats", () => api.opencodeStats(), "opencode_stats", undefined],
  ["claudeCodeUsage", () => api.claudeCodeUsage(), "claude_code_usage", { force: false }],
  ["stageImageBytes", () => api.stageImageBytes("p", bytes, "png"), "stage_image_bytes", { paneId: "p", data: "AAf/", ext: "png" }],
  ["stageImageFile", () => api.stageImageFile("p", "/i.png"), "stage_image_file", { paneId: "p", src: "/i.png" }],
  ["readClipboardImage", () => api.readClipboardImage(), "read_clipboard_image", undefined],
  ["readImageFilesFromPaths", () => api.readImageFilesFromPaths(["/a.png"]), "read_image_files", { paths: ["/a.png"] }],
  ["claudeSessionExists", () => api.claudeSessionExists("/c", "s"), "claude_session_exists", { cwd: "/c", sessionId: "s" }],
  ["captureAgentSession", () => api.captureAgentSession("codex", "/c", -5, ["x"]), "capture_agent_session",
    { cmd: "codex", cwd: "/c", afterMs: -5, exclude: ["x"] }],
  ["summarizeIntent", () => api.summarizeIntent("t"), "summarize_intent", { text: "t" }],
  ["summarizeReview", () => api.summarizeReview("t"), "summarize_review", { text: "t" }],
  ["installAgentHook", () => api.installAgentHook("claude"), "install_agent_hook", { agent: "claude" }],
  ["uninstallAgentHook", () => api.uninstallAgentHook("codex"), "uninstall_agent_hook", { agent: "codex" }],
  ["agentHookStatus", () => api.agentHookStatus("claude"), "agent_hook_status", { agent: "claude" }],
  ["graphGroundHook", () => api.graphGroundHook(true, "postgres://x"), "graph_ground_hook", { enable: true, kgUrl: "postgres://x" }],
  ["graphStatus", () => api.graphStatus(), "graph_status", { kgUrl: null }],
  ["graphUp", () => api.graphUp(), "graph_up", undefined],
  ["graphDown", () => api.graphDown(), "graph_down", undefined],
  ["graphOverview", () => api.graphOverview("w"), "graph_overview", { workspaceId: "w", kgUrl: null }],
  ["graphListNodes", () => api.graphListNodes({ query: "q", limit: 5 }), "graph_list_nodes",
    { workspaceId: null, kind: null, query: "q", limit: 5, kgUrl: null }],
  ["graphNodeNeighbors", () => api.graphNodeNeighbors("n", "u"), "graph_node_neighbors", { nodeId: "n", kgUrl: "u" }],
  ["graphSubgraph", () => api.graphSubgraph(), "graph_subgraph", { workspaceId: null, limit: null, kgUrl: null }],
  ["graphBrief", () => api.graphBrief("w"), "graph_brief", { workspaceId: "w", kgUrl: null }],
  ["graphInsights", () => api.graphInsights(-7), "graph_insights", { days: -7, kgUrl: null }],
  ["graphMirrorMembership", () => api.graphMirrorMembership({ orgId: "o", orgName: "O", role: "member" }), "graph_mirror_membership",
    { orgId: "o", orgName: "O", teamId: null, teamName: null, role: "member" }],
  ["graphMcpConfig", () => api.graphMcpConfig(), "graph_mcp_config", { kgUrl: null }],
  ["graphSaveTeamUrl", () => api.graphSaveTeamUrl("postgres://u:p@t/kg"), "graph_save_team_url", { kgUrl: "postgres://u:p@t/kg" }],
  ["voiceGetEnabled", () => api.voiceGetEnabled(), "voice_get_enabled", undefined],
  ["voiceSetEnabled", () => api.voiceSetEnabled(true), "voice_set_enabled", { enabled: true }],
  ["voiceGetCleanup", () => api.voiceGetCleanup(), "voice_get_cleanup", undefined],
  ["voiceSetCleanup", () => api.voiceSetCleanup(false), "voice_set_cleanup", { enabled: false }],
  ["voiceGetLanguage", () => api.voiceGetLanguage(), "voice_get_language", undefined],
  ["voiceSetLanguage", () => api.voiceSetLanguage("de"), "voice_set_language", { lang: "de" }],
  ["voiceGetModel", () => api.voiceGetModel(), "voice_get_model", undefined],
  ["voiceSetModel", () => api.voiceSetModel("base.en"), "voice_set_model", { id: "base.en" }],
  ["voiceAvailableModels", () => api.voiceAvailableModels(), "voice_available_models", undefined],
  ["voiceModelStatus", () => api.voiceModelStatus(), "voice_model_status", undefined],
  ["voiceListInputDevices", () => api.voiceListInputDevices(), "voice_list_input_devices", undefined],
  ["voiceGetInputDevice", () => api.voiceGetInputDevice(), "voice_get_input_device", undefined],
  ["voiceSetInputDevice", () => api.voiceSetInputDevice("Mic"), "voice_set_input_device", { name: "Mic" }],
  ["voiceGetVocab", () => api.voiceGetVocab(), "voice_get_vocab", undefined],
  ["voiceSetVocab", () => api.voiceSetVocab("Quorvane"), "voice_set_vocab", { text: "Quorvane" }],
  ["voiceGetStats", () => api.voiceGetStats(), "voice_get_stats", undefined],
  ["voicePrewarm", () => api.voicePrewarm(), "voice_prewarm", undefined],
  ["voiceStartRecording", () => api.voiceStartRecording(), "voice_start_recording", undefined],
  ["voiceStopRecording", () => api.voiceStopRecording(), "voice_stop_recording", undefined],
  ["voiceDownloadModel", () => api.voiceDownloadModel(), "voice_download_model", undefined],
  ["authCallbackListen", () => api.authCallbackListen(), "auth_callback_listen", undefined],
];

// Wrappers whose invoke is not plain request/response, checked separately below.
const specialWrappers = ["spawnPane", "subscribePaneOutput", "debugLog"];

describe("command wrappers", () => {
  it("cover every command the page calls, one wrapper each", () => {
    const exported = Object.entries(commands)
      .filter(([name, value]) => typeof value === "function" && name !== "agentThemeEnv")
      .map(([name]) => name)
      .sort();
    const tabled = [...plainRows.map(([name]) => name), ...specialWrappers].sort();
    expect(exported).toEqual(tabled);
    expect(exported).toHaveLength(111);
  });

  it.each(plainRows)("%s sends exactly the index's keys", async (_name, call, cmd, expected) => {
    ipc.answer(cmd, () => (cmd === "read_image_files" ? [] : null));
    await call();
    expect(ipc.invocations).toEqual([{ cmd, args: expected }]);
    // The keys go out in the index's order too.
    expect(Object.keys(ipc.invocations[0].args ?? {})).toEqual(Object.keys(expected ?? {}));
  });

  it("send the graph URL in force to the brief and the server configuration", async () => {
    ipc.answer("graph_brief", () => "").answer("graph_mcp_config", () => null);
    await api.graphBrief("w", "postgres://t/kg");
    await api.graphMcpConfig("postgres://t/kg");
    expect(ipc.invocations).toEqual([
      { cmd: "graph_brief", args: { workspaceId: "w", kgUrl: "postgres://t/kg" } },
      { cmd: "graph_mcp_config", args: { kgUrl: "postgres://t/kg" } },
    ]);
  });

  it("pass the back end's error text through as the rejection", async () => {
    await expect(api.gitOverview("/r")).rejects.toBe("Command git_overview not found");
    ipc.answer("rename_workspace", () => {
      throw new Error("database is locked");
    });
    await expect(api.renameWorkspace("w", "n")).rejects.toBe("database is locked");
  });

  it("leave a left-out optional argument missing, except the graph ones and createWorktree, which send null", async () => {
    ipc.answer("remove_worktree", () => null).answer("create_worktree", () => null).answer("graph_ground_hook", () => null);
    await api.removeWorktree("/r", "/w");
    await api.createWorktree("/r", "b");
    await api.graphGroundHook(false);
    expect(ipc.invocations.map((i) => i.args)).toEqual([
      { repoPath: "/r", worktreePath: "/w" },
      { repoPath: "/r", branch: "b", baseDir: null, baseRef: null, existing: false, carry: null },
      { enable: false },
    ]);
  });

  it("turn image pairs from the back end into byte arrays", async () => {
    ipc.answer("read_clipboard_image", () => [[1, 2], "png"]).answer("read_image_files", () => [[[3], "gif"], [[], "jpg"]]);
    expect(await api.readClipboardImage()).toEqual({ data: Uint8Array.from([1, 2]), ext: "png" });
    expect(await api.readImageFilesFromPaths(["/a", "/b"])).toEqual([
      { data: Uint8Array.from([3]), ext: "gif" },
      { data: Uint8Array.from([]), ext: "jpg" },
    ]);
    ipc.answer("read_clipboard_image", () => null);
    expect(await api.readClipboardImage()).toBeNull();
  });

  it.each([
    ["past the encoder's chunk size", 100_003, 1],
    ["of exactly one piece", api.kInputPieceBytes, 1],
    ["over one piece", 2 * api.kInputPieceBytes + 5, 3],
  ])("send bytes as Base64, a paste %s in order and whole", async (_label, size, calls) => {
    ipc.answer("send_input", () => null);
    const paste = Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 16)) % 256);
    expect(await api.sendInput("p", paste)).toBeNull();
    const sent = ipc.calls("send_input").map((c) => c.args as { paneId: string; data: string });
    expect(sent.length).toBe(calls);
    expect(sent.every((c) => c.paneId === "p")).toBe(true);
    const joined = sent.map((c) => atob(c.data)).join("");
    expect(joined.length).toBe(paste.length);
    let firstDifference = -1;
    for (let i = 0; i < paste.length && firstDifference < 0; i++) if (joined.charCodeAt(i) !== paste[i]) firstDifference = i;
    expect(firstDifference).toBe(-1);
  });

  it("fails a long paste when one of its pieces fails", async () => {
    let n = 0;
    ipc.answer("send_input", () => {
      n += 1;
      if (n === 2) throw "pane not found";
      return null;
    });
    await expect(api.sendInput("p", new Uint8Array(api.kInputPieceBytes + 1))).rejects.toBe("pane not found");
  });

  it("debugLog fires and forgets, swallowing a failure", async () => {
    expect(api.debugLog("hello")).toBeUndefined();
    await Promise.resolve();
    expect(ipc.invocations).toEqual([{ cmd: "debug_log", args: { msg: "hello" } }]);
  });
});

describe("spawnPane", () => {
  const base = { workspaceId: "w", args: ["--x"], cwd: "/c", rows: 24, cols: 80, agentName: "Vesper", secure: false, paneId: "p",
    graphEnabled: true, setupRepo: "/r" };

  // [theme stored, follow system, system light?, cmd, options.env, expected env]
  const cases: Array<[string, boolean, boolean, string, Record<string, string> | undefined, Record<string, string>]> = [
    ["dark", false, false, "claude", undefined, { QUORVANE_CLAUDE_THEME: "custom:quorvane-nightfall" }],
    ["light", false, false, "claude", { A: "1" }, { QUORVANE_CLAUDE_THEME: "custom:quorvane-daybreak", A: "1" }],
    ["high-contrast", false, false, "claude", {}, { QUORVANE_CLAUDE_THEME: "custom:quorvane-high-contrast" }],
    ["high-contrast", false, false, "claude", { QUORVANE_CLAUDE_THEME: "mine" }, { QUORVANE_CLAUDE_THEME: "mine" }],
    ["high-contrast", true, true, "claude", undefined, { QUORVANE_CLAUDE_THEME: "custom:quorvane-daybreak" }],
    ["light", false, false, "opencode", undefined, { OPENCODE_CONFIG_CONTENT: '{"theme":"light"}' }],
    ["high-contrast", false, false, "opencode", undefined, { OPENCODE_CONFIG_CONTENT: '{"theme":"dark"}' }],
    ["light", true, false, "opencode", undefined, { OPENCODE_CONFIG_CONTENT: '{"theme":"dark"}' }],
    ["light", false, false, "codex", { B: "2" }, { B: "2" }],
    ["dark", false, false, "pi", undefined, {}],
  ];

  it.each(cases)("theme %s (follow %s, system light %s), cmd %s, env %j", async (theme, follow, systemLight, cmd, env, expected) => {
    localStorage.setItem("quorvane:theme", theme);
    localStorage.setItem("quorvane:theme-follow-system", follow ? "1" : "0");
    window.matchMedia = ((query: string) => ({ matches: systemLight && query.includes("light") })) as unknown as typeof window.matchMedia;
    ipc.answer("spawn_pane", () => ({}));
    await api.spawnPane({ ...base, cmd, env });
    expect(ipc.invocations).toEqual([{ cmd: "spawn_pane", args: { ...base, cmd, env: expected } }]);
  });
});

describe("subscribePaneOutput", () => {
  it("delivers channel messages in order and unsubscribes with the returned channel id, dropping a failure", async () => {
    ipc.answer("subscribe_pane_output", () => 41);
    const received: number[][] = [];
    const unsubscribe = await api.subscribePaneOutput("p", (b) => received.push(Array.from(b)), true);
    const [call] = ipc.invocations;
    expect(call.cmd).toBe("subscribe_pane_output");
    expect(Object.keys(call.args!)).toEqual(["paneId", "channel", "replay"]);
    expect(call.args!.channel).toBe(ipc.channels[0]);
    expect(JSON.parse(JSON.stringify(call.args))).toEqual({ paneId: "p", channel: "__CHANNEL__:1", replay: true });

    ipc.channels[0].onmessage(Uint8Array.from([104, 105]));
    ipc.channels[0].onmessage(Uint8Array.from([10]));
    expect(received).toEqual([[104, 105], [10]]);

    unsubscribe();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ipc.invocations[1]).toEqual({ cmd: "unsubscribe_pane_output", args: { paneId: "p", channelId: 41 } });
    // What was still on its way is not handed to a closed pane.
    ipc.channels[0].onmessage(Uint8Array.from([33]));
    expect(received).toEqual([[104, 105], [10]]);
  });

  it("rejects when the back end refuses the subscription", async () => {
    await expect(api.subscribePaneOutput("gone", () => {})).rejects.toBe("Command subscribe_pane_output not found");
  });
});

describe("event listeners", () => {
  // [listener, subscribe, event name, payload, what the handler receives]
  const rows: Array<[string, (h: (v?: unknown) => void) => Promise<() => void>, string, unknown, unknown[]]> = [
    ["onAgentStatus", (h) => api.onAgentStatus("p1", h), "agent://status/p1", { pane_id: "p1", status: "working" }, ["working"]],
    ["onPtyExit", (h) => api.onPtyExit("p1", h), "pty://exit/p1", { pane_id: "p1", exit_code: 1 }, [1]],
    ["onOpenSettings", (h) => api.onOpenSettings(h), "menu://settings", null, []],
    ["onPanePopoutClosed", (h) => api.onPanePopoutClosed(h), "pane-popout-closed",
      { action: "return", paneId: "p", workspaceId: "w" }, [{ action: "return", paneId: "p", workspaceId: "w" }]],
    ["onHookEvent", (h) => api.onHookEvent(h), "hook://event", { time: "t", agent: "claude", event: "Stop", pane_id: "p" },
      [{ time: "t", agent: "claude", event: "Stop", pane_id: "p" }]],
    ["onVoicePartial", (h) => api.onVoicePartial(h), "voice://partial", "hello wor", ["hello wor"]],
    ["onVoiceLevel", (h) => api.onVoiceLevel(h), "voice://level", 0.4, [0.4]],
    ["onVoiceDownloadProgress", (h) => api.onVoiceDownloadProgress(h), "voice://download-progress",
      { downloaded: 5, total: 10 }, [{ downloaded: 5, total: 10 }]],
    ["onVoiceNoAudio", (h) => api.onVoiceNoAudio(h), "voice://no-audio", null, []],
  ];

  it.each(rows)("%s hands over the payload and stops when disposed", async (_name, start, event, payload, expected) => {
    const calls: unknown[][] = [];
    const unlisten = await start((...values: unknown[]) => calls.push(values));
    ipc.emit(event, payload);
    ipc.emit(`${event}-other`, payload);
    expect(calls).toEqual([expected]);
    unlisten();
    expect(ipc.listenerCount(event)).toBe(0);
    ipc.emit(event, payload);
    expect(calls).toHaveLength(1);
  });

  it("per-pane listeners only hear their own pane", async () => {
    const statuses: string[] = [];
    await api.onAgentStatus("a", (s) => statuses.push(`a:${s}`));
    await api.onAgentStatus("b", (s) => statuses.push(`b:${s}`));
    ipc.emit("agent://status/b", { pane_id: "b", status: "done" });
    expect(statuses).toEqual(["b:done"]);
  });

  it("subscribe() disposes a listener that resolves after the disposer ran", async () => {
    const dispose = api.subscribe(api.onOpenSettings(() => {}));
    dispose();
    await Promise.resolve();
    await Promise.resolve();
    expect(ipc.listenerCount("menu://settings")).toBe(0);
  });
});
