// One promise-returning wrapper per back-end command the interface calls. A wrapper takes the command's
// arguments in the index order and sends them under the index's keys; it returns invoke's promise as is
// (the result, or the rejection with the back end's error text) unless its comment says otherwise.
// Wrappers whose records belong to other views take the result type as a parameter.

import { effectiveTheme } from "../theme/theme";
import { args, invoke, newChannel } from "./pageLibrary";
import type {
  ClaudeCodeUsage,
  ClaudeUsage,
  CreateWorktreeOptions,
  GraphMembership,
  GraphNodeFilter,
  ImageData,
  OpenCodeStats,
  PaneInfo,
  QueueItemRow,
  SpawnPaneOptions,
  TerminalApp,
  WorkspaceInfo,
} from "./records";
import { fireAndForget } from "./errors";

type WireImage = [number[], string];

// Bytes travel as Base64 text: a third over their size and one string for the back end to read, where
// an array of numbers is four times their size and one parsed value per byte.
const toBase64 = (bytes: Uint8Array | number[]): string => {
  const view = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const parts: string[] = [];
  for (let at = 0; at < view.length; at += 0x8000) {
    parts.push(String.fromCharCode(...view.subarray(at, at + 0x8000)));
  }
  return btoa(parts.join(""));
};
const fromWire = ([data, ext]: WireImage): ImageData => ({ data: Uint8Array.from(data), ext });

// ---- workspaces and the prompt queue

export const listWorkspaces = () => invoke<WorkspaceInfo[]>("list_workspaces");
export const createWorkspace = (name: string, repoPath: string, branch?: string | null) =>
  invoke<WorkspaceInfo>("create_workspace", args({ name, repoPath, branch }));
export const reorderWorkspaces = (ids: string[]) => invoke<null>("reorder_workspaces", { ids });
export const queueAdd = (text: string, images: ImageData[]) =>
  invoke<QueueItemRow>("queue_add", {
    text,
    imageData: images.map((image) => [toBase64(image.data), image.ext]),
  });
export const queueList = () => invoke<QueueItemRow[]>("queue_list");
export const queueUpdateText = (id: string, text: string) => invoke<null>("queue_update_text", { id, text });
export const queueDelete = (id: string) => invoke<null>("queue_delete", { id });
export const queueLaunch = <T = unknown>(id: string, paneId: string) => invoke<T>("queue_launch", { id, paneId });
export const saveWorkspaceState = (workspaceId: string, stateJson: string) =>
  invoke<null>("save_workspace_state", { workspaceId, stateJson });
export const restoreWorkspace = (workspaceId: string) => invoke<string | null>("restore_workspace", { workspaceId });
export const renameWorkspace = (workspaceId: string, name: string) =>
  invoke<null>("rename_workspace", { workspaceId, name });
export const deleteWorkspaceCmd = (workspaceId: string) => invoke<null>("delete_workspace", { workspaceId });

// ---- panes

// The colour theme an agent tool should draw in, matching the interface theme shown now.
export function agentThemeEnv(cmd: string): Record<string, string> {
  const theme = effectiveTheme();
  if (cmd === "opencode") return { OPENCODE_CONFIG_CONTENT: JSON.stringify({ theme: theme === "light" ? "light" : "dark" }) };
  if (cmd === "claude") {
    const name =
      theme === "light" ? "quorvane-daybreak" : theme === "high-contrast" ? "quorvane-high-contrast" : "quorvane-nightfall";
    return { QUORVANE_CLAUDE_THEME: `custom:${name}` };
  }
  return {};
}

export const spawnPane = (options: SpawnPaneOptions) =>
  invoke<PaneInfo>("spawn_pane", args({ ...options, env: { ...agentThemeEnv(options.cmd), ...(options.env ?? {}) } }));
export const listPanes = () => invoke<PaneInfo[]>("list_panes");
export const containerStatus = <T = unknown>() => invoke<T>("container_status");
// A long paste goes in pieces of this size, one call each, so that no call is a big message to hold
// and read; the back end writes one pane's calls in the order they were made.
export const kInputPieceBytes = 1 << 20;
export const sendInput = (paneId: string, bytes: Uint8Array | number[]): Promise<null> => {
  const view = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  if (view.length <= kInputPieceBytes) return invoke<null>("send_input", { paneId, data: toBase64(view) });
  const pieces: Promise<null>[] = [];
  for (let at = 0; at < view.length; at += kInputPieceBytes) {
    pieces.push(invoke<null>("send_input", { paneId, data: toBase64(view.subarray(at, at + kInputPieceBytes)) }));
  }
  return Promise.all(pieces).then(() => null);
};
export const resizePty = (paneId: string, rows: number, cols: number) => invoke<null>("resize_pty", { paneId, rows, cols });
export const ackPaneAttention = (paneId: string) => invoke<null>("ack_pane_attention", { paneId });
export const closePane = (paneId: string) => invoke<null>("close_pane", { paneId });

