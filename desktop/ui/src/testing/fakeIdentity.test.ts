import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startFakeIdentity, type RunningFakeIdentity } from "../../../../scripts/fake-identity/server.mjs";

let identity: RunningFakeIdentity;

beforeEach(async () => {
  identity = await startFakeIdentity();
});

afterEach(() => identity.close());

async function challengeOf(verifier: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
  return btoa(String.fromCharCode(...digest)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function authorize(params: Record<string, string>) {
  const query = new URLSearchParams({ provider: "google", redirect_to: "http://127.0.0.1:43110/auth/callback", ...params });
  return fetch(`${identity.url}/auth/v1/authorize?${query}`, { redirect: "manual" });
}

async function token(grant: string, body: unknown, apikey = identity.anonKey) {
  return fetch(`${identity.url}/auth/v1/token?grant_type=${grant}`, {
    method: "POST", headers: { apikey, "content-type": "application/json" }, body: JSON.stringify(body),
  });
}

async function signIn(verifier = "a-verifier-of-enough-length-0123456789") {
  const answer = await authorize({ code_challenge: await challengeOf(verifier), code_challenge_method: "s256" });
  const code = new URL(answer.headers.get("location")!).searchParams.get("code")!;
  return (await token("pkce", { auth_code: code, code_verifier: verifier })).json();
}

describe("local identity service", () => {
  it("redirects at once to the loopback address with a code, and refuses other redirects and providers", async () => {
    const ok = await authorize({ code_challenge: "c", code_challenge_method: "plain" });
    expect(ok.status).toBe(302);
    expect(ok.headers.get("location")).toMatch(/^http:\/\/127\.0\.0\.1:43110\/auth\/callback\?code=[0-9a-f-]{36}$/);
    expect((await authorize({ code_challenge: "c", redirect_to: "https://evil.example/cb" })).status).toBe(400);
    expect((await authorize({ code_challenge: "c", provider: "github" })).status).toBe(400);
    expect((await authorize({})).status).toBe(400);
  });

  it("exchanges a code once, only with the matching verifier", async () => {
    const verifier = "v".repeat(43);
    const answer = await authorize({ code_challenge: await challengeOf(verifier), code_challenge_method: "s256" });
    const code = new URL(answer.headers.get("location")!).searchParams.get("code")!;
    expect((await token("pkce", { auth_code: code, code_verifier: "wrong" })).status).toBe(403);
    // A failed attempt burns the code, as a one-time code should.
    expect((await token("pkce", { auth_code: code, code_verifier: verifier })).status).toBe(404);
    const session = await signIn(verifier);
    expect(session).toMatchObject({ token_type: "bearer", expires_in: 3600, user: { email: "pilot@example.test" } });
  });

  it("rotates refresh tokens and ends the old session", async () => {
    const first = await signIn();
    const refreshed = await (await token("refresh_token", { refresh_token: first.refresh_token })).json();
    expect(refreshed.access_token).not.toBe(first.access_token);
    expect((await token("refresh_token", { refresh_token: first.refresh_token })).status).toBe(400);
    const user = (bearer: string) =>
      fetch(`${identity.url}/auth/v1/user`, { headers: { apikey: identity.anonKey, authorization: `Bearer ${bearer}` } });
    expect((await user(first.access_token)).status).toBe(403);
    expect((await user(refreshed.access_token)).status).toBe(200);
  });

  it("checks the public key on every client call and answers CORS preflights", async () => {
    expect((await token("pkce", {}, "not-the-key")).status).toBe(401);
    const preflight = await fetch(`${identity.url}/rest/v1/profiles`, { method: "OPTIONS" });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-headers")).toContain("apikey");
  });

  it("lets a user change only their own profile and keeps handles unique", async () => {
    const session = await signIn();
    const headers = { apikey: identity.anonKey, authorization: `Bearer ${session.access_token}`, "content-type": "application/json" };
    identity.state.profiles.set("other", { id: "other", handle: "taken", display_name: null, avatar_url: null, created_at: "" });
    const patch = (id: string, body: unknown) =>
      fetch(`${identity.url}/rest/v1/profiles?id=eq.${id}`, { method: "PATCH", headers, body: JSON.stringify(body) });
    expect((await patch("other", { handle: "mine" })).status).toBe(204);
    expect(identity.state.profiles.get("other")?.handle).toBe("taken");
    const clash = await patch(session.user.id, { handle: "taken" });
    expect(clash.status).toBe(409);
    expect((await clash.json()).message).toContain("duplicate key");
    expect((await patch(session.user.id, { handle: "mine" })).status).toBe(204);
    const rows = await (await fetch(`${identity.url}/rest/v1/profiles?select=id,handle&id=eq.${session.user.id}`, { headers })).json();
    expect(rows).toEqual([{ id: session.user.id, handle: "mine" }]);
  });

  it("logs requests without their query or body", async () => {
    await signIn();
    expect(identity.state.log.join("\n")).not.toMatch(/code=|verifier|access_token/);
  });
});
