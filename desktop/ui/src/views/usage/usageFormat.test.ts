import { describe, expect, it } from "vitest";
import { age, countdown, money, trackWidth } from "./usageFormat";
import { openCodeChipTexts } from "./OpenCode";

const now = Date.parse("2026-12-26T12:00:00Z");
const ahead = (minutes: number) => new Date(now + minutes * 60_000).toISOString();

describe("usage texts", () => {
  it.each([
    [ahead(90), false, "in 1 hr 30 min"],
    [ahead(26 * 60), false, "in 1d 2 hr"],
    [ahead(26 * 60), true, "in 1d"],
    [ahead(48 * 60), false, "in 2d"],
    [ahead(120), false, "in 2 hr"],
    [ahead(59.4), false, "in 59 min"],
    [ahead(59.6), false, "in 1 hr"],
    [ahead(-5), false, "now"],
    ["not a time", false, "now"],
    [null, false, "now"],
  ])("counts down to %s (short %s) as %s", (resetsAt, short, text) => {
    expect(countdown(resetsAt, now, short)).toBe(text);
  });

  it.each([
    [40, "just now"],
    [50 * 60, "50 min ago"],
    [90 * 60, "2 hr ago"],
    [-30, "just now"],  // a reading from a clock ahead of ours
  ])("a reading %i s old is %s", (seconds, text) => {
    expect(age(now - seconds * 1000, now)).toBe(text);
  });

  it.each([
    [1234, 2, "USD", "$12.34"],
    [1234, 2, "EUR", "€12.34"],
    [1234, 2, "GBP", "£12.34"],
    [1234, 2, "CHF", "12.34 CHF"],
    [5, 0, "JPY", "5 JPY"],
    [1234, 400, "USD", "$0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"],
    [1234, -2, "USD", "$123400"],
  ])("money %i at exponent %i in %s reads %s", (minor, exponent, currency, text) => {
    expect(money(minor, exponent, currency)).toBe(text);
  });

  it.each([[134, 100], [-3, 0], [1e9, 100], [NaN, 0], [42.5, 42.5]])("a percent of %d fills %d", (percent, width) => {
    expect(trackWidth(percent)).toBe(width);
  });

  it("shows OpenCode's tokens below half a cent and its cost above", () => {
    const stats = { available: true, sessions: 1, cost: 0.004, tokens_input: 1000, tokens_output: 200, tokens_reasoning: 0,
      tokens_cache_read: 5000, tokens_cache_write: 0, fetched_at_ms: 0 };
    expect(openCodeChipTexts(stats).text).toBe("1.2K");
    expect(openCodeChipTexts(stats).tooltip).toBe("opencode — 1 session, 1.2K tokens · $0.00 (spend to date, not a limit)");
    const costly = { ...stats, sessions: 3, cost: 1.5 };
    expect(openCodeChipTexts(costly)).toEqual({ text: "$1.50", tooltip: "opencode — 3 sessions, 1.2K tokens (spend to date, not a limit)" });
  });
});
