import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idClient, signInWithProvider, signOut } from "./client";
import {
  bumpStats,
  fetchUsageDaily,
  fetchUserStats,
  kFlushDelayMs,
  kUsagePushMs,
  seriesStartDay,
  startStatsSync,
  stopStatsSync,
} from "./stats";
import { startIdentityHarness, type IdentityHarness } from "../testing/identityHarness";

let harness: IdentityHarness;

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

// Lets whatever the flush or push started reach the service, without advancing the fake clock.
const settle = () => new Promise((resolve) => setTimeout(resolve, 60));

beforeEach(async () => {
  localStorage.clear();
  harness = await startIdentityHarness();
});

afterEach(async () => {
  stopStatsSync();
  vi.useRealTimers();
  await idClient().auth.stopAutoRefresh().catch(() => {});
  await harness.stop();
  delete window.__QUORVANE_IPC__;
});

const calls = (name: string) => harness.identity.state.rpcCalls.filter((call) => call.name === name);

describe("activity counts", () => {
  it("sends the counts of one batch in one call, 15 s after its first count", async () => {
    await signInWithProvider("google");
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    bumpStats({ prompts: 1 });
    vi.advanceTimersByTime(5_000);
    bumpStats({ prompts: 1, agents: 2 });
    vi.advanceTimersByTime(5_000);
    bumpStats({ prompts: 1, workspaces: 1 });
    // The fake clock also follows real time: leave a margin for the wait.
    vi.advanceTimersByTime(kFlushDelayMs - 10_000 - 1_000);
    await settle();
    expect(calls("bump_stats")).toEqual([]);
    vi.advanceTimersByTime(1_000);
    await until(() => calls("bump_stats").length === 1, "the batch");
    expect(calls("bump_stats")[0].args).toEqual({ d_prompts: 3, d_agents: 2, d_workspaces: 1 });
    expect(harness.identity.state.userStats.get(harness.identity.state.user.id)).toMatchObject({
      prompts_sent: 3, agents_launched: 2, workspaces_created: 1,
    });
    // The next count starts a new batch.
    bumpStats({ agents: 1 });
    vi.advanceTimersByTime(kFlushDelayMs);
    await until(() => calls("bump_stats").length === 2, "the second batch");
    expect(calls("bump_stats")[1].args).toEqual({ d_prompts: 0, d_agents: 1, d_workspaces: 0 });
  });

  it("drops counts on a stop before the flush, and without a session", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    bumpStats({ prompts: 1 });
    vi.advanceTimersByTime(kFlushDelayMs);
    await settle();
    expect(harness.identity.state.rpcCalls).toEqual([]);

    await signInWithProvider("google");
    bumpStats({ prompts: 2 });
    vi.advanceTimersByTime(5_000);
    stopStatsSync();
    vi.advanceTimersByTime(kFlushDelayMs);
    await settle();
    bumpStats({ prompts: 0, agents: -3 });
    vi.advanceTimersByTime(kFlushDelayMs);
    await settle();
    expect(harness.identity.state.rpcCalls).toEqual([]);
  });
});

