// Statistics: written only by the three procedures, which are idempotent where a repeat is expected, and
// read as the statistics views read them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { befriend, startCloud, testDatabase, user } from "./harness.mjs";

describe("statistics", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook;
  before(async () => {
    cloud = await startCloud();
    ada = await user(cloud, "ada");
    brook = await user(cloud, "brook");
    await befriend(ada, brook);
  });
  after(() => cloud?.close());

  const stats = (who, id) => who.client.from("user_stats")
    .select("prompts_sent, agents_launched, workspaces_created, tokens_total, cost_usd_micros").eq("id", id).maybeSingle();

  test("bump_stats adds a batch and takes only integers from 0 to 10000", async () => {
    assert.equal((await stats(ada, ada.id)).data, null);
    assert.equal((await ada.client.rpc("bump_stats", { d_prompts: 3, d_agents: 2, d_workspaces: 1 })).error, null);
    assert.equal((await ada.client.rpc("bump_stats", { d_prompts: 1, d_agents: 0, d_workspaces: 0 })).error, null);
    const refused = [
      { d_prompts: -1, d_agents: 0, d_workspaces: 0 },
      { d_prompts: 10001, d_agents: 0, d_workspaces: 0 },
      { d_prompts: 1.5, d_agents: 0, d_workspaces: 0 },
      { d_prompts: "1; drop table user_stats", d_agents: 0, d_workspaces: 0 },
      { d_prompts: null, d_agents: 0, d_workspaces: 0 },
      { d_prompts: 1e12, d_agents: 0, d_workspaces: 0 },
    ];
    for (const args of refused) {
      const { error, status } = await ada.client.rpc("bump_stats", args);
      assert.equal(status, 400, JSON.stringify(args));
      assert.ok(error.message, JSON.stringify(args));
    }
    assert.equal((await ada.client.rpc("bump_stats", { d_prompts: 1 })).status, 404);
    assert.deepEqual((await stats(ada, ada.id)).data,
      { prompts_sent: 4, agents_launched: 2, workspaces_created: 1, tokens_total: 0, cost_usd_micros: 0 });
  });

  test("set_usage_totals replaces, record_usage_daily keeps one row per day; repeats change nothing", async () => {
    for (let i = 0; i < 2; i += 1) {
      assert.equal((await ada.client.rpc("set_usage_totals", { p_tokens_total: 1234, p_cost_usd_micros: 12346 })).error, null);
      assert.equal((await ada.client.rpc("record_usage_daily", { p_tokens_total: 1234, p_cost_usd_micros: 12346 })).error, null);
    }
    await ada.client.rpc("set_usage_totals", { p_tokens_total: 2000, p_cost_usd_micros: 20000 });
    await ada.client.rpc("record_usage_daily", { p_tokens_total: 2000, p_cost_usd_micros: 20000 });
    assert.equal((await ada.client.rpc("set_usage_totals", { p_tokens_total: -1, p_cost_usd_micros: 0 })).status, 400);
    const { data } = await stats(ada, ada.id);
    assert.equal(data.tokens_total, 2000);
    assert.equal(data.cost_usd_micros, 20000);
    assert.equal(data.prompts_sent, 4);  // counts stay
    const start = new Date(Date.now() - 30 * 86400000).toISOString().slice(0, 10);
    const daily = await ada.client.from("usage_daily").select("day, tokens_total, cost_usd_micros")
      .eq("id", ada.id).gte("day", start).order("day", { ascending: true });
    assert.deepEqual(daily.data, [{ day: new Date().toISOString().slice(0, 10), tokens_total: 2000, cost_usd_micros: 20000 }]);
  });

  test("an accepted friend reads them; nobody writes them directly", async () => {
    assert.equal((await stats(brook, ada.id)).data.tokens_total, 2000);
    assert.equal((await brook.client.from("usage_daily").select("day").eq("id", ada.id)).data.length, 1);
    const writes = [
      ada.client.from("user_stats").update({ prompts_sent: 99 }).eq("id", ada.id),
      ada.client.from("user_stats").insert({ id: ada.id }),
      ada.client.from("usage_daily").delete().eq("id", ada.id),
    ];
    for (const write of await Promise.all(writes)) assert.equal(write.error.code, "42501");
  });
});
