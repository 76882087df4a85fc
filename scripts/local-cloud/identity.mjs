// The identity part of the stand-in (/auth/v1): sign-in with "google" by PKCE for several made-up
// accounts, picked by the authorisation address's `login_hint` (an account's e-mail address or the part
// before "@"; the first account without one). Consent is skipped: the authorisation address redirects at
// once with a one-time code. Accounts become users in auth.users at their first sign-in, which gives
// them a profile (schema.sql); sessions and refresh tokens live in the database.

import { createHash, randomBytes, randomUUID } from "node:crypto";
import { safeEqual, signJwt } from "../fake-identity/server.mjs";
import { BodyError, bearer, readJson, send, sessionClaims } from "./http.mjs";

const kAccessTokenSeconds = 3600;
const kCodeSeconds = 300;

export const kDefaultAccounts = [
  { email: "ada@example.test", name: "Ada Example" },
  { email: "brook@example.test", name: "Brook Example" },
  { email: "cyd@example.test", name: "Cyd Example" },
];

const authError = (res, status, code, message) => send(res, status, { code: status, error_code: code, msg: message });
const digest = (token) => createHash("sha256").update(token).digest("hex");

export function pickAccount(accounts, hint) {
  if (!hint) return accounts[0];
  const wanted = hint.trim().toLowerCase();
  return accounts.find((account) => account.email === wanted || account.email.split("@")[0] === wanted) ?? null;
}

function userJson(row) {
  return {
    id: row.id, aud: "authenticated", role: "authenticated", email: row.email,
    created_at: row.created_at.toISOString(), app_metadata: row.raw_app_meta_data, user_metadata: row.raw_user_meta_data,
  };
}

async function userByEmail(cloud, account) {
  const meta = { full_name: account.name, avatar_url: account.avatarUrl ?? "", picture: account.avatarUrl ?? "" };
  await cloud.pool.query(`insert into auth.users (id, email, raw_app_meta_data, raw_user_meta_data)
    values ($1, $2, $3, $4) on conflict (email) do nothing`,
    [randomUUID(), account.email, { provider: "google", providers: ["google"] }, meta]);
  const { rows } = await cloud.pool.query("select * from auth.users where email = $1", [account.email]);
  return rows[0];
}

async function issueTokens(cloud, user, sessionId) {
  const now = Math.floor(Date.now() / 1000);
  const expiresAt = now + kAccessTokenSeconds;
  const accessToken = signJwt(cloud.secret, {
    sub: user.id, aud: "authenticated", role: "authenticated", email: user.email,
    session_id: sessionId, exp: expiresAt, iat: now,
  });
  const refreshToken = randomBytes(24).toString("base64url");
  await cloud.pool.query("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)", [digest(refreshToken), sessionId]);
  return {
    access_token: accessToken, token_type: "bearer", expires_in: kAccessTokenSeconds, expires_at: expiresAt,
    refresh_token: refreshToken, user: userJson(user),
  };
}

function authorize(cloud, res, url) {
  const params = url.searchParams;
  const challenge = params.get("code_challenge");
  if (params.get("provider") !== "google") return authError(res, 400, "validation_failed", "Unsupported provider: provider is not enabled");
  if (!params.get("redirect_to") || !challenge) return authError(res, 400, "validation_failed", "PKCE and a redirect address are required");
  let target;
  try {
    target = new URL(params.get("redirect_to"));
  } catch {
    return authError(res, 400, "validation_failed", "invalid redirect address");
  }
  // Like a hosted project's allow list: only redirects back to this machine.
  if (target.protocol !== "http:" || target.hostname !== "127.0.0.1") {
    return authError(res, 400, "validation_failed", "redirect address not allowed");
  }
  const account = pickAccount(cloud.accounts, params.get("login_hint"));
  if (!account) return authError(res, 400, "validation_failed", "no such account on this service");
  for (const [old, entry] of cloud.codes) if (entry.expires < Date.now()) cloud.codes.delete(old);
  const code = randomUUID();
  const method = (params.get("code_challenge_method") ?? "plain").toLowerCase();
  cloud.codes.set(code, { challenge, method, account, expires: Date.now() + kCodeSeconds * 1000 });
  target.searchParams.set("code", code);
  res.writeHead(302, { Location: target.toString() });
  return res.end();
}

