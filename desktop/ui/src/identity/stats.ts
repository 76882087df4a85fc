// The signed-in user's statistics on the hosted service: activity counts sent in small batches, the
// Claude Code token and cost totals pushed every ten minutes, and the totals and daily series read back.
// Sending is best effort: a failed batch is dropped, never retried.

import { claudeCodeUsage } from "../api/commands";
import { currentSession, idClient } from "./client";

export const kFlushDelayMs = 15_000;
export const kUsagePushMs = 600_000;
export const kDefaultDays = 30;

export interface StatsCounts {
  prompts?: number;
  agents?: number;
  workspaces?: number;
}

export interface UserStats {
  prompts_sent: number;
  agents_launched: number;
  workspaces_created: number;
  tokens_total: number;
  cost_usd: number;
  member_since: string | null;
}

export interface DailyPoint {
  day: string;
  tokens_total: number;
  cost_usd: number;
}

const pending = { prompts: 0, agents: 0, workspaces: 0 };
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let usageTimer: ReturnType<typeof setInterval> | null = null;

// A count the service takes: a whole number, not below 0.
const count = (value: number | undefined) => (Number.isFinite(value) ? Math.max(0, Math.round(value as number)) : 0);

export function bumpStats(counts: StatsCounts): void {
  pending.prompts += count(counts.prompts);
  pending.agents += count(counts.agents);
  pending.workspaces += count(counts.workspaces);
  if (flushTimer === null && (pending.prompts > 0 || pending.agents > 0 || pending.workspaces > 0)) {
    flushTimer = setTimeout(() => void flush(), kFlushDelayMs);
  }
}

async function flush(): Promise<void> {
  flushTimer = null;
  const taken = { ...pending };
  pending.prompts = pending.agents = pending.workspaces = 0;
  if (taken.prompts === 0 && taken.agents === 0 && taken.workspaces === 0) return;
  try {
    if (!(await currentSession())) return;
    await idClient().rpc("bump_stats", { d_prompts: taken.prompts, d_agents: taken.agents, d_workspaces: taken.workspaces });
  } catch {
    // Lost with the batch.
  }
}

const totals = (tokens: number, costUsd: number) => ({
  p_tokens_total: count(tokens),
  p_cost_usd_micros: count(costUsd * 1_000_000),
});

async function callWithSession(name: string, args: Record<string, number>): Promise<void> {
  if (!(await currentSession())) return;
  const { error } = await idClient().rpc(name, args);
  if (error) throw new Error(error.message);
}

export const pushUsageTotals = (tokens: number, costUsd: number) => callWithSession("set_usage_totals", totals(tokens, costUsd));
export const recordUsageDaily = (tokens: number, costUsd: number) => callWithSession("record_usage_daily", totals(tokens, costUsd));

async function pushUsage(): Promise<void> {
  try {
    const usage = await claudeCodeUsage(false);
    if (!usage.available) return;
    await Promise.allSettled([
      pushUsageTotals(usage.tokens_total, usage.cost_usd),
      recordUsageDaily(usage.tokens_total, usage.cost_usd),
    ]);
  } catch {
    // The next push tries again.
  }
}

export function startStatsSync(): void {
  if (usageTimer !== null) return;
  usageTimer = setInterval(() => void pushUsage(), kUsagePushMs);
  void pushUsage();
}

export function stopStatsSync(): void {
  if (usageTimer !== null) clearInterval(usageTimer);
  usageTimer = null;
  if (flushTimer !== null) clearTimeout(flushTimer);
  flushTimer = null;
  pending.prompts = pending.agents = pending.workspaces = 0;
}

const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export async function fetchUserStats(profileId: string): Promise<UserStats> {
  const client = idClient();
  const [stats, profile] = await Promise.all([
    client
      .from("user_stats")
      .select("prompts_sent, agents_launched, workspaces_created, tokens_total, cost_usd_micros")
      .eq("id", profileId)
      .limit(1)
      .maybeSingle(),
    client.from("profiles").select("created_at").eq("id", profileId).limit(1).maybeSingle(),
  ]);
  if (stats.error) throw new Error(stats.error.message);
  const row = (stats.data ?? {}) as Record<string, unknown>;
  const created = profile.error ? null : (profile.data as { created_at?: unknown } | null)?.created_at;
  return {
    prompts_sent: number(row.prompts_sent),
    agents_launched: number(row.agents_launched),
    workspaces_created: number(row.workspaces_created),
    tokens_total: number(row.tokens_total),
    cost_usd: number(row.cost_usd_micros) / 1_000_000,
    member_since: typeof created === "string" && created !== "" ? created : null,
  };
}

// The first day of a series of `days` days: today's local date that many days back, as its UTC date.
export function seriesStartDay(days: number, now = new Date()): string {
  const start = new Date(now);
  start.setDate(start.getDate() - days);
  return start.toISOString().slice(0, 10);
}

export async function fetchUsageDaily(profileId: string, days = kDefaultDays): Promise<DailyPoint[]> {
  const { data, error } = await idClient()
    .from("usage_daily")
    .select("day, tokens_total, cost_usd_micros")
    .eq("id", profileId)
    .gte("day", seriesStartDay(days))
    .order("day", { ascending: true });
  if (error) throw new Error(error.message);
  return ((data ?? []) as Array<Record<string, unknown>>).map((row) => ({
    day: String(row.day ?? ""),
    tokens_total: number(row.tokens_total),
    cost_usd: number(row.cost_usd_micros) / 1_000_000,
  }));
}
