// The root's identity state: the own profile, whether its first read has finished, and the friend list.
// Refreshed on mount, on every sign-in change, on a configuration change, on every change of the
// friendships, every 60 s while visible and when the page shows. While there is an own profile the
// statistics sync runs and incoming requests and acceptances become notices.

import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { onPageVisibility, pageVisible } from "../shared/pageVisibility";
import { notify as notifyCentre, type AppNotification } from "../model/slots";
import { currentSession, onIdAuthChange } from "./client";
import { idConfigured, onIdConfigChange } from "./config";
import {
  acceptFriend,
  addFriendOrInvite,
  fetchFriendships,
  mergeFriends,
  onFriendEvents,
  onFriendshipsChanged,
  removeFriend,
  type Friend,
  type FriendEvent,
  type Friendship,
} from "./friends";
import { fetchMyProfile, updateMyAvatar, type Profile } from "./profiles";
import { startStatsSync, stopStatsSync } from "./stats";
import { fireAndForget } from "../api/errors";

export const kIdRefreshMs = 60_000;

export interface IdFriendsState {
  idProfile: Profile | null;
  idChecked: boolean;
  friends: Friend[];
  // Presence writes its fields into the list through this.
  setFriends: Dispatch<SetStateAction<Friend[]>>;
  refreshIdFriends: () => Promise<void>;
  addIdFriend: (text: string) => Promise<string>;
  acceptIdFriend: (requesterId: string) => Promise<void>;
  removeIdFriend: (otherId: string) => Promise<void>;
}

async function readProfile(): Promise<Profile | null> {
  let profile: Profile | null;
  try {
    profile = await fetchMyProfile();
  } catch {
    return null;
  }
  if (!profile) return null;
  const session = await currentSession().catch(() => null);
  const metadata = (session?.user.user_metadata ?? {}) as Record<string, unknown>;
  const avatar = String(metadata.avatar_url || metadata.picture || "");
  if (avatar && avatar !== profile.avatar_url) {
    fireAndForget(updateMyAvatar(avatar), "copying the account's avatar");
    profile = { ...profile, avatar_url: avatar };
  }
  return profile;
}

export function friendEventNotice(event: FriendEvent): AppNotification {
  const who = event.kind === "accepted" ? event.by : event.from;
  const name = who.handle ? `@${who.handle}` : "someone";
  return event.kind === "accepted"
    ? { status: "success", category: "agent", priority: true, text: `${name} accepted your friend request` }
    : { status: "info", category: "agent", priority: true, text: `${name} sent you a friend request` };
}

export function useIdFriends(notify: (notification: AppNotification) => void = notifyCentre, refreshMs = kIdRefreshMs): IdFriendsState {
  const [idProfile, setIdProfile] = useState<Profile | null>(null);
  const [idChecked, setIdChecked] = useState(false);
  const [friends, setFriends] = useState<Friend[]>([]);
  const mounted = useRef(true);
  // Answers of overlapping refreshes may arrive out of order; only the newest counts.
  const generation = useRef(0);
  const notifyRef = useRef(notify);
  notifyRef.current = notify;

  const refreshIdFriends = useCallback(async () => {
    const mine = ++generation.current;
    const current = () => mounted.current && mine === generation.current;
    const profile = idConfigured() ? await readProfile() : null;
    if (!current()) return;
    setIdProfile(profile);
    setIdChecked(true);
    if (!profile) {
      setFriends([]);
      return;
    }
    const friendships: Friendship[] = await fetchFriendships().catch(() => []);
    if (!current()) return;
    setFriends((previous) => mergeFriends(previous, friendships));
  }, []);

  const addIdFriend = useCallback(async (text: string) => {
    const result = await addFriendOrInvite(text);
    await refreshIdFriends();
    return result;
  }, [refreshIdFriends]);
  const acceptIdFriend = useCallback(async (requesterId: string) => {
    await acceptFriend(requesterId);
    await refreshIdFriends();
  }, [refreshIdFriends]);
  const removeIdFriend = useCallback(async (otherId: string) => {
    await removeFriend(otherId);
    await refreshIdFriends();
  }, [refreshIdFriends]);

  useEffect(() => {
    mounted.current = true;
    refreshIdFriends();
    let stopAuth = onIdAuthChange(() => refreshIdFriends());
    const stopConfig = onIdConfigChange(() => {
      stopAuth();
      stopAuth = onIdAuthChange(() => refreshIdFriends());
      refreshIdFriends();
    });
    const timer = setInterval(() => pageVisible() && refreshIdFriends(), refreshMs);
    const stopVisibility = onPageVisibility((visible) => visible && refreshIdFriends());
    return () => {
      mounted.current = false;
      stopAuth();
      stopConfig();
      clearInterval(timer);
      stopVisibility();
    };
  }, [refreshIdFriends, refreshMs]);

  // The statistics sync and the change channels run for the own profile id while it is known, so a
  // sign-in after the page started gets them too.
  const ownId = idProfile?.id ?? null;
  useEffect(() => {
    if (ownId === null) return;
    startStatsSync();
    const stopChanges = onFriendshipsChanged(() => refreshIdFriends());
    const stopEvents = onFriendEvents(ownId, (event) => notifyRef.current(friendEventNotice(event)));
    return () => {
      stopEvents();
      stopChanges();
      stopStatsSync();
    };
  }, [ownId, refreshIdFriends]);

  return { idProfile, idChecked, friends, setFriends, refreshIdFriends, addIdFriend, acceptIdFriend, removeIdFriend };
}
