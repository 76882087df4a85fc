// Friendships in the hosted `friendships` table: the list with both sides' profiles, requests by handle or
// e-mail, accepting and removing, invitations by mail, and the change channels that keep the list current.
// The session's token goes only into the invitation request's body, never to a log.

import type { RealtimeChannel, SupabaseClient } from "@supabase/supabase-js";
import { fireAndForget } from "../api/errors";
import { collabConfig } from "../collab/config";
import { currentSession, idClient } from "./client";
import { idConfigured } from "./config";
import type { Profile } from "./profiles";

export type FriendState = "accepted" | "pending_out" | "pending_in";

export interface Friendship {
  profile: Profile;
  state: FriendState;
}

export interface Friend {
  id: string;
  handle: string;
  avatarUrl: string;
  friendStatus: FriendState;
  presence: "online" | "offline";
  agentCount: number;
  windowId?: string;
  lastSeen?: number;
}

export type FriendEvent = { kind: "request_in"; from: Profile } | { kind: "accepted"; by: Profile };

export const kNoHandle = "(no handle yet)";

const kProfileColumns = "id, handle, display_name, avatar_url";
const kFriendshipSelection =
  "requester, addressee, status,requester_profile:profiles!friendships_requester_fkey(id, handle, display_name, avatar_url),addressee_profile:profiles!friendships_addressee_fkey(id, handle, display_name, avatar_url)";
const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
// Something without "@" or white space, "@", the same, ".", the same, and nothing else.
const kEmailShape = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

const isUniqueViolation = (message: string) => /duplicate|unique/i.test(message);

interface FriendshipRow {
  requester: string;
  addressee: string;
  status: string;
  requester_profile: Profile | null;
  addressee_profile: Profile | null;
}

async function ownId(): Promise<string> {
  const session = await currentSession();
  if (!session) throw new Error("not signed in");
  return session.user.id;
}

export function friendshipOfRow(row: FriendshipRow, me: string): Friendship {
  const mine = row.requester === me;
  const otherId = mine ? row.addressee : row.requester;
  const embedded = mine ? row.addressee_profile : row.requester_profile;
  const profile = embedded ?? { id: otherId, handle: "", display_name: null, avatar_url: null };
  const state: FriendState = row.status === "accepted" ? "accepted" : mine ? "pending_out" : "pending_in";
  return { profile, state };
}

export async function fetchFriendships(): Promise<Friendship[]> {
  const session = await currentSession();
  if (!session) return [];
  const { data, error } = await idClient().from("friendships").select(kFriendshipSelection);
  if (error) throw new Error(error.message);
  return ((data ?? []) as unknown as FriendshipRow[]).map((row) => friendshipOfRow(row, session.user.id));
}

/** The new friend list: each entry from its row, keeping the presence of the old entry with the same handle. */
export function mergeFriends(previous: readonly Friend[], friendships: readonly Friendship[]): Friend[] {
  const byHandle = new Map(previous.map((friend) => [friend.handle, friend]));
  return friendships.map(({ profile, state }) => {
    const handle = profile.handle || kNoHandle;
    const old = byHandle.get(handle);
    const friend: Friend = {
      id: profile.id,
      handle,
      avatarUrl: profile.avatar_url ?? "",
      friendStatus: state,
      presence: old?.presence ?? "offline",
      agentCount: old?.agentCount ?? 0,
    };
    if (old?.windowId) friend.windowId = old.windowId;
    return friend;
  });
}

export async function requestFriendByHandle(handle: string): Promise<Profile> {
  const me = await ownId();
  const supabase = idClient();
  const found = await supabase.rpc("lookup_handle", { q: handle });
  if (found.error) throw new Error(found.error.message);
  const row = ((found.data ?? []) as Profile[])[0];
  if (!row) throw new Error(`No one goes by "${handle.trim()}".`);
  if (row.id === me) throw new Error("That's you.");
  const { error } = await supabase.from("friendships").insert({ requester: me, addressee: row.id });
  if (error) throw new Error(isUniqueViolation(error.message) ? "Already connected or pending." : error.message);
  return row;
}

export async function acceptFriend(requesterId: string): Promise<void> {
  const me = await ownId();
  const { error } = await idClient()
    .from("friendships")
    .update({ status: "accepted", responded_at: new Date().toISOString() })
    .eq("requester", requesterId)
    .eq("addressee", me);
  if (error) throw new Error(error.message);
}

/** Declines, cancels or unfriends: the pair's row goes whichever side asked. */
export async function removeFriend(otherId: string): Promise<void> {
  const me = await ownId();
  // The ids are written into the filter text itself, so only real ids may go there.
  if (!kUuid.test(otherId) || !kUuid.test(me)) throw new Error(`not a profile id: "${otherId}"`);
  const { error } = await idClient()
    .from("friendships")
    .delete()
    .or(`and(requester.eq.${me},addressee.eq.${otherId}),and(requester.eq.${otherId},addressee.eq.${me})`);
  if (error) throw new Error(error.message);
}

export const looksLikeEmail = (text: string) => kEmailShape.test(text);

