import { describe, expect, it } from "vitest";
import type { UserStats } from "../../identity/stats";
import { achievementsFor, chartPoints, dollars, evaluate, kAchievements } from "./statsLogic";

const stats = (over: Partial<UserStats> = {}): UserStats => ({
  prompts_sent: 0, agents_launched: 0, workspaces_created: 0, tokens_total: 0, cost_usd: 0, member_since: null, ...over,
});
const def = (id: string) => kAchievements.find((a) => a.id === id)!;

describe("chart points", () => {
  it("gives one point per consecutive pair, the day's increase, never below 0", () => {
    const day = (d: string, tokens: number, cost: number) => ({ day: d, tokens_total: tokens, cost_usd: cost });
    expect(chartPoints([day("2026-12-01", 10, 1)])).toEqual([]);
    expect(chartPoints([day("2026-12-01", 10, 1), day("2026-12-02", 25, 1.5)]).map((p) => [p.tokens, p.cost])).toEqual([[15, 0.5]]);
    const points = chartPoints([day("2026-12-01", 10, 1), day("2026-12-02", 5, 0.5), day("not-a-day", 8, 0.7)]);
    expect(points.map((p) => [p.tokens, p.cost])).toEqual([[0, 0], [3, expect.closeTo(0.2, 9)]]);
    expect(points[1].label).toBe("not-a-day");
    expect(points[0].label).not.toBe("2026-12-02");
  });
});

describe("achievements", () => {
  // [achievement, figures, earned, rank, need, status]
  const cases: Array<[string, Partial<UserStats>, boolean, number, number, string]> = [
    ["first-flight", { prompts_sent: 0 }, false, 0, 1, "0 / 1 prompts"],
    ["first-flight", { prompts_sent: 150 }, true, 2, 1000, "Wingbeat · rank 2 of 4"],
    ["first-flight", { prompts_sent: 25_000 }, true, 4, 10000, "Skyfarer · rank 4 of 4"],
    ["marathoner", { tokens_total: 2_500_000 }, true, 1, 10_000_000, "Miler · rank 1 of 3"],
    ["squadron", { agents_launched: -4 }, false, 0, 5, "0 / 5 agents"],
    ["founder", { member_since: "2026-09-30T23:59:00Z" }, true, 1, 1, "Charter member"],
    ["founder", { member_since: "2026-10-01T00:00:00Z" }, false, 0, 1, "0 / 1"],
    ["founder", { member_since: "not a date" }, false, 0, 1, "0 / 1"],
  ];

  it.each(cases)("%s with %j", (id, figures, earned, rank, need, status) => {
    const result = evaluate(def(id), stats(figures), null);
    expect([result.earned, result.rank, result.need, result.status]).toEqual([earned, rank, need, status]);
    expect(result.progress).toBeLessThanOrEqual(1);
    expect(result.maxed).toBe(rank === def(id).tiers.length);
  });

  it("applies the graph ones only with the own graph's counts, earned first", () => {
    expect(achievementsFor(stats(), null).map((a) => a.def.id)).toEqual(["first-flight", "squadron", "trailblazer", "marathoner", "founder"]);
    const all = achievementsFor(stats({ workspaces_created: 1 }), { decisions: 12, attempts: 0, files: 0, notes: 0 });
    expect(all.map((a) => a.def.id)).toEqual([
      "trailblazer", "cartographer", "first-flight", "squadron", "marathoner", "founder", "lorekeeper", "archivist",
    ]);
  });
});

describe("money", () => {
  it.each([
    [12.345, "$12.35"], [0, "$0"], [99.5, "$99.5"], [100.4, "$100"], [1234.56, `$${(1235).toLocaleString()}`], [NaN, "$0"],
  ])("%d reads %s", (amount, text) => {
    expect(dollars(amount)).toBe(text);
  });
});
