// Who of the user's friends is online, in which window and with how many agent panes, and the same about
// this window for them: one member per window on the presence channel. The realtime client made here is
// the window's only one; session messages and pane streams use it through getAblyClient.

import { Realtime, type ClientOptions, type PresenceMessage, type RealtimeChannel, type TokenDetails } from "ably";
import { collabConfig, isLoopbackHost, realtimeEndpoint } from "./config";

declare global {
  // eslint-disable-next-line no-var
  var __quorvane_window_id: string | undefined;
}

function windowId(): string {
  const existing = globalThis.__quorvane_window_id;
  if (typeof existing === "string" && existing !== "") return existing;
  const made = crypto.randomUUID();
  globalThis.__quorvane_window_id = made;
  return made;
}

export const MY_WINDOW_ID: string = windowId();

export type MemberReport =
  | { kind: "online"; login: string; agentCount: number; windowId?: string }
  | { kind: "offline"; login: string }
  | { kind: "update"; login: string; agentCount: number; windowId?: string };

export type PresenceState = "connecting" | "connected" | "failed";

export const kPresenceChannel = "quorvane:presence";
export const kConnectTimeoutMs = 10_000;

interface Session {
  client: Realtime;
  channel: RealtimeChannel;
  watched: Set<string>;
  onMember: (r: MemberReport) => void;
  onState: (s: PresenceState) => void;
  // The latest count, so an enter or update that waited for the channel carries the current one.
  agentCount: number;
  entered: boolean;
  countPending: boolean;
}

let session: Session | null = null;
const clientListeners = new Set<(client: Realtime | null) => void>();

function setSession(next: Session | null): void {
  session = next;
  const client = next?.client ?? null;
  clientListeners.forEach((listener) => listener(client));
}

// Token values never reach the console, the library's own log lines included: a token in a query
// string, and anything shaped like a JWT.
const kSecrets: ReadonlyArray<[RegExp, string]> = [
  [/(access_token=)[^&\s"']+/gi, "$1[redacted]"],
  [/eyJ[\w-]+\.[\w-]+\.[\w-]+/g, "[redacted]"],
];

export function redactTokens(text: string): string {
  return kSecrets.reduce((out, [pattern, by]) => out.replace(pattern, by), text);
}

/** The client options for the configured realtime address: the hosted service when none is set. */
export function realtimeOptions(realtimeUrl: string, realtimeCheckUrl: string): ClientOptions {
  // A client's own messages are not sent back to it: a streamed pane's output would otherwise return to
  // the page that sent it, to be decoded there once more.
  const options: ClientOptions = { queueMessages: false, useBinaryProtocol: false, echoMessages: false };
  const target = realtimeEndpoint(realtimeUrl);
  if (target) {
    Object.assign(options, { endpoint: target.endpoint, tls: target.tls, fallbackHosts: [] });
    if (target.port !== undefined) Object.assign(options, target.tls ? { tlsPort: target.port } : { port: target.port });
  }
  if (realtimeCheckUrl) options.connectivityCheckUrl = realtimeCheckUrl;
  return options;
}

// The request carries the session's access token: only over TLS, or to this machine.
function tokenEndpoint(companionUrl: string): string {
  let url: URL;
  try {
    url = new URL(companionUrl + "/api/auth");
  } catch {
    throw new Error("auth failed: no companion service is configured");
  }
  if (url.protocol !== "https:" && !(url.protocol === "http:" && isLoopbackHost(url.hostname))) {
    throw new Error("auth failed: the companion service needs an https address");
  }
  return url.href;
}

async function fetchRealtimeToken(companionUrl: string, getToken: () => Promise<string>): Promise<unknown> {
  const endpoint = tokenEndpoint(companionUrl);
  const token = await getToken();
  const answer = await fetch(endpoint, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ token }),
  });
  if (!answer.ok) throw new Error(`auth failed: ${answer.status} ${answer.statusText}`);
  return answer.json();
}

function makeClient(getToken: () => Promise<string>): Realtime {
  const config = collabConfig();
  return new Realtime({
    ...realtimeOptions(config.realtimeUrl, config.realtimeCheckUrl),
    authCallback: (_params, done) => {
      fetchRealtimeToken(config.companionUrl, getToken).then(
        (details) => done(null, details as TokenDetails),
        (error: unknown) => {
          const message = redactTokens(error instanceof Error ? error.message : String(error));
          console.error("[Presence] Auth error:", message);
          done(message, null);
        },
      );
    },
    logHandler: (message: string) => console.log(redactTokens(message)),
  });
}

function agentCountOf(data: unknown): number {
  const count = (data as { agent_count?: unknown } | null)?.agent_count;
  return typeof count === "number" && Number.isFinite(count) && count >= 0 ? Math.floor(count) : 0;
}

function windowIdOf(data: unknown): string | undefined {
  const id = (data as { window_id?: unknown } | null)?.window_id;
  return typeof id === "string" ? id : undefined;
}

