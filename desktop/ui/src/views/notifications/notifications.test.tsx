import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Notification } from "../../model/notificationStore";
import { ageText, badgeLabel, waitingAgents, withoutRepeats } from "./bellLogic";
import { NotificationBell } from "./NotificationBell";

let seq = 0;
const entry = (text: string, more: Partial<Notification> = {}): Notification => ({
  id: `${++seq}`, time: 0, status: "failure", category: "agent", priority: true, text, ...more,
});
const ws = (id: string, panes: { id: string; status: string; displayName?: string }[]) => ({ id, name: `ws ${id}`, panes });

describe("the bell's logic", () => {
  it("lists waiting and blocked panes of every workspace", () => {
    const waiting = waitingAgents([
      ws("a", [{ id: "p1", status: "awaiting_input", displayName: "Vesper" }, { id: "p2", status: "working" }]),
      ws("b", [{ id: "p3", status: "blocked" }]),
    ]);
    expect(waiting).toEqual([
      { workspaceId: "a", paneId: "p1", name: "Vesper", workspaceName: "ws a" },
      { workspaceId: "b", paneId: "p3", name: "Agent", workspaceName: "ws b" },
    ]);
  });

  it.each([
    [[{ workspaceId: "a", paneId: "p", name: "Vesper", workspaceName: "api" }], [], "Vesper needs input · api"],
    [[{ workspaceId: "a", paneId: "p", name: "A", workspaceName: "x" }, { workspaceId: "a", paneId: "q", name: "B", workspaceName: "x" }], [], "2 agents need input"],
    [[], [entry("agent news"), entry("#3 checks passed", { category: "pr" })], "#3 checks passed"],
    [[], [entry("Couldn't spawn", { detail: "no such program" })], "Couldn't spawn — no such program"],
    [[], [], "No notifications"],
  ])("labels the badge by what matters most (%#)", (waiting, list, label) => {
    expect(badgeLabel(waiting, list)).toBe(label);
  });

  it("shows a repeat of the entry just before it once", () => {
    const list = [entry("same"), entry("same"), entry("same", { status: "success" }), entry("other"), entry("same")];
    expect(withoutRepeats(list).map((n) => `${n.text}/${n.status}`)).toEqual(["same/failure", "same/success", "other/failure", "same/failure"]);
  });

  it.each([[30_000, "now"], [5 * 60_000, "5m ago"], [3 * 3_600_000 + 59_000, "3h ago"], [49 * 3_600_000, "2d ago"]])(
    "ages %d ms as %s", (age, text) => expect(ageText(0, age)).toBe(text));
});

describe("the bell", () => {
  const props = {
    unread: 0, waiting: [], onOpened: vi.fn(), onOpenUrl: vi.fn(), onOpenPane: vi.fn(), now: () => 0,
  };

  it("opens on the newest four with the count of the rest, and marks them read", () => {
    const list = ["a", "b", "c", "d", "e", "f"].map((t) => entry(t));
    render(<NotificationBell {...props} notifications={list} unread={6} />);
    fireEvent.click(screen.getByTitle("Notifications"));
    expect(props.onOpened).toHaveBeenCalled();
    expect(screen.getByText("+2 earlier")).toBeTruthy();
    expect(screen.queryByText("e")).toBeNull();
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens an entry's address, else its pane, and disables one with neither", () => {
    const list = [entry("with url", { url: "https://x.invalid" }), entry("with pane", { workspaceId: "w", paneId: "p", status: "success" }), entry("plain")];
    render(<NotificationBell {...props} notifications={list} />);
    fireEvent.click(screen.getByTitle("Notifications"));
    fireEvent.click(within(screen.getByRole("dialog")).getByText("with url"));
    expect(props.onOpenUrl).toHaveBeenCalledWith("https://x.invalid");
    fireEvent.click(screen.getByTitle("Notifications"));
    fireEvent.click(within(screen.getByRole("dialog")).getByText("with pane"));
    expect(props.onOpenPane).toHaveBeenCalledWith("w", "p");
    fireEvent.click(screen.getByTitle("Notifications"));
    expect((screen.getByTitle("plain") as HTMLButtonElement).disabled).toBe(true);
  });

  it("puts waiting agents first and says so when there is nothing at all", () => {
    const { unmount } = render(<NotificationBell {...props} notifications={[]} />);
    fireEvent.click(screen.getByTitle("Notifications"));
    expect(screen.getByText("Nothing yet — PR checks and agent updates show up here.")).toBeTruthy();
    unmount();
    render(<NotificationBell {...props} notifications={[]} waiting={[{ workspaceId: "w", paneId: "p", name: "Vesper", workspaceName: "api" }]} />);
    fireEvent.click(screen.getByTitle("Vesper · api"));
    fireEvent.click(screen.getByText("Vesper needs input"));
    expect(props.onOpenPane).toHaveBeenCalledWith("w", "p");
  });
});
