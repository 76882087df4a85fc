import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DailyPoint, UserStats } from "../../identity/stats";
import { Achievements, StatsDialog, type StatsSources } from "./StatsDialog";
import { achievementsFor } from "./statsLogic";

afterEach(cleanup);

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

const figures = (over: Partial<UserStats> = {}): UserStats => ({
  prompts_sent: 150, agents_launched: 7, workspaces_created: 2, tokens_total: 2_500_000, cost_usd: 12.5,
  member_since: "2026-09-30T23:59:00Z", ...over,
});
const days = (n: number): DailyPoint[] =>
  Array.from({ length: n }, (_, i) => ({ day: `2026-12-${String(i + 1).padStart(2, "0")}`, tokens_total: 1000 * (i + 1), cost_usd: i }));

function open(
  sources: Partial<StatsSources>,
  extra: { onClose?: () => void; footer?: React.ReactNode; showGraphStats?: boolean } = {},
) {
  const full: StatsSources = {
    userStats: sources.userStats ?? (async () => figures()),
    usageDaily: sources.usageDaily ?? (async () => []),
    graphCounts: sources.graphCounts ?? (async () => ({ decisions: 0, attempts: 0, files: 0, notes: 0 })),
  };
  return render(
    <StatsDialog profileId="me" handle="pilot" label="Your Quorvane info" presenceStyle="online" presenceText="this is you"
      errorText="Your stats aren't available right now." onClose={extra.onClose ?? (() => {})} footer={extra.footer}
      showGraphStats={extra.showGraphStats} sources={full} />,
  );
}

describe("statistics view", () => {
  describe("the own graph's counts", () => {
    afterEach(() => localStorage.clear());
    const counts = { decisions: 1234, attempts: 6, files: 12, notes: 3 };

    it("show as the Knowledge graph group and bring the graph achievements while the graph is on", async () => {
      localStorage.setItem("quorvane:graph-enabled", "1");
      open({ graphCounts: async () => counts }, { showGraphStats: true });
      await flush();
      expect(screen.getByText("Knowledge graph")).toBeTruthy();
      expect(screen.getByTitle("Decisions recorded").textContent).toContain("1,234");
      expect(screen.getByTitle("Attempts logged").textContent).toContain("6");
      expect(screen.getByTitle("Files tracked").textContent).toContain("12");
      expect(screen.getByTitle("Knowledge notes saved").textContent).toContain("3");
      expect(document.querySelector('[data-achievement="cartographer"]')).not.toBeNull();
    });

    // [graph switch, own view, counts answer] → no group, no graph achievements
    it.each([
      ["0", true, "answers"],
      ["1", false, "answers"],
      ["1", true, "fails"],
    ])("are absent with the switch %j, the own view %j and a source that %s", async (enabled, own, answer) => {
      localStorage.setItem("quorvane:graph-enabled", enabled);
      const graphCounts = vi.fn(async () => {
        if (answer === "fails") throw new Error("graph down");
        return counts;
      });
      const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
      open({ graphCounts }, { showGraphStats: own });
      await flush();
      expect(graphCounts).toHaveBeenCalledTimes(enabled === "1" && own ? 1 : 0);
      expect(screen.queryByText("Knowledge graph")).toBeNull();
      expect(screen.getByText("Activity")).toBeTruthy();
      expect(document.querySelector('[data-achievement="cartographer"]')).toBeNull();
      quiet.mockRestore();
    });
  });

  it("shows the totals band, activity, and the founder seal earned at the boundary", async () => {
    open({});
    await flush();
    expect(screen.getByRole("dialog", { name: "Your Quorvane info" })).toBeTruthy();
    expect(screen.getByText("@pilot")).toBeTruthy();
    expect(screen.getByText("2.5M")).toBeTruthy();
    expect(screen.getByText("$12.5")).toBeTruthy();
    expect(screen.getByText("150")).toBeTruthy();
    expect(screen.getByRole("button", { name: "First Flight — Wingbeat · rank 2 of 4" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Founder — Charter member" })).toBeTruthy();
    expect(screen.getByText("5 of 5 earned")).toBeTruthy();
    fireEvent.mouseEnter(screen.getByRole("button", { name: /^Squadron/ }));
    expect(screen.getByText("Squadron · Pair · rank 1 of 3 · Agents launched into formation.")).toBeTruthy();
  });

  it("shows only the error text when the totals fail, and no band without tokens", async () => {
    const { unmount } = open({ userStats: async () => { throw new Error("down"); } }, { footer: <button>Sign out</button> });
    await flush();
    expect(screen.getByText("Your stats aren't available right now.")).toBeTruthy();
    expect(screen.queryByText("Activity")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign out" })).toBeTruthy();
    unmount();
    open({ userStats: async () => figures({ tokens_total: 0 }) });
    await flush();
    expect(screen.queryByText("all-time across agents")).toBeNull();
    expect(screen.getByText("Activity")).toBeTruthy();
  });

  // [rows in the series, what the chart area shows]
  it.each([
    [2, "Your daily usage will chart here as it adds up over the coming days."],
    [3, null],
  ])("with %i daily rows", async (rows, empty) => {
    open({ usageDaily: async () => days(rows) });
    await flush();
    if (empty) {
      expect(screen.getByText(empty)).toBeTruthy();
      return;
    }
    // Two points, each day adding 1000 tokens and $1.
    expect(screen.getByText("2K · last 2d")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Spend" }));
    expect(screen.getByText("$2 · last 2d")).toBeTruthy();
    expect(document.querySelector(".recharts-surface")).toBeTruthy();
  });

  it("says the history is loading until the series settles, and drops answers after closing", async () => {
    let answer: (rows: DailyPoint[]) => void = () => {};
    const usageDaily = vi.fn(() => new Promise<DailyPoint[]>((resolve) => (answer = resolve)));
    const { unmount } = open({ usageDaily });
    await flush();
    expect(screen.getByText("Loading usage history…")).toBeTruthy();
    expect(usageDaily).toHaveBeenCalledWith("me", 30);
    unmount();
    answer(days(5));
    await flush();
  });

  it("closes on Escape", async () => {
    const onClose = vi.fn();
    open({}, { onClose });
    await flush();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("folds the seals past six behind a button", () => {
    render(<Achievements list={achievementsFor(figures(), { decisions: 12, attempts: 0, files: 0, notes: 0 })} />);
    const seals = () => document.querySelectorAll(".stats-seal").length;
    expect(seals()).toBe(6);
    fireEvent.click(screen.getByRole("button", { name: "Show 2 more achievements" }));
    expect(seals()).toBe(8);
    fireEvent.click(screen.getByRole("button", { name: "Show fewer achievements" }));
    expect(seals()).toBe(6);
    expect(screen.getByText("Hover a seal for details")).toBeTruthy();
  });
});
