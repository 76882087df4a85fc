// Sign-in by PKCE for several accounts picked by login_hint, refresh, and sign-out ending the session
// everywhere: in the client, in the REST layer and at the companion.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { newClient, signIn, startCloud, testDatabase, user } from "./harness.mjs";

describe("identity", { skip: testDatabase().skip }, () => {
  let cloud;
  before(async () => { cloud = await startCloud(); });
  after(() => cloud?.close());

  test("login_hint picks the account; the first sign-in makes a profile without a handle", async () => {
    const ada = newClient(cloud);
    const brook = newClient(cloud);
    const adaSession = await signIn(ada, "ada@example.test");
    const brookSession = await signIn(brook, "brook");
    assert.equal(adaSession.user.email, "ada@example.test");
    assert.equal(brookSession.user.email, "brook@example.test");
    assert.equal(adaSession.user.app_metadata.provider, "google");
    const { data, error } = await ada.from("profiles").select("id, handle, display_name, avatar_url")
      .eq("id", adaSession.user.id).maybeSingle();
    assert.equal(error, null);
    assert.deepEqual(data, { id: adaSession.user.id, handle: null, display_name: "Ada Example", avatar_url: null });
    // A second sign-in is the same user.
    assert.equal((await signIn(newClient(cloud), "ada")).user.id, adaSession.user.id);
  });

  test("an unknown account, a wrong verifier and a foreign redirect are refused", async () => {
    const client = newClient(cloud);
    await assert.rejects(signIn(client, "nobody"), /no such account/);
    const { data } = await client.auth.signInWithOAuth({ provider: "google",
      options: { redirectTo: "http://127.0.0.1:43110/auth/callback", skipBrowserRedirect: true } });
    const code = new URL((await fetch(data.url, { redirect: "manual" })).headers.get("location")).searchParams.get("code");
    const other = newClient(cloud);  // holds no verifier for this code
    await other.auth.signInWithOAuth({ provider: "google", options: { redirectTo: "http://127.0.0.1:43110/auth/callback", skipBrowserRedirect: true } });
    assert.match((await other.auth.exchangeCodeForSession(code)).error.message, /code verifier/);
    const foreign = new URL(data.url);
    foreign.searchParams.set("redirect_to", "https://elsewhere.example/cb");
    assert.equal((await fetch(foreign, { redirect: "manual" })).status, 400);
  });

  test("refresh keeps the session; sign-out ends it for REST and the companion", async () => {
    const ada = await user(cloud, "ada", "ada");
    const refreshed = await ada.client.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, ada.session.refresh_token);
    assert.equal(refreshed.data.session.user.id, ada.id);
    const oldToken = ada.token;
    assert.equal((await ada.client.auth.signOut()).error, null);
    const rest = await fetch(`${cloud.url}/rest/v1/profiles?select=id`, { headers: { apikey: cloud.anonKey, Authorization: `Bearer ${oldToken}` } });
    assert.equal(rest.status, 401);
    const companion = await fetch(`${cloud.companionUrl}/api/auth`, { method: "POST", body: JSON.stringify({ token: oldToken }) });
    assert.equal(companion.status, 401);
    const reused = await fetch(`${cloud.url}/auth/v1/token?grant_type=refresh_token`, { method: "POST",
      headers: { apikey: cloud.anonKey }, body: JSON.stringify({ refresh_token: refreshed.data.session.refresh_token }) });
    assert.equal(reused.status, 400);
  });

  test("the anonymous key reads releases only; a call without the key is refused", async () => {
    const anon = newClient(cloud);
    assert.deepEqual((await anon.from("releases").select("version")).data, []);
    const profiles = await anon.from("profiles").select("id");
    assert.equal(profiles.error.code, "42501");
    assert.equal(profiles.status, 401);
    assert.equal((await fetch(`${cloud.url}/rest/v1/releases`)).status, 401);
  });
});
