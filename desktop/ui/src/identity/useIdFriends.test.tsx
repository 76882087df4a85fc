import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeCloud, type FakeCloudRest } from "../testing/cloudHarness";
import { installFakePageLibrary } from "../testing/fakePageLibrary";
import { saveIdConfig } from "./config";
import type { AppNotification } from "../model/slots";
import { useIdFriends } from "./useIdFriends";

const ME = "11111111-1111-4111-8111-111111111111";
const BROOK = "22222222-2222-4222-8222-222222222222";
const CYD = "33333333-3333-4333-8333-333333333333";

let cloud: FakeCloudRest;
const notices: AppNotification[] = [];

const row = (other: string, handle: string, status: string) => ({
  requester: ME, addressee: other, status,
  requester_profile: { id: ME, handle: "me", display_name: null, avatar_url: null },
  addressee_profile: { id: other, handle, display_name: null, avatar_url: null },
});

beforeEach(async () => {
  localStorage.clear();
  notices.length = 0;
  installFakePageLibrary().answer("claude_code_usage", () => ({ tokens_total: 0, cost_usd_micros: 0, days: [] }));
  cloud = await startFakeCloud();
});

afterEach(async () => {
  await cloud.stop();
  delete window.__QUORVANE_IPC__;
});

describe("the root's friends state", () => {
  it("without a configured service: first read done, no profile, no friends", async () => {
    saveIdConfig("", "");
    const { result } = renderHook(() => useIdFriends((n) => notices.push(n)));
    await waitFor(() => expect(result.current.idChecked).toBe(true));
    expect([result.current.idProfile, result.current.friends]).toEqual([null, []]);
  });

  it("refreshes the list after each operation, keeping the presence presence wrote", async () => {
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/profiles", () => ({ body: [{ id: ME, handle: "me", display_name: null, avatar_url: null }] }));
    let rows = [row(BROOK, "brook", "accepted")];
    cloud.on("GET /rest/v1/friendships", () => ({ body: rows }));
    cloud.on("POST /rest/v1/rpc/lookup_handle", () => ({ body: [{ id: CYD, handle: "cyd", display_name: null, avatar_url: null }] }));
    cloud.on("POST /rest/v1/friendships", () => {
      rows = [...rows, row(CYD, "cyd", "pending")];
      return { status: 201 };
    });
    cloud.on("DELETE /rest/v1/friendships", () => {
      rows = rows.filter((r) => r.addressee !== BROOK);
      return {};
    });

    const { result, unmount } = renderHook(() => useIdFriends((n) => notices.push(n)));
    await waitFor(() => expect(result.current.friends.map((f) => f.handle)).toEqual(["brook"]));
    expect(result.current.idProfile?.id).toBe(ME);
    act(() => result.current.setFriends((list) =>
      list.map((f) => ({ ...f, presence: "online" as const, agentCount: 2, windowId: "w-b", lastSeen: 5 }))));

    let answer = "";
    await act(async () => {
      answer = await result.current.addIdFriend("@cyd");
    });
    expect(answer).toBe("requested");
    expect(result.current.friends).toEqual([
      { id: BROOK, handle: "brook", avatarUrl: "", friendStatus: "accepted", presence: "online", agentCount: 2, windowId: "w-b" },
      { id: CYD, handle: "cyd", avatarUrl: "", friendStatus: "pending_out", presence: "offline", agentCount: 0 },
    ]);

    await act(() => result.current.removeIdFriend(BROOK));
    expect(result.current.friends.map((f) => f.handle)).toEqual(["cyd"]);
    unmount();
  });

  it("empties the list when the profile goes", async () => {
    await cloud.signIn(ME);
    let own = [{ id: ME, handle: "me", display_name: null, avatar_url: null }];
    cloud.on("GET /rest/v1/profiles", () => ({ body: own }));
    cloud.on("GET /rest/v1/friendships", () => ({ body: [row(BROOK, "brook", "accepted")] }));
    const { result } = renderHook(() => useIdFriends((n) => notices.push(n)));
    await waitFor(() => expect(result.current.friends).toHaveLength(1));
    own = [];
    await act(() => result.current.refreshIdFriends());
    expect([result.current.idProfile, result.current.friends]).toEqual([null, []]);
  });

  it("counts a failed list read as an empty list", async () => {
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/profiles", () => ({ body: [{ id: ME, handle: "me", display_name: null, avatar_url: null }] }));
    cloud.fail("GET /rest/v1/friendships", "canceling statement due to statement timeout", 500);
    const { result } = renderHook(() => useIdFriends((n) => notices.push(n)));
    await waitFor(() => expect(result.current.idChecked).toBe(true));
    expect(result.current.idProfile?.id).toBe(ME);
    expect(result.current.friends).toEqual([]);
  });

  it("opens its change channels again when another account signs in", async () => {
    await cloud.signIn(ME);
    let own = ME;
    cloud.on("GET /rest/v1/profiles", () => ({ body: [{ id: own, handle: "me", display_name: null, avatar_url: null }] }));
    cloud.on("GET /rest/v1/friendships", () => ({ body: [] }));
    const warn = vi.spyOn(console, "warn");
    try {
      const { result } = renderHook(() => useIdFriends((n) => notices.push(n)));
      await waitFor(() => expect(result.current.idProfile?.id).toBe(ME));
      own = BROOK;
      await act(() => result.current.refreshIdFriends());
      expect(result.current.idProfile?.id).toBe(BROOK);
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(warn.mock.calls.filter((call) => String(call[0]).includes("unavailable"))).toEqual([]);
    } finally {
      warn.mockRestore();
    }
  });
});
