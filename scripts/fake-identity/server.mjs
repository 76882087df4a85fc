// A local stand-in for the hosted identity service: the part of its HTTP API that the interface's client
// library uses for signing in with Google by PKCE, the session's user, refresh and sign-out, the
// `profiles`, `user_stats` and `usage_daily` tables in PostgREST form and the statistics procedures. Consent is skipped: the authorisation endpoint redirects at once to
// the given redirect address with a one-time code. State lives in memory. Loopback only.
//
// Use: node server.mjs [--port N] [--anon-key KEY] [--email ADDRESS] [--name NAME] [--verbose]
// Prints one JSON line {"url", "anonKey"} once listening. Or import { startFakeIdentity } from a test.

import { createHash, createHmac, randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import { createServer } from "node:http";

const kAccessTokenSeconds = 3600;
const kCodeSeconds = 300;

const base64url = (data) => Buffer.from(data).toString("base64url");

export function signJwt(secret, claims) {
  const head = base64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = base64url(JSON.stringify(claims));
  const mac = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
  return `${head}.${body}.${mac}`;
}

export function verifyJwt(secret, token) {
  const parts = String(token).split(".");
  if (parts.length !== 3) return null;
  const expected = createHmac("sha256", secret).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], "base64url");
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null;
  try {
    const claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
    return typeof claims.exp === "number" && claims.exp * 1000 > Date.now() ? claims : null;
  } catch {
    return null;
  }
}

export function safeEqual(a, b) {
  const left = Buffer.from(String(a));
  const right = Buffer.from(String(b));
  return left.length === right.length && timingSafeEqual(left, right);
}

const kCorsHeaders = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE, OPTIONS",
  "Access-Control-Allow-Headers":
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version, prefer, accept-profile, content-profile, range",
  "Access-Control-Expose-Headers": "content-range",
};

function send(res, status, body, headers = {}) {
  const text = body === undefined ? "" : JSON.stringify(body);
  res.writeHead(status, {
    ...kCorsHeaders,
    ...(body === undefined ? {} : { "Content-Type": "application/json" }),
    ...headers,
  });
  res.end(text);
}

const authError = (res, status, code, message) => send(res, status, { code: status, error_code: code, msg: message });

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  if (chunks.length === 0) return {};
  try {
    return JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    return null;
  }
}

// PostgREST filters of the form column=eq.value; every other parameter is a modifier.
function equalityFilters(params) {
  const filters = [];
  for (const [key, value] of params) {
    if (["select", "limit", "order", "offset", "columns", "on_conflict"].includes(key)) continue;
    if (!value.startsWith("eq.")) return null;
    filters.push([key, value.slice(3)]);
  }
  return filters;
}

const kProfileColumns = ["id", "handle", "display_name", "avatar_url", "created_at"];

function project(row, select) {
  const columns = !select || select === "*" ? kProfileColumns : select.split(",").map((c) => c.trim());
  const out = {};
  for (const column of columns) if (kProfileColumns.includes(column)) out[column] = row[column];
  return out;
}

export class FakeIdentityState {
  constructor({ anonKey, email, name, avatarUrl }) {
    this.secret = randomBytes(32);
    this.anonKey = anonKey ?? signJwt(this.secret, { role: "anon", iss: "fake-identity", exp: 4102444800 });
    // The one Google account this service signs in.
    this.user = {
      id: randomUUID(),
      aud: "authenticated",
      role: "authenticated",
      email: email ?? "pilot@example.test",
      created_at: new Date().toISOString(),
      app_metadata: { provider: "google", providers: ["google"] },
      user_metadata: { full_name: name ?? "Test Pilot", avatar_url: avatarUrl ?? "", picture: avatarUrl ?? "" },
    };
    this.codes = new Map(); // code -> {challenge, method, expires}
    this.refreshTokens = new Map(); // token -> user id
    this.revoked = new Set(); // session ids signed out
    this.profiles = new Map(); // id -> row
    this.referrals = []; // {inviter}
    this.userStats = new Map(); // id -> {id, prompts_sent, agents_launched, workspaces_created, tokens_total, cost_usd_micros}
    this.usageDaily = []; // {id, day, tokens_total, cost_usd_micros}
    this.rpcCalls = []; // {name, caller, args} of every procedure call taken
    this.log = []; // method and path of every request, never its query or body
  }

  // Stands in for the hosted project's sign-up trigger: the first sign-in creates an empty profile.
  ensureProfile() {
    if (!this.profiles.has(this.user.id)) {
      this.profiles.set(this.user.id, {
        id: this.user.id,
        handle: "",
        display_name: this.user.user_metadata.full_name,
        avatar_url: null,
        created_at: new Date().toISOString(),
      });
    }
  }

