import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { UserStats } from "../../identity/stats";
import type { Friend } from "../../identity/friends";
import { FriendStatsDialog, friendPresenceText } from "./FriendStatsDialog";
import type { StatsSources } from "./StatsDialog";

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

const ann = (over: Partial<Friend> = {}): Friend => ({
  id: "id-ann", handle: "ann", avatarUrl: "", friendStatus: "accepted", presence: "online", agentCount: 2, windowId: "w", ...over,
});
const figures: UserStats = {
  prompts_sent: 3, agents_launched: 1, workspaces_created: 1, tokens_total: 0, cost_usd: 0, member_since: "2026-11-02T10:00:00Z",
};

function sources(userStats: StatsSources["userStats"] = async () => figures): StatsSources {
  return {
    userStats: vi.fn(userStats),
    usageDaily: vi.fn(async () => []),
    graphCounts: vi.fn(async () => ({ decisions: 50, attempts: 1, files: 20, notes: 20 })),
  };
}

afterEach(() => localStorage.clear());

describe("a friend's statistics", () => {
  it.each([
    [{ presence: "online", agentCount: 0 }, "online"],
    [{ presence: "online", agentCount: 1 }, "1 agent running"],
    [{ presence: "online", agentCount: 4 }, "4 agents running"],
    [{ presence: "offline", agentCount: 3 }, "offline"],
  ] as const)("presence %o reads %j", (friend, text) => {
    expect(friendPresenceText(friend)).toBe(text);
  });

  it("reads the friend's own figures and never the user's graph, even with the graph on", async () => {
    localStorage.setItem("quorvane:graph-enabled", "1");
    const from = sources();
    render(<FriendStatsDialog friend={ann()} onClose={() => {}} sources={from} />);
    await flush();
    expect(screen.getByRole("dialog", { name: "ann stats" })).toBeTruthy();
    expect(screen.getByText("2 agents running")).toBeTruthy();
    expect(document.querySelector(".stats-dot.online")).not.toBeNull();
    expect(from.userStats).toHaveBeenCalledWith("id-ann");
    expect(from.graphCounts).not.toHaveBeenCalled();
    expect(screen.queryByText("Knowledge graph")).toBeNull();
    expect(document.querySelector('[data-achievement="cartographer"]')).toBeNull();
    expect(screen.getByText("A")).toBeTruthy();
  });

  it("says when the friend's figures cannot be read", async () => {
    render(<FriendStatsDialog friend={ann({ presence: "offline", agentCount: 0 })} onClose={() => {}}
      sources={sources(async () => Promise.reject(new Error("permission denied")))} />);
    await flush();
    expect(screen.getByText("Stats aren't available for @ann yet.")).toBeTruthy();
    expect(document.querySelector(".stats-dot.offline")).not.toBeNull();
    expect(screen.queryByText("Activity")).toBeNull();
  });
});
