import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { startFakeCloud, type CloudRequest, type FakeCloudRest } from "../testing/cloudHarness";
import {
  acceptFriend,
  addFriendOrInvite,
  fetchFriendships,
  friendEventOfInsert,
  friendEventOfUpdate,
  inviteMailDraft,
  mergeFriends,
  removeFriend,
  requestFriendByHandle,
  sendInviteMail,
  type Friend,
} from "./friends";
import type { Profile } from "./profiles";
import { friendEventNotice } from "./useIdFriends";

const ME = "11111111-1111-4111-8111-111111111111";
const BROOK = "22222222-2222-4222-8222-222222222222";
const CYD = "33333333-3333-4333-8333-333333333333";
const DEE = "44444444-4444-4444-8444-444444444444";

// The service answers a null handle until one is claimed.
const profile = (id: string, handle: string | null, avatar: string | null = null): Profile =>
  ({ id, handle: handle as string, display_name: null, avatar_url: avatar });

let cloud: FakeCloudRest;
let ipc: FakePageLibrary;

beforeEach(async () => {
  localStorage.clear();
  ipc = installFakePageLibrary();
  cloud = await startFakeCloud();
});

afterEach(async () => {
  await cloud.stop();
  delete window.__QUORVANE_IPC__;
});

const sent = (route: string): CloudRequest[] => cloud.requests.filter((r) => `${r.method} ${r.path}` === route);

describe("friend list", () => {
  it("reads both sides' profiles and maps each row to the other person and the state", async () => {
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/friendships", () => ({
      body: [
        { requester: ME, addressee: BROOK, status: "pending", requester_profile: profile(ME, "me"),
          addressee_profile: profile(BROOK, "brook", "https://img/b.png") },
        { requester: CYD, addressee: ME, status: "pending", requester_profile: profile(CYD, null), addressee_profile: profile(ME, "me") },
        { requester: DEE, addressee: ME, status: "accepted", requester_profile: profile(DEE, "dee"), addressee_profile: profile(ME, "me") },
      ],
    }));
    const friends = mergeFriends([], await fetchFriendships());
    expect(sent("GET /rest/v1/friendships")[0].query.get("select")).toBe(
      "requester,addressee,status,requester_profile:profiles!friendships_requester_fkey(id,handle,display_name,avatar_url),addressee_profile:profiles!friendships_addressee_fkey(id,handle,display_name,avatar_url)",
    );
    expect(friends).toEqual([
      { id: BROOK, handle: "brook", avatarUrl: "https://img/b.png", friendStatus: "pending_out", presence: "offline", agentCount: 0 },
      { id: CYD, handle: "(no handle yet)", avatarUrl: "", friendStatus: "pending_in", presence: "offline", agentCount: 0 },
      { id: DEE, handle: "dee", avatarUrl: "", friendStatus: "accepted", presence: "offline", agentCount: 0 },
    ]);
  });

  it("keeps presence by handle across a refresh and starts last-seen again", () => {
    const before: Friend[] = [
      { id: BROOK, handle: "brook", avatarUrl: "", friendStatus: "accepted", presence: "online", agentCount: 3, windowId: "w-1", lastSeen: 100 },
      { id: CYD, handle: "cyd", avatarUrl: "", friendStatus: "accepted", presence: "online", agentCount: 1 },
      { id: DEE, handle: "dee", avatarUrl: "", friendStatus: "accepted", presence: "online", agentCount: 2 },
    ];
    const after = mergeFriends(before, [
      { profile: profile(BROOK, "brook", "https://img/new.png"), state: "accepted" },
      { profile: profile(CYD, "cyd"), state: "accepted" },
      { profile: profile(ME, "newcomer"), state: "pending_in" },
    ]);
    expect(after).toEqual([
      { id: BROOK, handle: "brook", avatarUrl: "https://img/new.png", friendStatus: "accepted", presence: "online", agentCount: 3, windowId: "w-1" },
      { id: CYD, handle: "cyd", avatarUrl: "", friendStatus: "accepted", presence: "online", agentCount: 1 },
      { id: ME, handle: "newcomer", avatarUrl: "", friendStatus: "pending_in", presence: "offline", agentCount: 0 },
    ]);
    expect("windowId" in after[1]).toBe(false);
  });

  it("reads no list without a session", async () => {
    expect(await fetchFriendships()).toEqual([]);
    expect(cloud.requests).toEqual([]);
  });
});

