// The local cloud on a fresh database of the private test PostgreSQL (scripts/test-services/postgres,
// whose state folder is QUORVANE_TEST_PG_STATE), and signed-in supabase-js clients for its accounts.
// The "browser" follows the authorisation address, with the account's login_hint added, to its redirect.

import { existsSync, readFileSync } from "node:fs";
import { createClient } from "@supabase/supabase-js";
import { startLocalCloud } from "../../scripts/local-cloud/server.mjs";

// The test server's URL, or the reason there is none (the tests then skip and say why).
export function testDatabase() {
  const state = process.env.QUORVANE_TEST_PG_STATE;
  if (!state) return { skip: "QUORVANE_TEST_PG_STATE is not set (ctest sets it)" };
  if (existsSync(`${state}/unavailable`)) return { skip: readFileSync(`${state}/unavailable`, "utf8").trim() };
  if (!existsSync(`${state}/url`)) return { skip: `no test server in ${state}` };
  return { url: readFileSync(`${state}/url`, "utf8").trim() };
}

export async function startCloud(options = {}) {
  const { url } = testDatabase();
  return startLocalCloud({ databaseUrl: url, fresh: true, ...options });
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

// A client as the interface makes it, not yet signed in.
export function newClient(cloud) {
  return createClient(cloud.url, cloud.anonKey, {
    auth: { flowType: "pkce", persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, storage: memoryStorage() },
    realtime: { params: { eventsPerSecond: 100 } },
  });
}

// Signs `client` in as the account `hint` (an e-mail address or its part before "@").
export async function signIn(client, hint) {
  const { data, error } = await client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: "http://127.0.0.1:43110/auth/callback", skipBrowserRedirect: true },
  });
  if (error) throw error;
  const address = new URL(data.url);
  address.searchParams.set("login_hint", hint);
  const answer = await fetch(address, { redirect: "manual" });
  const location = answer.headers.get("location");
  if (!location) throw new Error(`no redirect from the authorisation address (${answer.status}: ${await answer.text()})`);
  const code = new URL(location).searchParams.get("code");
  const exchanged = await client.auth.exchangeCodeForSession(code);
  if (exchanged.error) throw exchanged.error;
  return exchanged.data.session;
}

// A signed-in client for `hint` holding the handle `handle` (none when null).
export async function user(cloud, hint, handle = hint) {
  const client = newClient(cloud);
  const session = await signIn(client, hint);
  if (handle !== null) {
    const { error } = await client.from("profiles").update({ handle }).eq("id", session.user.id);
    if (error) throw new Error(error.message);
  }
  return { client, session, id: session.user.id, token: session.access_token };
}

// Makes `a` and `b` friends: a asks, b accepts unless `pending`.
export async function befriend(a, b, { pending = false } = {}) {
  const asked = await a.client.from("friendships").insert({ requester: a.id, addressee: b.id });
  if (asked.error) throw new Error(asked.error.message);
  if (pending) return;
  const accepted = await b.client.from("friendships").update({ status: "accepted", responded_at: new Date().toISOString() })
    .eq("requester", a.id).eq("addressee", b.id);
  if (accepted.error) throw new Error(accepted.error.message);
}
