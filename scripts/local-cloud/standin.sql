-- What a hosted identity project already has and the local stand-in must make itself before schema.sql:
-- the request roles, the `auth` schema with its users and the helpers that read the request's claims.
-- Never run this on a hosted project.

do $$
begin
  create role anon nologin;
exception when duplicate_object or unique_violation then null;  -- another database made it first
end $$;
do $$
begin
  create role authenticated nologin;
exception when duplicate_object or unique_violation then null;  -- another database made it first
end $$;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated;
grant usage on schema public to anon, authenticated;

create table if not exists auth.users (
  id uuid primary key,
  email text unique,
  raw_app_meta_data jsonb not null default '{}',
  raw_user_meta_data jsonb not null default '{}',
  created_at timestamptz not null default now()
);

-- One row per signed-in session; signing out deletes it, so tokens of that session stop counting.
create table if not exists auth.sessions (
  id uuid primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);

-- Refresh tokens by their SHA-256 digest; each is used once.
create table if not exists auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade
);

-- The request's claims, set per transaction by the stand-in's REST layer.
create or replace function auth.jwt() returns jsonb language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid language sql stable as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

create or replace function auth.role() returns text language sql stable as $$
  select auth.jwt() ->> 'role'
$$;
