// The root's identity state: the own profile and whether its first read has finished. Refreshed on mount,
// on every sign-in change, on a configuration change, every 60 s while visible and when the page shows.

import { useCallback, useEffect, useRef, useState } from "react";
import { onPageVisibility, pageVisible } from "../shared/pageVisibility";
import { currentSession, onIdAuthChange } from "./client";
import { idConfigured, onIdConfigChange } from "./config";
import { fetchMyProfile, updateMyAvatar, type Profile } from "./profiles";
import { fireAndForget } from "../api/errors";

export const kIdRefreshMs = 60_000;

export interface IdFriendsState {
  idProfile: Profile | null;
  idChecked: boolean;
  refreshIdFriends: () => Promise<void>;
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

export function useIdFriends(refreshMs = kIdRefreshMs): IdFriendsState {
  const [idProfile, setIdProfile] = useState<Profile | null>(null);
  const [idChecked, setIdChecked] = useState(false);
  const mounted = useRef(true);
  // Answers of overlapping refreshes may arrive out of order; only the newest counts.
  const generation = useRef(0);

  const refreshIdFriends = useCallback(async () => {
    const mine = ++generation.current;
    const profile = idConfigured() ? await readProfile() : null;
    if (!mounted.current || mine !== generation.current) return;
    setIdProfile(profile);
    setIdChecked(true);
  }, []);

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

  return { idProfile, idChecked, refreshIdFriends };
}
