// The page's one client of the hosted identity service, sign-in with Google by PKCE through the loopback
// callback, the session, sign-out and change notifications. Tokens and codes never go to any log.

import { createClient, type Session, type SupabaseClient } from "@supabase/supabase-js";
import { authCallbackListen } from "../api/commands";
import { fireAndForget, messageOf } from "../api/errors";
import { onSignInCallback } from "../api/events";
import { openUrl } from "../api/shell";
import { idConfig, idConfigured, onIdConfigSaved } from "./config";

export type { Session };

const kSignInTimeoutMs = 300_000;

let client: SupabaseClient | null = null;

onIdConfigSaved(() => {
  if (!client) return;
  // The old client must stop refreshing and listening before it is forgotten.
  fireAndForget(client.auth.stopAutoRefresh(), "stopping the old identity client's refresh");
  fireAndForget(client.removeAllChannels(), "closing the old identity client's channels");
  client = null;
});

export function idClient(): SupabaseClient {
  if (client) return client;
  const { url, anonKey } = idConfig();
  if (!url || !anonKey) throw new Error("Quorvane ID is not configured");
  client = createClient(url, anonKey, {
    auth: { flowType: "pkce", persistSession: true, autoRefreshToken: true, detectSessionInUrl: false },
  });
  return client;
}

export interface SignInOptions {
  timeoutMs?: number;
}

// Waits for the loopback callback's query, for the time limit, or for the browser to fail to open.
async function awaitCallback(authUrl: string, timeoutMs: number): Promise<string> {
  let settle: { resolve: (query: string) => void; reject: (error: Error) => void } | null = null;
  const result = new Promise<string>((resolve, reject) => (settle = { resolve, reject }));
  const unlisten = await onSignInCallback((query) => settle?.resolve(query));
  const timer = setTimeout(() => settle?.reject(new Error("sign-in timed out")), timeoutMs);
  openUrl(authUrl).catch((error) => settle?.reject(new Error(messageOf(error))));
  try {
    return await result;
  } finally {
    clearTimeout(timer);
    unlisten();
  }
}

export async function signInWithProvider(provider: "google", options: SignInOptions = {}): Promise<Session> {
  const auth = idClient().auth;
  let port: number;
  try {
    port = await authCallbackListen();
  } catch (error) {
    throw new Error(messageOf(error));
  }
  const { data, error } = await auth.signInWithOAuth({
    provider,
    options: { redirectTo: `http://127.0.0.1:${port}/auth/callback`, skipBrowserRedirect: true },
  });
  if (error || !data?.url) throw new Error(error?.message || "could not start sign-in");

  const query = new URLSearchParams(await awaitCallback(data.url, options.timeoutMs ?? kSignInTimeoutMs));
  const refused = query.get("error_description") ?? query.get("error");
  if (refused !== null) throw new Error(refused);
  const code = query.get("code");
  if (code === null) throw new Error("no code in sign-in callback");

  const exchanged = await auth.exchangeCodeForSession(code);
  if (exchanged.error || !exchanged.data?.session) throw new Error(exchanged.error?.message || "code exchange failed");
  return exchanged.data.session;
}

export async function signOut(): Promise<void> {
  const { error } = await idClient().auth.signOut();
  if (error) throw new Error(error.message);
}

export async function currentSession(): Promise<Session | null> {
  if (!idConfigured()) return null;
  const { data } = await idClient().auth.getSession();
  return data.session ?? null;
}

export function onIdAuthChange(callback: (session: Session | null) => void): () => void {
  if (!idConfigured()) return () => {};
  // The client library awaits its listeners while it holds its session, and a listener that reads the
  // session would wait for itself: hand the change over on a later turn instead.
  const { data } = idClient().auth.onAuthStateChange((_event, session) => {
    setTimeout(() => callback(session), 0);
  });
  return () => data.subscription.unsubscribe();
}

export function onReleasesInserted(callback: () => void): () => void {
  if (!idConfigured()) return () => {};
  const supabase = idClient();
  let channel: ReturnType<SupabaseClient["channel"]>;
  try {
    channel = supabase
      .channel("quorvane:releases")
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "releases" }, () => callback())
      .subscribe();
  } catch (error) {
    // A refused realtime socket (a content policy, a malformed address) costs only the early notice;
    // the update banner still checks on its timer.
    console.warn("release notices unavailable", messageOf(error));
    return () => {};
  }
  return () => {
    fireAndForget(supabase.removeChannel(channel), "closing the releases channel");
  };
}

// The update banner's name for the same subscription.
export const subscribeToReleases = onReleasesInserted;