/** "requested" for a handle, else what the service answers for an address ("invited", "already", "self"). */
export async function addFriendOrInvite(text: string): Promise<string> {
  const trimmed = text.trim();
  if (looksLikeEmail(trimmed)) {
    const { data, error } = await idClient().rpc("add_friend_by_email", { target_email: trimmed });
    if (error) throw new Error(error.message);
    return String(data ?? "");
  }
  await requestFriendByHandle(trimmed.replace(/^@/, ""));
  return "requested";
}

export function inviteMailDraft(address: string, ownHandle?: string | null): string {
  const link = collabConfig().websiteUrl.replace(/\/+$/, "") + (ownHandle ? `/?ref=${encodeURIComponent(ownHandle)}` : "");
  const closing = ownHandle ? ` (I'm @${ownHandle} in there).` : ".";
  const body = [
    "I run my coding agents in Quorvane, a cockpit for Claude Code, OpenCode, and Codex.",
    "",
    `Grab it here: ${link}`,
    "",
    `Sign in with Google using this email address and we'll be connected automatically${closing}`,
  ].join("\n");
  return `mailto:${encodeURIComponent(address)}?subject=${encodeURIComponent("Join me in Quorvane")}&body=${encodeURIComponent(body)}`;
}

const kLoopbackHosts = new Set(["127.0.0.1", "localhost", "[::1]"]);

// The request carries the session's token: only over TLS, or to this machine.
function inviteEndpoint(): string {
  const base = collabConfig().companionUrl.replace(/\/+$/, "");
  let url: URL;
  try {
    url = new URL(`${base}/api/invite`);
  } catch {
    throw new Error("invitations are not set up");
  }
  if (url.protocol !== "https:" && !(url.protocol === "http:" && kLoopbackHosts.has(url.hostname))) {
    throw new Error("invitations need an https address");
  }
  return url.href;
}

export async function sendInviteMail(address: string): Promise<void> {
  const session = await currentSession();
  if (!session) throw new Error("not signed in");
  const answer = await fetch(inviteEndpoint(), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ token: session.access_token, email: address }),
  });
  if (answer.ok) return;
  let message = "";
  try {
    const parsed = (await answer.json()) as { error?: unknown } | null;
    if (typeof parsed?.error === "string") message = parsed.error;
  } catch {
    // Not JSON: the status says it.
  }
  throw new Error(message || `invite send failed (${answer.status})`);
}

// Opens a channel once the set-up step is done, and answers its end function; a refused socket costs
// only the live updates (the list still refreshes on its timer).
function openChannel(
  name: string,
  setUp: (channel: RealtimeChannel) => RealtimeChannel,
): () => void {
  let supabase: SupabaseClient;
  let channel: RealtimeChannel;
  try {
    supabase = idClient();
    channel = setUp(supabase.channel(name)).subscribe();
  } catch (error) {
    console.warn(`channel ${name} unavailable`, error instanceof Error ? error.message : String(error));
    return () => {};
  }
  return () => fireAndForget(supabase.removeChannel(channel), `closing the channel ${name}`);
}

export function onFriendshipsChanged(callback: () => void): () => void {
  if (!idConfigured()) return () => {};
  let ended = false;
  let close = () => {};
  currentSession()
    .then((session) => {
      if (ended || !session) return;
      close = openChannel("quorvane:friendships", (channel) =>
        channel.on("postgres_changes", { event: "*", schema: "public", table: "friendships" }, () => callback()));
    })
    .catch(() => {});
  return () => {
    ended = true;
    close();
  };
}

async function readProfileById(id: string): Promise<Profile | null> {
  const { data, error } = await idClient().from("profiles").select(kProfileColumns).eq("id", id).maybeSingle();
  if (error) return null;
  return (data as Profile | null) ?? null;
}

interface FriendshipChange {
  requester?: string;
  addressee?: string;
  status?: string;
}

/** A row someone inserted with the user as addressee: a request, or already a friendship. */
export async function friendEventOfInsert(row: FriendshipChange): Promise<FriendEvent | null> {
  if (!row.requester) return null;
  const profile = await readProfileById(row.requester);
  if (!profile) return null;
  return row.status === "accepted" ? { kind: "accepted", by: profile } : { kind: "request_in", from: profile };
}

/** A change of a row the user asked for: news only when it became accepted. */
export async function friendEventOfUpdate(row: FriendshipChange): Promise<FriendEvent | null> {
  if (row.status !== "accepted" || !row.addressee) return null;
  const profile = await readProfileById(row.addressee);
  return profile ? { kind: "accepted", by: profile } : null;
}

export function onFriendEvents(ownProfileId: string, callback: (event: FriendEvent) => void): () => void {
  if (!idConfigured()) return () => {};
  const deliver = (found: Promise<FriendEvent | null>) =>
    found.then((event) => event && callback(event), () => {});
  return openChannel(`friendships:${ownProfileId}`, (channel) =>
    channel
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "friendships", filter: `addressee=eq.${ownProfileId}` },
        (payload) => deliver(friendEventOfInsert(payload.new as FriendshipChange)))
      .on("postgres_changes", { event: "UPDATE", schema: "public", table: "friendships", filter: `requester=eq.${ownProfileId}` },
        (payload) => deliver(friendEventOfUpdate(payload.new as FriendshipChange))));
}
