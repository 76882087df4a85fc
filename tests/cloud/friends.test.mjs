// Friendships: requested by handle or e-mail, accepted by the addressee, removed by either; invitations
// that connect a later sign-up and count as referrals.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { newClient, signIn, startCloud, testDatabase, user } from "./harness.mjs";

const kSelection = "requester, addressee, status,requester_profile:profiles!friendships_requester_fkey(id, handle, display_name, avatar_url),addressee_profile:profiles!friendships_addressee_fkey(id, handle, display_name, avatar_url)";

describe("friends", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook;
  before(async () => {
    cloud = await startCloud({ accounts: [
      { email: "ada@example.test", name: "Ada" }, { email: "brook@example.test", name: "Brook" },
      { email: "cyd@example.test", name: "Cyd" }, { email: "dee@example.test", name: "Dee" },
    ] });
    ada = await user(cloud, "ada");
    brook = await user(cloud, "brook");
    await user(cloud, "cyd");
  });
  after(() => cloud?.close());

  test("request by handle, accept, list with both profiles embedded, remove with one or-filter", async () => {
    const found = await ada.client.rpc("lookup_handle", { q: " @Brook " });
    assert.deepEqual(found.data.map((row) => row.id), [brook.id]);
    assert.deepEqual((await ada.client.rpc("lookup_handle", { q: "nobody" })).data, []);
    assert.equal((await ada.client.from("friendships").insert({ requester: ada.id, addressee: brook.id })).error, null);
    const again = await brook.client.from("friendships").insert({ requester: brook.id, addressee: ada.id });
    assert.match(again.error.message, /duplicate/);

    let rows = (await brook.client.from("friendships").select(kSelection)).data;
    assert.equal(rows.length, 1);
    assert.equal(rows[0].status, "pending");
    assert.equal(rows[0].requester_profile.handle, "ada");
    assert.equal(rows[0].addressee_profile.handle, "brook");

    // Only the addressee accepts.
    const byRequester = await ada.client.from("friendships").update({ status: "accepted" }).eq("requester", ada.id).eq("addressee", brook.id).select();
    assert.deepEqual(byRequester.data, []);
    await brook.client.from("friendships").update({ status: "accepted", responded_at: new Date().toISOString() })
      .eq("requester", ada.id).eq("addressee", brook.id);
    rows = (await ada.client.from("friendships").select(kSelection)).data;
    assert.equal(rows[0].status, "accepted");

    const removed = await brook.client.from("friendships").delete({ count: "exact" })
      .or(`and(requester.eq.${brook.id},addressee.eq.${ada.id}),and(requester.eq.${ada.id},addressee.eq.${brook.id})`);
    assert.equal(removed.count, 1);
    assert.deepEqual((await ada.client.from("friendships").select("status")).data, []);
  });

  test("a request is only ever one's own and pending", async () => {
    const cases = [
      { requester: brook.id, addressee: ada.id, status: "accepted" },
      { requester: brook.id, addressee: ada.id, responded_at: new Date().toISOString() },
      { requester: ada.id, addressee: ada.id },
    ];
    for (const row of cases) assert.notEqual((await brook.client.from("friendships").insert(row)).error, null, JSON.stringify(row));
    const forged = await brook.client.from("friendships").insert({ requester: ada.id, addressee: brook.id });
    assert.equal(forged.error.code, "42501");
    const badId = await brook.client.from("friendships").delete().or(`requester.eq.x),id.not.is.null`);
    assert.equal(badId.status, 400);
  });

  test("add_friend_by_email: self, requested, already, invited; the invitee's sign-up connects and refers", async () => {
    const cases = [
      ["ada@example.test", "self"], ["CYD@example.test", "requested"], ["cyd@example.test", "already"], ["dee@example.test", "invited"],
    ];
    for (const [address, answer] of cases) {
      const { data, error } = await ada.client.rpc("add_friend_by_email", { target_email: address });
      assert.equal(error, null, address);
      assert.equal(data, answer, address);
    }
    assert.equal((await ada.client.rpc("add_friend_by_email", { target_email: "not an address" })).error.code, "22023");
    const dee = newClient(cloud);
    const session = await signIn(dee, "dee");
    const rows = (await dee.from("friendships").select("requester, status")).data;
    assert.deepEqual(rows, [{ requester: ada.id, status: "accepted" }]);
    const referrals = await ada.client.from("referrals").select("inviter", { count: "exact", head: true }).eq("inviter", ada.id);
    assert.equal(referrals.count, 1);
    assert.equal((await dee.from("referrals").select("inviter", { count: "exact", head: true }).eq("inviter", ada.id)).count, 0);
    assert.ok(session.user.id);
  });
});
