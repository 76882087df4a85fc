// Organisations and teams through their procedures, and the embedded read the teams section makes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startCloud, testDatabase, user } from "./harness.mjs";

describe("organisations and teams", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook, cyd;
  before(async () => {
    cloud = await startCloud();
    [ada, brook, cyd] = [await user(cloud, "ada"), await user(cloud, "brook"), await user(cloud, "cyd")];
  });
  after(() => cloud?.close());

  const myOrgs = (who) => who.client.from("org_members").select("role, orgs(id, name, teams(id, name))").eq("profile_id", who.id);

  test("create, invite, answer, join and leave", async () => {
    const org = (await ada.client.rpc("create_org", { p_name: " Acme " })).data;
    const team = (await ada.client.rpc("create_team", { p_org: org, p_name: "core" })).data;
    assert.equal(team.name, "core");
    assert.match((await ada.client.rpc("create_team", { p_org: org, p_name: "core" })).error.message, /duplicate/);
    assert.match((await ada.client.rpc("invite_to_org", { p_org: org, p_handle: "nobody" })).error.message, /no such handle/);
    assert.equal((await ada.client.rpc("invite_to_org", { p_org: org, p_handle: "ada" })).data, "member");
    assert.equal((await ada.client.rpc("invite_to_org", { p_org: org, p_handle: "brook" })).data, "invited");
    assert.deepEqual((await brook.client.rpc("my_org_invites")).data, [{ org_id: org, org_name: "Acme", invited_by_handle: "ada" }]);

    // Not yet a member: brook sees nothing of the org and may not manage it.
    assert.deepEqual((await myOrgs(brook)).data, []);
    assert.equal((await brook.client.rpc("create_team", { p_org: org, p_name: "x" })).error.code, "42501");
    assert.notEqual((await brook.client.rpc("join_team", { p_team: team.id })).error, null);

    assert.equal((await brook.client.rpc("respond_org_invite", { p_org: org, p_accept: true })).error, null);
    assert.equal((await brook.client.rpc("join_team", { p_team: team.id })).error, null);
    assert.deepEqual((await myOrgs(brook)).data, [{ role: "member", orgs: { id: org, name: "Acme", teams: [{ id: team.id, name: "core" }] } }]);
    assert.deepEqual((await brook.client.from("team_members").select("team_id").eq("profile_id", brook.id)).data, [{ team_id: team.id }]);
    const members = (await brook.client.rpc("list_org_members", { p_org: org })).data;
    assert.deepEqual(members.map((m) => [m.handle, m.role]), [["ada", "owner"], ["brook", "member"]]);
    // Members may not invite; outsiders list nobody.
    assert.equal((await brook.client.rpc("invite_to_org", { p_org: org, p_handle: "cyd" })).error.code, "42501");
    assert.deepEqual((await cyd.client.rpc("list_org_members", { p_org: org })).data, []);

    await brook.client.rpc("leave_team", { p_team: team.id });
    assert.deepEqual((await brook.client.from("team_members").select("team_id")).data, []);
    await brook.client.rpc("leave_org", { p_org: org });
    assert.deepEqual((await myOrgs(brook)).data, []);
  });

  test("a declined invitation makes no member; the last member leaving removes the org", async () => {
    const org = (await cyd.client.rpc("create_org", { p_name: "Solo" })).data;
    await cyd.client.rpc("invite_to_org", { p_org: org, p_handle: "ada" });
    await ada.client.rpc("respond_org_invite", { p_org: org, p_accept: false });
    assert.deepEqual((await ada.client.rpc("my_org_invites")).data.filter((i) => i.org_id === org), []);
    assert.equal((await ada.client.rpc("respond_org_invite", { p_org: org, p_accept: true })).error, null);
    assert.deepEqual((await cyd.client.rpc("list_org_members", { p_org: org })).data.map((m) => m.handle), ["cyd"]);
    await cyd.client.rpc("leave_org", { p_org: org });
    const { rows } = await cloud.cloud.pool.query("select count(*)::int as n from public.orgs where id = $1", [org]);
    assert.equal(rows[0].n, 0);
  });
});
