// The companion web service: "/api/auth" turns an identity session into a realtime token, and
// "/api/invite" records an invitation by e-mail (no mail is sent from here).
//
// /api/auth checks the session (signature, expiry, not signed out) and needs a claimed handle. Its answer
// is the realtime service's TokenDetails: clientId = the handle, and a capability for presence, the own
// inbox, accepted friends' inboxes (publish only) and the stream channels. The token is signed with the
// realtime secret, so only this stand-in's realtime part can read it.

import { asRequestRole } from "./database.mjs";
import { BodyError, readJson, send, sessionClaims } from "./http.mjs";
import { signJwt } from "../fake-identity/server.mjs";

export function capabilityFor(handle, friendHandles) {
  const capability = {
    "quorvane:presence": ["presence", "subscribe"],
    [`quorvane:inbox:${handle}`]: ["publish", "subscribe"],
    "quorvane:stream:*": ["publish", "subscribe"],
  };
  for (const friend of friendHandles) {
    if (friend !== handle) capability[`quorvane:inbox:${friend}`] = ["publish"];
  }
  return capability;
}

async function sessionFrom(cloud, req, res) {
  let body;
  try {
    body = await readJson(req);
  } catch (error) {
    if (error instanceof BodyError) return send(res, 400, { error: error.message });
    throw error;
  }
  if (!body || typeof body !== "object" || typeof body.token !== "string") {
    send(res, 400, { error: "a JSON body with the session's token is required" });
    return null;
  }
  const claims = await sessionClaims(cloud, body.token);
  if (!claims) {
    send(res, 401, { error: "session invalid, expired or signed out" });
    return null;
  }
  return { body, claims };
}

async function realtimeToken(cloud, req, res) {
  const session = await sessionFrom(cloud, req, res);
  if (!session) return undefined;
  const { handle, friends } = await asRequestRole(cloud.pool, "authenticated", session.claims, async (client) => {
    const own = await client.query("select handle from public.profiles where id = auth.uid()");
    const accepted = await client.query(`select p.handle from public.friendships f
      join public.profiles p on p.id = case when f.requester = auth.uid() then f.addressee else f.requester end
      where f.status = 'accepted' and p.handle is not null`);
    return { handle: own.rows[0]?.handle ?? null, friends: accepted.rows.map((row) => row.handle) };
  });
  if (!handle) return send(res, 403, { error: "claim a handle first" });
  const issued = Date.now();
  // Never outlives the session's own token.
  const expires = Math.min(issued + cloud.realtimeTokenSeconds * 1000, session.claims.exp * 1000);
  const capability = JSON.stringify(capabilityFor(handle, friends));
  const token = signJwt(cloud.realtimeSecret, {
    clientId: handle, capability, iat: Math.floor(issued / 1000), exp: Math.floor(expires / 1000),
  });
  return send(res, 200, { token, issued, expires, capability, clientId: handle });
}

async function invite(cloud, req, res) {
  const session = await sessionFrom(cloud, req, res);
  if (!session) return undefined;
  if (typeof session.body.email !== "string") return send(res, 400, { error: "an e-mail address is required" });
  try {
    await asRequestRole(cloud.pool, "authenticated", session.claims,
      (client) => client.query("select public.record_invitation($1)", [session.body.email]));
  } catch (error) {
    if (typeof error?.code === "string") return send(res, 400, { error: error.message });
    throw error;
  }
  return send(res, 200, { recorded: true });
}

export async function handleCompanion(cloud, req, res, url) {
  if (req.method === "POST" && url.pathname === "/api/auth") return realtimeToken(cloud, req, res);
  if (req.method === "POST" && url.pathname === "/api/invite") return invite(cloud, req, res);
  return send(res, 404, { error: "not found" });
}
