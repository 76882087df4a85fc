import { describe, expect, it } from "vitest";
import type { Friend } from "../identity/friends";
import type { MemberReport } from "./presence";
import { presenceNotice, watchedHandles, withMemberReport } from "./presenceReports";

describe("presence reports at the root", () => {
  it.each<[string, MemberReport, "online" | "offline" | undefined, boolean, string | null]>([
    ["a friend coming online with agents", { kind: "online", login: "bob", agentCount: 3 }, "offline", true, "@bob connected — 3 agents running"],
    ["with one agent", { kind: "update", login: "bob", agentCount: 1 }, undefined, true, "@bob connected — 1 agent running"],
    ["with none", { kind: "online", login: "bob", agentCount: 0 }, undefined, true, "@bob connected"],
    ["a friend leaving", { kind: "offline", login: "bob" }, "online", true, "@bob disconnected"],
    ["no change of state", { kind: "update", login: "bob", agentCount: 2 }, "online", true, null],
    ["before the first sync", { kind: "online", login: "bob", agentCount: 2 }, undefined, false, null],
  ])("%s", (_name, report, last, synced, text) => {
    expect(presenceNotice(report, last, synced)?.text ?? null).toBe(text);
  });

  const bob: Friend = { id: "1", handle: "bob", avatarUrl: "", friendStatus: "accepted", presence: "offline", agentCount: 0 };
  const carl: Friend = { ...bob, id: "2", handle: "carl" };

  it("writes the report into that friend's entry only", () => {
    const online = withMemberReport([bob, carl], { kind: "online", login: "bob", agentCount: 2, windowId: "wb" }, 100);
    expect(online).toEqual([{ ...bob, presence: "online", agentCount: 2, windowId: "wb" }, carl]);
    const offline = withMemberReport(online, { kind: "offline", login: "bob" }, 200);
    expect(offline[0]).toEqual({ ...bob, presence: "offline", agentCount: 0, windowId: undefined, lastSeen: 200 });
  });

  it("watches each claimed handle once", () => {
    expect(watchedHandles("ann", [bob, { ...carl, handle: "ann" }, { ...carl, handle: "(no handle yet)" }, { ...carl, handle: "" }])).toEqual(["ann", "bob"]);
  });
});
