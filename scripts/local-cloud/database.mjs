// The stand-in's PostgreSQL: set-up of a fresh database from standin.sql and schema.sql, the catalogue the
// REST layer takes its identifiers from, and the one way requests reach the data: a transaction as a
// request role with the token's claims set, so row-level security and auth.uid() decide.

import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import pg from "pg";

const here = new URL(".", import.meta.url);
const kStatementTimeoutMs = 5000;

// Bigints arrive as JavaScript numbers (counts and micros stay far below 2^53), as PostgREST sends them.
pg.types.setTypeParser(pg.types.builtins.INT8, (text) => Number(text));

export async function applySchema(pool) {
  for (const file of ["standin.sql", "schema.sql"]) {
    await pool.query(await readFile(new URL(file, here), "utf8"));
  }
}

// Tables with their columns (and types) and read rules, single-column foreign keys between them, and the procedures the
// authenticated role may run, all from the public schema.
export async function loadCatalogue(pool) {
  const tables = new Map();
  const columns = await pool.query(`
    select c.table_name, c.column_name, c.udt_name from information_schema.columns c
    join pg_tables t on t.schemaname = c.table_schema and t.tablename = c.table_name
    where c.table_schema = 'public' order by c.table_name, c.ordinal_position`);
  for (const row of columns.rows) {
    if (!tables.has(row.table_name)) tables.set(row.table_name, { name: row.table_name, columns: new Map() });
    tables.get(row.table_name).columns.set(row.column_name, row.udt_name);
  }
  // The read rules, as the database prints them, for judging a changed row that may no longer exist.
  const policies = await pool.query(`select tablename, roles::text[] as roles, qual, permissive from pg_policies
    where schemaname = 'public' and cmd in ('SELECT', 'ALL')`);
  for (const table of tables.values()) table.readPolicies = [];
  for (const row of policies.rows) tables.get(row.tablename)?.readPolicies.push(row);
  const keys = await pool.query(`
    select c.conname as name, cl.relname as "table", a.attname as "column", rcl.relname as ref_table,
           ra.attname as ref_column
    from pg_constraint c
    join pg_class cl on cl.oid = c.conrelid
    join pg_namespace n on n.oid = cl.relnamespace
    join pg_class rcl on rcl.oid = c.confrelid and rcl.relnamespace = n.oid
    join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1]
    join pg_attribute ra on ra.attrelid = c.confrelid and ra.attnum = c.confkey[1]
    where c.contype = 'f' and n.nspname = 'public' and cardinality(c.conkey) = 1`);
  const functions = new Map();
  const procs = await pool.query(`
    select p.proname as name, p.proretset as returns_set, p.prorettype = 'void'::regtype as returns_void,
           p.pronargdefaults as defaults,
           array(select format_type(t, null) from unnest(p.proargtypes::oid[]) t) as types,
           coalesce(p.proargnames, '{}') as names, coalesce(p.proargmodes::text[], '{}') as modes
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where n.nspname = 'public' and p.prokind = 'f' and has_function_privilege('authenticated', p.oid, 'execute')`);
  for (const proc of procs.rows) {
    // Input arguments are the first names whose mode is in or in-out (all of them when no modes are given).
    const names = proc.names.filter((_, i) => proc.modes.length === 0 || ["i", "b"].includes(proc.modes[i]));
    const args = proc.types.map((type, i) => ({ name: names[i], type }));
    if (functions.has(proc.name)) functions.get(proc.name).overloaded = true;
    else functions.set(proc.name, { name: proc.name, args, returnsSet: proc.returns_set, returnsVoid: proc.returns_void,
      required: args.length - proc.defaults });
  }
  return { tables, foreignKeys: keys.rows, functions };
}

// Runs `work(client)` in one transaction as `role` ("anon" or "authenticated") with `claims` as the
// request's claims. Commits when `work` succeeds, rolls back when it throws.
export async function asRequestRole(pool, role, claims, work) {
  if (role !== "anon" && role !== "authenticated") throw new Error(`no request role ${role}`);
  const client = await pool.connect();
  try {
    await client.query("begin");
    await client.query("select set_config('request.jwt.claims', $1, true), set_config('statement_timeout', $2, true)",
      [JSON.stringify(claims), String(kStatementTimeoutMs)]);
    await client.query(`set local role ${role}`);
    const result = await work(client);
    await client.query("commit");
    return result;
  } catch (error) {
    await client.query("rollback").catch(() => {});
    throw error;
  } finally {
    client.release();
  }
}

// The password for `url` from a libpq password file (lines host:port:database:user:password, "*" for any).
function passwordFrom(file, url) {
  const wanted = [url.hostname, url.port || "5432", url.pathname.slice(1) || "postgres", decodeURIComponent(url.username)];
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const fields = line.split(":");
    if (fields.length < 5 || line.startsWith("#")) continue;
    if (wanted.every((value, i) => fields[i] === "*" || fields[i] === value)) return fields.slice(4).join(":");
  }
  return undefined;
}

// The connection settings of a URL. Its "passfile" parameter (as the test servers hand them out) is read
// as libpq would read it.
export function connectionConfig(databaseUrl) {
  const url = new URL(databaseUrl);
  const passfile = url.searchParams.get("passfile");
  url.searchParams.delete("passfile");
  const password = passfile ? passwordFrom(passfile, url) : undefined;
  if (password !== undefined) url.password = encodeURIComponent(password);
  return { connectionString: url.toString() };
}

export function createPool(databaseUrl) {
  return new pg.Pool({ ...connectionConfig(databaseUrl), max: 10 });
}
