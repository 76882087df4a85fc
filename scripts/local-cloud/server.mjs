// The local cloud stand-in: the hosted identity project (/auth/v1, /rest/v1 and the change feed
// /realtime/v1 on one address), the companion service (/api/auth, /api/invite on a second) and the
// realtime pub/sub service (realtime.mjs, on a third), all on 127.0.0.1, over a PostgreSQL database set
// up from standin.sql and schema.sql. Loopback only; nothing here reaches another machine.
//
// Use: node server.mjs --database URL [--fresh] [--port N] [--companion-port N] [--realtime-port N] [--verbose]
//   --fresh makes a new database on that server (named local_cloud_ and random digits) and sets it up;
//   without it the database named by URL is set up, and must be empty.
// Prints one JSON line {url, anonKey, companionUrl, realtimePort, connectivityCheckUrl, accounts, database}
// once listening. Or import
// { startLocalCloud } from a test.

import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { safeEqual, signJwt, verifyJwt } from "../fake-identity/server.mjs";
import { handleCompanion } from "./companion.mjs";
import { startChangeFeed } from "./changes.mjs";
import { applySchema, connectionConfig, createPool, loadCatalogue } from "./database.mjs";
import { bearer, send, sessionClaims } from "./http.mjs";
import { handleIdentity, kDefaultAccounts } from "./identity.mjs";
import { startRealtime } from "./realtime.mjs";
import { handleRest } from "./rest.mjs";

// A new, empty database on the server of `adminUrl`; answers its URL.
export async function freshDatabase(adminUrl) {
  const admin = createPool(adminUrl);
  const name = `local_cloud_${randomBytes(6).toString("hex")}`;
  try {
    await admin.query(`create database ${name}`);
  } finally {
    await admin.end();
  }
  const url = new URL(adminUrl);
  url.pathname = `/${name}`;
  return url.toString();
}

// The request's role and claims for the REST layer: the anonymous key's, or a live session's.
async function requestRole(cloud, req) {
  const token = bearer(req);
  if (token === null || safeEqual(token, cloud.anonKey)) return { role: "anon", claims: { role: "anon" } };
  const claims = await sessionClaims(cloud, token);
  return claims ? { role: "authenticated", claims } : null;
}

function logLine(options, req, url, res) {
  // Method, path and status only: queries and bodies may carry codes and tokens.
  if (options.verbose) res.on("finish", () => process.stdout.write(`${req.method} ${url.pathname} ${res.statusCode}\n`));
}

function projectServer(cloud, options) {
  return createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    logLine(options, req, url, res);
    try {
      if (req.method === "OPTIONS") return send(res, 204);
      // The browser step of sign-in carries no key; every call of the client library does.
      if (url.pathname !== "/auth/v1/authorize" && !safeEqual(req.headers.apikey ?? url.searchParams.get("apikey") ?? "", cloud.anonKey)) {
        return send(res, 401, { message: "Invalid API key" });
      }
      if (url.pathname.startsWith("/auth/v1/")) return await handleIdentity(cloud, req, res, url);
      if (url.pathname.startsWith("/rest/v1/")) {
        const caller = await requestRole(cloud, req);
        if (!caller) return send(res, 401, { code: "PGRST301", details: null, hint: null, message: "JWT invalid, expired or signed out" });
        return await handleRest(cloud, req, res, url, caller);
      }
      return send(res, 404, { message: "not found" });
    } catch (error) {
      process.stderr.write(`local-cloud: ${req.method} ${url.pathname}: ${error?.stack ?? error}\n`);
      if (!res.headersSent) send(res, 500, { message: "internal error of the local cloud" });
      else res.destroy();
    }
  });
}

function companionServer(cloud, options) {
  return createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    logLine(options, req, url, res);
    try {
      if (req.method === "OPTIONS") return send(res, 204);
      return await handleCompanion(cloud, req, res, url);
    } catch (error) {
      process.stderr.write(`local-cloud: ${req.method} ${url.pathname}: ${error?.stack ?? error}\n`);
      if (!res.headersSent) send(res, 500, { error: "internal error of the local cloud" });
      else res.destroy();
    }
  });
}

const listen = (server, port) => new Promise((resolve, reject) => {
  server.once("error", reject);
  server.listen(port ?? 0, "127.0.0.1", () => resolve(server.address().port));
});

const closeServer = (server) => new Promise((done) => {
  server.closeAllConnections?.();
  server.close(() => done());
});

// options: databaseUrl (required), fresh, port, companionPort, realtimePort, accounts [{email, name, avatarUrl?}],
// realtimeTokenSeconds (lifetime of the companion's tokens, 3600 by default), verbose.
export async function startLocalCloud(options) {
  const database = options.fresh ? await freshDatabase(options.databaseUrl) : options.databaseUrl;
  const pool = createPool(database);
  pool.on("error", (error) => process.stderr.write(`local-cloud: database: ${error.message}\n`));
  await applySchema(pool);
  const secret = randomBytes(32);
  const cloud = {
    pool,
    secret,
    realtimeSecret: randomBytes(32),
    realtimeTokenSeconds: options.realtimeTokenSeconds ?? 3600,
    anonKey: signJwt(secret, { role: "anon", iss: "local-cloud", exp: 4102444800 }),
    accounts: (options.accounts ?? kDefaultAccounts).map((account) => ({ ...account, email: account.email.toLowerCase() })),
    codes: new Map(),
    catalogue: await loadCatalogue(pool),
    verifyRealtimeToken: (token) => verifyJwt(cloud.realtimeSecret, token),
  };
  const project = projectServer(cloud, options);
  const companion = companionServer(cloud, options);
  const stopChanges = await startChangeFeed(cloud, project, connectionConfig(database));
  const port = await listen(project, options.port);
  const companionPort = await listen(companion, options.companionPort);
  const realtime = await startRealtime(cloud.verifyRealtimeToken, options.realtimePort);
  return {
    url: `http://127.0.0.1:${port}`,
    companionUrl: `http://127.0.0.1:${companionPort}`,
    // The realtime client's settings: endpoint 127.0.0.1, this port, tls false, no fallback hosts.
    realtimePort: realtime.port,
    connectivityCheckUrl: `http://127.0.0.1:${realtime.port}/is-the-internet-up.txt`,
    anonKey: cloud.anonKey,
    accounts: cloud.accounts.map((account) => account.email),
    database,
    cloud,
    close: async () => {
      await stopChanges();
      await realtime.close();
      await Promise.all([closeServer(project), closeServer(companion)]);
      await pool.end();
    },
  };
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 1) {
    const flag = argv[i];
    if (flag === "--fresh") options.fresh = true;
    else if (flag === "--verbose") options.verbose = true;
    else if (flag === "--database") options.databaseUrl = argv[++i];
    else if (flag === "--port") options.port = Number(argv[++i]);
    else if (flag === "--companion-port") options.companionPort = Number(argv[++i]);
    else if (flag === "--realtime-port") options.realtimePort = Number(argv[++i]);
    else throw new Error(`unknown option ${flag}`);
  }
  if (!options.databaseUrl) throw new Error("--database URL is required");
  return options;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const running = await startLocalCloud(parseArgs(process.argv.slice(2)));
  const { url, anonKey, companionUrl, realtimePort, connectivityCheckUrl, accounts } = running;
  const database = new URL(running.database);
  database.search = "";
  process.stdout.write(`${JSON.stringify({ url, anonKey, companionUrl, realtimePort, connectivityCheckUrl, accounts,
    database: database.toString() })}\n`);
  const stop = () => running.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
