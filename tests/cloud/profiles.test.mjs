// Profiles through the REST subset: handle rules, who may write and read, and the request forms outside
// the subset, which are refused before they reach the database.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { befriend, startCloud, testDatabase, user } from "./harness.mjs";

describe("profiles and the REST subset", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook, cyd;
  before(async () => {
    cloud = await startCloud();
    ada = await user(cloud, "ada", null);
    brook = await user(cloud, "brook");
    cyd = await user(cloud, "cyd");
  });
  after(() => cloud?.close());

  const claim = (who, handle) => who.client.from("profiles").update({ handle }).eq("id", who.id);

  test("handles: null until claimed, unique, ^[a-z0-9_-]{3,32}$", async () => {
    const cases = [
      ["ab", "23514"], ["Ada", "23514"], ["a".repeat(33), "23514"], ["ada lovelace", "23514"], ["brook", "23505"],
      ["ada_1-x", null], ["a".repeat(32), null],
    ];
    for (const [handle, code] of cases) {
      const { error } = await claim(ada, handle);
      assert.equal(error?.code ?? null, code, handle);
    }
    // A taken handle's message is what the interface maps to "That handle is taken.".
    assert.match((await claim(ada, "brook")).error.message, /duplicate/);
  });

  test("a profile is written by its owner only, and only its own columns", async () => {
    const foreign = await brook.client.from("profiles").update({ display_name: "x" }).eq("id", cyd.id).select("id");
    assert.deepEqual(foreign.data, []);
    const { data } = await cyd.client.from("profiles").select("display_name").eq("id", cyd.id).single();
    assert.equal(data.display_name, "Cyd Example");
    const moved = await brook.client.from("profiles").update({ id: cyd.id }).eq("id", brook.id);
    assert.equal(moved.error.code, "42501");
    const created = await brook.client.from("profiles").update({ created_at: "2000-01-01T00:00:00Z" }).eq("id", brook.id);
    assert.equal(created.error.code, "42501");
  });

  test("profiles are read by those who share a friendship row, even pending", async () => {
    assert.equal((await brook.client.from("profiles").select("id").eq("id", cyd.id)).data.length, 0);
    await befriend(brook, cyd, { pending: true });
    assert.equal((await cyd.client.from("profiles").select("handle").eq("id", brook.id).single()).data.handle, "brook");
    assert.equal((await ada.client.from("profiles").select("id").in("id", [brook.id, cyd.id])).data.length, 0);
  });

  test("requests outside the subset or the schema's lists get 400 (or 404 for unknown names)", async () => {
    const get = (path) => fetch(`${cloud.url}/rest/v1/${path}`, { headers: { apikey: cloud.anonKey, Authorization: `Bearer ${brook.token}` } });
    const cases = [
      ["profiles?select=id;drop table profiles", 400],
      ["profiles?select=id::text", 400],
      ["profiles?select=nope", 400],
      ["profiles?nope=eq.1", 400],
      ["profiles?id=regex.x", 400],
      ["profiles?id=eq.not-a-uuid", 400],
      ["profiles?or=(id.eq.1", 400],
      ["profiles?order=handle.sideways", 400],
      ["profiles?limit=-1", 400],
      ["profiles?select=*,auth_users(*)", 404],
      ["pg_catalog.pg_roles", 404],
      ["no_such_table", 404],
    ];
    for (const [path, status] of cases) assert.equal((await get(path)).status, status, path);
    assert.equal((await brook.client.rpc("no_such_function", {})).status, 404);
    assert.equal((await brook.client.rpc("lookup_handle", { q: "ada", extra: 1 })).status, 404);
    // A value is only ever a value.
    const tricky = await brook.client.from("profiles").select("id").eq("handle", "x' or '1'='1");
    assert.deepEqual(tricky.data, []);
    const upsert = await brook.client.from("profiles").upsert({ id: brook.id, handle: "brook" });
    assert.equal(upsert.status, 400);
    // A rollback asked for and not done would be a write reported as undone.
    const rollback = await brook.client.from("profiles").update({ display_name: "kept?" }).eq("id", brook.id).rollback();
    assert.equal(rollback.status, 400);
    assert.equal((await brook.client.from("profiles").select("display_name").eq("id", brook.id).single()).data.display_name, "Brook Example");
  });

  test("filters, order, limit and counts", async () => {
    const { data, count } = await cyd.client.from("profiles").select("handle", { count: "exact" })
      .or(`id.eq.${brook.id},id.eq.${cyd.id}`).order("handle", { ascending: false }).limit(1);
    assert.deepEqual(data, [{ handle: "cyd" }]);
    assert.equal(count, 2);
    const none = await cyd.client.from("profiles").select("handle").is("handle", null);
    assert.deepEqual(none.data, []);
  });
});
