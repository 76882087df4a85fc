// Presence against the local stand-in's realtime server, with real ably clients for the friends.
/// <reference types="node" />
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, onTestFinished, vi, type MockInstance } from "vitest";
import type { PresenceMessage, Realtime } from "ably";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { connected, realtimeClient, sessionTokenOf, startLocalRealtime, until, type LocalRealtime } from "../testing/localRealtime";
import {
  MY_WINDOW_ID,
  connectPresence,
  disconnectPresence,
  getAblyClient,
  kPresenceChannel,
  onAblyClientChange,
  redactTokens,
  resyncFriendPresence,
  updateAgentCount,
  updateFriends,
  type MemberReport,
  type PresenceState,
} from "./presence";

let rt: LocalRealtime;
let ipc: FakePageLibrary;
const friends: Realtime[] = [];
const logged: MockInstance[] = [];

function friend(handle: string): Realtime {
  const client = realtimeClient(rt, handle);
  friends.push(client);
  return client;
}

async function present(client: Realtime, data: unknown) {
  await connected(client);
  const channel = client.channels.get(kPresenceChannel);
  await channel.attach();
  await channel.presence.enter(data);
  return channel.presence;
}

function watch() {
  const reports: MemberReport[] = [];
  const states: PresenceState[] = [];
  return { reports, states, onMember: (r: MemberReport) => reports.push(r), onState: (s: PresenceState) => states.push(s) };
}

const consoleText = () => logged.flatMap((spy) => spy.mock.calls.map((call) => call.map(String).join(" "))).join("\n");

beforeAll(async () => {
  rt = await startLocalRealtime(["ada", "brook", "cyd"]);
  ipc = installFakePageLibrary();
  ipc.defaults = { companionUrl: rt.companionUrl, realtimeUrl: rt.realtimeUrl, realtimeCheckUrl: rt.checkUrl };
  for (const level of ["log", "info", "warn", "error", "debug"] as const) logged.push(vi.spyOn(console, level).mockImplementation(() => {}));
});

afterAll(async () => {
  disconnectPresence();
  friends.forEach((client) => client.close());
  await rt?.close();
  logged.forEach((spy) => spy.mockRestore());
});

