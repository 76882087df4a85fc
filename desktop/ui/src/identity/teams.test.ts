import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setGraphEnabled } from "../model/graphSettings";
import { startFakeCloud, type FakeCloudRest } from "../testing/cloudHarness";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import {
  createTeam,
  inviteToOrg,
  kActiveScopeEvent,
  kActiveScopeKey,
  listMyOrgs,
  mirrorActiveScope,
  myOrgInvites,
  readActiveScope,
  startScopeMirror,
  writeActiveScope,
  type Org,
} from "./teams";

const ME = "11111111-1111-4111-8111-111111111111";

let cloud: FakeCloudRest;
let ipc: FakePageLibrary;

beforeEach(async () => {
  localStorage.clear();
  ipc = installFakePageLibrary();
  ipc.answer("graph_mirror_membership", () => null);
  cloud = await startFakeCloud();
});

afterEach(async () => {
  await cloud.stop();
  delete window.__QUORVANE_IPC__;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 100));

describe("orgs from the service", () => {
  it("reads the memberships with their teams and marks the joined ones", async () => {
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/org_members", () => ({
      body: [
        { role: "owner", orgs: { id: "o1", name: "Acme", teams: [{ id: "t1", name: "core" }, { id: "t2", name: "web" }] } },
        { role: "member", orgs: { id: "o2", name: "Solo", teams: [] } },
        { role: "member", orgs: null },
      ],
    }));
    cloud.on("GET /rest/v1/team_members", () => ({ body: [{ team_id: "t2" }] }));
    expect(await listMyOrgs()).toEqual([
      { id: "o1", name: "Acme", role: "owner", teams: [{ id: "t1", name: "core", joined: false }, { id: "t2", name: "web", joined: true }] },
      { id: "o2", name: "Solo", role: "member", teams: [] },
    ]);
    const [orgs] = cloud.requests.filter((r) => r.path === "/rest/v1/org_members");
    expect(orgs.query.get("select")).toBe("role,orgs(id,name,teams(id,name))");
    expect(orgs.query.get("profile_id")).toBe(`eq.${ME}`);
    const [teams] = cloud.requests.filter((r) => r.path === "/rest/v1/team_members");
    expect([teams.query.get("select"), teams.query.get("profile_id")]).toEqual(["team_id", `eq.${ME}`]);
  });

  it("fails with either read's message", async () => {
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/org_members", () => ({ body: [] }));
    cloud.fail("GET /rest/v1/team_members", "permission denied for table team_members", 401);
    await expect(listMyOrgs()).rejects.toThrow("permission denied for table team_members");
  });

  it("answers no orgs and no invitations without a session, asking nothing", async () => {
    expect(await listMyOrgs()).toEqual([]);
    expect(await myOrgInvites()).toEqual([]);
    expect(cloud.requests).toEqual([]);
  });

  // [operation, the service's message, what the user sees]
  const failures: Array<[string, () => Promise<unknown>, string, string]> = [
    ["create team", () => createTeam("o1", "core"), 'duplicate key value violates unique constraint "teams_org_id_name_key"',
      "That team already exists."],
    ["create team", () => createTeam("o1", "core"), "only an owner or admin of the org may do this",
      "only an owner or admin of the org may do this"],
    ["invite", () => inviteToOrg("o1", " Zed "), "No Such Handle", 'No one goes by "Zed".'],
    ["invite", () => inviteToOrg("o1", "zed"), "only an owner or admin of the org may do this",
      "only an owner or admin of the org may do this"],
  ];

  it.each(failures)("%s: %j becomes %j", async (_name, run, serviceMessage, shown) => {
    await cloud.signIn(ME);
    cloud.fail("POST /rest/v1/rpc/create_team", serviceMessage);
    cloud.fail("POST /rest/v1/rpc/invite_to_org", serviceMessage);
    await expect(run()).rejects.toThrow(shown);
  });

  it("answers what the invitation procedure says", async () => {
    await cloud.signIn(ME);
    cloud.on("POST /rest/v1/rpc/invite_to_org", () => ({ body: "member" }));
    expect(await inviteToOrg("o1", "brook")).toBe("member");
    expect(cloud.requests[0].body).toEqual({ p_org: "o1", p_handle: "brook" });
  });
});

describe("active scope", () => {
  it.each([
    [null, null],
    ["not json", null],
    ['"o1"', null],
    ["[]", null],
    ['{"orgId":7}', null],
    ['{"teamId":"t1"}', null],
    ['{"orgId":"o1"}', { orgId: "o1", teamId: null }],
    ['{"orgId":"o1","teamId":3}', { orgId: "o1", teamId: null }],
    ['{"orgId":"o1","teamId":"t1"}', { orgId: "o1", teamId: "t1" }],
  ])("reads %j as %j", (stored, scope) => {
    if (stored !== null) localStorage.setItem(kActiveScopeKey, stored);
    expect(readActiveScope()).toEqual(scope);
  });

  it("stores or removes the scope and announces each change", () => {
    let announced = 0;
    const count = () => announced++;
    window.addEventListener(kActiveScopeEvent, count);
    writeActiveScope({ orgId: "o1", teamId: "t1" });
    expect(JSON.parse(localStorage.getItem(kActiveScopeKey)!)).toEqual({ orgId: "o1", teamId: "t1" });
    writeActiveScope(null);
    expect(localStorage.getItem(kActiveScopeKey)).toBeNull();
    window.removeEventListener(kActiveScopeEvent, count);
    expect(announced).toBe(2);
  });
});

