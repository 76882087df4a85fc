// The PostgREST subset that supabase-js sends (/rest/v1): select with columns, embedded rows through
// foreign keys, filters (eq, neq, gt, gte, lt, lte, like, ilike, is, in; "or"/"and" groups; "not."),
// order, limit, offset and exact counts; insert, update and delete with a filter and an optional
// representation; procedure calls with named arguments.
//
// Safety: every table, column, relation, procedure and argument name must be in the catalogue read from
// the schema (database.mjs) and is then quoted; every value is a bound parameter; anything else is a 400.
// Each request is one transaction as the token's role with its claims set, so the row rules decide, and a
// failure answers PostgreSQL's own code and message.

import { asRequestRole } from "./database.mjs";
import { BodyError, readJson, send } from "./http.mjs";

const kIdentifier = /^[A-Za-z_][A-Za-z0-9_]*$/;
const kModifiers = new Set(["select", "order", "limit", "offset", "columns"]);

class RequestError extends Error {
  constructor(status, code, message, details = null) {
    super(message);
    Object.assign(this, { status, code, details });
  }
}

const parseError = (message, details = null) => new RequestError(400, "PGRST100", message, details);
const quote = (name) => `"${name}"`;

// Splits `text` at commas outside parentheses and double quotes.
function splitTop(text) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (ch === "\\" && quoted) i += 1;
    else if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === "(") depth += 1;
    else if (!quoted && ch === ")") depth -= 1;
    else if (!quoted && depth === 0 && ch === ",") {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
    if (depth < 0) throw parseError("unbalanced parentheses");
  }
  if (depth !== 0 || quoted) throw parseError("unbalanced parentheses or quotes");
  parts.push(text.slice(start));
  return parts;
}

const unquote = (value) => (value.length >= 2 && value.startsWith('"') && value.endsWith('"')
  ? value.slice(1, -1).replace(/\\(.)/g, "$1") : value);

// A request's SQL under construction: its bound values and fresh table aliases.
class Query {
  constructor(catalogue) {
    this.catalogue = catalogue;
    this.values = [];
    this.aliases = 0;
  }

  bind(value) {
    this.values.push(value);
    return `$${this.values.length}`;
  }

  alias() {
    this.aliases += 1;
    return `t${this.aliases}`;
  }

  table(name) {
    const table = this.catalogue.tables.get(name);
    if (!table) throw new RequestError(404, "PGRST205", `Could not find the table 'public.${name}' in the schema cache`);
    return table;
  }

  column(table, name) {
    if (!table.columns.has(name)) throw new RequestError(400, "42703", `column ${table.name}.${name} does not exist`);
    return quote(name);
  }

  // The one foreign key between `from` and `target`: to-one when `from` holds it, to-many when `target` does.
  relation(from, target, hint) {
    const fits = (key) => !hint || key.name === hint || key.column === hint;
    const found = [
      ...this.catalogue.foreignKeys.filter((key) => key.table === from.name && key.ref_table === target.name && fits(key))
        .map((key) => ({ many: false, local: key.column, remote: key.ref_column })),
      ...this.catalogue.foreignKeys.filter((key) => key.table === target.name && key.ref_table === from.name && fits(key))
        .map((key) => ({ many: true, local: key.ref_column, remote: key.column })),
    ];
    if (found.length === 0) {
      throw new RequestError(400, "PGRST200", `Could not find a relationship between '${from.name}' and '${target.name}' in the schema cache`);
    }
    if (found.length > 1) {
      throw new RequestError(300, "PGRST201", `Could not embed because more than one relationship was found for '${from.name}' and '${target.name}'`);
    }
    return found[0];
  }

  // The select list of `table` under `alias`, with embedded rows as JSON subqueries.
  selectList(table, text, alias) {
    const items = splitTop(text).map((item) => item.trim());
    return items.map((item) => {
      if (item === "*") return `${alias}.*`;
      const match = /^(?:([A-Za-z_][A-Za-z0-9_]*):)?([A-Za-z_][A-Za-z0-9_]*)(?:!([A-Za-z_][A-Za-z0-9_]*))?(?:\(([\s\S]*)\))?$/.exec(item);
      if (!match) throw parseError("failed to parse select parameter", `unexpected "${item}"`);
      const [, label, name, hint, inner] = match;
      if (inner === undefined) {
        if (hint) throw parseError("failed to parse select parameter", `unexpected "!" in "${item}"`);
        return `${alias}.${this.column(table, name)} as ${quote(label ?? name)}`;
      }
      const target = this.table(name);
      const link = this.relation(table, target, hint);
      const child = this.alias();
      const rows = `select ${this.selectList(target, inner === "" ? "*" : inner, child)} from public.${quote(target.name)} ${child}
        where ${child}.${quote(link.remote)} = ${alias}.${quote(link.local)}`;
      const value = link.many
        ? `(select coalesce(json_agg(e), '[]'::json) from (${rows}) e)`
        : `(select row_to_json(e) from (${rows} limit 1) e)`;
      return `${value} as ${quote(label ?? name)}`;
    }).join(", ");
  }

