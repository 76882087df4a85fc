// Settings, Teams tab: the user's orgs with their teams and members, invitations to answer, a new org, and
// the scope this machine's agents work as, which the graph mirror takes from here.
import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf } from "../../api/errors";
import { graphEnabled, kGraphEnabledEvent } from "../../model/graphSettings";
import * as teams from "../../identity/teams";
import {
  canManage,
  onActiveScopeChanged,
  readActiveScope,
  writeActiveScope,
  type ActiveScope,
  type Org,
  type OrgInvite,
  type OrgMember,
} from "../../identity/teams";
import { registerSettingsSection, type SettingsSectionProps } from "./sectionSlots";
import "./teams.css";

// Where the section reads and changes orgs; the hosted service unless a test hands in its own.
export interface TeamsSource {
  listMyOrgs: () => Promise<Org[]>;
  myOrgInvites: () => Promise<OrgInvite[]>;
  listOrgMembers: (orgId: string) => Promise<OrgMember[]>;
  createOrg: (name: string) => Promise<string>;
  createTeam: (orgId: string, name: string) => Promise<unknown>;
  inviteToOrg: (orgId: string, handle: string) => Promise<string>;
  respondOrgInvite: (orgId: string, accept: boolean) => Promise<void>;
  joinTeam: (teamId: string) => Promise<void>;
  leaveTeam: (teamId: string) => Promise<void>;
  leaveOrg: (orgId: string) => Promise<void>;
  mirrorActiveScope: () => Promise<void>;
  graphEnabled: () => boolean;
}

export const hostedTeams: TeamsSource = {
  listMyOrgs: teams.listMyOrgs,
  myOrgInvites: teams.myOrgInvites,
  listOrgMembers: teams.listOrgMembers,
  createOrg: teams.createOrg,
  createTeam: teams.createTeam,
  inviteToOrg: teams.inviteToOrg,
  respondOrgInvite: teams.respondOrgInvite,
  joinTeam: teams.joinTeam,
  leaveTeam: teams.leaveTeam,
  leaveOrg: teams.leaveOrg,
  mirrorActiveScope: () => teams.mirrorActiveScope(),
  graphEnabled: () => graphEnabled(),
};

const kNoTeamsHint =
  "You're not in an org yet. Create one below and invite teammates by handle — your agents will scope their shared knowledge graph to the team, so what one agent learns, the team's agents can build on.";

// The choice's value: "off", "org", or "team:" + a joined team's id.
function choiceOf(org: Org, scope: ActiveScope | null): string {
  if (scope?.orgId !== org.id) return "off";
  const team = org.teams.find((t) => t.id === scope.teamId && t.joined);
  return team ? `team:${team.id}` : "org";
}

function scopeOfChoice(org: Org, choice: string): ActiveScope | null {
  if (choice === "org") return { orgId: org.id, teamId: null };
  if (choice.startsWith("team:")) return { orgId: org.id, teamId: choice.slice("team:".length) };
  return null;
}

interface CardProps {
  org: Org;
  members: OrgMember[];
  scope: ActiveScope | null;
  graphOn: boolean;
  busy: boolean;
  note: string;
  run: (work: () => Promise<void>) => void;
  choose: (scope: ActiveScope | null) => void;
  source: TeamsSource;
  setNote: (text: string) => void;
}