describe("mirroring the scope into the graph", () => {
  const acme: Org = {
    id: "o1", name: "Acme", role: "admin",
    teams: [{ id: "t1", name: "core", joined: true }, { id: "t2", name: "web", joined: false }],
  };
  const mirrored = () => ipc.calls("graph_mirror_membership").map((call) => call.args);

  // [case, graph on, stored scope, the orgs lookup, what the graph gets, the scope afterwards]
  const cases: Array<[string, boolean, object | null, () => Promise<Org[]>, object[], object | null]> = [
    ["a joined team", true, { orgId: "o1", teamId: "t1" }, async () => [acme],
      [{ orgId: "o1", orgName: "Acme", teamId: "t1", teamName: "core", role: "admin" }], { orgId: "o1", teamId: "t1" }],
    ["the whole org", true, { orgId: "o1", teamId: null }, async () => [acme],
      [{ orgId: "o1", orgName: "Acme", teamId: null, teamName: null, role: "admin" }], { orgId: "o1", teamId: null }],
    ["a team left since", true, { orgId: "o1", teamId: "t2" }, async () => [acme],
      [{ orgId: "o1", orgName: "Acme", teamId: null, teamName: null, role: "admin" }], { orgId: "o1", teamId: "t2" }],
    ["a team that is gone", true, { orgId: "o1", teamId: "t9" }, async () => [acme],
      [{ orgId: "o1", orgName: "Acme", teamId: null, teamName: null, role: "admin" }], { orgId: "o1", teamId: "t9" }],
    ["an org that is gone", true, { orgId: "o7", teamId: null }, async () => [acme], [], null],
    ["a failed lookup", true, { orgId: "o1", teamId: null }, async () => { throw new Error("offline"); }, [], { orgId: "o1", teamId: null }],
    ["the graph off", false, { orgId: "o1", teamId: "t1" }, async () => [acme], [], { orgId: "o1", teamId: "t1" }],
    ["no scope", true, null, async () => [acme], [], null],
  ];

  it.each(cases)("%s", async (_case, graphOn, stored, orgs, expected, after) => {
    setGraphEnabled(graphOn);
    if (stored) localStorage.setItem(kActiveScopeKey, JSON.stringify(stored));
    await mirrorActiveScope(orgs);
    expect(mirrored()).toEqual(expected);
    expect(readActiveScope()).toEqual(after);
  });

  it("ignores a failing mirror command", async () => {
    setGraphEnabled(true);
    ipc.answer("graph_mirror_membership", () => { throw new Error("graph unreachable"); });
    writeActiveScope({ orgId: "o1", teamId: null });
    await expect(mirrorActiveScope(async () => [acme])).resolves.toBeUndefined();
    expect(ipc.calls("graph_mirror_membership")).toHaveLength(1);
  });

  it("keeps the scope while signed out, and reads the service's orgs once signed in", async () => {
    setGraphEnabled(true);
    writeActiveScope({ orgId: "o1", teamId: "t1" });
    await mirrorActiveScope();
    expect(readActiveScope()).toEqual({ orgId: "o1", teamId: "t1" });
    expect(mirrored()).toEqual([]);

    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/org_members", () => ({ body: [{ role: "member", orgs: { id: "o1", name: "Acme", teams: [{ id: "t1", name: "core" }] } }] }));
    cloud.on("GET /rest/v1/team_members", () => ({ body: [{ team_id: "t1" }] }));
    await mirrorActiveScope();
    expect(mirrored()).toEqual([{ orgId: "o1", orgName: "Acme", teamId: "t1", teamName: "core", role: "member" }]);
  });

  it("mirrors when started and at every scope change until stopped", async () => {
    setGraphEnabled(true);
    await cloud.signIn(ME);
    cloud.on("GET /rest/v1/org_members", () => ({ body: [{ role: "owner", orgs: { id: "o1", name: "Acme", teams: [] } }] }));
    cloud.on("GET /rest/v1/team_members", () => ({ body: [] }));
    writeActiveScope({ orgId: "o1", teamId: null });
    const stop = startScopeMirror();
    await vi.waitFor(() => expect(mirrored()).toHaveLength(1));
    writeActiveScope({ orgId: "o1", teamId: null });
    await vi.waitFor(() => expect(mirrored()).toHaveLength(2));
    stop();
    writeActiveScope({ orgId: "o1", teamId: null });
    await settle();
    expect(mirrored()).toHaveLength(2);
  });
});
