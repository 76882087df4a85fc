// The row rules as a table: for each relation between two people, what one may read or change of the
// other's statistics and friendships.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { befriend, startCloud, testDatabase, user } from "./harness.mjs";

const kAccounts = ["owner", "friend", "pending", "asker", "stranger", "other1", "other2"]
  .map((name) => ({ email: `${name}@example.test`, name }));

describe("row rules", { skip: testDatabase().skip }, () => {
  let cloud;
  const people = {};
  before(async () => {
    cloud = await startCloud({ accounts: kAccounts });
    for (const { name } of kAccounts) people[name] = await user(cloud, name);
    await befriend(people.owner, people.friend);
    await befriend(people.owner, people.pending, { pending: true });   // owner asked, pending has not answered
    await befriend(people.asker, people.owner, { pending: true });     // asker asked, owner has not answered
    await befriend(people.other1, people.other2, { pending: true });   // a pair the readers are not part of
    await people.owner.client.rpc("bump_stats", { d_prompts: 1, d_agents: 1, d_workspaces: 1 });
    await people.owner.client.rpc("record_usage_daily", { p_tokens_total: 5, p_cost_usd_micros: 5 });
    await people.other1.client.rpc("bump_stats", { d_prompts: 1, d_agents: 0, d_workspaces: 0 });
  });
  after(() => cloud?.close());

  const kReaders = [
    // reader, reads owner's stats, reads owner's profile
    ["owner", true, true],
    ["friend", true, true],
    ["pending", false, true],
    ["asker", false, true],
    ["stranger", false, false],
  ];
  for (const [reader, seesStats, seesProfile] of kReaders) {
    test(`${reader}: ${seesStats ? "reads" : "reads no"} statistics of owner, ${seesProfile ? "reads" : "no"} profile`, async () => {
      const { client } = people[reader];
      const owner = people.owner.id;
      assert.equal((await client.from("user_stats").select("prompts_sent").eq("id", owner)).data.length, seesStats ? 1 : 0);
      assert.equal((await client.from("usage_daily").select("day").eq("id", owner)).data.length, seesStats ? 1 : 0);
      assert.equal((await client.from("profiles").select("id").eq("id", owner)).data.length, seesProfile ? 1 : 0);
    });
  }

  // Everyone but the pair itself: no sight of, and no change to, the pair's friendship.
  for (const outsider of ["owner", "friend", "pending", "stranger"]) {
    test(`${outsider}: sees and changes nothing of another pair's friendship`, async () => {
      const { client } = people[outsider];
      const [one, two] = [people.other1.id, people.other2.id];
      assert.deepEqual((await client.from("friendships").select("status").eq("requester", one)).data, []);
      const accepted = await client.from("friendships").update({ status: "accepted" }).eq("requester", one).eq("addressee", two).select();
      assert.deepEqual(accepted.data, []);
      const deleted = await client.from("friendships").delete({ count: "exact" }).eq("requester", one);
      assert.equal(deleted.count, 0);
      assert.deepEqual((await client.from("user_stats").select("id").eq("id", one)).data, []);
      const { rows } = await cloud.cloud.pool.query("select status from public.friendships where requester = $1", [one]);
      assert.deepEqual(rows, [{ status: "pending" }]);
    });
  }

  test("the change feed tells only the pair of a friendship's changes", async () => {
    const heard = {};
    const channels = [];
    for (const name of ["owner", "friend", "pending", "stranger", "other1", "other2"]) {
      heard[name] = [];
      const channel = people[name].client.channel(`rules:${name}`)
        .on("postgres_changes", { event: "*", schema: "public", table: "friendships" }, (p) => heard[name].push(p.eventType));
      await new Promise((resolve, reject) => channel.subscribe((status, error) => {
        if (status === "SUBSCRIBED") resolve();
        else if (status !== "CLOSED") reject(error ?? new Error(status));
      }));
      channels.push([people[name].client, channel]);
    }
    const [one, two] = [people.other1.id, people.other2.id];
    await people.other2.client.from("friendships").update({ status: "accepted" }).eq("requester", one).eq("addressee", two);
    await people.other1.client.from("friendships").delete().eq("requester", one).eq("addressee", two);
    for (let i = 0; i < 200 && heard.other2.length < 2; i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.deepEqual(heard, { owner: [], friend: [], pending: [], stranger: [], other1: ["UPDATE", "DELETE"], other2: ["UPDATE", "DELETE"] });
    for (const [client, channel] of channels) await client.removeChannel(channel);
  });

  test("the asked side of a pending request may accept; the asker may not accept their own", async () => {
    const own = await people.asker.client.from("friendships").update({ status: "accepted" })
      .eq("requester", people.asker.id).select();
    assert.deepEqual(own.data, []);
    const answered = await people.owner.client.from("friendships").update({ status: "accepted" })
      .eq("requester", people.asker.id).eq("addressee", people.owner.id).select("status");
    assert.deepEqual(answered.data, [{ status: "accepted" }]);
  });
});
