/// <reference types="node" />
// The local cloud stand-in's realtime server, run in the test process, with a small companion beside it
// that answers "/api/auth" for the given handles: the access token "session-<handle>" gets a realtime
// token for that handle. Real `ably` clients connect to it over loopback.

import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { Realtime } from "ably";
import { realtimeOptions } from "../collab/presence";

interface RealtimeServer {
  port: number;
  close(): Promise<void>;
}

type StartRealtime = (verify: (token: string) => unknown, port?: number) => Promise<RealtimeServer>;


const kCapability = JSON.stringify({
  "quorvane:presence": ["presence", "subscribe"],
  "quorvane:stream:*": ["publish", "subscribe"],
});

export interface LocalRealtime {
  companionUrl: string;
  realtimeUrl: string;
  checkUrl: string;
  // Realtime tokens handed out, so a test can look for them where they must never appear.
  issued: string[];
  close(): Promise<void>;
}

export const sessionTokenOf = (handle: string) => `session-${handle}`;

export async function startLocalRealtime(handles: string[]): Promise<LocalRealtime> {
  // @ts-expect-error -- the stand-in is plain JavaScript without type declarations.
  const { startRealtime } = (await import("../../../../scripts/local-cloud/realtime.mjs")) as { startRealtime: StartRealtime };
  const known = new Set(handles);
  const exp = () => Math.floor(Date.now() / 1000) + 3600;
  const realtime = await startRealtime((token) => {
    const handle = token.startsWith("rt:") ? token.slice(3) : "";
    return known.has(handle) ? { clientId: handle, capability: kCapability, exp: exp() } : null;
  });
  const issued: string[] = [];
  const companion = createServer((req, res) => {
    let body = "";
    req.on("data", (piece) => (body += piece));
    req.on("end", () => {
      let session = "";
      try {
        session = String(JSON.parse(body).token ?? "");
      } catch {
        // An unreadable body is refused below.
      }
      // "session-forged" gets a token the realtime server does not know.
      const handle = session.startsWith("session-") ? session.slice("session-".length) : "";
      if (req.method !== "POST" || req.url !== "/api/auth" || !(known.has(handle) || handle === "forged")) {
        res.writeHead(401, "Unauthorized").end();
        return;
      }
      const token = `rt:${handle}`;
      issued.push(token);
      const now = Date.now();
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ token, issued: now, expires: now + 3_600_000, capability: kCapability, clientId: handle }));
    });
  });
  await new Promise<void>((resolve) => companion.listen(0, "127.0.0.1", resolve));
  const companionPort = (companion.address() as AddressInfo).port;
  return {
    companionUrl: `http://127.0.0.1:${companionPort}`,
    realtimeUrl: `ws://127.0.0.1:${realtime.port}`,
    checkUrl: `http://127.0.0.1:${realtime.port}/is-the-internet-up.txt`,
    issued,
    close: async () => {
      companion.closeAllConnections();
      await new Promise((resolve) => companion.close(resolve));
      await realtime.close();
    },
  };
}

/** A second user's own client, made with the same options the page uses. */
export function realtimeClient(rt: LocalRealtime, handle: string): Realtime {
  return new Realtime({
    ...realtimeOptions(rt.realtimeUrl, rt.checkUrl),
    logLevel: 0,
    authCallback: (_params, done) => {
      fetch(`${rt.companionUrl}/api/auth`, { method: "POST", body: JSON.stringify({ token: sessionTokenOf(handle) }) })
        .then(async (answer) => (answer.ok ? done(null, await answer.json()) : done(`auth ${answer.status}`, null)))
        .catch((why) => done(String(why), null));
    },
  });
}

export function connected(client: Realtime): Promise<void> {
  if (client.connection.state === "connected") return Promise.resolve();
  return new Promise((resolve, reject) => {
    client.connection.once("connected", () => resolve());
    client.connection.once("failed", (change) => reject(change?.reason));
  });
}

export async function until(check: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