describe("usage push", () => {
  // [the transcript totals, what both procedures receive, or null for no call]
  const cases: Array<[string, Record<string, unknown>, Record<string, number> | null]> = [
    ["rounds the cost to whole micros", { available: true, tokens_total: 1234, cost_usd: 0.0123456 },
      { p_tokens_total: 1234, p_cost_usd_micros: 12346 }],
    ["sends 0 for a negative cost", { available: true, tokens_total: 10.6, cost_usd: -1 }, { p_tokens_total: 11, p_cost_usd_micros: 0 }],
    ["sends nothing when the totals are unavailable", { available: false, tokens_total: 0, cost_usd: 0 }, null],
  ];

  it.each(cases)("%s", async (_case, usage, sent) => {
    await signInWithProvider("google");
    harness.ipc.answer("claude_code_usage", () => usage);
    startStatsSync();
    await until(() => harness.ipc.calls("claude_code_usage").length === 1, "the usage read");
    await settle();
    expect(harness.ipc.calls("claude_code_usage")[0].args).toEqual({ force: false });
    if (sent === null) {
      expect(harness.identity.state.rpcCalls).toEqual([]);
      return;
    }
    await until(() => harness.identity.state.rpcCalls.length === 2, "both procedures");
    expect(calls("set_usage_totals").map((call) => call.args)).toEqual([sent]);
    expect(calls("record_usage_daily").map((call) => call.args)).toEqual([sent]);
  });

  it("pushes at once and every ten minutes, once however often it is started, until stopped", async () => {
    await signInWithProvider("google");
    harness.ipc.answer("claude_code_usage", () => ({ available: true, tokens_total: 5, cost_usd: 0.5 }));
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    startStatsSync();
    startStatsSync();
    await until(() => calls("set_usage_totals").length === 1, "the first push");
    vi.advanceTimersByTime(kUsagePushMs);
    await until(() => calls("set_usage_totals").length === 2, "the second push");
    stopStatsSync();
    vi.advanceTimersByTime(kUsagePushMs * 2);
    await settle();
    expect(harness.ipc.calls("claude_code_usage").length).toBe(2);
  });

  it("sends nothing after sign-out", async () => {
    await signInWithProvider("google");
    await signOut();
    harness.ipc.answer("claude_code_usage", () => ({ available: true, tokens_total: 5, cost_usd: 0.5 }));
    startStatsSync();
    await until(() => harness.ipc.calls("claude_code_usage").length === 1, "the usage read");
    await settle();
    expect(harness.identity.state.rpcCalls).toEqual([]);
  });
});

describe("reading the hosted statistics", () => {
  it("reads a missing row as zeros with the profile's creation time, and the series from its start day in order", async () => {
    await signInWithProvider("google");
    const id = harness.identity.state.user.id;
    const profile = harness.identity.state.profiles.get(id)!;
    profile.created_at = "2026-09-12T08:00:00Z";
    expect(await fetchUserStats(id)).toEqual({
      prompts_sent: 0, agents_launched: 0, workspaces_created: 0, tokens_total: 0, cost_usd: 0,
      member_since: "2026-09-12T08:00:00Z",
    });

    harness.identity.state.userStats.set(id, {
      id, prompts_sent: 150, agents_launched: 7, workspaces_created: 2, tokens_total: 42, cost_usd_micros: 1_500_000,
    });
    expect(await fetchUserStats(id)).toMatchObject({ prompts_sent: 150, tokens_total: 42, cost_usd: 1.5 });
    // Someone else's figures are readable too (the friend view reads them).
    expect((await fetchUserStats("someone-else")).member_since).toBeNull();

    const start = seriesStartDay(30);
    harness.identity.state.usageDaily.push(
      { id, day: "2099-01-02", tokens_total: 30, cost_usd_micros: 3 },
      { id, day: start, tokens_total: 10, cost_usd_micros: 1_000_000 },
      { id, day: "2000-01-01", tokens_total: 1, cost_usd_micros: 1 },
      { id: "someone-else", day: "2099-01-01", tokens_total: 99, cost_usd_micros: 9 },
    );
    expect(await fetchUsageDaily(id)).toEqual([
      { day: start, tokens_total: 10, cost_usd: 1 },
      { day: "2099-01-02", tokens_total: 30, cost_usd: 0.000003 },
    ]);
  });

  it("fails with the service's message without a session", async () => {
    await expect(fetchUserStats("x")).rejects.toThrow("permission denied for table user_stats");
    await expect(fetchUsageDaily("x")).rejects.toThrow("permission denied for table usage_daily");
  });

  it("starts the series that many local days back, written as a UTC date", () => {
    const now = new Date(2026, 11, 26, 12, 0, 0);
    const back = new Date(2026, 10, 26, 12, 0, 0);
    expect(seriesStartDay(30, now)).toBe(back.toISOString().slice(0, 10));
  });
});
