import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FocusedBaseline } from "../github/prWatch";
import type { PullRequest } from "../github/githubPoller";
import { SessionToast, SessionToastStack } from "./SessionToasts";
import { addPrOpenedTabs, addToast, kToastKinds, toasts, visibleControls, type Toast } from "./toasts";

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

const request = (kind: Toast["kind"], over: Partial<Toast> = {}): Toast => ({
  id: `t-${kind}`, kind, fromLogin: "bea", sessionId: "s1", onAccept: vi.fn(), onDecline: vi.fn(), ...over,
});
const tick = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const barWidth = () => (document.querySelector(".qrv-toast-bar") as HTMLElement).style.width;

describe("session cards", () => {
  it.each([
    ["observe_request", "wants to watch your terminal", "Share live", "Decline"],
    ["task_send", "sent you a task", "Take it", "Decline"],
    ["copilot_invite", "wants to co-pilot with you", "Join up", "Decline"],
  ] as const)("%s reads %j with %j and %j", (kind, label, accept, decline) => {
    addToast(request(kind));
    render(<SessionToastStack />);
    const card = screen.getByRole("alertdialog", { name: `@bea ${label}` });
    expect(card.textContent).toContain(kToastKinds[kind].icon);
    expect(screen.getByText("B").className).toBe("qrv-toast-avatar");
    expect(screen.getByRole("button", { name: accept })).toBeTruthy();
    expect(screen.getByRole("button", { name: decline })).toBeTruthy();
  });

  it("shows the sender's avatar when known", () => {
    addToast(request("observe_request", { fromAvatar: "https://example.com/b.png" }));
    render(<SessionToastStack />);
    expect(document.querySelector("img.qrv-toast-avatar")?.getAttribute("src")).toBe("https://example.com/b.png");
  });

  it("left alone for 45 s declines exactly once and goes", () => {
    const toast = request("observe_request");
    addToast(toast);
    render(<SessionToastStack />);
    tick(44_000);
    expect(toast.onDecline).not.toHaveBeenCalled();
    expect(barWidth()).toBe(`${(1 / 45) * 100}%`);
    tick(1_000);
    expect(toast.onDecline).toHaveBeenCalledTimes(1);
    expect(toasts.get()).toEqual([]);
    tick(60_000);
    expect(toast.onDecline).toHaveBeenCalledTimes(1);
    expect(toast.onAccept).not.toHaveBeenCalled();
  });

  it("pauses while hovered: at 10 s left, leaving 30 s later still leaves 10 s", () => {
    const toast = request("copilot_invite");
    addToast(toast);
    render(<SessionToastStack />);
    tick(35_000);
    fireEvent.mouseEnter(screen.getByRole("alertdialog"));
    tick(30_000);
    fireEvent.mouseLeave(screen.getByRole("alertdialog"));
    expect(barWidth()).toBe(`${(10 / 45) * 100}%`);
    tick(9_000);
    expect(toast.onDecline).not.toHaveBeenCalled();
    tick(1_000);
    expect(toast.onDecline).toHaveBeenCalledTimes(1);
  });

  // Even when the owner is slow to remove the card, a second press or the countdown runs no second action.
  it.each([
    ["Take it", "onAccept"],
    ["Decline", "onDecline"],
  ] as const)("%s runs %s once and dismisses once", (button, action) => {
    const toast = request("task_send", { prompt: "go" });
    const onDismiss = vi.fn();
    render(<SessionToast toast={toast} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole("button", { name: button }));
    fireEvent.click(screen.getByRole("button", { name: "Take it" }));
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    tick(60_000);
    expect(toast[action]).toHaveBeenCalledTimes(1);
    expect(toast[action === "onAccept" ? "onDecline" : "onAccept"]).not.toHaveBeenCalled();
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("shows a task's whole prompt, its control characters as visible marks", () => {
    const prompt = "a".repeat(200) + "\nnext\tline \x1b[2J\r\u202eevil\x07";
    addToast(request("task_send", { prompt }));
    render(<SessionToastStack />);
    const box = screen.getByLabelText("Task prompt");
    expect(box.textContent).toBe(`“${"a".repeat(200)}\nnext\tline ␛[2J␍<U+202E>evil␇”`);
  });

  it.each([
    ["plain text\twith tab\nand newline", "plain text\twith tab\nand newline"],
    ["\x00\x1f\x7f\x9b", "␀␟␡<U+009B>"],
    ["\u2066\u200f\u061c", "<U+2066><U+200F><U+061C>"],
    ["ünïcödé ✓ 漢字", "ünïcödé ✓ 漢字"],
  ])("visibleControls(%j) is %j", (text, shown) => {
    expect(visibleControls(text)).toBe(shown);
  });
});
