import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ClaudeUsage } from "../../api/records";
import { StatusMeter } from "./StatusMeter";
import { UsagePanel } from "./UsagePanel";
import { useUsagePoller } from "./useUsagePoller";

afterEach(() => vi.useRealTimers());

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

const bar = (group: string, label: string, percent: number, severity = "normal") =>
  ({ kind: label, group, label, percent, severity, resets_at: null, is_active: false });

const reading = (bars: ClaudeUsage["bars"], extra: Partial<ClaudeUsage> = {}): ClaudeUsage =>
  ({ plan: "Max (20x)", bars, spend: null, fetched_at_ms: Date.now(), ...extra });

function PanelWith({ fetch }: { fetch: (force: boolean) => Promise<ClaudeUsage> }) {
  const poller = useUsagePoller(fetch);
  return <UsagePanel poller={poller} title="Claude usage limits" />;
}

describe("usage meters", () => {
  it("keeps the last reading when a poll fails and adds the error to the footer", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn()
      .mockResolvedValueOnce(reading([bar("session", "Current session", 134)]))
      .mockRejectedValueOnce("Claude usage is rate-limited right now. Try again in a few minutes.");
    render(<PanelWith fetch={fetch} />);
    await flush();
    expect(screen.getByText("134% used")).toBeTruthy();
    expect((document.querySelector(".usage-fill") as HTMLElement).style.width).toBe("100%");
    await act(async () => vi.advanceTimersByTime(180_000));
    await flush();
    expect(fetch).toHaveBeenNthCalledWith(2, false);
    expect(screen.getByText("134% used")).toBeTruthy();
    expect(screen.getByText(/Updated .* · Claude usage is rate-limited/)).toBeTruthy();
  });

  it("shows a first failure in place of the panel, and refresh forces a fetch", async () => {
    const fetch = vi.fn().mockRejectedValueOnce("Not signed in").mockResolvedValueOnce(reading([]));
    render(<PanelWith fetch={fetch} />);
    await flush();
    expect(screen.getByText("Not signed in")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Refresh usage"));
    await flush();
    expect(fetch).toHaveBeenLastCalledWith(true);
    expect(screen.getByText("Updated just now")).toBeTruthy();
  });

  it("draws no status-bar meter without a session bar, but the panel lists the weekly bars", async () => {
    const weeklyOnly = reading([bar("weekly", "All models", 20), bar("other", "Burst", 5)]);
    const fetch = vi.fn().mockResolvedValue(weeklyOnly);
    const { container } = render(<StatusMeter agent="claude" label="Claude usage" panelTitle="Claude usage limits" fetch={fetch} />);
    await flush();
    expect(container.innerHTML).toBe("");
    render(<PanelWith fetch={fetch} />);
    await flush();
    expect(screen.getByText("Weekly limits")).toBeTruthy();
    expect(screen.getByText("All models")).toBeTruthy();
    expect(screen.getByText("Burst")).toBeTruthy();
    expect(screen.queryByText("Plan usage limits")).toBeNull();
  });

  it("opens every limit and the credits from the meter and closes on Escape", async () => {
    const fetch = vi.fn().mockResolvedValue(reading([bar("session", "Current session", 42, "warning")], {
      spend: { enabled: true, percent: 24.68, used_minor: 1234, limit_minor: 5000, currency: "USD", exponent: 2, disclaimer: null },
    }));
    render(<StatusMeter agent="codex" label="Codex usage" panelTitle="Codex usage limits" fetch={fetch} />);
    await flush();
    const meter = screen.getByRole("button", { name: /Codex usage · 42% used/ });
    expect(meter.className).toContain("tone-warning");
    fireEvent.keyDown(meter, { key: "Enter" });
    expect(screen.getByText("$12.34 spent of $50.00")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText("$12.34 spent of $50.00")).toBeNull();
  });

  it("draws odd readings without throwing", async () => {
    const odd = reading([{ ...bar("session", "Current session", 1e9), resets_at: "garbage" }], {
      spend: { enabled: false, percent: -2, used_minor: 1, limit_minor: 2, currency: "XTS", exponent: 400, disclaimer: null },
    });
    render(<PanelWith fetch={vi.fn().mockResolvedValue(odd)} />);
    await flush();
    expect(screen.getByText("Resets now")).toBeTruthy();
    expect(screen.getByText(/Off — credits cover you/)).toBeTruthy();
  });
});
