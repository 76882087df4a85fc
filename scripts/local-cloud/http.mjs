// Small HTTP pieces shared by the stand-in's servers: answers with the browser's cross-origin headers,
// bounded JSON bodies, and session tokens checked for signature, expiry and sign-out.

import { verifyJwt } from "../fake-identity/server.mjs";

const kMaxBodyBytes = 1 << 20;

export const kCorsHeaders = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, HEAD, POST, PATCH, PUT, DELETE, OPTIONS",
  "Access-Control-Allow-Headers":
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version, prefer, accept, accept-profile, content-profile, range",
  "Access-Control-Expose-Headers": "content-range, x-supabase-api-version",
};

export function send(res, status, body, headers = {}) {
  const text = body === undefined ? "" : JSON.stringify(body);
  res.writeHead(status, {
    ...kCorsHeaders,
    ...(body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" }),
    ...headers,
  });
  res.end(text);
}

export class BodyError extends Error {}

// The request's JSON body; undefined when there is none. Throws BodyError for too large or invalid JSON.
export async function readJson(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > kMaxBodyBytes) throw new BodyError("request body too large");
    chunks.push(chunk);
  }
  if (size === 0) return undefined;
  try {
    return JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    throw new BodyError("Empty or invalid json");
  }
}

// The claims of a session's access token when its signature holds, it has not expired and its session
// has not been signed out; otherwise null.
export async function sessionClaims(cloud, token) {
  const claims = verifyJwt(cloud.secret, token);
  if (!claims || claims.role !== "authenticated" || typeof claims.session_id !== "string") return null;
  const live = await cloud.pool.query("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
    [claims.session_id, claims.sub]).catch(() => ({ rowCount: 0 }));
  return live.rowCount === 1 ? claims : null;
}

export const bearer = (req) => {
  const header = String(req.headers.authorization ?? "");
  return header.startsWith("Bearer ") ? header.slice(7).trim() : null;
};
