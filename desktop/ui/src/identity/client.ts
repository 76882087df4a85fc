// The page's one client of the hosted identity service, sign-in with Google by PKCE through the loopback
// callback, the session, sign-out and change notifications. Tokens and codes never go to any log.

import { createClient, type Session, type SupabaseClient } from "@supabase/supabase-js";
import { invoke, listen } from "../api/pageLibrary";
import { openUrl } from "../api/shell";
import { idConfig, idConfigured, onIdConfigSaved } from "./config";

export type { Session };

const kSignInTimeoutMs = 300_000;
const kCallbackEvent = "quorvane-id://callback";

let client: SupabaseClient | null = null;

onIdConfigSaved(() => {
  if (!client) return;
  // The old client must stop refreshing and listening before it is forgotten.
  client.auth.stopAutoRefresh().catch(() => {});
  client.removeAllChannels().catch(() => {});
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

// Rejections of the page library carry plain text; errors of the client library carry a message.
export function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

export interface SignInOptions {
  timeoutMs?: number;
}

// Waits for the loopback callback's query, for the time limit, or for the browser to fail to open.
async function awaitCallback(authUrl: string, timeoutMs: number): Promise<string> {
  let settle: { resolve: (query: string) => void; reject: (error: Error) => void } | null = null;
  const result = new Promise<string>((resolve, reject) => (settle = { resolve, reject }));
  const unlisten = await listen<{ query?: string }>(kCallbackEvent, (payload) => settle?.resolve(String(payload?.query ?? "")));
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
    port = await invoke<number>("auth_callback_listen");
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
  const channel = supabase
    .channel("quorvane:releases")
    .on("postgres_changes", { event: "INSERT", schema: "public", table: "releases" }, () => callback())
    .subscribe();
  return () => {
    supabase.removeChannel(channel).catch(() => {});
  };
}

// The update banner's name for the same subscription.
export const subscribeToReleases = onReleasesInserted;
