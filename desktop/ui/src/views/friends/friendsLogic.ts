// What the friends panel shows, worked out from the friend list and its presence fields: which entries are
// visible, how they group and sort, and the subtitle each row carries.

import type { Friend } from "../../identity/friends";

export type { Friend };

/** Above this many accepted friends the panel offers a search field. */
export const kSearchAbove = 10;

export interface FriendGroups {
  online: Friend[];
  offline: Friend[];
  incoming: Friend[];
  outgoing: Friend[];
  /** Counts over all accepted friends, whatever the search keeps. */
  acceptedCount: number;
  onlineCount: number;
  searchable: boolean;
}

/** Drops the user's own entry, the entry of this very window and entries without a handle. */
export function visibleFriends(friends: Friend[], ownHandle: string | null | undefined, ownWindowId: string): Friend[] {
  const own = (ownHandle ?? "").toLowerCase();
  return friends.filter((f) => f.handle && f.handle.toLowerCase() !== own && f.windowId !== ownWindowId);
}

export function friendGroups(visible: Friend[], query: string): FriendGroups {
  const accepted = visible.filter((f) => f.friendStatus === "accepted");
  const searchable = accepted.length > kSearchAbove;
  const needle = searchable ? query.trim().toLowerCase() : "";
  const kept = (f: Friend) => !needle || f.handle.toLowerCase().includes(needle);
  const isOnline = (f: Friend) => f.presence === "online";
  // Array.prototype.sort is stable, so equal keys keep the list's own order.
  const online = accepted.filter((f) => isOnline(f) && kept(f)).sort((a, b) => b.agentCount - a.agentCount);
  const offline = accepted
    .filter((f) => !isOnline(f) && kept(f))
    .sort((a, b) => (b.lastSeen ?? 0) - (a.lastSeen ?? 0));
  return {
    online,
    offline,
    incoming: visible.filter((f) => f.friendStatus === "pending_in"),
    outgoing: visible.filter((f) => f.friendStatus === "pending_out" && kept(f)),
    acceptedCount: accepted.length,
    onlineCount: accepted.filter(isOnline).length,
    searchable,
  };
}

/** How long ago a Unix-seconds moment was, in whole units rounded down. */
export function relativeTime(thenSeconds: number, nowSeconds: number): string {
  const ago = Math.max(0, nowSeconds - thenSeconds);
  if (ago < 60) return "just now";
  if (ago < 3600) return `${Math.floor(ago / 60)}m ago`;
  if (ago < 86_400) return `${Math.floor(ago / 3600)}h ago`;
  if (ago < 172_800) return "yesterday";
  return `${Math.floor(ago / 86_400)}d ago`;
}

export function friendSubtitle(friend: Friend, nowSeconds: number): string {
  if (friend.presence === "online") {
    if (friend.agentCount > 0) return `${friend.agentCount} ${friend.agentCount === 1 ? "agent" : "agents"} shared`;
    return "online";
  }
  return friend.lastSeen ? `last seen ${relativeTime(friend.lastSeen, nowSeconds)}` : "offline";
}