function OrgCard({ org, members, scope, graphOn, busy, note, run, choose, source, setNote }: CardProps) {
  const [teamName, setTeamName] = useState("");
  const [inviteHandle, setInviteHandle] = useState("");
  const manage = canManage(org);
  const scoped = scope?.orgId === org.id;
  const choice = choiceOf(org, scope);

  return (
    <div className="qrv-team-card">
      <div className="qrv-team-card-head">
        <span className="qrv-team-name">{org.name}</span>
        <span className={`qrv-team-role${org.role === "owner" ? " qrv-team-role--owner" : ""}`}>{org.role}</span>
      </div>

      <div className="qrv-row-label">Working as</div>
      <select className="qrv-input qrv-team-scope" aria-label={`Working as in ${org.name}`} value={choice} disabled={busy}
        onChange={(event) => choose(scopeOfChoice(org, event.target.value))}>
        <option value="off">Off — no team scope</option>
        <option value="org">{`Whole org · ${org.name}`}</option>
        {org.teams.filter((t) => t.joined).map((t) => (
          <option key={t.id} value={`team:${t.id}`}>{`Team · ${t.name}`}</option>
        ))}
      </select>
      <div className="qrv-row-hint">
        {scoped
          ? "New agents here share this scope's knowledge graph with teammates working as the same scope."
          : "Pick a scope to share this machine's agent knowledge graph with your teammates."}
      </div>
      {scoped && !graphOn && (
        <p className="qrv-warning" role="note">Turn on the knowledge graph (Graph tab) for this scoping to reach your agents.</p>
      )}

      <div className="qrv-row-label">{org.teams.length > 0 ? `Teams · ${org.teams.length}` : "Teams"}</div>
      {org.teams.length === 0 ? (
        <div className="qrv-row-hint">{`No teams yet.${manage ? " Create one to group teammates into a working scope." : ""}`}</div>
      ) : (
        <ul className="qrv-team-list">
          {org.teams.map((t) => (
            <li key={t.id} className="qrv-team-row">
              <span className={`qrv-team-dot${scoped && scope?.teamId === t.id ? " qrv-team-dot--lit" : ""}`}
                data-lit={scoped && scope?.teamId === t.id} />
              <span>{t.name}</span>
              <button type="button" className="qrv-btn" disabled={busy}
                onClick={() => run(() => (t.joined ? source.leaveTeam(t.id) : source.joinTeam(t.id)))}>
                {t.joined ? "Leave" : "Join"}
              </button>
            </li>
          ))}
        </ul>
      )}
      {manage && (
        <div className="qrv-team-field">
          <input className="qrv-input" placeholder="New team name" aria-label="New team name" value={teamName}
            onChange={(event) => setTeamName(event.target.value)} />
          <button type="button" className="qrv-btn" disabled={busy || !teamName.trim()}
            onClick={() => run(async () => {
              await source.createTeam(org.id, teamName.trim());
              setTeamName("");
            })}>
            Create team
          </button>
        </div>
      )}

      <div className="qrv-row-label">{`Members · ${members.length}`}</div>
      <ul className="qrv-team-list">
        {members.map((m) => (
          <li key={m.id} className="qrv-team-row">
            <span className="qrv-team-initial">{m.handle ? m.handle.charAt(0).toUpperCase() : "?"}</span>
            <span>{m.handle ? `@${m.handle}` : "(no handle yet)"}</span>
            <span className="qrv-row-hint">{m.role}</span>
          </li>
        ))}
      </ul>
      {manage && (
        <div className="qrv-team-field">
          <input className="qrv-input" placeholder="Invite by handle" aria-label="Invite by handle" value={inviteHandle}
            onChange={(event) => setInviteHandle(event.target.value)} />
          <button type="button" className="qrv-btn" disabled={busy || !inviteHandle.trim()}
            onClick={() => run(async () => {
              const answer = await source.inviteToOrg(org.id, inviteHandle.trim());
              setInviteHandle("");
              setNote(answer === "member" ? "Already a member." : "Invite sent.");
            })}>
            Invite
          </button>
        </div>
      )}
      <button type="button" className="qrv-btn qrv-btn--danger" disabled={busy}
        onClick={() => run(async () => {
          await source.leaveOrg(org.id);
          if (readActiveScope()?.orgId === org.id) writeActiveScope(null);
        })}>
        Leave org
      </button>
      {note && <div className="qrv-row-hint" role="status">{note}</div>}
    </div>
  );
}

