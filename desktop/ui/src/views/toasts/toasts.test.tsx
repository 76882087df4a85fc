import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FocusedBaseline } from "../github/prWatch";
import type { PullRequest } from "../github/githubPoller";
import { SessionToastStack } from "./SessionToasts";
import { addPrOpenedTabs, toasts } from "./toasts";

const pr = (number: number): PullRequest => ({
  number, title: `pr ${number}`, author: "ann", repo: "o/r", state: "open", body: null, updated_at: "", head_ref: "b",
});
const tab = (n: number, onAccept = () => {}) => ({ label: `#${n}`, title: `title ${n}`, author: "ann", onAccept });

beforeEach(() => {
  vi.useFakeTimers();
  toasts.set(() => []);
});
afterEach(() => vi.useRealTimers());

describe("new pull requests of the focused workspace", () => {
  it("a first list and a new folder set the baseline; later lists report only new numbers", () => {
    const baseline = new FocusedBaseline();
    expect(baseline.observe("/a", [])).toEqual([]);
    expect(baseline.observe("/a", [pr(1)])).toEqual([]);
    expect(baseline.observe("/a", [pr(2), pr(1)]).map((p) => p.number)).toEqual([2]);
    expect(baseline.observe("/b", [pr(7)])).toEqual([]);
    expect(baseline.observe("/b", [pr(7)])).toEqual([]);
  });
});

describe("pr_opened card", () => {
  it("groups new pull requests into one card whose countdown restarts and runs out", () => {
    const accept = vi.fn();
    addPrOpenedTabs([tab(2, accept)]);
    render(<SessionToastStack />);
    expect(screen.getByText("opened a pull request")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(30_000));
    act(() => addPrOpenedTabs([tab(2), tab(3)]));
    expect(toasts.get()).toHaveLength(1);
    expect(screen.getByText("opened 2 pull requests")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(30_000));
    expect(toasts.get()).toHaveLength(1); // 45 s again from the second tab
    fireEvent.click(screen.getByRole("tab", { name: "#3" }));
    expect(screen.getByText("#3 title 3")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(16_000));
    expect(toasts.get()).toHaveLength(0);
    expect(accept).not.toHaveBeenCalled();
  });

  it("accepting runs the active tab's review", () => {
    const accept = vi.fn();
    addPrOpenedTabs([tab(4, accept)]);
    render(<SessionToastStack />);
    fireEvent.click(screen.getByText("Review with agent"));
    expect(accept).toHaveBeenCalledTimes(1);
    expect(toasts.get()).toHaveLength(0);
  });
});