  newSession() {
    const sessionId = randomUUID();
    const expiresAt = Math.floor(Date.now() / 1000) + kAccessTokenSeconds;
    const accessToken = signJwt(this.secret, {
      sub: this.user.id, aud: "authenticated", role: "authenticated", email: this.user.email,
      session_id: sessionId, exp: expiresAt, iat: Math.floor(Date.now() / 1000),
    });
    const refreshToken = base64url(randomBytes(24));
    this.refreshTokens.set(refreshToken, sessionId);
    this.ensureProfile();
    return {
      access_token: accessToken, token_type: "bearer", expires_in: kAccessTokenSeconds, expires_at: expiresAt,
      refresh_token: refreshToken, user: this.user,
    };
  }

  claimsOf(req) {
    const header = req.headers.authorization ?? "";
    if (!header.startsWith("Bearer ")) return null;
    const claims = verifyJwt(this.secret, header.slice(7));
    if (!claims || claims.role !== "authenticated" || this.revoked.has(claims.session_id)) return null;
    return claims;
  }
}

async function handleAuth(state, req, res, url) {
  const path = url.pathname.slice("/auth/v1".length);
  if (req.method === "GET" && path === "/authorize") {
    const provider = url.searchParams.get("provider");
    const redirectTo = url.searchParams.get("redirect_to");
    const challenge = url.searchParams.get("code_challenge");
    const method = (url.searchParams.get("code_challenge_method") ?? "plain").toLowerCase();
    if (provider !== "google") return authError(res, 400, "validation_failed", "Unsupported provider: provider is not enabled");
    if (!redirectTo || !challenge) return authError(res, 400, "validation_failed", "PKCE and a redirect address are required");
    let target;
    try {
      target = new URL(redirectTo);
    } catch {
      return authError(res, 400, "validation_failed", "invalid redirect address");
    }
    // Like a hosted project's allow list: only redirects back to this machine.
    if (target.protocol !== "http:" || target.hostname !== "127.0.0.1") {
      return authError(res, 400, "validation_failed", "redirect address not allowed");
    }
    const code = randomUUID();
    state.codes.set(code, { challenge, method, expires: Date.now() + kCodeSeconds * 1000 });
    target.searchParams.set("code", code);
    res.writeHead(302, { ...kCorsHeaders, Location: target.toString() });
    return res.end();
  }
  if (req.method === "POST" && path === "/token") {
    const body = await readJson(req);
    if (body === null) return authError(res, 400, "bad_json", "Could not parse request body as JSON");
    const grant = url.searchParams.get("grant_type");
    if (grant === "pkce") {
      const entry = state.codes.get(String(body.auth_code));
      state.codes.delete(String(body.auth_code));
      if (!entry || entry.expires < Date.now()) return authError(res, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      const verifier = String(body.code_verifier ?? "");
      const derived = entry.method === "s256" ? createHash("sha256").update(verifier).digest("base64url") : verifier;
      if (!safeEqual(derived, entry.challenge)) return authError(res, 403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
      return send(res, 200, state.newSession());
    }
    if (grant === "refresh_token") {
      const sessionId = state.refreshTokens.get(String(body.refresh_token));
      state.refreshTokens.delete(String(body.refresh_token));
      if (!sessionId || state.revoked.has(sessionId)) return authError(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      state.revoked.add(sessionId);
      return send(res, 200, state.newSession());
    }
    return authError(res, 400, "unsupported_grant_type", "unsupported grant type");
  }
  if (req.method === "GET" && path === "/user") {
    const claims = state.claimsOf(req);
    if (!claims) return authError(res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    return send(res, 200, state.user);
  }
  if (req.method === "POST" && path === "/logout") {
    const claims = state.claimsOf(req);
    if (!claims) return authError(res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    state.revoked.add(claims.session_id);
    return send(res, 204);
  }
  return authError(res, 404, "not_found", "not found");
}

const restError = (res, status, code, message) => send(res, status, { code, details: null, hint: null, message });

async function handleProfiles(state, req, res, url) {
  const claims = state.claimsOf(req);
  const filters = equalityFilters(url.searchParams);
  if (filters === null) return restError(res, 400, "PGRST100", "only equality filters are supported here");
  const matches = [...state.profiles.values()].filter((row) => filters.every(([column, value]) => String(row[column]) === value));
  if (req.method === "GET") {
    if (!claims) return restError(res, 401, "42501", "permission denied for table profiles");
    const limit = Number(url.searchParams.get("limit") ?? Infinity);
    return send(res, 200, matches.slice(0, limit).map((row) => project(row, url.searchParams.get("select"))));
  }
  if (req.method === "PATCH") {
    if (!claims) return restError(res, 401, "42501", "permission denied for table profiles");
    const body = await readJson(req);
    if (body === null || typeof body !== "object") return restError(res, 400, "PGRST102", "Empty or invalid json");
    // Row rule: a user changes only their own profile.
    const own = matches.filter((row) => row.id === claims.sub);
    for (const row of own) {
      const handle = body.handle;
      if (typeof handle === "string" && handle !== "") {
        const taken = [...state.profiles.values()].some((other) => other.id !== row.id && other.handle === handle);
        if (taken) return restError(res, 409, "23505", 'duplicate key value violates unique constraint "profiles_handle_key"');
      }
    }
    for (const row of own) {
      for (const column of ["handle", "display_name", "avatar_url"]) if (column in body) row[column] = body[column];
    }
    const wantsRows = String(req.headers.prefer ?? "").includes("return=representation");
    return wantsRows ? send(res, 200, own.map((row) => project(row, url.searchParams.get("select")))) : send(res, 204);
  }
  return restError(res, 405, "PGRST105", "method not allowed here");
}

// Only the exact count of the user's own referrals (a HEAD request with Prefer count=exact).
function handleReferrals(state, req, res, url) {
  const claims = state.claimsOf(req);
  if (!claims) return restError(res, 401, "42501", "permission denied for table referrals");
  const filters = equalityFilters(url.searchParams);
  if (filters === null || req.method !== "HEAD" && req.method !== "GET") return restError(res, 400, "PGRST100", "unsupported referrals query");
  const rows = state.referrals.filter((row) => filters.every(([column, value]) => String(row[column]) === value));
  const range = { "Content-Range": rows.length ? `0-${rows.length - 1}/${rows.length}` : `*/${rows.length}` };
  if (req.method === "HEAD") {
    res.writeHead(200, { ...kCorsHeaders, ...range });
    return res.end();
  }
  return send(res, 200, rows.map((row) => ({ inviter: row.inviter })), range);
}

// PostgREST filters of the form column=op.value for the operators eq and gte; null for any other.
function rangeFilters(params) {
  const filters = [];
  for (const [key, value] of params) {
    if (["select", "limit", "order", "offset"].includes(key)) continue;
    const match = /^(eq|gte)\.(.*)$/s.exec(value);
    if (!match) return null;
    filters.push([key, match[1], match[2]]);
  }
  return filters;
}

const passes = (row, [column, op, value]) =>
  op === "eq" ? String(row[column]) === value : String(row[column]) >= value;

function selectRows(rows, url, columns) {
  const filters = rangeFilters(url.searchParams);
  if (filters === null) return null;
  let matches = rows.filter((row) => filters.every((filter) => passes(row, filter)));
  const order = url.searchParams.get("order");
  if (order) {
    const [column, direction] = order.split(".");
    matches = [...matches].sort((a, b) => (a[column] < b[column] ? -1 : a[column] > b[column] ? 1 : 0));
    if (direction === "desc") matches.reverse();
  }
  const limit = Number(url.searchParams.get("limit") ?? Infinity);
  const select = url.searchParams.get("select");
  const wanted = !select || select === "*" ? columns : select.split(",").map((c) => c.trim());
  return matches.slice(0, limit).map((row) => {
    const out = {};
    for (const column of wanted) if (columns.includes(column)) out[column] = row[column];
    return out;
  });
}

const kStatsColumns = ["id", "prompts_sent", "agents_launched", "workspaces_created", "tokens_total", "cost_usd_micros"];
const kDailyColumns = ["id", "day", "tokens_total", "cost_usd_micros"];

// Reads of the statistics tables need a signed-in caller (friends see each other's figures).
function handleStatsTable(state, req, res, url, table) {
  const claims = state.claimsOf(req);
  if (!claims) return restError(res, 401, "42501", `permission denied for table ${table}`);
  if (req.method !== "GET") return restError(res, 405, "PGRST105", "method not allowed here");
  const rows = table === "user_stats" ? [...state.userStats.values()] : state.usageDaily;
  const selected = selectRows(rows, url, table === "user_stats" ? kStatsColumns : kDailyColumns);
  if (selected === null) return restError(res, 400, "PGRST100", "only eq and gte filters are supported here");
  return send(res, 200, selected);
}

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

function statsRow(state, id) {
  if (!state.userStats.has(id)) {
    state.userStats.set(id, { id, prompts_sent: 0, agents_launched: 0, workspaces_created: 0, tokens_total: 0, cost_usd_micros: 0 });
  }
  return state.userStats.get(id);
}

// The procedures act only on the caller's own rows; the day of a daily reading is the service's UTC date.
async function handleRpc(state, req, res, name) {
  const claims = state.claimsOf(req);
  if (!claims) return restError(res, 401, "42501", `permission denied for function ${name}`);
  if (req.method !== "POST") return restError(res, 405, "PGRST105", "method not allowed here");
  const args = await readJson(req);
  if (args === null || typeof args !== "object") return restError(res, 400, "PGRST102", "Empty or invalid json");
  const wanted = {
    bump_stats: ["d_prompts", "d_agents", "d_workspaces"],
    set_usage_totals: ["p_tokens_total", "p_cost_usd_micros"],
    record_usage_daily: ["p_tokens_total", "p_cost_usd_micros"],
  }[name];
  if (!wanted) return restError(res, 404, "PGRST202", `Could not find the function public.${name}`);
  if (!wanted.every((key) => isCount(args[key])) || Object.keys(args).length !== wanted.length) {
    return restError(res, 400, "22023", `${name} takes ${wanted.join(", ")} as non-negative integers`);
  }
  state.rpcCalls.push({ name, caller: claims.sub, args });
  if (name === "bump_stats") {
    const row = statsRow(state, claims.sub);
    row.prompts_sent += args.d_prompts;
    row.agents_launched += args.d_agents;
    row.workspaces_created += args.d_workspaces;
  } else if (name === "set_usage_totals") {
    const row = statsRow(state, claims.sub);
    row.tokens_total = args.p_tokens_total;
    row.cost_usd_micros = args.p_cost_usd_micros;
  } else {
    const day = new Date().toISOString().slice(0, 10);
    const existing = state.usageDaily.find((row) => row.id === claims.sub && row.day === day);
    if (existing) Object.assign(existing, { tokens_total: args.p_tokens_total, cost_usd_micros: args.p_cost_usd_micros });
    else state.usageDaily.push({ id: claims.sub, day, tokens_total: args.p_tokens_total, cost_usd_micros: args.p_cost_usd_micros });
  }
  return send(res, 204);
}

export function createFakeIdentityServer(options = {}) {
  const state = new FakeIdentityState(options);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    state.log.push(`${req.method} ${url.pathname}`);
    if (options.verbose) res.on("finish", () => process.stdout.write(`${req.method} ${url.pathname} ${res.statusCode}\n`));
    try {
      if (req.method === "OPTIONS") return send(res, 204);
      // The browser step of sign-in carries no key; every call of the client library does.
      const keyed = url.pathname !== "/auth/v1/authorize";
      const key = req.headers.apikey ?? url.searchParams.get("apikey");
      if (keyed && !safeEqual(key ?? "", state.anonKey)) return send(res, 401, { message: "Invalid API key" });
      if (url.pathname.startsWith("/auth/v1/")) return await handleAuth(state, req, res, url);
      if (url.pathname === "/rest/v1/profiles") return await handleProfiles(state, req, res, url);
      if (url.pathname === "/rest/v1/referrals") return handleReferrals(state, req, res, url);
      if (url.pathname === "/rest/v1/user_stats") return handleStatsTable(state, req, res, url, "user_stats");
      if (url.pathname === "/rest/v1/usage_daily") return handleStatsTable(state, req, res, url, "usage_daily");
      if (url.pathname.startsWith("/rest/v1/rpc/")) return await handleRpc(state, req, res, url.pathname.slice("/rest/v1/rpc/".length));
      return send(res, 404, { message: "not found" });
    } catch (error) {
      return send(res, 500, { message: String(error && error.message ? error.message : error) });
    }
  });
  // The realtime socket is not offered: refuse upgrades so the client library backs off quietly.
  server.on("upgrade", (_req, socket) => socket.destroy());
  return { server, state };
}

export function startFakeIdentity(options = {}) {
  const { server, state } = createFakeIdentityServer(options);
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        anonKey: state.anonKey,
        state,
        close: () => new Promise((done) => {
          server.closeAllConnections?.();
          server.close(() => done());
        }),
      });
    });
  });
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === "--port") options.port = Number(value);
    else if (flag === "--anon-key") options.anonKey = value;
    else if (flag === "--email") options.email = value;
    else if (flag === "--name") options.name = value;
    else if (flag === "--verbose") {
      options.verbose = true;
      i -= 1;
    }
    else throw new Error(`unknown option ${flag}`);
  }
  return options;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const running = await startFakeIdentity(parseArgs(process.argv.slice(2)));
  process.stdout.write(`${JSON.stringify({ url: running.url, anonKey: running.anonKey })}\n`);
  const stop = () => running.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
