// Organisations and their teams in the hosted service, the active scope this machine works as, and its
// mirror in the knowledge graph, from which new panes take their organisation and team.

import { graphMirrorMembership } from "../api/commands";
import { graphEnabled } from "../model/graphSettings";
import { currentSession, idClient } from "./client";

export interface OrgTeam {
  id: string;
  name: string;
  joined: boolean;
}

export interface Org {
  id: string;
  name: string;
  role: string;
  teams: OrgTeam[];
}

export interface OrgMember {
  id: string;
  handle: string | null;
  role: string;
}

export interface OrgInvite {
  org_id: string;
  org_name: string;
  invited_by_handle: string | null;
}

export interface ActiveScope {
  orgId: string;
  teamId: string | null;
}

export const kActiveScopeKey = "quorvane:active-team";
export const kActiveScopeEvent = "quorvane:active-team-changed";

export const canManage = (org: Pick<Org, "role">) => org.role === "owner" || org.role === "admin";

interface OrgMemberRow {
  role: string;
  orgs: { id: string; name: string; teams: Array<{ id: string; name: string }> | null } | null;
}

export async function listMyOrgs(): Promise<Org[]> {
  const session = await currentSession();
  if (!session) return [];
  const supabase = idClient();
  const me = session.user.id;
  const [orgs, teams] = await Promise.all([
    supabase.from("org_members").select("role, orgs(id, name, teams(id, name))").eq("profile_id", me),
    supabase.from("team_members").select("team_id").eq("profile_id", me),
  ]);
  if (orgs.error) throw new Error(orgs.error.message);
  if (teams.error) throw new Error(teams.error.message);
  const joined = new Set(((teams.data ?? []) as Array<{ team_id: string }>).map((row) => row.team_id));
  return ((orgs.data ?? []) as unknown as OrgMemberRow[]).flatMap((row) =>
    row.orgs
      ? [{
          id: row.orgs.id,
          name: row.orgs.name,
          role: row.role,
          teams: (row.orgs.teams ?? []).map((team) => ({ id: team.id, name: team.name, joined: joined.has(team.id) })),
        }]
      : []);
}

async function call<T>(procedure: string, args?: Record<string, unknown>): Promise<T> {
  const { data, error } = await idClient().rpc(procedure, args);
  if (error) throw new Error(error.message);
  return data as T;
}

export const createOrg = (name: string) => call<string>("create_org", { p_name: name });

export async function createTeam(orgId: string, name: string): Promise<{ id: string; name: string }> {
  try {
    return await call("create_team", { p_org: orgId, p_name: name });
  } catch (error) {
    const message = (error as Error).message;
    throw new Error(/duplicate|unique/i.test(message) ? "That team already exists." : message);
  }
}

/** "member" when the person already belongs, another answer when invited. */
export async function inviteToOrg(orgId: string, handle: string): Promise<string> {
  try {
    return String(await call("invite_to_org", { p_org: orgId, p_handle: handle }));
  } catch (error) {
    const message = (error as Error).message;
    throw new Error(/no such handle/i.test(message) ? `No one goes by "${handle.trim()}".` : message);
  }
}

export const respondOrgInvite = (orgId: string, accept: boolean) =>
  call<void>("respond_org_invite", { p_org: orgId, p_accept: accept });
export const joinTeam = (teamId: string) => call<void>("join_team", { p_team: teamId });
export const leaveTeam = (teamId: string) => call<void>("leave_team", { p_team: teamId });
export const leaveOrg = (orgId: string) => call<void>("leave_org", { p_org: orgId });
export const listOrgMembers = async (orgId: string) => (await call<OrgMember[] | null>("list_org_members", { p_org: orgId })) ?? [];

export async function myOrgInvites(): Promise<OrgInvite[]> {
  if (!(await currentSession())) return [];
  return (await call<OrgInvite[] | null>("my_org_invites")) ?? [];
}

export function readActiveScope(storage: Pick<Storage, "getItem"> = localStorage): ActiveScope | null {
  try {
    const value = JSON.parse(storage.getItem(kActiveScopeKey) ?? "null") as Partial<ActiveScope> | null;
    if (!value || typeof value !== "object" || typeof value.orgId !== "string") return null;
    return { orgId: value.orgId, teamId: typeof value.teamId === "string" ? value.teamId : null };
  } catch {
    return null;
  }
}

export function writeActiveScope(scope: ActiveScope | null): void {
  try {
    if (scope) localStorage.setItem(kActiveScopeKey, JSON.stringify({ orgId: scope.orgId, teamId: scope.teamId }));
    else localStorage.removeItem(kActiveScopeKey);
  } catch {
    // Storage refused: the event still tells this window.
  }
  window.dispatchEvent(new CustomEvent(kActiveScopeEvent));
}

export function onActiveScopeChanged(callback: () => void): () => void {
  window.addEventListener(kActiveScopeEvent, callback);
  return () => window.removeEventListener(kActiveScopeEvent, callback);
}

// Without a session the service shows no orgs, which must not read as "every org has gone".
async function signedInOrgs(): Promise<Org[]> {
  if (!(await currentSession())) throw new Error("not signed in");
  return listMyOrgs();
}

/**
 * Pushes the active scope into the knowledge graph. A scope whose org has gone is dropped; a team the
 * user has left mirrors as the whole org. A failed lookup keeps the scope and the graph's previous
 * membership: only an answer that lacks the org drops it.
 */
export async function mirrorActiveScope(orgs: () => Promise<Org[]> = signedInOrgs): Promise<void> {
  const scope = readActiveScope();
  if (!graphEnabled() || !scope) return;
  let list: Org[];
  try {
    list = await orgs();
  } catch {
    return;
  }
  const org = list.find((candidate) => candidate.id === scope.orgId);
  if (!org) {
    writeActiveScope(null);
    return;
  }
  const team = scope.teamId ? org.teams.find((candidate) => candidate.id === scope.teamId && candidate.joined) : undefined;
  try {
    await graphMirrorMembership({ orgId: org.id, orgName: org.name, teamId: team?.id ?? null, teamName: team?.name ?? null, role: org.role });
  } catch {
    // The graph keeps what it had; the next mirror tries again.
  }
}

/** Mirrors now and on every scope change until the answered function is called (while signed in). */
export function startScopeMirror(): () => void {
  void mirrorActiveScope();
  return onActiveScopeChanged(() => void mirrorActiveScope());
}