  // One condition "op.value" (or "not.op.value") on a column.
  condition(table, alias, name, text) {
    if (!kIdentifier.test(name)) throw parseError("failed to parse filter", `unexpected "${name}"`);
    const column = `${alias}.${this.column(table, name)}`;
    let rest = text;
    let negate = false;
    if (rest.startsWith("not.")) {
      negate = true;
      rest = rest.slice(4);
    }
    const dot = rest.indexOf(".");
    if (dot < 0) throw parseError("failed to parse filter", `"${text}" has no operator`);
    const op = rest.slice(0, dot);
    const value = rest.slice(dot + 1);
    const comparisons = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" };
    let sql;
    if (comparisons[op]) sql = `${column} ${comparisons[op]} ${this.bind(unquote(value))}`;
    else if (op === "like" || op === "ilike") sql = `${column} ${op} ${this.bind(unquote(value).replaceAll("*", "%"))}`;
    else if (op === "is") {
      const keyword = { null: "null", not_null: "not null", true: "true", false: "false", unknown: "unknown" }[value.toLowerCase()];
      if (!keyword) throw parseError("failed to parse filter", `"is" takes null, not_null, true, false or unknown`);
      sql = `${column} is ${keyword}`;
    } else if (op === "in") {
      if (!value.startsWith("(") || !value.endsWith(")")) throw parseError("failed to parse filter", `"in" takes a list in parentheses`);
      const list = value.length === 2 ? [] : splitTop(value.slice(1, -1)).map((item) => unquote(item.trim()));
      sql = `${column} = any(${this.bind(list)})`;
    } else throw parseError("failed to parse filter", `unknown operator "${op}"`);
    return negate ? `not (${sql})` : sql;
  }

  // A group "(a.eq.1,and(b.gt.2,c.is.null))" joined by `joiner`.
  group(table, alias, text, joiner) {
    if (!text.startsWith("(") || !text.endsWith(")")) throw parseError("failed to parse logic tree", `"${text}" is not in parentheses`);
    const parts = splitTop(text.slice(1, -1)).map((part) => {
      const nested = /^(not\.)?(and|or)(\(.*\))$/s.exec(part);
      if (nested) {
        const sql = this.group(table, alias, nested[3], nested[2]);
        return nested[1] ? `not ${sql}` : sql;
      }
      const dot = part.indexOf(".");
      if (dot < 0) throw parseError("failed to parse logic tree", `unexpected "${part}"`);
      return this.condition(table, alias, part.slice(0, dot), part.slice(dot + 1));
    });
    if (parts.length === 0) throw parseError("failed to parse logic tree", "empty group");
    return `(${parts.join(` ${joiner} `)})`;
  }

  where(table, alias, params) {
    const conditions = [];
    for (const [key, value] of params) {
      if (kModifiers.has(key)) continue;
      const logic = /^(not\.)?(and|or)$/.exec(key);
      if (logic) conditions.push(`${logic[1] ? "not " : ""}${this.group(table, alias, value, logic[2])}`);
      else conditions.push(this.condition(table, alias, key, value));
    }
    return conditions.length ? `where ${conditions.join(" and ")}` : "";
  }

  orderBy(table, alias, text) {
    if (!text) return "";
    return `order by ${text.split(",").map((term) => {
      const [name, ...flags] = term.trim().split(".");
      const parts = [`${alias}.${this.column(table, name)}`];
      for (const flag of flags) {
        const sql = { asc: "asc", desc: "desc", nullsfirst: "nulls first", nullslast: "nulls last" }[flag];
        if (!sql) throw parseError("failed to parse order", `unexpected "${flag}"`);
        parts.push(sql);
      }
      return parts.join(" ");
    }).join(", ")}`;
  }
}

function count(text, name) {
  if (text === null) return null;
  if (!/^\d{1,9}$/.test(text)) throw parseError(`failed to parse ${name}`, `"${text}" is not a non-negative integer`);
  return Number(text);
}

function preferences(req) {
  const prefer = {};
  for (const entry of String(req.headers.prefer ?? "").split(",")) {
    const [key, value] = entry.trim().split("=");
    if (key) prefer[key] = value;
  }
  if (prefer.resolution) throw new RequestError(400, "PGRST100", "upserts are not offered by this service");
  if (prefer.params) throw new RequestError(400, "PGRST100", "single-object parameters are not offered by this service");
  // Taken silently, these would commit what the caller asked to roll back or to bound.
  if (prefer.tx || prefer["max-affected"]) throw new RequestError(400, "PGRST100", "tx and max-affected are not offered by this service");
  return prefer;
}