export function TeamsSettingsSection({ source = hostedTeams }: Partial<SettingsSectionProps> & { source?: TeamsSource }) {
  const [loading, setLoading] = useState(true);
  const [orgs, setOrgs] = useState<Org[]>([]);
  const [invites, setInvites] = useState<OrgInvite[]>([]);
  const [members, setMembers] = useState<Record<string, OrgMember[]>>({});
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [orgName, setOrgName] = useState("");
  const [scope, setScope] = useState(readActiveScope);
  const [graphOn, setGraphOn] = useState(source.graphEnabled);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const [mine, open] = await Promise.all([source.listMyOrgs(), source.myOrgInvites()]);
      if (!alive.current) return;
      setError("");
      const lists = await Promise.all(mine.map((org) => source.listOrgMembers(org.id).catch((): OrgMember[] => [])));
      if (!alive.current) return;
      setOrgs(mine);
      setInvites(open);
      setMembers(Object.fromEntries(mine.map((org, index) => [org.id, lists[index]])));
    } catch (failure) {
      if (!alive.current) return;
      setError(messageOf(failure));
      setOrgs([]);
      setInvites([]);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [source]);

  useEffect(() => {
    alive.current = true;
    void load();
    const stopScope = onActiveScopeChanged(() => setScope(readActiveScope()));
    const onGraph = () => setGraphOn(source.graphEnabled());
    window.addEventListener(kGraphEnabledEvent, onGraph);
    return () => {
      alive.current = false;
      stopScope();
      window.removeEventListener(kGraphEnabledEvent, onGraph);
    };
  }, [load, source]);

  const mirror = useCallback(() => source.mirrorActiveScope().catch(() => {}), [source]);

  const run = useCallback((work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    void (async () => {
      try {
        await work();
        await load();
        await mirror();
      } catch (failure) {
        if (alive.current) setError(messageOf(failure));
      } finally {
        if (alive.current) setBusy(false);
      }
    })();
  }, [load, mirror]);

  const choose = (next: ActiveScope | null) => {
    writeActiveScope(next);
    void mirror();
  };

  return (
    <section className="qrv-settings-section">
      <h3>Teams</h3>
      {invites.length > 0 && (
        <>
          <div className="qrv-row-label">Pending invites</div>
          <ul className="qrv-team-list">
            {invites.map((invite) => (
              <li key={invite.org_id} className="qrv-team-row">
                <span>{invite.org_name}{invite.invited_by_handle ? ` · invited by @${invite.invited_by_handle}` : ""}</span>
                <button type="button" className="qrv-btn qrv-btn--primary" disabled={busy}
                  onClick={() => run(() => source.respondOrgInvite(invite.org_id, true))}>Join</button>
                <button type="button" className="qrv-btn" disabled={busy}
                  onClick={() => run(() => source.respondOrgInvite(invite.org_id, false))}>Decline</button>
              </li>
            ))}
          </ul>
        </>
      )}
      {loading ? (
        <div className="qrv-row-hint">Loading…</div>
      ) : orgs.length === 0 ? (
        <p className="qrv-row-hint">{kNoTeamsHint}</p>
      ) : (
        orgs.map((org) => (
          <OrgCard key={org.id} org={org} members={members[org.id] ?? []} scope={scope} graphOn={graphOn} busy={busy}
            note={notes[org.id] ?? ""} run={run} choose={choose} source={source}
            setNote={(text) => setNotes((all) => ({ ...all, [org.id]: text }))} />
        ))
      )}
      <div className="qrv-row-label">New org</div>
      <div className="qrv-team-field">
        <input className="qrv-input" placeholder="Org name" aria-label="Org name" value={orgName}
          onChange={(event) => setOrgName(event.target.value)} />
        <button type="button" className="qrv-btn qrv-btn--primary" disabled={busy || !orgName.trim()}
          onClick={() => run(async () => {
            const id = await source.createOrg(orgName.trim());
            setOrgName("");
            writeActiveScope({ orgId: id, teamId: null });
          })}>
          Create
        </button>
      </div>
      {error && <p className="qrv-warning" role="alert">{error}</p>}
    </section>
  );
}

registerSettingsSection("teams", TeamsSettingsSection);