describe("presence on the realtime service", () => {
  const ada = () => Promise.resolve(sessionTokenOf("ada"));

  it("keeps one window id per window", () => {
    expect(MY_WINDOW_ID).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(globalThis.__quorvane_window_id).toBe(MY_WINDOW_ID);
  });

  // What brook's client sees of ada's member.
  const brookSaw: Array<[string, unknown]> = [];

  it("enters with the agent count and window id, and reports watched friends already present", async () => {
    const brook = await present(friend("brook"), { agent_count: 2, window_id: "w-brook" });
    await brook.subscribe((m: PresenceMessage) => {
      if (m.clientId === "ada") brookSaw.push([m.action, m.data]);
    });
    await present(friend("cyd"), { agent_count: 5, window_id: "w-cyd" });
    const clients: Array<Realtime | null> = [];
    const stop = onAblyClientChange((client) => clients.push(client));
    const w = watch();
    await connectPresence(ada, ["brook"], 1, w.onMember, w.onState);
    stop();

    expect(w.states[0]).toBe("connecting");
    expect(w.states).toContain("connected");
    expect(clients).toEqual([getAblyClient()]);
    await until(() => w.reports.length > 0, "brook is reported");
    expect(w.reports).toContainEqual({ kind: "online", login: "brook", agentCount: 2, windowId: "w-brook" });
    expect(w.reports.every((r) => r.login === "brook")).toBe(true);

    await until(() => brookSaw.length > 0, "brook sees ada");
    expect(brookSaw).toEqual([["enter", { agent_count: 1, window_id: MY_WINDOW_ID }]]);
  });

  it("an own agent count change reaches friends as an update, not a new enter", async () => {
    brookSaw.length = 0;
    updateAgentCount(4);
    await until(() => brookSaw.length > 0, "the update arrives");
    expect(brookSaw).toEqual([["update", { agent_count: 4, window_id: MY_WINDOW_ID }]]);
  });

  it("reports a friend's updates, a second window, and offline only when the last window leaves", async () => {
    const w = watch();
    await connectPresence(ada, ["brook"], 1, w.onMember, w.onState);
    const brook = friends[0].channels.get(kPresenceChannel).presence;
    // Re-read once connected and once entered.
    await until(() => w.reports.length === 2, "the re-reads");
    w.reports.length = 0;

    await brook.update({ agent_count: 3, window_id: "w-brook" });
    await until(() => w.reports.length === 1, "the update");
    const second = await present(friend("brook"), { agent_count: 1, window_id: "w-brook-2" });
    await until(() => w.reports.length === 2, "the second window");
    await second.leave();
    await until(() => w.reports.length === 3, "the second window's leave");
    await brook.leave();
    await until(() => w.reports.length === 4, "the last leave");
    expect(w.reports).toEqual([
      { kind: "update", login: "brook", agentCount: 3, windowId: "w-brook" },
      { kind: "online", login: "brook", agentCount: 1, windowId: "w-brook-2" },
      { kind: "update", login: "brook", agentCount: 3, windowId: "w-brook" },
      { kind: "offline", login: "brook" },
    ]);
  });

  it("follows a replaced watched set, and re-reads who is present on request", async () => {
    const w = watch();
    await connectPresence(ada, ["brook"], 1, w.onMember, w.onState);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(w.reports).toEqual([]);
    updateFriends(["cyd"]);
    resyncFriendPresence();
    await until(() => w.reports.length === 1, "cyd by the re-read");
    await friends[1].channels.get(kPresenceChannel).presence.update({ agent_count: "many", window_id: 7 });
    await until(() => w.reports.length === 2, "cyd's update");
    expect(w.reports).toEqual([
      { kind: "online", login: "cyd", agentCount: 5, windowId: "w-cyd" },
      { kind: "update", login: "cyd", agentCount: 0, windowId: undefined },
    ]);
  });

  it("disconnecting leaves presence and drops the client", async () => {
    const leaves: string[] = [];
    await friends[1].channels.get(kPresenceChannel).presence.subscribe("leave", (m: PresenceMessage) => leaves.push(m.clientId));
    const clients: Array<Realtime | null> = [];
    const stop = onAblyClientChange((client) => clients.push(client));
    disconnectPresence();
    stop();
    expect(getAblyClient()).toBeNull();
    expect(clients).toEqual([null]);
    await until(() => leaves.includes("ada"), "ada's leave");
  });

  it.each([
    ["a refused session", () => Promise.resolve(sessionTokenOf("nobody")), "auth failed: 401 Unauthorized", null],
    ["no session", () => Promise.reject(new Error("Quorvane ID session expired")), "Quorvane ID session expired", null],
    ["a plain companion address of another host", ada, "auth failed: the companion service needs an https address",
      "http://companion.example.com"],
    ["no companion address", ada, "auth failed: no companion service is configured", ""],
  ])("logs the token endpoint's failure with %s and does not come up", async (_what, getToken, message, companionUrl) => {
    const errors = logged[3];
    errors.mockClear();
    const saved = { ...ipc.defaults };
    if (companionUrl !== null) ipc.defaults = { ...saved, companionUrl };
    onTestFinished(() => void (ipc.defaults = saved));
    const w = watch();
    const connecting = connectPresence(getToken, [], 0, w.onMember, w.onState);
    await until(() => errors.mock.calls.some((call) => call[0] === "[Presence] Auth error:" && call[1] === message), "the auth error");
    expect(w.states).not.toContain("connected");
    disconnectPresence();
    await expect(connecting).rejects.toThrow("presence connection failed");
  });

  it("a token the service refuses fails the connection", async () => {
    const w = watch();
    await expect(connectPresence(() => Promise.resolve(sessionTokenOf("forged")), [], 0, w.onMember, w.onState))
      .rejects.toThrow("presence connection failed");
    expect(w.states.at(-1)).toBe("failed");
    expect(consoleText()).toContain("[Presence] Connection failed");
    disconnectPresence();
  });

  it("gives up after 10 s when the service never answers", async () => {
    // Takes connections and says nothing.
    const silent = createServer(() => {});
    await new Promise<void>((resolve) => silent.listen(0, "127.0.0.1", resolve));
    const saved = { ...ipc.defaults };
    ipc.defaults = { ...saved, realtimeUrl: `ws://127.0.0.1:${(silent.address() as AddressInfo).port}` };
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const w = watch();
      const connecting = connectPresence(ada, [], 0, w.onMember, w.onState);
      const failure = expect(connecting).rejects.toThrow("connection timeout");
      await vi.advanceTimersByTimeAsync(9_990);
      expect(getAblyClient()?.connection.state).toBe("connecting");
      await vi.advanceTimersByTimeAsync(20);
      await failure;
    } finally {
      vi.useRealTimers();
      disconnectPresence();
      ipc.defaults = saved;
      silent.closeAllConnections();
      silent.close();
    }
  });

  it("never logs a token", () => {
    const text = consoleText();
    expect(rt.issued.length).toBeGreaterThan(0);
    for (const token of [...rt.issued, sessionTokenOf("ada")]) {
      expect(text).not.toContain(token);
      expect(text).not.toContain(encodeURIComponent(token));
    }
  });
});

describe("redactTokens", () => {
  it.each([
    ["wss://h/?access_token=abc.def&format=json", "wss://h/?access_token=[redacted]&format=json"],
    ["token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhIn0.c2ln ended", "token [redacted] ended"],
    ["auth failed: 401 Unauthorized", "auth failed: 401 Unauthorized"],
  ])("%s", (text, shown) => expect(redactTokens(text)).toBe(shown));
});