// Whether the caller asked for one object (".single()") rather than an array.
function wantsObject(req) {
  const accept = String(req.headers.accept ?? "application/json");
  if (accept.includes("application/vnd.pgrst.object+json")) return true;
  if (/application\/vnd\.pgrst\.(plan|array\+json;.*stripped)/.test(accept) || accept === "text/csv") {
    throw new RequestError(406, "PGRST107", `None of these media types are available: ${accept}`);
  }
  return false;
}

function shape(rows, single) {
  if (!single) return rows;
  if (rows.length !== 1) {
    throw new RequestError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${rows.length} rows`);
  }
  return rows[0];
}

async function select(client, query, table, req, params) {
  const single = wantsObject(req);
  const alias = query.alias();
  const list = query.selectList(table, params.get("select") ?? "*", alias);
  const where = query.where(table, alias, params);
  const whereValues = [...query.values];
  const order = query.orderBy(table, alias, params.get("order"));
  const limit = count(params.get("limit"), "limit");
  const offset = count(params.get("offset"), "offset") ?? 0;
  const paging = `${limit === null ? "" : `limit ${query.bind(limit)}`} offset ${query.bind(offset)}`;
  const from = `from public.${quote(table.name)} ${alias}`;
  const rows = req.method === "HEAD" ? [] : (await client.query(
    `select coalesce(json_agg(r), '[]'::json) as body from (select ${list} ${from} ${where} ${order} ${paging}) r`,
    query.values)).rows[0].body;
  const prefer = preferences(req);
  let total = "*";
  if (prefer.count === "exact" || req.method === "HEAD") {
    total = (await client.query(`select count(*) as n ${from} ${where}`, whereValues)).rows[0].n;
  }
  const range = rows.length ? `${offset}-${offset + rows.length - 1}/${total}` : `*/${total}`;
  return { status: 200, body: req.method === "HEAD" ? undefined : shape(rows, single), headers: { "Content-Range": range } };
}

function bodyColumns(table, body, many) {
  const rows = many && Array.isArray(body) ? body : [body];
  if (rows.length === 0 || rows.some((row) => row === null || typeof row !== "object" || Array.isArray(row))) {
    throw new RequestError(400, "PGRST102", "Empty or invalid json");
  }
  const keys = [...new Set(rows.flatMap((row) => Object.keys(row)))];
  if (keys.length === 0) throw new RequestError(400, "PGRST102", "Empty or invalid json");
  for (const key of keys) {
    if (!table.columns.has(key)) {
      throw new RequestError(400, "PGRST204", `Could not find the '${key}' column of '${table.name}' in the schema cache`);
    }
  }
  return { rows, keys };
}

// Insert, update or delete, answering the changed rows when asked (Prefer return=representation).
async function mutate(client, query, table, req, params, body) {
  const prefer = preferences(req);
  const single = wantsObject(req);
  const representation = prefer.return === "representation";
  const alias = query.alias();
  const target = `public.${quote(table.name)}`;
  let statement;
  if (req.method === "POST") {
    const { rows, keys } = bodyColumns(table, body, true);
    const columns = keys.map(quote).join(", ");
    statement = `insert into ${target} as ${alias} (${columns})
      select ${columns} from json_populate_recordset(null::${target}, ${query.bind(JSON.stringify(rows))}::json)
      returning ${alias}.*`;
  } else if (req.method === "PATCH") {
    const { keys } = bodyColumns(table, body, false);
    const set = keys.map((key) => `${quote(key)} = v.${quote(key)}`).join(", ");
    const values = query.bind(JSON.stringify(body));
    statement = `update ${target} as ${alias} set ${set} from json_populate_record(null::${target}, ${values}::json) v
      ${query.where(table, alias, params)} returning ${alias}.*`;
  } else {
    statement = `delete from ${target} as ${alias} ${query.where(table, alias, params)} returning ${alias}.*`;
  }
  const out = query.alias();
  const list = representation ? query.selectList(table, params.get("select") ?? "*", out) : `${out}.*`;
  const { rows } = await client.query(`with changed as (${statement})
    select (select count(*) from changed) as n,
           (select coalesce(json_agg(r), '[]'::json) from (select ${list} from changed ${out}) r) as body`, query.values);
  const headers = prefer.count === "exact" ? { "Content-Range": `*/${rows[0].n}` } : {};
  if (!representation) return { status: req.method === "POST" ? 201 : 204, headers };
  return { status: req.method === "POST" ? 201 : 200, body: shape(rows[0].body, single), headers };
}

// A named-argument call: arguments from the body, each cast to its declared type.
async function call(client, query, name, req, body) {
  const fn = query.catalogue.functions.get(name);
  const args = body ?? {};
  if (typeof args !== "object" || Array.isArray(args) || args === null) throw new RequestError(400, "PGRST102", "Empty or invalid json");
  const given = Object.keys(args);
  const known = fn && !fn.overloaded && given.every((key) => fn.args.some((arg) => arg.name === key))
    && fn.args.slice(0, fn.required).every((arg) => given.includes(arg.name));
  if (!known) {
    throw new RequestError(404, "PGRST202",
      `Could not find the function public.${name}(${given.sort().join(", ")}) in the schema cache`);
  }
  const named = fn.args.filter((arg) => given.includes(arg.name)).map((arg) => {
    if (!/^[a-z][a-z0-9_ ]*$/.test(arg.type)) throw new RequestError(400, "PGRST100", `unsupported argument type ${arg.type}`);
    const value = args[arg.name];
    const text = value === null ? null : typeof value === "object" ? JSON.stringify(value) : String(value);
    return `${quote(arg.name)} => ${query.bind(text)}::${arg.type}`;
  }).join(", ");
  const invocation = `public.${quote(fn.name)}(${named})`;
  if (fn.returnsVoid) {
    await client.query(`select ${invocation}`, query.values);
    return { status: 204 };
  }
  if (fn.returnsSet) {
    const { rows } = await client.query(`select coalesce(json_agg(f), '[]'::json) as body from ${invocation} f`, query.values);
    return { status: 200, body: shape(rows[0].body, wantsObject(req)) };
  }
  const { rows } = await client.query(`select to_json(${invocation}) as body`, query.values);
  return { status: 200, body: rows[0].body };
}

// PostgREST's answer status for a PostgreSQL error code.
function statusOf(code, signedIn) {
  if (code === "42501") return signedIn ? 403 : 401;
  if (code === "23503" || code === "23505") return 409;
  if (code === "42883" || code === "42P01") return 404;
  if (code === "25006") return 405;
  if (code === "P0001") return 400;
  if (/^(08|53)/.test(code)) return 503;
  if (/^(0L|0P|28)/.test(code)) return 403;
  if (/^54/.test(code)) return 413;
  if (/^(09|25|2D|38|39|3B|40|55|57|58|F0|HV|XX|P0)/.test(code)) return 500;
  return 400;
}

export async function handleRest(cloud, req, res, url, { role, claims }) {
  const path = url.pathname.slice("/rest/v1/".length);
  const profile = req.headers["accept-profile"] ?? req.headers["content-profile"];
  try {
    if (profile !== undefined && profile !== "public") {
      throw new RequestError(406, "PGRST106", "The schema must be one of the following: public");
    }
    const query = new Query(cloud.catalogue);
    const rpc = /^rpc\/([A-Za-z_][A-Za-z0-9_]*)$/.exec(path);
    let answer;
    if (rpc) {
      if (req.method !== "POST") throw new RequestError(405, "PGRST101", "Only POST calls are offered for functions here");
      const body = await readJson(req);
      answer = await asRequestRole(cloud.pool, role, claims, (client) => call(client, query, rpc[1], req, body));
    } else if (kIdentifier.test(path)) {
      const table = query.table(path);
      const params = url.searchParams;
      if (req.method === "GET" || req.method === "HEAD") {
        answer = await asRequestRole(cloud.pool, role, claims, (client) => select(client, query, table, req, params));
      } else if (["POST", "PATCH", "DELETE"].includes(req.method)) {
        const body = req.method === "DELETE" ? undefined : await readJson(req);
        answer = await asRequestRole(cloud.pool, role, claims, (client) => mutate(client, query, table, req, params, body));
      } else throw new RequestError(405, "PGRST101", `${req.method} is not offered here`);
    } else throw new RequestError(404, "PGRST125", `Invalid path specified in request URL`);
    return send(res, answer.status, answer.body, answer.headers);
  } catch (error) {
    if (error instanceof RequestError) {
      return send(res, error.status, { code: error.code, details: error.details, hint: null, message: error.message });
    }
    if (error instanceof BodyError) return send(res, 400, { code: "PGRST102", details: null, hint: null, message: error.message });
    if (typeof error?.code === "string" && /^[0-9A-Z]{5}$/.test(error.code)) {
      return send(res, statusOf(error.code, role === "authenticated"),
        { code: error.code, details: error.detail ?? null, hint: error.hint ?? null, message: error.message });
    }
    throw error;
  }
}