const ignoreBytes = (): void => {};

// Resolves to the unsubscribe function once the back end has accepted the channel. Unsubscribing a
// pane that has gone is harmless, so its failure is dropped.
export async function subscribePaneOutput(
  paneId: string,
  onBytes: (bytes: Uint8Array) => void,
  replay?: boolean,
): Promise<() => void> {
  const channel = newChannel();
  channel.onmessage = (bytes) => onBytes(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as ArrayLike<number>));
  const channelId = await invoke<number>("subscribe_pane_output", args({ paneId, channel, replay }));
  return () => {
    // The page library keeps every channel it made: the handler, and the terminal behind it, must not
    // stay. The stand-in comes from outside this scope, which would hold `onBytes` for a closure made here.
    channel.onmessage = ignoreBytes;
    fireAndForget(invoke("unsubscribe_pane_output", { paneId, channelId }), "unsubscribe_pane_output");
  };
}
export const persistPaneBuffers = () => invoke<null>("persist_pane_buffers");
// Opens the loopback listener that receives the identity service's sign-in callback; answers its port.
export const authCallbackListen = () => invoke<number>("auth_callback_listen");
export const getPersistedPaneBuffer = <T = unknown>(paneId: string) => invoke<T>("get_persisted_pane_buffer", { paneId });

// ---- the shell's own commands and external terminals

export const getCwd = () => invoke<string>("cwd");
// Diagnostics are best effort: nothing waits for them and a failure is dropped.
export function debugLog(msg: string): void {
  fireAndForget(invoke("debug_log", { msg }), "debug_log");
}
export const listTerminalApps = () => invoke<TerminalApp[]>("list_terminal_apps");
export const openTerminalAt = (appId: string, dir: string) => invoke<null>("open_terminal_at", { appId, dir });

// ---- git and worktrees

export const gitOverview = <T = unknown>(repoPath: string) => invoke<T>("git_overview", { repoPath });
export const gitWorkingDiff = <T = unknown>(repoPath: string) => invoke<T>("git_working_diff", { repoPath });
export const currentBranch = (repoPath: string) => invoke<string | null>("current_branch", { repoPath });
export const gitRepoMap = <T = unknown>(repoPath: string) => invoke<T>("git_repo_map", { repoPath });
export const gitBranchOptions = <T = unknown>(repoPath: string) => invoke<T>("git_branch_options", { repoPath });
export const gitFetchBase = <T = unknown>(repoPath: string, baseRef: string) =>
  invoke<T>("git_fetch_base", { repoPath, baseRef });
export const branchUnmergedCount = (repoPath: string, branch: string) =>
  invoke<number>("branch_unmerged_count", { repoPath, branch });
export const createWorktree = <T = unknown>(repoPath: string, branch: string, options: CreateWorktreeOptions = {}) =>
  invoke<T>("create_worktree", {
    repoPath,
    branch,
    baseDir: options.baseDir ?? null,
    baseRef: options.baseRef ?? null,
    existing: options.existing ?? false,
    carry: options.carry ?? null,
  });
export const checkoutInWorktree = <T = unknown>(worktreePath: string, branch: string, create?: boolean) =>
  invoke<T>("checkout_in_worktree", args({ worktreePath, branch, create }));
export const removeWorktree = (repoPath: string, worktreePath: string, branch?: string | null, deleteBranch?: boolean) =>
  invoke<null>("remove_worktree", args({ repoPath, worktreePath, branch, deleteBranch }));
export const worktreeSetupGet = <T = unknown>(repoPath: string) => invoke<T>("worktree_setup_get", { repoPath });
export const worktreeSetupSet = (repoPath: string, command: string) =>
  invoke<null>("worktree_setup_set", { repoPath, command });

// ---- GitHub

export const githubCheck = <T = unknown>() => invoke<T>("github_check");
export const githubOauthStart = <T = unknown>(clientId: string) => invoke<T>("github_oauth_start", { clientId });
export const githubOauthPoll = <T = unknown>(clientId: string, deviceCode: string, interval: number) =>
  invoke<T>("github_oauth_poll", { clientId, deviceCode, interval });
export const githubDisconnect = () => invoke<null>("github_disconnect");
export const githubPrDetails = <T = unknown>(ownerRepo: string, number: number) =>
  invoke<T>("github_pr_details", { ownerRepo, number });
