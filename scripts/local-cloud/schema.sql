-- The identity project's database: profiles, friendships, invitations and referrals, organisations and
-- teams, activity statistics and releases, with their row rules, procedures and change feeds. The same file
-- sets up a hosted project (its SQL editor, once, on a new project) and the local stand-in (after
-- standin.sql). Run it once: it creates, it does not migrate.
--
-- Rules: every table has row-level security; the request roles get only the privileges listed here, so
-- what a table allows beyond them is done by the security-definer procedures below, which act for
-- auth.uid() only.

-- Profiles ------------------------------------------------------------------------------------------------

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  handle text unique check (handle ~ '^[a-z0-9_-]{3,32}$'),  -- null until claimed
  display_name text check (char_length(display_name) <= 200),
  avatar_url text check (char_length(avatar_url) <= 2000),
  created_at timestamptz not null default now()
);

-- Friendships: one row per pair whichever side asked. "pending" until the addressee accepts.
create table public.friendships (
  id uuid primary key default gen_random_uuid(),
  requester uuid not null,
  addressee uuid not null,
  status text not null default 'pending' check (status in ('pending', 'accepted')),
  created_at timestamptz not null default now(),
  responded_at timestamptz,
  constraint friendships_requester_fkey foreign key (requester) references public.profiles (id) on delete cascade,
  constraint friendships_addressee_fkey foreign key (addressee) references public.profiles (id) on delete cascade,
  constraint friendships_not_self check (requester <> addressee)
);
create unique index friendships_pair_key on public.friendships
  (least(requester, addressee), greatest(requester, addressee));
-- Deletes carry the whole old row to the change feed, so both sides can be told.
alter table public.friendships replica identity full;

-- Invitations by e-mail: a sign-up with the address connects the new user with each inviter.
create table public.invitations (
  inviter uuid not null references public.profiles (id) on delete cascade,
  email text not null check (email = lower(email) and char_length(email) <= 320),
  created_at timestamptz not null default now(),
  primary key (inviter, email)
);

