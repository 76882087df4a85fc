import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import type { InsightsSummary } from "./graphLogic";
import { emptyInsightsText, InsightsOverlay } from "./InsightsOverlay";

const summary = (extra: Partial<InsightsSummary> = {}): InsightsSummary => ({
  since: "2026-05-01T00:00:00Z", ground_passes: 0, grounding_hits: 0, grounded_passes: 0, reads: 0, writes: 0, outcomes: 0,
  cost_minor: 0, currency: "USD", exponent: 2, ...extra,
});

let ipc: FakePageLibrary;
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  ipc = installFakePageLibrary();
});
afterEach(() => vi.useRealTimers());

describe("Team Insights", () => {
  it.each([
    [3, 30, "Grounding is running: 3 prompts were checked against the graph in the last 30 days, but there's no recorded knowledge to reuse yet."],
    [1, 7, "Grounding is running: 1 prompt was checked against the graph in the last 7 days, but there's no recorded knowledge to reuse yet."],
    [0, 90, "Nothing has been recorded to the graph in the last 90 days."],
  ])("the empty state with %s ground passes over %s days", (passes, days, text) => expect(emptyInsightsText(passes, days)).toBe(text));

  it("opens on 30 days with 3 grounding passes as the empty state", async () => {
    ipc.answer("graph_insights", () => summary({ ground_passes: 3 }));
    render(<InsightsOverlay onClose={vi.fn()} />);
    expect(screen.getByText("Reading the graph…")).toBeTruthy();
    await flush();
    expect(ipc.calls("graph_insights")[0].args).toEqual({ days: 30, kgUrl: null });
    expect(screen.getByText("No graph activity yet")).toBeTruthy();
    expect(screen.getByText(emptyInsightsText(3, 30))).toBeTruthy();
    expect(screen.getByRole("button", { name: "30d" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the savings, the grounded share and the spend per shipped PR", async () => {
    ipc.answer("graph_insights", () =>
      summary({ ground_passes: 8, grounding_hits: 1234, grounded_passes: 5, reads: 40, writes: 9, outcomes: 4, cost_minor: 1000, currency: "JPY", exponent: 0 }));
    render(<InsightsOverlay onClose={vi.fn()} />);
    await flush();
    expect(screen.getByText(Number(1234).toLocaleString())).toBeTruthy();
    expect(screen.getByText("63%")).toBeTruthy(); // 5 of 8 rounds up from 62.5
    expect(document.querySelector(".graph-tile-hot .graph-tile-value")?.textContent).toMatch(/250/);
    expect(document.querySelector(".graph-tile-hot .graph-tile-value")?.textContent).not.toMatch(/250[.,]/);
    expect(screen.getByText("every one is prior team knowledge an agent got for free, last 30 days")).toBeTruthy();
  });

  it("shows a dash for no passes and no outcomes, and plain decimals for a code it cannot format", async () => {
    ipc.answer("graph_insights", () => summary({ reads: 2, outcomes: 0 }));
    const view = render(<InsightsOverlay onClose={vi.fn()} />);
    await flush();
    expect([...document.querySelectorAll(".graph-tile-value")].map((t) => t.textContent)).toEqual(["—", "0", "—"]);
    view.unmount();
    ipc.answer("graph_insights", () => summary({ reads: 2, outcomes: 2, cost_minor: 1002, currency: "euros", exponent: 2 }));
    render(<InsightsOverlay onClose={vi.fn()} />);
    await flush();
    expect(document.querySelector(".graph-tile-hot .graph-tile-value")?.textContent).toBe("5.01 euros");
  });

  it("reloads for each window, drops answers for a window no longer chosen, and shows a failure", async () => {
    const pending = new Map<number, (value: InsightsSummary) => void>();
    ipc.answer("graph_insights", (args) => new Promise((resolve) => pending.set(args?.days as number, resolve)));
    render(<InsightsOverlay onClose={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "7d" }));
    fireEvent.click(screen.getByRole("button", { name: "90d" }));
    expect(ipc.calls("graph_insights").map((c) => c.args?.days)).toEqual([30, 7, 90]);
    pending.get(90)!(summary({ ground_passes: 1 }));
    await flush();
    pending.get(7)!(summary({ grounding_hits: 5, reads: 1 }));
    pending.get(30)!(summary({ grounding_hits: 6, reads: 1 }));
    await flush();
    expect(screen.getByText(emptyInsightsText(1, 90))).toBeTruthy();

    ipc.answer("graph_insights", () => Promise.reject("relation \"kg_event\" does not exist"));
    fireEvent.click(screen.getByRole("button", { name: "30d" }));
    await flush();
    expect(screen.getByText("Couldn't read insights. Is the graph engine running?")).toBeTruthy();
    expect(screen.getByText("relation \"kg_event\" does not exist")).toBeTruthy();
  });

  it("closes on Escape and on the backdrop, not on a click inside, and drops an answer after closing", async () => {
    let release: (value: InsightsSummary) => void = () => {};
    ipc.answer("graph_insights", () => new Promise((resolve) => (release = resolve)));
    const onClose = vi.fn();
    const view = render(<InsightsOverlay onClose={onClose} />);
    fireEvent.click(screen.getByText("What the teams graph is saving you"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".graph-insights-backdrop")!);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    view.unmount();
    release(summary());
    await flush();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
