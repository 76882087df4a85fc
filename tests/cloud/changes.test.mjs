// The change feed through supabase-js's realtime client: friendship events reach the two people of the
// pair only, each subscription's filter holds, and release rows reach every program.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { newClient, startCloud, testDatabase, user } from "./harness.mjs";

// Collects a channel's change payloads once it is subscribed.
async function watch(client, name, bindings) {
  const seen = [];
  const channel = client.channel(name);
  for (const binding of bindings) channel.on("postgres_changes", { schema: "public", ...binding }, (payload) => seen.push(payload));
  await new Promise((resolve, reject) => channel.subscribe((status, error) => {
    if (status === "SUBSCRIBED") resolve();
    else if (status !== "CLOSED") reject(error ?? new Error(status));
  }));
  return { seen, stop: () => client.removeChannel(channel) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 400));

async function until(check, what) {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(check(), what);
}

describe("change feed", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook, cyd;
  before(async () => {
    cloud = await startCloud();
    [ada, brook, cyd] = [await user(cloud, "ada"), await user(cloud, "brook"), await user(cloud, "cyd")];
  });
  after(async () => {
    for (const who of [ada, brook, cyd]) await who?.client.removeAllChannels();
    await cloud?.close();
  });

  test("request, acceptance and removal reach the pair and nobody else", async () => {
    const adaEvents = await watch(ada.client, `friendships:${ada.id}`, [
      { event: "INSERT", table: "friendships", filter: `addressee=eq.${ada.id}` },
      { event: "UPDATE", table: "friendships", filter: `requester=eq.${ada.id}` },
    ]);
    const brookAll = await watch(brook.client, "quorvane:friendships", [{ event: "*", table: "friendships" }]);
    const cydAll = await watch(cyd.client, "quorvane:friendships", [{ event: "*", table: "friendships" }]);

    await brook.client.from("friendships").insert({ requester: brook.id, addressee: ada.id });
    await until(() => adaEvents.seen.length === 1, "ada hears the request");
    assert.equal(adaEvents.seen[0].eventType, "INSERT");
    assert.equal(adaEvents.seen[0].new.requester, brook.id);
    assert.equal(adaEvents.seen[0].new.status, "pending");

    await ada.client.from("friendships").update({ status: "accepted", responded_at: new Date().toISOString() })
      .eq("requester", brook.id).eq("addressee", ada.id);
    await ada.client.from("friendships").delete().eq("requester", brook.id);
    await until(() => brookAll.seen.length === 3, "brook hears insert, update and delete");
    assert.deepEqual(brookAll.seen.map((p) => p.eventType), ["INSERT", "UPDATE", "DELETE"]);
    assert.equal(brookAll.seen[1].new.status, "accepted");
    assert.equal(brookAll.seen[2].old.requester, brook.id);
    await settle();
    // ada's UPDATE binding is on requester = ada: brook's request, accepted by ada, is not hers.
    assert.equal(adaEvents.seen.length, 1);
    assert.deepEqual(cydAll.seen, []);
    for (const channel of [adaEvents, brookAll, cydAll]) await channel.stop();
  });

  test("a subscriber that signs out hears nothing more", async () => {
    const leaving = await user(cloud, "cyd");
    const events = await watch(leaving.client, "quorvane:friendships", [{ event: "*", table: "friendships" }]);
    await ada.client.from("friendships").insert({ requester: ada.id, addressee: leaving.id });
    await until(() => events.seen.length === 1, "the request arrives while signed in");
    await leaving.client.auth.signOut({ scope: "local" });
    await ada.client.from("friendships").delete().eq("requester", ada.id).eq("addressee", leaving.id);
    await settle();
    assert.equal(events.seen.length, 1);
    await leaving.client.removeAllChannels();
  });

  test("a binding outside the feed is refused at join", async () => {
    const refused = [
      { event: "*", table: "no_such_table" },
      { event: "INSERT", table: "friendships", filter: "status=like.acc*" },
      { event: "INSERT", table: "friendships", filter: "nope=eq.1" },
    ];
    for (const binding of refused) {
      await assert.rejects(watch(ada.client, `bad:${binding.table}:${binding.filter}`, [binding]), /not offered/, JSON.stringify(binding));
    }
  });

  test("a release row reaches a signed-out program too", async () => {
    const anon = newClient(cloud);
    const releases = await watch(anon, "quorvane:releases", [{ event: "INSERT", table: "releases" }]);
    await cloud.cloud.pool.query("insert into public.releases (version) values ('0.7.12')");
    await until(() => releases.seen.length === 1, "the release arrives");
    assert.equal(releases.seen[0].new.version, "0.7.12");
    await releases.stop();
    await anon.removeAllChannels();
  });
});