function memberData(member: PresenceMessage) {
  return { login: member.clientId, agentCount: agentCountOf(member.data), windowId: windowIdOf(member.data) };
}

function current(s: Session): boolean {
  return session === s;
}

function resync(s: Session): void {
  s.channel.presence.get().then(
    (members) => {
      if (!current(s)) return;
      for (const member of members) {
        if (s.watched.has(member.clientId)) s.onMember({ kind: "online", ...memberData(member) });
      }
    },
    () => {},
  );
}

// A friend with another window still open stays online with that window's data.
function reportLeave(s: Session, member: PresenceMessage): void {
  s.channel.presence.get({ clientId: member.clientId, waitForSync: false }).then(
    (left) => {
      if (!current(s)) return;
      const other = left.find((m) => m.connectionId !== member.connectionId);
      s.onMember(other ? { kind: "update", ...memberData(other) } : { kind: "offline", login: member.clientId });
    },
    () => current(s) && s.onMember({ kind: "offline", login: member.clientId }),
  );
}

function watchConnection(s: Session): void {
  const { connection } = s.client;
  connection.on("connected", () => {
    if (!current(s)) return;
    s.onState("connected");
    resync(s);
  });
  connection.on("failed", () => {
    if (!current(s)) return;
    console.error("[Presence] Connection failed");
    s.onState("failed");
  });
  connection.on(["disconnected", "suspended"], () => current(s) && s.onState("connecting"));
}

function watchMembers(s: Session): void {
  const watched = (member: PresenceMessage) => current(s) && s.watched.has(member.clientId);
  const { presence } = s.channel;
  const ignore = () => {};
  presence.subscribe("enter", (m) => watched(m) && s.onMember({ kind: "online", ...memberData(m) })).catch(ignore);
  presence.subscribe("update", (m) => watched(m) && s.onMember({ kind: "update", ...memberData(m) })).catch(ignore);
  presence.subscribe("leave", (m) => watched(m) && reportLeave(s, m)).catch(ignore);
}

function whenConnected(client: Realtime): Promise<void> {
  const { connection } = client;
  if (connection.state === "connected") return Promise.resolve();
  if (connection.state === "failed") return Promise.reject(new Error("presence connection failed"));
  return new Promise((resolve, reject) => {
    const end = () => {
      clearTimeout(timer);
      connection.off(onConnected);
      connection.off(onFailed);
    };
    const onConnected = () => {
      end();
      resolve();
    };
    const onFailed = () => {
      end();
      reject(new Error("presence connection failed"));
    };
    const timer = setTimeout(() => {
      end();
      reject(new Error("connection timeout"));
    }, kConnectTimeoutMs);
    connection.on("connected", onConnected);
    // Closed: a disconnect ended this connection before it came up.
    connection.on(["failed", "closed"], onFailed);
  });
}

const ownData = (agentCount: number) => ({ agent_count: agentCount, window_id: MY_WINDOW_ID });

export async function connectPresence(
  getToken: () => Promise<string>,
  handles: string[],
  agentCount: number,
  onMember: (r: MemberReport) => void,
  onState: (s: PresenceState) => void,
): Promise<void> {
  disconnectPresence();
  onState("connecting");
  const client = makeClient(getToken);
  const channel = client.channels.get(kPresenceChannel);
  const s: Session = { client, channel, watched: new Set(handles), onMember, onState, agentCount, entered: false, countPending: false };
  setSession(s);
  watchConnection(s);
  watchMembers(s);
  await whenConnected(client);
  // A newer connect or a disconnect meanwhile has ended this one.
  if (!current(s)) throw new Error("presence connection failed");
  // Without the offline queue presence can only be entered on an attached channel.
  await channel.attach();
  await channel.presence.enter(ownData(s.agentCount));
  s.entered = true;
  resync(s);
}

export function disconnectPresence(): void {
  const s = session;
  if (!s) return;
  setSession(null);
  s.channel.presence.leave().catch(() => {});
  s.client.close();
}

// Sent once the channel is attached (again); until the enter, the enter itself carries the count.
function sendAgentCount(s: Session): void {
  if (!s.entered || s.countPending) return;
  const send = () => {
    s.countPending = false;
    if (current(s)) s.channel.presence.update(ownData(s.agentCount)).catch(() => {});
  };
  if (s.channel.state === "attached") return send();
  s.countPending = true;
  s.channel.once("attached", send);
}

export function updateAgentCount(count: number): void {
  if (!session) return;
  session.agentCount = count;
  sendAgentCount(session);
}

export function updateFriends(handles: string[]): void {
  if (session) session.watched = new Set(handles);
}

export function resyncFriendPresence(): void {
  if (session) resync(session);
}

export function getAblyClient(): Realtime | null {
  return session?.client ?? null;
}

/** Told of every new client and of its end (null), so the session inbox can follow the connection. */
export function onAblyClientChange(cb: (client: Realtime | null) => void): () => void {
  clientListeners.add(cb);
  return () => clientListeners.delete(cb);
}
