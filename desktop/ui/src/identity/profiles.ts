// The signed-in user's own row of the hosted `profiles` table and claiming a handle.

import { currentSession, idClient } from "./client";

export interface Profile {
  id: string;
  handle: string;
  display_name: string | null;
  avatar_url: string | null;
}

const isUniqueViolation = (message: string) => /duplicate|unique/i.test(message);

export async function fetchMyProfile(): Promise<Profile | null> {
  const session = await currentSession();
  if (!session) return null;
  const { data, error } = await idClient()
    .from("profiles")
    .select("id, handle, display_name, avatar_url")
    .eq("id", session.user.id)
    .limit(1)
    .maybeSingle();
  if (error) throw new Error(error.message);
  return (data as Profile | null) ?? null;
}

export async function claimHandle(text: string): Promise<void> {
  const session = await currentSession();
  if (!session) throw new Error("not signed in");
  const { error } = await idClient()
    .from("profiles")
    .update({ handle: text.trim().toLowerCase() })
    .eq("id", session.user.id);
  if (error) throw new Error(isUniqueViolation(error.message) ? "That handle is taken." : error.message);
}

export async function updateMyAvatar(avatarUrl: string): Promise<void> {
  const session = await currentSession();
  if (!session) throw new Error("not signed in");
  const { error } = await idClient().from("profiles").update({ avatar_url: avatarUrl }).eq("id", session.user.id);
  if (error) throw new Error(error.message);
}

// What the gate's handle field accepts: lower-case letters, digits, "_" and "-".
export const sanitizeHandleInput = (text: string) => text.toLowerCase().replace(/[^a-z0-9_-]/g, "");
export const kMinHandleLength = 3;

// How many people joined through the user's invitation (an exact count, no rows fetched).
export async function referralCount(): Promise<number> {
  const session = await currentSession();
  if (!session) return 0;
  const { count, error } = await idClient()
    .from("referrals")
    .select("inviter", { count: "exact", head: true })
    .eq("inviter", session.user.id);
  if (error) throw new Error(error.message);
  return count ?? 0;
}
