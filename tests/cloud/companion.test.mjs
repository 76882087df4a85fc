// The companion: realtime tokens only for live sessions with a handle, with a capability that names the
// own inbox and accepted friends' inboxes only; invitations recorded for the caller.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { signJwt } from "../../scripts/fake-identity/server.mjs";
import { befriend, startCloud, testDatabase, user } from "./harness.mjs";

describe("companion", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook, cyd;
  before(async () => {
    cloud = await startCloud();
    [ada, brook, cyd] = [await user(cloud, "ada"), await user(cloud, "brook"), await user(cloud, "cyd")];
    await befriend(ada, brook);
    await befriend(ada, cyd, { pending: true });
  });
  after(() => cloud?.close());

  const post = (path, body) => fetch(`${cloud.companionUrl}${path}`, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: typeof body === "string" ? body : JSON.stringify(body),
  });

  test("TokenDetails for a live session: clientId is the handle, capability as friendships allow", async () => {
    const answer = await post("/api/auth", { token: ada.token });
    assert.equal(answer.status, 200);
    const details = await answer.json();
    assert.equal(details.clientId, "ada");
    assert.ok(details.expires > details.issued && details.expires <= ada.session.expires_at * 1000);
    assert.deepEqual(JSON.parse(details.capability), {
      "quorvane:presence": ["presence", "subscribe"],
      "quorvane:inbox:ada": ["publish", "subscribe"],
      "quorvane:inbox:brook": ["publish"],
      "quorvane:stream:*": ["publish", "subscribe"],
    });
    const claims = cloud.cloud.verifyRealtimeToken(details.token);
    assert.equal(claims.clientId, "ada");
    assert.equal(claims.capability, details.capability);
  });

  test("refused: forged, expired, foreign-signed and signed-out tokens, no handle, bad bodies", async () => {
    const claims = JSON.parse(Buffer.from(ada.token.split(".")[1], "base64url").toString());
    const expired = signJwt(cloud.cloud.secret, { ...claims, exp: Math.floor(Date.now() / 1000) - 1 });
    const foreign = signJwt("another secret", claims);
    const tampered = `${ada.token.split(".")[0]}.${Buffer.from(JSON.stringify({ ...claims, sub: brook.id })).toString("base64url")}.${ada.token.split(".")[2]}`;
    const gone = await user(cloud, "brook");
    await gone.client.auth.signOut({ scope: "local" });
    const cases = [
      [{ token: expired }, 401], [{ token: foreign }, 401], [{ token: tampered }, 401], [{ token: gone.token }, 401],
      [{ token: cloud.anonKey }, 401], [{}, 400], ["not json", 400], [{ token: 5 }, 400],
    ];
    for (const [body, status] of cases) assert.equal((await post("/api/auth", body)).status, status, JSON.stringify(body));
    // The other session of brook still counts.
    assert.equal((await post("/api/auth", { token: brook.token })).status, 200);
  });

  test("a session without a handle gets no realtime token", async () => {
    const fresh = await startCloud({ accounts: [{ email: "eve@example.test", name: "Eve" }] });
    try {
      const eve = await user(fresh, "eve", null);
      const answer = await fetch(`${fresh.companionUrl}/api/auth`, { method: "POST", body: JSON.stringify({ token: eve.token }) });
      assert.equal(answer.status, 403);
      assert.match((await answer.json()).error, /handle/);
    } finally {
      await fresh.close();
    }
  });

  test("/api/invite records the caller's invitation once, refuses non-addresses", async () => {
    assert.equal((await post("/api/invite", { token: cyd.token, email: "New.Person@example.test" })).status, 200);
    assert.equal((await post("/api/invite", { token: cyd.token, email: "new.person@example.test" })).status, 200);
    const bad = await post("/api/invite", { token: cyd.token, email: "nobody" });
    assert.equal(bad.status, 400);
    assert.ok((await bad.json()).error);
    assert.equal((await post("/api/invite", { token: "x", email: "a@b.cd" })).status, 401);
    const { rows } = await cloud.cloud.pool.query("select inviter, email from public.invitations");
    assert.deepEqual(rows, [{ inviter: cyd.id, email: "new.person@example.test" }]);
  });
});
