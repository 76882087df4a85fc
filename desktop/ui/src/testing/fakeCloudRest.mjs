// A loopback stand-in for the hosted service's REST side, for tests that need answers the local identity
// service does not give (friendships, organisations and their procedures): each test says what a route
// answers, in PostgREST's form, and reads back the requests the page's client made. It also answers the
// user lookup that restoring a session makes, so a test signs in with a session of its choosing.

import { createServer } from "node:http";

const base64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      try {
        resolve(text ? JSON.parse(text) : undefined);
      } catch {
        resolve(text);
      }
    });
  });
}

function send(res, status, body, raw) {
  res.writeHead(status, { "content-type": "application/json", "access-control-allow-origin": "*" });
  res.end(raw ?? (body === undefined ? "" : JSON.stringify(body)));
}

function userOfToken(users, authorization) {
  const token = String(authorization ?? "").replace(/^Bearer /, "");
  try {
    return users.get(JSON.parse(Buffer.from(token.split(".")[1] ?? "", "base64url").toString("utf8")).sub);
  } catch {
    return undefined;
  }
}

export async function startFakeCloudRest() {
  const routes = new Map();
  const users = new Map();
  const requests = [];

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (req.method === "OPTIONS") return send(res, 204);
    const request = { method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body: await readBody(req) };
    if (url.pathname === "/auth/v1/user") {
      const user = userOfToken(users, req.headers.authorization);
      if (!user) return send(res, 403, { code: 403, msg: "invalid token" });
      return send(res, 200, {
        ...user, aud: "authenticated", role: "authenticated", app_metadata: { provider: "google" }, user_metadata: {},
        created_at: "2026-01-01T00:00:00Z",
      });
    }
    requests.push(request);
    const route = routes.get(`${request.method} ${request.path}`);
    if (!route) return send(res, 404, { code: "PGRST202", message: `no route ${request.method} ${request.path}` });
    const answer = route(request);
    send(res, answer.status ?? (answer.body === undefined && answer.raw === undefined ? 204 : 200), answer.body, answer.raw);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

  return {
    url: `http://127.0.0.1:${server.address().port}`,
    anonKey: "fake-cloud-anon-key",
    requests,
    on: (route, answer) => routes.set(route, answer),
    fail: (route, message, status = 409) =>
      routes.set(route, () => ({ status, body: { code: "P0001", message, details: null, hint: null } })),
    tokenFor(userId, email = `${userId.slice(0, 4)}@example.test`) {
      users.set(userId, { id: userId, email });
      const claims = { sub: userId, role: "authenticated", exp: Math.floor(Date.now() / 1000) + 3600 };
      return `${base64url({ alg: "HS256", typ: "JWT" })}.${base64url(claims)}.c2lnbmF0dXJl`;
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