export const githubPrDiff = <T = unknown>(ownerRepo: string, number: number) =>
  invoke<T>("github_pr_diff", { ownerRepo, number });
export const githubWorkspacePrs = <T = unknown>(repoPath: string) => invoke<T>("github_workspace_prs", { repoPath });
export const githubRepoWebUrl = (repoPath: string) => invoke<string | null>("github_repo_web_url", { repoPath });
export const githubApprovePr = <T = unknown>(repo: string, number: number) =>
  invoke<T>("github_approve_pr", { repo, number, body: null });
export const githubMergePr = <T = unknown>(repo: string, number: number, method: string) =>
  invoke<T>("github_merge_pr", { repo, number, method });
export const githubUpdatePrBranch = <T = unknown>(repo: string, number: number) =>
  invoke<T>("github_update_pr_branch", { repo, number });
export const githubWorkspaceChecks = <T = unknown>(repoPath: string) => invoke<T>("github_workspace_checks", { repoPath });
export const githubCheckoutPrWorktree = <T = unknown>(repoPath: string, number: number, headRef: string) =>
  invoke<T>("github_checkout_pr_worktree", { repoPath, number, headRef });

// ---- pull-request watch and merge queue

export const prWatchGetConfig = <T = unknown>() => invoke<T>("pr_watch_get_config");
export const prWatchSetConfig = <C extends object>(config: C) => invoke<null>("pr_watch_set_config", { config });
export const prWatchPoll = <T = unknown>() => invoke<T>("pr_watch_poll");
export const prReviewSetSummary = (repo: string, number: number, summary: string, paneId?: string | null) =>
  invoke<null>("pr_review_set_summary", args({ repo, number, summary, paneId }));
export const prReviewGetSummaries = <T = unknown>() => invoke<T>("pr_review_get_summaries");
export const mergeQueueList = <T = unknown>() => invoke<T>("merge_queue_list");
export const mergeQueueAdd = <T = unknown>(repo: string, number: number, title: string) =>
  invoke<T>("merge_queue_add", { repo, number, title });
export const mergeQueueRemove = <T = unknown>(repo: string, number: number) =>
  invoke<T>("merge_queue_remove", { repo, number });
export const mergeQueueReorder = <T = unknown>(repo: string, number: number, position: number) =>
  invoke<T>("merge_queue_reorder", { repo, number, position });
export const mergeQueueTick = <T = unknown>() => invoke<T>("merge_queue_tick");
export const mergeQueueInspect = <T = unknown>(repoPaths: Record<string, string>) =>
  invoke<T>("merge_queue_inspect", { repoPaths });

// ---- agent tools: usage, images, sessions, summaries, hooks

export const claudeUsage = (force = false) => invoke<ClaudeUsage>("claude_usage", { force });
export const codexUsage = (force = false) => invoke<ClaudeUsage>("codex_usage", { force });
export const opencodeStats = () => invoke<OpenCodeStats>("opencode_stats");
export const claudeCodeUsage = (force = false) => invoke<ClaudeCodeUsage>("claude_code_usage", { force });
export const stageImageBytes = (paneId: string, bytes: Uint8Array | number[], ext: string) =>
  invoke<string>("stage_image_bytes", { paneId, data: toBase64(bytes), ext });
export const stageImageFile = (paneId: string, src: string) => invoke<string>("stage_image_file", { paneId, src });
export const readClipboardImage = async (): Promise<ImageData | null> => {
  const pair = await invoke<WireImage | null>("read_clipboard_image");
  return pair === null ? null : fromWire(pair);
};
export const readImageFilesFromPaths = async (paths: string[]): Promise<ImageData[]> =>
  (await invoke<WireImage[]>("read_image_files", { paths })).map(fromWire);
export const claudeSessionExists = (cwd: string, sessionId: string) =>
  invoke<boolean>("claude_session_exists", { cwd, sessionId });
export const captureAgentSession = (cmd: string, cwd: string, afterMs: number, exclude: string[]) =>
  invoke<string | null>("capture_agent_session", { cmd, cwd, afterMs, exclude });
export const summarizeIntent = <T = unknown>(text: string) => invoke<T>("summarize_intent", { text });
export const summarizeReview = <T = unknown>(text: string) => invoke<T>("summarize_review", { text });
export const installAgentHook = <T = unknown>(agent: string) => invoke<T>("install_agent_hook", { agent });
export const uninstallAgentHook = <T = unknown>(agent: string) => invoke<T>("uninstall_agent_hook", { agent });
export const agentHookStatus = <T = unknown>(agent: string) => invoke<T>("agent_hook_status", { agent });
export const graphGroundHook = <T = unknown>(enable: boolean, kgUrl?: string | null) =>
  invoke<T>("graph_ground_hook", args({ enable, kgUrl }));

