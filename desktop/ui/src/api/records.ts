// Records the back end sends, with the field names and order it uses (snake_case).

export type AgentStatus = "idle" | "working" | "awaiting_input" | "blocked" | "done" | "failed";

export interface WorkspaceInfo {
  id: string;
  name: string;
  repo_path: string;
  branch: string;
  created_at: number;
}

export interface PaneInfo {
  id: string;
  workspace_id: string;
  kind: string;
  status: AgentStatus;
  rows: number;
  cols: number;
}

export interface QueueItemRow {
  id: string;
  text: string;
  image_paths: string; // the JSON array of image file names, as the store keeps it
  status: string;
  workspace_id: string | null;
  agent_id: string | null;
  target_label: string | null;
  created_at: number;
  launched_at: number | null;
}

export interface TerminalApp {
  id: string;
  name: string;
  path: string;
  icon: string | null;
}

export interface HookEvent {
  time: string;
  agent: string;
  event: string;
  pane_id: string;
}

export interface PanePopoutClosed {
  action: "return";
  paneId: string;
  workspaceId: string;
}

export interface DownloadProgress {
  downloaded: number;
  total: number;
}

// Image bytes as the page handles them; the wire form is [array of numbers, ext].
export interface ImageData {
  data: Uint8Array;
  ext: string;
}

export interface SpawnPaneOptions {
  workspaceId: string;
  cmd: string;
  args?: string[];
  cwd?: string | null;
  rows: number;
  cols: number;
  agentName?: string | null;
  env?: Record<string, string> | null;
  secure?: boolean | null;
  paneId: string;
  graphEnabled?: boolean | null;
  setupRepo?: string | null;
}

export interface CreateWorktreeOptions {
  baseDir?: string | null;
  baseRef?: string | null;
  existing?: boolean;
  carry?: string[] | null;
}

export interface GraphNodeFilter {
  workspaceId?: string | null;
  kind?: string | null;
  query?: string | null;
  limit?: number | null;
}

export interface GraphMembership {
  orgId: string;
  orgName: string;
  teamId?: string | null;
  teamName?: string | null;
  role: string;
}

// ---- usage meters and cost totals

export interface UsageBar {
  kind: string;
  group: string;
  label: string;
  percent: number;
  severity: string;
  resets_at: string | null;
  is_active: boolean;
}

export interface UsageSpend {
  enabled: boolean;
  percent: number;
  used_minor: number;
  limit_minor: number;
  currency: string;
  exponent: number;
  disclaimer: string | null;
}

// One account's limits; the Codex reading has the same shape, without spend.
export interface ClaudeUsage {
  plan: string | null;
  bars: UsageBar[];
  spend: UsageSpend | null;
  fetched_at_ms: number;
}

export interface ClaudeCodeUsage {
  available: boolean;
  tokens_input: number;
  tokens_output: number;
  tokens_cache_read: number;
  tokens_cache_write: number;
  tokens_total: number;
  cost_usd: number;
  fetched_at_ms: number;
}

export interface OpenCodeStats {
  available: boolean;
  sessions: number;
  cost: number;
  tokens_input: number;
  tokens_output: number;
  tokens_reasoning: number;
  tokens_cache_read: number;
  tokens_cache_write: number;
  fetched_at_ms: number;
}