async function token(cloud, req, res, url) {
  const body = (await readJson(req)) ?? {};
  const grant = url.searchParams.get("grant_type");
  if (grant === "pkce") {
    const entry = cloud.codes.get(String(body.auth_code));
    cloud.codes.delete(String(body.auth_code));
    if (!entry || entry.expires < Date.now()) return authError(res, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    const verifier = String(body.code_verifier ?? "");
    const derived = entry.method === "s256" ? createHash("sha256").update(verifier).digest("base64url") : verifier;
    if (!safeEqual(derived, entry.challenge)) return authError(res, 403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    const user = await userByEmail(cloud, entry.account);
    const sessionId = randomUUID();
    await cloud.pool.query("insert into auth.sessions (id, user_id) values ($1, $2)", [sessionId, user.id]);
    return send(res, 200, await issueTokens(cloud, user, sessionId));
  }
  if (grant === "refresh_token") {
    // Each refresh token is good once; the session stays the same.
    const used = await cloud.pool.query("delete from auth.refresh_tokens where token_hash = $1 returning session_id",
      [digest(String(body.refresh_token ?? ""))]);
    if (used.rowCount !== 1) return authError(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    const { rows } = await cloud.pool.query(
      "select u.* from auth.sessions s join auth.users u on u.id = s.user_id where s.id = $1", [used.rows[0].session_id]);
    if (rows.length !== 1) return authError(res, 400, "session_not_found", "Session from session_id claim in JWT does not exist");
    return send(res, 200, await issueTokens(cloud, rows[0], used.rows[0].session_id));
  }
  return authError(res, 400, "unsupported_grant_type", "unsupported grant type");
}

async function currentUser(cloud, req, res) {
  const claims = await sessionClaims(cloud, bearer(req) ?? "");
  if (!claims) return authError(res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
  const { rows } = await cloud.pool.query("select * from auth.users where id = $1", [claims.sub]);
  return rows.length === 1 ? send(res, 200, userJson(rows[0])) : authError(res, 404, "user_not_found", "User not found");
}

// scope "global" (the client's default) ends every session of the user, "local" this one, "others" the rest.
async function logout(cloud, req, res, url) {
  const claims = await sessionClaims(cloud, bearer(req) ?? "");
  if (!claims) return authError(res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
  const scope = url.searchParams.get("scope") ?? "global";
  const where = { global: "user_id = $1", local: "user_id = $1 and id = $2", others: "user_id = $1 and id <> $2" }[scope];
  if (!where) return authError(res, 400, "validation_failed", "invalid scope");
  await cloud.pool.query(`delete from auth.sessions where ${where}`, scope === "global" ? [claims.sub] : [claims.sub, claims.session_id]);
  return send(res, 204);
}

export async function handleIdentity(cloud, req, res, url) {
  const path = url.pathname.slice("/auth/v1".length);
  try {
    if (req.method === "GET" && path === "/authorize") return authorize(cloud, res, url);
    if (req.method === "GET" && path === "/settings") return send(res, 200, { external: { google: true }, disable_signup: false });
    if (req.method === "POST" && path === "/token") return await token(cloud, req, res, url);
    if (req.method === "GET" && path === "/user") return await currentUser(cloud, req, res);
    if (req.method === "POST" && path === "/logout") return await logout(cloud, req, res, url);
    return authError(res, 404, "not_found", "not found");
  } catch (error) {
    if (error instanceof BodyError) return authError(res, 400, "bad_json", error.message);
    throw error;
  }
}