// ---- knowledge graph (an optional argument left out is sent as null)

export const graphStatus = <T = unknown>(kgUrl?: string | null) => invoke<T>("graph_status", { kgUrl: kgUrl ?? null });
export const graphUp = <T = unknown>() => invoke<T>("graph_up");
export const graphDown = <T = unknown>() => invoke<T>("graph_down");
export const graphOverview = <T = unknown>(workspaceId?: string | null, kgUrl?: string | null) =>
  invoke<T>("graph_overview", { workspaceId: workspaceId ?? null, kgUrl: kgUrl ?? null });
export const graphListNodes = <T = unknown>(filter: GraphNodeFilter = {}, kgUrl?: string | null) =>
  invoke<T>("graph_list_nodes", {
    workspaceId: filter.workspaceId ?? null,
    kind: filter.kind ?? null,
    query: filter.query ?? null,
    limit: filter.limit ?? null,
    kgUrl: kgUrl ?? null,
  });
export const graphNodeNeighbors = <T = unknown>(nodeId: string, kgUrl?: string | null) =>
  invoke<T>("graph_node_neighbors", { nodeId, kgUrl: kgUrl ?? null });
export const graphSubgraph = <T = unknown>(workspaceId?: string | null, limit?: number | null, kgUrl?: string | null) =>
  invoke<T>("graph_subgraph", { workspaceId: workspaceId ?? null, limit: limit ?? null, kgUrl: kgUrl ?? null });
export const graphBrief = <T = unknown>(workspaceId?: string | null, kgUrl?: string | null) =>
  invoke<T>("graph_brief", { workspaceId: workspaceId ?? null, kgUrl: kgUrl ?? null });
export const graphInsights = <T = unknown>(days: number, kgUrl?: string | null) =>
  invoke<T>("graph_insights", { days, kgUrl: kgUrl ?? null });
export const graphMirrorMembership = <T = unknown>(membership: GraphMembership) =>
  invoke<T>("graph_mirror_membership", {
    orgId: membership.orgId,
    orgName: membership.orgName,
    teamId: membership.teamId ?? null,
    teamName: membership.teamName ?? null,
    role: membership.role,
  });
export const graphMcpConfig = <T = unknown>(kgUrl?: string | null) => invoke<T>("graph_mcp_config", { kgUrl: kgUrl ?? null });
export const graphSaveTeamUrl = <T = unknown>(kgUrl: string) => invoke<T>("graph_save_team_url", { kgUrl });

// ---- voice dictation

export const voiceGetEnabled = () => invoke<boolean>("voice_get_enabled");
export const voiceSetEnabled = (enabled: boolean) => invoke<null>("voice_set_enabled", { enabled });
export const voiceGetCleanup = () => invoke<boolean>("voice_get_cleanup");
export const voiceSetCleanup = (enabled: boolean) => invoke<null>("voice_set_cleanup", { enabled });
export const voiceGetLanguage = () => invoke<string>("voice_get_language");
export const voiceSetLanguage = (lang: string) => invoke<null>("voice_set_language", { lang });
export const voiceGetModel = () => invoke<string>("voice_get_model");
export const voiceSetModel = (id: string) => invoke<null>("voice_set_model", { id });
export const voiceAvailableModels = <T = unknown>() => invoke<T>("voice_available_models");
export const voiceModelStatus = <T = unknown>() => invoke<T>("voice_model_status");
export const voiceListInputDevices = () => invoke<string[]>("voice_list_input_devices");
export const voiceGetInputDevice = () => invoke<string | null>("voice_get_input_device");
export const voiceSetInputDevice = (name?: string | null) => invoke<null>("voice_set_input_device", args({ name }));
export const voiceGetVocab = () => invoke<string>("voice_get_vocab");
export const voiceSetVocab = (text: string) => invoke<null>("voice_set_vocab", { text });
export const voiceGetStats = <T = unknown>() => invoke<T>("voice_get_stats");
export const voicePrewarm = <T = unknown>() => invoke<T>("voice_prewarm");
export const voiceStartRecording = <T = unknown>() => invoke<T>("voice_start_recording");
export const voiceStopRecording = <T = unknown>() => invoke<T>("voice_stop_recording");
export const voiceDownloadModel = <T = unknown>() => invoke<T>("voice_download_model");