describe("adding a friend", () => {
  beforeEach(async () => {
    await cloud.signIn(ME);
    cloud.on("POST /rest/v1/rpc/lookup_handle", () => ({ body: [profile(BROOK, "brook")] }));
    cloud.on("POST /rest/v1/friendships", () => ({ status: 201 }));
    cloud.on("POST /rest/v1/rpc/add_friend_by_email", () => ({ body: "invited" }));
  });

  // [typed text, the procedure called, its argument, the answer]
  const routes: Array<[string, string, Record<string, string>, string]> = [
    ["@brook", "lookup_handle", { q: "brook" }, "requested"],
    ["  brook  ", "lookup_handle", { q: "brook" }, "requested"],
    ["@@brook", "lookup_handle", { q: "@brook" }, "requested"],
    [" ada@example.com ", "add_friend_by_email", { target_email: "ada@example.com" }, "invited"],
    ["a.b@mail.example.co", "add_friend_by_email", { target_email: "a.b@mail.example.co" }, "invited"],
    ["ada@localhost", "lookup_handle", { q: "ada@localhost" }, "requested"],
    ["ada smith@example.com", "lookup_handle", { q: "ada smith@example.com" }, "requested"],
    ["a@b.c@d", "lookup_handle", { q: "a@b.c@d" }, "requested"],
  ];

  it.each(routes)("%j goes to %s", async (typed, procedure, args, answer) => {
    expect(await addFriendOrInvite(typed)).toBe(answer);
    const calls = cloud.requests.filter((r) => r.path.startsWith("/rest/v1/rpc/"));
    expect(calls.map((r) => [r.path.slice("/rest/v1/rpc/".length), r.body])).toEqual([[procedure, args]]);
    if (procedure === "lookup_handle") expect(sent("POST /rest/v1/friendships")[0].body).toEqual({ requester: ME, addressee: BROOK });
  });

  // [what the service does, the message the user sees]
  const failures: Array<[string, () => void, string]> = [
    ["finds nobody", () => cloud.on("POST /rest/v1/rpc/lookup_handle", () => ({ body: [] })), 'No one goes by "x".'],
    ["finds the user", () => cloud.on("POST /rest/v1/rpc/lookup_handle", () => ({ body: [profile(ME, "me")] })), "That's you."],
    ["has the pair", () => cloud.fail("POST /rest/v1/friendships", 'duplicate key value violates unique constraint "friendships_pair_key"'),
      "Already connected or pending."],
    ["refuses the row", () => cloud.fail("POST /rest/v1/friendships", "new row violates row-level security policy", 403),
      "new row violates row-level security policy"],
    ["fails the lookup", () => cloud.fail("POST /rest/v1/rpc/lookup_handle", "not signed in", 401), "not signed in"],
  ];

  it.each(failures)("fails when the service %s", async (_case, arrange, message) => {
    arrange();
    await expect(requestFriendByHandle(" x ")).rejects.toThrow(message);
  });

  it("passes the e-mail procedure's error on", async () => {
    cloud.fail("POST /rest/v1/rpc/add_friend_by_email", "not an e-mail address", 400);
    await expect(addFriendOrInvite("a@b.co")).rejects.toThrow("not an e-mail address");
  });
});

describe("answering and removing", () => {
  it("accepts as the addressee, stamping the answer time", async () => {
    await cloud.signIn(ME);
    cloud.on("PATCH /rest/v1/friendships", () => ({}));
    await acceptFriend(BROOK);
    const [request] = sent("PATCH /rest/v1/friendships");
    expect(request.query.get("requester")).toBe(`eq.${BROOK}`);
    expect(request.query.get("addressee")).toBe(`eq.${ME}`);
    const body = request.body as { status: string; responded_at: string };
    expect(body.status).toBe("accepted");
    expect(Math.abs(Date.parse(body.responded_at) - Date.now())).toBeLessThan(10_000);
    expect(body.responded_at).toMatch(/Z$/);
  });

  it("removes the pair in either direction with one filter", async () => {
    await cloud.signIn(ME);
    cloud.on("DELETE /rest/v1/friendships", () => ({}));
    await removeFriend(BROOK);
    expect(sent("DELETE /rest/v1/friendships")[0].query.get("or")).toBe(
      `(and(requester.eq.${ME},addressee.eq.${BROOK}),and(requester.eq.${BROOK},addressee.eq.${ME}))`,
    );
  });

  it.each(["x),id.not.is.null", "", `${BROOK},status.eq.accepted`, "not-a-uuid"])(
    "refuses %j as an id without asking the service", async (id) => {
      await cloud.signIn(ME);
      await expect(removeFriend(id)).rejects.toThrow("not a profile id");
      expect(sent("DELETE /rest/v1/friendships")).toEqual([]);
    });

  it("needs a session for every change", async () => {
    for (const run of [() => acceptFriend(BROOK), () => removeFriend(BROOK), () => requestFriendByHandle("brook"), () => sendInviteMail("a@b.co")]) {
      await expect(run()).rejects.toThrow("not signed in");
    }
    expect(cloud.requests).toEqual([]);
  });
});