-- One row per user who joined through the inviter's invitation.
create table public.referrals (
  inviter uuid not null references public.profiles (id) on delete cascade,
  invitee uuid not null references public.profiles (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (inviter, invitee)
);

-- Helpers of the row rules. They run as their owner (a row rule must not recurse into another table's
-- rules) and answer only about the caller's own relations, so calling them directly tells nothing new.
create function public.knows(other uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.friendships f
                 where (f.requester = auth.uid() and f.addressee = other)
                    or (f.requester = other and f.addressee = auth.uid()))
$$;

create function public.is_friend(other uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.friendships f
                 where f.status = 'accepted'
                   and ((f.requester = auth.uid() and f.addressee = other)
                     or (f.requester = other and f.addressee = auth.uid())))
$$;

-- A new account gets its profile (no handle yet), and the friendships and referrals of the invitations
-- sent to its address.
create function public.create_profile() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  insert into public.profiles (id, display_name, avatar_url)
  values (new.id, left(new.raw_user_meta_data ->> 'full_name', 200),
          left(nullif(new.raw_user_meta_data ->> 'avatar_url', ''), 2000));
  insert into public.friendships (requester, addressee, status, responded_at)
    select i.inviter, new.id, 'accepted', now() from public.invitations i where i.email = lower(new.email)
    on conflict do nothing;
  insert into public.referrals (inviter, invitee)
    select i.inviter, new.id from public.invitations i where i.email = lower(new.email)
    on conflict do nothing;
  delete from public.invitations where email = lower(new.email);
  return new;
end $$;
create trigger on_auth_user_created after insert on auth.users
  for each row execute function public.create_profile();

-- Organisations and teams -------------------------------------------------------------------------------

create table public.orgs (
  id uuid primary key default gen_random_uuid(),
  name text not null check (char_length(btrim(name)) between 1 and 100),
  created_by uuid references public.profiles (id) on delete set null,
  created_at timestamptz not null default now()
);

create table public.org_members (
  org_id uuid not null references public.orgs (id) on delete cascade,
  profile_id uuid not null references public.profiles (id) on delete cascade,
  role text not null default 'member' check (role in ('owner', 'admin', 'member')),
  joined_at timestamptz not null default now(),
  primary key (org_id, profile_id)
);

create table public.org_invites (
  org_id uuid not null references public.orgs (id) on delete cascade,
  profile_id uuid not null references public.profiles (id) on delete cascade,
  invited_by uuid references public.profiles (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (org_id, profile_id)
);

create table public.teams (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs (id) on delete cascade,
  name text not null check (char_length(btrim(name)) between 1 and 100),
  created_at timestamptz not null default now(),
  unique (org_id, name)
);

create table public.team_members (
  team_id uuid not null references public.teams (id) on delete cascade,
  profile_id uuid not null references public.profiles (id) on delete cascade,
  joined_at timestamptz not null default now(),
  primary key (team_id, profile_id)
);

create function public.my_org_role(p_org uuid) returns text
language sql stable security definer set search_path = public, pg_temp as $$
  select m.role from public.org_members m where m.org_id = p_org and m.profile_id = auth.uid()
$$;

-- Statistics --------------------------------------------------------------------------------------------

create table public.user_stats (
  id uuid primary key references public.profiles (id) on delete cascade,
  prompts_sent bigint not null default 0 check (prompts_sent >= 0),
  agents_launched bigint not null default 0 check (agents_launched >= 0),
  workspaces_created bigint not null default 0 check (workspaces_created >= 0),
  tokens_total bigint not null default 0 check (tokens_total >= 0),
  cost_usd_micros bigint not null default 0 check (cost_usd_micros >= 0),
  updated_at timestamptz not null default now()
);

create table public.usage_daily (
  id uuid not null references public.profiles (id) on delete cascade,
  day date not null,
  tokens_total bigint not null default 0 check (tokens_total >= 0),
  cost_usd_micros bigint not null default 0 check (cost_usd_micros >= 0),
  primary key (id, day)
);

-- Releases: a new row tells running programs to look for an update now.
create table public.releases (
  id bigint generated always as identity primary key,
  version text not null check (char_length(version) <= 100),  -- a change notice must stay small
  created_at timestamptz not null default now()
);

-- Privileges --------------------------------------------------------------------------------------------
-- A hosted project grants everything on new tables to its request roles by default; take that back first.

revoke all on public.profiles, public.friendships, public.invitations, public.referrals, public.orgs,
  public.org_members, public.org_invites, public.teams, public.team_members, public.user_stats,
  public.usage_daily, public.releases from anon, authenticated;

grant select on public.profiles to authenticated;
grant update (handle, display_name, avatar_url) on public.profiles to authenticated;
grant select, delete on public.friendships to authenticated;
grant insert (requester, addressee) on public.friendships to authenticated;
grant update (status, responded_at) on public.friendships to authenticated;
grant select on public.referrals to authenticated;
grant select on public.orgs, public.org_members, public.teams, public.team_members to authenticated;
grant select on public.user_stats, public.usage_daily to authenticated;
grant select on public.releases to anon, authenticated;

alter table public.profiles enable row level security;
alter table public.friendships enable row level security;
alter table public.invitations enable row level security;
alter table public.referrals enable row level security;
alter table public.orgs enable row level security;
alter table public.org_members enable row level security;
alter table public.org_invites enable row level security;
alter table public.teams enable row level security;
alter table public.team_members enable row level security;
alter table public.user_stats enable row level security;
alter table public.usage_daily enable row level security;
alter table public.releases enable row level security;

-- Row rules ---------------------------------------------------------------------------------------------

create policy profiles_read on public.profiles for select to authenticated
  using (id = auth.uid() or public.knows(id));
create policy profiles_write on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

-- Inserted by the requester, and only as a request; accepted by the addressee; deleted by either.
create policy friendships_read on public.friendships for select to authenticated
  using (auth.uid() in (requester, addressee));
create policy friendships_request on public.friendships for insert to authenticated
  with check (requester = auth.uid() and status = 'pending' and responded_at is null);
create policy friendships_accept on public.friendships for update to authenticated
  using (addressee = auth.uid()) with check (addressee = auth.uid() and status = 'accepted');
create policy friendships_remove on public.friendships for delete to authenticated
  using (auth.uid() in (requester, addressee));

create policy referrals_read on public.referrals for select to authenticated using (inviter = auth.uid());

create policy orgs_read on public.orgs for select to authenticated
  using (public.my_org_role(id) is not null);
create policy org_members_read on public.org_members for select to authenticated
  using (public.my_org_role(org_id) is not null);
create policy teams_read on public.teams for select to authenticated
  using (public.my_org_role(org_id) is not null);
create policy team_members_read on public.team_members for select to authenticated
  using (exists (select 1 from public.teams t where t.id = team_id and public.my_org_role(t.org_id) is not null));

-- Statistics are read by their owner and accepted friends; only the procedures write them.
create policy user_stats_read on public.user_stats for select to authenticated
  using (id = auth.uid() or public.is_friend(id));
create policy usage_daily_read on public.usage_daily for select to authenticated
  using (id = auth.uid() or public.is_friend(id));

create policy releases_read on public.releases for select to anon, authenticated using (true);

-- Procedures --------------------------------------------------------------------------------------------

create function public.require_uid() returns uuid
language plpgsql stable set search_path = public, pg_temp as $$
begin
  if auth.uid() is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  return auth.uid();
end $$;

-- Profiles found by exact handle (trimmed, lower-cased, one leading "@" dropped).
create function public.lookup_handle(q text)
returns table (id uuid, handle text, display_name text, avatar_url text)
language sql stable security definer set search_path = public, pg_temp as $$
  select p.id, p.handle, p.display_name, p.avatar_url from public.profiles p
  where public.require_uid() is not null
    and p.handle = lower(regexp_replace(btrim(q), '^@', ''))
  limit 1
$$;

-- "self", "already" (a friendship exists), "requested" (the address belongs to a user: a request is sent),
-- or "invited" (nobody has joined with it: the invitation is kept for their sign-up).
create function public.add_friend_by_email(target_email text) returns text
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
  address text := lower(btrim(target_email));
  target uuid;
begin
  if address !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' or char_length(address) > 320 then
    raise exception 'not an e-mail address' using errcode = '22023';
  end if;
  if address = (select lower(u.email) from auth.users u where u.id = me) then
    return 'self';
  end if;
  select u.id into target from auth.users u where lower(u.email) = address;
  if target is null then
    insert into public.invitations (inviter, email) values (me, address) on conflict do nothing;
    return 'invited';
  end if;
  if public.knows(target) then
    return 'already';
  end if;
  insert into public.friendships (requester, addressee) values (me, target);
  return 'requested';
end $$;

-- The invitation endpoint records through this; the same rules as above, without looking up accounts.
create function public.record_invitation(target_email text) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  address text := lower(btrim(target_email));
begin
  if address !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' or char_length(address) > 320 then
    raise exception 'not an e-mail address' using errcode = '22023';
  end if;
  insert into public.invitations (inviter, email) values (public.require_uid(), address) on conflict do nothing;
end $$;

create function public.require_org_manager(p_org uuid) returns void
language plpgsql stable security definer set search_path = public, pg_temp as $$
begin
  perform public.require_uid();
  if coalesce(public.my_org_role(p_org), '') not in ('owner', 'admin') then
    raise exception 'only an owner or admin of the org may do this' using errcode = '42501';
  end if;
end $$;

create function public.create_org(p_name text) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
  new_id uuid;
begin
  insert into public.orgs (name, created_by) values (btrim(p_name), me) returning id into new_id;
  insert into public.org_members (org_id, profile_id, role) values (new_id, me, 'owner');
  return new_id;
end $$;

create function public.create_team(p_org uuid, p_name text) returns public.teams
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  created public.teams;
begin
  perform public.require_org_manager(p_org);
  insert into public.teams (org_id, name) values (p_org, btrim(p_name)) returning * into created;
  return created;
end $$;

create function public.invite_to_org(p_org uuid, p_handle text) returns text
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  target uuid;
begin
  perform public.require_org_manager(p_org);
  select p.id into target from public.profiles p where p.handle = lower(regexp_replace(btrim(p_handle), '^@', ''));
  if target is null then
    raise exception 'no such handle' using errcode = 'P0001';
  end if;
  if exists (select 1 from public.org_members m where m.org_id = p_org and m.profile_id = target) then
    return 'member';
  end if;
  insert into public.org_invites (org_id, profile_id, invited_by) values (p_org, target, auth.uid())
    on conflict do nothing;
  return 'invited';
end $$;

create function public.respond_org_invite(p_org uuid, p_accept boolean) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
begin
  delete from public.org_invites where org_id = p_org and profile_id = me;
  if found and p_accept then
    insert into public.org_members (org_id, profile_id) values (p_org, me) on conflict do nothing;
  end if;
end $$;

create function public.join_team(p_team uuid) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
begin
  if not exists (select 1 from public.teams t where t.id = p_team and public.my_org_role(t.org_id) is not null) then
    raise exception 'no such team in your orgs' using errcode = 'P0001';
  end if;
  insert into public.team_members (team_id, profile_id) values (p_team, me) on conflict do nothing;
end $$;

create function public.leave_team(p_team uuid) returns void
language sql security definer set search_path = public, pg_temp as $$
  delete from public.team_members where team_id = p_team and profile_id = public.require_uid()
$$;

-- Leaving drops the org's team memberships too; the last member leaving removes the org.
create function public.leave_org(p_org uuid) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
begin
  delete from public.team_members tm using public.teams t
    where tm.team_id = t.id and t.org_id = p_org and tm.profile_id = me;
  delete from public.org_members where org_id = p_org and profile_id = me;
  if not exists (select 1 from public.org_members where org_id = p_org) then
    delete from public.orgs where id = p_org;
  end if;
end $$;

create function public.list_org_members(p_org uuid)
returns table (id uuid, handle text, role text)
language sql stable security definer set search_path = public, pg_temp as $$
  select p.id, p.handle, m.role from public.org_members m join public.profiles p on p.id = m.profile_id
  where m.org_id = p_org and public.my_org_role(p_org) is not null
  order by m.joined_at, p.handle
$$;

create function public.my_org_invites()
returns table (org_id uuid, org_name text, invited_by_handle text)
language sql stable security definer set search_path = public, pg_temp as $$
  select i.org_id, o.name, p.handle from public.org_invites i
  join public.orgs o on o.id = i.org_id
  left join public.profiles p on p.id = i.invited_by
  where i.profile_id = public.require_uid()
  order by i.created_at
$$;

-- One batch of counts. A batch holds a few seconds of one window's activity, so larger numbers are refused.
create function public.bump_stats(d_prompts integer, d_agents integer, d_workspaces integer) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
begin
  if d_prompts is null or d_agents is null or d_workspaces is null
     or least(d_prompts, d_agents, d_workspaces) < 0 or greatest(d_prompts, d_agents, d_workspaces) > 10000 then
    raise exception 'bump_stats takes counts from 0 to 10000' using errcode = '22023';
  end if;
  insert into public.user_stats as s (id, prompts_sent, agents_launched, workspaces_created)
    values (me, d_prompts, d_agents, d_workspaces)
  on conflict (id) do update set
    prompts_sent = s.prompts_sent + excluded.prompts_sent,
    agents_launched = s.agents_launched + excluded.agents_launched,
    workspaces_created = s.workspaces_created + excluded.workspaces_created,
    updated_at = now();
end $$;

create function public.check_usage(p_tokens_total bigint, p_cost_usd_micros bigint) returns void
language plpgsql immutable as $$
begin
  if p_tokens_total is null or p_cost_usd_micros is null or p_tokens_total < 0 or p_cost_usd_micros < 0 then
    raise exception 'usage totals are non-negative integers' using errcode = '22023';
  end if;
end $$;

-- The current totals replace the stored ones, so a repeated push changes nothing.
create function public.set_usage_totals(p_tokens_total bigint, p_cost_usd_micros bigint) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
begin
  perform public.check_usage(p_tokens_total, p_cost_usd_micros);
  insert into public.user_stats as s (id, tokens_total, cost_usd_micros) values (me, p_tokens_total, p_cost_usd_micros)
  on conflict (id) do update set tokens_total = excluded.tokens_total,
    cost_usd_micros = excluded.cost_usd_micros, updated_at = now();
end $$;

-- The totals as of today (UTC): one row per day, the latest push of the day standing.
create function public.record_usage_daily(p_tokens_total bigint, p_cost_usd_micros bigint) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  me uuid := public.require_uid();
begin
  perform public.check_usage(p_tokens_total, p_cost_usd_micros);
  insert into public.usage_daily as d (id, day, tokens_total, cost_usd_micros)
    values (me, (now() at time zone 'utc')::date, p_tokens_total, p_cost_usd_micros)
  on conflict (id, day) do update set tokens_total = excluded.tokens_total,
    cost_usd_micros = excluded.cost_usd_micros;
end $$;

revoke execute on all functions in schema public from public, anon, authenticated;
grant execute on function public.lookup_handle(text), public.add_friend_by_email(text),
  public.record_invitation(text), public.create_org(text), public.create_team(uuid, text),
  public.invite_to_org(uuid, text), public.respond_org_invite(uuid, boolean), public.join_team(uuid),
  public.leave_team(uuid), public.leave_org(uuid), public.list_org_members(uuid), public.my_org_invites(),
  public.bump_stats(integer, integer, integer), public.set_usage_totals(bigint, bigint),
  public.record_usage_daily(bigint, bigint) to authenticated;
-- Used inside the row rules, which run as the caller.
grant execute on function public.knows(uuid), public.is_friend(uuid), public.my_org_role(uuid),
  public.require_uid(), public.check_usage(bigint, bigint) to authenticated;

-- Change feeds ------------------------------------------------------------------------------------------
-- The local stand-in's change feed listens on "quorvane_changes"; a hosted project's realtime reads its
-- publication instead (the notification is then unused).

create function public.notify_change() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform pg_notify('quorvane_changes', json_build_object(
    'schema', tg_table_schema, 'table', tg_table_name, 'type', tg_op,
    'commit_timestamp', now(),
    'record', case when tg_op = 'DELETE' then null else to_jsonb(new) end,
    'old_record', case when tg_op = 'INSERT' then null else to_jsonb(old) end)::text);
  return null;
end $$;
create trigger friendships_changed after insert or update or delete on public.friendships
  for each row execute function public.notify_change();
create trigger releases_changed after insert on public.releases
  for each row execute function public.notify_change();

do $$
begin
  if exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    alter publication supabase_realtime add table public.friendships, public.releases;
  end if;
end $$;
