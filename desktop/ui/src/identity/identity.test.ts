import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { idClient, onIdAuthChange, currentSession, signInWithProvider, signOut } from "./client";
import { idConfig, idConfigured, saveIdConfig } from "./config";
import { claimHandle, fetchMyProfile, sanitizeHandleInput } from "./profiles";
import { startIdentityHarness, type IdentityHarness } from "../testing/identityHarness";

let harness: IdentityHarness;

beforeEach(async () => {
  localStorage.clear();
  harness = await startIdentityHarness();
});

afterEach(async () => {
  await idClient().auth.stopAutoRefresh().catch(() => {});
  await harness.stop();
  delete window.__QUORVANE_IPC__;
});

describe("identity configuration", () => {
  it("is configured only with both values, stored trimmed, and a save drops the client", () => {
    localStorage.clear();
    expect(idConfigured()).toBe(false);
    expect(() => idClient()).toThrow("Quorvane ID is not configured");
    saveIdConfig("  http://127.0.0.1:1  ", "");
    expect(idConfigured()).toBe(false);
    saveIdConfig(`  ${harness.identity.url} `, ` ${harness.identity.anonKey}\n`);
    expect(idConfig()).toEqual({ url: harness.identity.url, anonKey: harness.identity.anonKey });
    const first = idClient();
    expect(idClient()).toBe(first);
    saveIdConfig(harness.identity.url, harness.identity.anonKey);
    expect(idClient()).not.toBe(first);
  });

  it("takes the service the program was started with until the page stores its own", () => {
    harness.ipc.defaults = { idUrl: ` ${harness.identity.url} `, idAnonKey: harness.identity.anonKey };
    expect(idConfig()).toEqual({ url: harness.identity.url, anonKey: harness.identity.anonKey });
    saveIdConfig("https://id.example.com", "hosted-key");
    expect(idConfig()).toEqual({ url: "https://id.example.com", anonKey: "hosted-key" });
  });
});

describe("sign-in through the loopback callback", () => {
  it("exchanges the code for a session, redirecting to the port the back end bound", async () => {
    harness.ipc.answer("auth_callback_listen", () => 43111);
    const changes: Array<string | null> = [];
    const stop = onIdAuthChange((session) => changes.push(session?.user.email ?? null));
    const session = await signInWithProvider("google");
    await new Promise((resolve) => setTimeout(resolve, 10));
    stop();
    expect(session.user.email).toBe("pilot@example.test");
    expect(session.user.app_metadata.provider).toBe("google");
    const authorize = new URL(harness.opened[0]);
    expect(authorize.pathname).toBe("/auth/v1/authorize");
    expect(authorize.searchParams.get("provider")).toBe("google");
    expect(authorize.searchParams.get("redirect_to")).toBe("http://127.0.0.1:43111/auth/callback");
    expect(authorize.searchParams.get("code_challenge_method")).toBe("s256");
    expect((await currentSession())?.access_token).toBe(session.access_token);
    expect(changes).toContain("pilot@example.test");
    // The callback listener is gone once the sign-in is over.
    expect(harness.ipc.listenerCount("quorvane-id://callback")).toBe(0);
  });

  // [what the browser step does, expected failure]
  const failures: Array<[string, (h: IdentityHarness) => void, string]> = [
    ["the user refuses", (h) => (h.browser = async () => h.ipc.emit("quorvane-id://callback", { query: "error=access_denied" })),
      "access_denied"],
    ["the service describes the refusal", (h) => (h.browser = async () =>
      h.ipc.emit("quorvane-id://callback", { query: "error=server_error&error_description=Provider%20down" })), "Provider down"],
    ["the redirect carries no code", (h) => (h.browser = async () => h.ipc.emit("quorvane-id://callback", { query: "state=1" })),
      "no code in sign-in callback"],
    ["the code was never issued", (h) => (h.browser = async () => h.ipc.emit("quorvane-id://callback", { query: "code=forged" })),
      "invalid flow state, no valid flow state found"],
    ["the browser cannot be opened", (h) => h.ipc.answer("plugin:opener|open_url", () => { throw new Error("no browser found"); }),
      "no browser found"],
    ["every loopback port is busy", (h) => h.ipc.answer("auth_callback_listen", () => { throw new Error("all Quorvane sign-in ports are in use"); }),
      "all Quorvane sign-in ports are in use"],
  ];

  it.each(failures)("fails when %s", async (_case, arrange, message) => {
    arrange(harness);
    await expect(signInWithProvider("google")).rejects.toThrow(message);
    expect(await currentSession()).toBeNull();
    expect(harness.ipc.listenerCount("quorvane-id://callback")).toBe(0);
  });

  it("times out when the browser never comes back", async () => {
    harness.browser = async () => {};
    await expect(signInWithProvider("google", { timeoutMs: 30 })).rejects.toThrow("sign-in timed out");
    expect(harness.ipc.listenerCount("quorvane-id://callback")).toBe(0);
  });

  it("puts no token or code into the back end's log", async () => {
    await signInWithProvider("google");
    expect(harness.ipc.calls("debug_log")).toEqual([]);
  });

  it("signs out: the session is gone and the service refuses the old token", async () => {
    const session = await signInWithProvider("google");
    await signOut();
    expect(await currentSession()).toBeNull();
    const answer = await fetch(`${harness.identity.url}/auth/v1/user`, {
      headers: { apikey: harness.identity.anonKey, authorization: `Bearer ${session.access_token}` },
    });
    expect(answer.status).toBe(403);
  });
});

describe("own profile and handle", () => {
  it("reads nothing without a session and refuses a claim", async () => {
    expect(await fetchMyProfile()).toBeNull();
    await expect(claimHandle("pilot")).rejects.toThrow("not signed in");
  });

  it("starts without a handle, claims it trimmed and lower-cased, and maps a taken handle", async () => {
    await signInWithProvider("google");
    const profile = await fetchMyProfile();
    expect(profile).toMatchObject({ id: harness.identity.state.user.id, handle: "" });
    await claimHandle("  Ace_Pilot ");
    expect((await fetchMyProfile())?.handle).toBe("ace_pilot");

    harness.identity.state.profiles.set("other", {
      id: "other", handle: "taken", display_name: null, avatar_url: null, created_at: "",
    });
    await expect(claimHandle("TAKEN")).rejects.toThrow("That handle is taken.");
    expect((await fetchMyProfile())?.handle).toBe("ace_pilot");
  });

  it.each([
    ["Ab C!", "abc"], ["@pilot", "pilot"], ["ünï-code_9", "n-code_9"], ["", ""],
  ])("the handle field turns %j into %j", (typed, kept) => {
    expect(sanitizeHandleInput(typed)).toBe(kept);
  });
});