describe("invitations", () => {
  const body = (link: string, closing: string) =>
    "I run my coding agents in Quorvane, a cockpit for Claude Code, OpenCode, and Codex.\n\n" +
    `Grab it here: ${link}\n\n` +
    `Sign in with Google using this email address and we'll be connected automatically${closing}`;

  it.each([
    ["ace_pilot", body("https://quorvane.example/?ref=ace_pilot", " (I'm @ace_pilot in there).")],
    [null, body("https://quorvane.example", ".")],
  ])("drafts the mail with the handle %j", (handle, text) => {
    ipc.defaults = { websiteUrl: "https://quorvane.example/" };
    const draft = inviteMailDraft("a+b@example.com", handle);
    expect(draft).toBe(
      `mailto:a%2Bb%40example.com?subject=Join%20me%20in%20Quorvane&body=${encodeURIComponent(text)}`,
    );
    const parsed = new URL(draft);
    expect(parsed.searchParams.get("subject")).toBe("Join me in Quorvane");
    expect(decodeURIComponent(draft.split("&body=")[1])).toBe(text);
  });

  it("posts the address with the session's token", async () => {
    await cloud.signIn(ME);
    ipc.defaults = { companionUrl: `${cloud.url}/` };
    cloud.on("POST /api/invite", () => ({ body: { ok: true } }));
    await sendInviteMail("dee@example.com");
    const [request] = sent("POST /api/invite");
    expect(request.headers["content-type"]).toBe("application/json");
    const { token, email } = request.body as { token: string; email: string };
    expect(email).toBe("dee@example.com");
    expect(token.split(".")).toHaveLength(3);
    expect(ipc.calls("debug_log")).toEqual([]);
  });

  // [the endpoint's answer, the message]
  const refusals: Array<[number, string, string]> = [
    [400, JSON.stringify({ error: "not an e-mail address" }), "not an e-mail address"],
    [429, JSON.stringify({ message: "slow down" }), "invite send failed (429)"],
    [502, "<html>Bad gateway</html>", "invite send failed (502)"],
    [500, "", "invite send failed (500)"],
  ];

  it.each(refusals)("fails on status %i with %j", async (status, raw, message) => {
    await cloud.signIn(ME);
    ipc.defaults = { companionUrl: cloud.url };
    cloud.on("POST /api/invite", () => ({ status, raw }));
    await expect(sendInviteMail("dee@example.com")).rejects.toThrow(message);
  });

  it.each([
    ["", "invitations are not set up"],
    ["http://invite.example.com", "invitations need an https address"],
  ])("sends no token to the companion address %j", async (address, message) => {
    await cloud.signIn(ME);
    ipc.defaults = { companionUrl: address };
    await expect(sendInviteMail("dee@example.com")).rejects.toThrow(message);
  });
});

describe("friend events", () => {
  beforeEach(async () => {
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/profiles", (request) => ({
      body: request.query.get("id") === `eq.${BROOK}` ? [profile(BROOK, "brook")] : request.query.get("id") === `eq.${CYD}` ? [profile(CYD, null)] : [],
    }));
  });

  // [insert or update, the new row, the notice or none]
  const events: Array<[string, "insert" | "update", Record<string, string>, string | null]> = [
    ["a request", "insert", { requester: BROOK, addressee: ME, status: "pending" }, "@brook sent you a friend request"],
    ["a row inserted already accepted", "insert", { requester: BROOK, addressee: ME, status: "accepted" }, "@brook accepted your friend request"],
    ["a request from someone without a handle", "insert", { requester: CYD, addressee: ME, status: "pending" }, "someone sent you a friend request"],
    ["a request whose profile cannot be read", "insert", { requester: DEE, addressee: ME, status: "pending" }, null],
    ["an acceptance", "update", { requester: ME, addressee: BROOK, status: "accepted" }, "@brook accepted your friend request"],
    ["another change", "update", { requester: ME, addressee: BROOK, status: "pending" }, null],
  ];

  it.each(events)("%s", async (_case, kind, row, text) => {
    const event = await (kind === "insert" ? friendEventOfInsert(row) : friendEventOfUpdate(row));
    expect(event && friendEventNotice(event).text).toBe(text);
  });

  it("marks a request as info and an acceptance as success, both priority", async () => {
    const request = friendEventNotice({ kind: "request_in", from: profile(BROOK, "brook") });
    const accepted = friendEventNotice({ kind: "accepted", by: profile(BROOK, "brook") });
    expect([request.status, request.priority, accepted.status, accepted.priority]).toEqual(["info", true, "success", true]);
  });
});
