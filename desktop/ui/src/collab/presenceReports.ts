// What a presence report does at the root: a notice when a friend comes or goes (after the first sync, so
// friends already online when we connect are not announced), and the friend's presence fields.
import { kNoHandle, type Friend } from "../identity/friends";
import type { AppNotification } from "../model/slots";
import type { MemberReport } from "./presence";

export type KnownState = "online" | "offline";

export const reportedState = (report: MemberReport): KnownState => (report.kind === "offline" ? "offline" : "online");

/** The notice for a change of a handle's state, or null when there is none to give. */
export function presenceNotice(report: MemberReport, last: KnownState | undefined, firstSyncDone: boolean): AppNotification | null {
  const state = reportedState(report);
  if (!firstSyncDone || state === last) return null;
  let text = `@${report.login} disconnected`;
  if (report.kind !== "offline") {
    const n = report.agentCount;
    text = `@${report.login} connected` + (n > 0 ? ` — ${n} agent${n === 1 ? "" : "s"} running` : "");
  }
  return { status: "info", category: "agent", priority: false, text };
}

/** The friend list with the reported handle's presence fields; `now` in Unix seconds. */
export function withMemberReport(friends: readonly Friend[], report: MemberReport, now: number): Friend[] {
  return friends.map((f) => {
    if (f.handle !== report.login) return f;
    if (report.kind === "offline") return { ...f, presence: "offline", agentCount: 0, windowId: undefined, lastSeen: now };
    return { ...f, presence: "online", agentCount: report.agentCount, windowId: report.windowId };
  });
}

/** The handles presence watches: the user's and the friends', each once, none empty or unclaimed. */
export function watchedHandles(own: string | null, friends: readonly Pick<Friend, "handle">[]): string[] {
  return [...new Set([own ?? "", ...friends.map((f) => f.handle)])].filter((h) => h !== "" && h !== kNoHandle);
}
