// The realtime pub/sub part of the stand-in: the subset of the Ably realtime protocol (JSON frames over a
// websocket) that the `ably` client uses for token connection and renewal, attach and detach, ordered
// publishing with ACK and NACK (echoed to the sender unless it connected with echo=false), and presence
// with SYNC; binary data travels as base64 as that protocol has it. The token is the companion's
// (companion.mjs), signed with the realtime secret.
//
// Trust: every message and presence member carries the token's clientId; a different clientId, a
// publish or presence action outside the token's capability, and an oversized message are NACKed. A
// connection whose unsent output exceeds kMaxBufferedBytes is dropped, so a slow subscriber cannot make
// the server hold unbounded data.

import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { WebSocketServer } from "ws";

const kAction = {
  HEARTBEAT: 0, ACK: 1, NACK: 2, CONNECTED: 4, DISCONNECTED: 6, CLOSE: 7, CLOSED: 8, ERROR: 9,
  ATTACH: 10, ATTACHED: 11, DETACH: 12, DETACHED: 13, PRESENCE: 14, MESSAGE: 15, SYNC: 16, AUTH: 17,
};
const kPresence = { PRESENT: 1, ENTER: 2, LEAVE: 3, UPDATE: 4 };
const kFlags = { HAS_PRESENCE: 1 << 0, PRESENCE: 1 << 16, PUBLISH: 1 << 17, SUBSCRIBE: 1 << 18, PRESENCE_SUBSCRIBE: 1 << 19 };
const kMaxMessageBytes = 65536;
const kMaxBufferedBytes = 4 * 1024 * 1024;
const kMaxIdleMs = 15000;
const kHeartbeatMs = 5000;

const error = (code, statusCode, message) => ({ code, statusCode, message });

// The operations `capability` grants on `channel`: exact names, or a prefix ending in "*".
export function operationsOn(capability, channel) {
  const granted = new Set();
  for (const [resource, operations] of Object.entries(capability)) {
    const fits = resource === "*" || resource === channel || (resource.endsWith("*") && channel.startsWith(resource.slice(0, -1)));
    if (fits && Array.isArray(operations)) for (const operation of operations) granted.add(operation);
  }
  return granted;
}

// A message's payload size as the service counts it: binary data by its bytes, not its base64 text.
function payloadBytes(item) {
  const { data, encoding } = item;
  if (typeof data === "string" && typeof encoding === "string" && encoding.endsWith("base64")) {
    return Buffer.from(data, "base64").length;
  }
  return Buffer.byteLength(typeof data === "string" ? data : JSON.stringify(data ?? null));
}

class Connection {
  constructor(hub, socket, token, echo) {
    Object.assign(this, { hub, socket, token, echo, id: randomBytes(8).toString("hex"), channels: new Set() });
    this.key = `${this.id}!${randomBytes(8).toString("hex")}`;
    this.heartbeat = setInterval(() => this.send({ action: kAction.HEARTBEAT }), kHeartbeatMs);
    this.scheduleExpiry();
  }

  get clientId() {
    return this.token.clientId;
  }

  send(message) {
    this.sendText(JSON.stringify(message));
  }

  sendText(text) {
    if (this.socket.readyState !== this.socket.OPEN) return;
    if (this.socket.bufferedAmount > kMaxBufferedBytes) {
      this.drop();
      return;
    }
    this.socket.send(text);
  }

  // A token that runs out ends the connection with "token expired"; the client renews and reconnects.
  scheduleExpiry() {
    clearTimeout(this.expiry);
    const left = this.token.exp * 1000 - Date.now();
    this.expiry = setTimeout(() => {
      this.send({ action: kAction.DISCONNECTED, error: error(40142, 401, "Token expired") });
      this.socket.close();
    }, Math.max(0, Math.min(left, 2 ** 31 - 1)));
  }

  connected() {
    this.send({
      action: kAction.CONNECTED, connectionId: this.id, connectionKey: this.key,
      connectionDetails: { clientId: this.clientId, connectionKey: this.key, maxMessageSize: kMaxMessageBytes,
        maxFrameSize: kMaxMessageBytes * 4, maxInboundRate: 1000, connectionStateTtl: 120000, maxIdleInterval: kMaxIdleMs,
        serverId: "local-cloud" },
    });
  }

  operations(channel) {
    return operationsOn(this.token.capability, channel);
  }

  drop() {
    this.socket.terminate();
  }

  closed() {
    clearInterval(this.heartbeat);
    clearTimeout(this.expiry);
    for (const name of this.channels) this.hub.leaveChannel(this, name);
  }

  ack(msgSerial) {
    this.send({ action: kAction.ACK, msgSerial, count: 1 });
  }

  nack(msgSerial, why) {
    this.send({ action: kAction.NACK, msgSerial, count: 1, error: why });
  }

  attach(name) {
    const operations = this.operations(name);
    if (operations.size === 0) {
      return this.send({ action: kAction.ERROR, channel: name, error: error(40160, 401, `Channel denied access based on given capability; channel = ${name}`) });
    }
    this.channels.add(name);
    this.hub.join(this, name);
    const members = this.hub.members(name);
    let flags = 0;
    if (operations.has("presence")) flags |= kFlags.PRESENCE;
    if (operations.has("publish")) flags |= kFlags.PUBLISH;
    if (operations.has("subscribe")) flags |= kFlags.SUBSCRIBE | kFlags.PRESENCE_SUBSCRIBE;
    const seesPresence = operations.has("subscribe") && members.length > 0;
    if (seesPresence) flags |= kFlags.HAS_PRESENCE;
    this.send({ action: kAction.ATTACHED, channel: name, flags });
    if (seesPresence) {
      this.send({ action: kAction.SYNC, channel: name, channelSerial: `${this.id}:`,
        presence: members.map((member) => ({ ...member, action: kPresence.PRESENT })) });
    }
    return undefined;
  }

  detach(name) {
    this.hub.leaveChannel(this, name);
    this.channels.delete(name);
    this.send({ action: kAction.DETACHED, channel: name });
  }

  // The sender's own id fixes who it is; any other clientId is refused.
  stamp(items, msgSerial, kind) {
    const timestamp = Date.now();
    return items.map((item, index) => {
      if (item === null || typeof item !== "object") throw error(40000, 400, `malformed ${kind}`);
      if (item.clientId !== undefined && item.clientId !== this.clientId) {
        throw error(40012, 400, `Mismatched clientId for existing connection; ${item.clientId} != ${this.clientId}`);
      }
      return { ...item, clientId: this.clientId, connectionId: this.id, id: `${this.id}:${msgSerial}:${index}`, timestamp };
    });
  }

  publish(message) {
    const { channel: name, msgSerial } = message;
    const operations = this.operations(name);
    try {
      if (message.action === kAction.MESSAGE) {
        if (!operations.has("publish")) throw error(40160, 401, `Unable to publish: capability does not allow publish on ${name}`);
        const messages = this.stamp(message.messages ?? [], msgSerial, "message");
        if (messages.some((m) => payloadBytes(m) + Buffer.byteLength(String(m.name ?? "")) > kMaxMessageBytes)) {
          throw error(40009, 400, `Maximum size of messages that can be published at once exceeded (${kMaxMessageBytes} bytes)`);
        }
        this.ack(msgSerial);
        return this.hub.broadcast(name, { action: kAction.MESSAGE, channel: name, id: `${this.id}:${msgSerial}`, connectionId: this.id,
          timestamp: messages[0]?.timestamp, messages });
      }
      if (!operations.has("presence")) throw error(40160, 401, `Unable to enter presence: capability does not allow presence on ${name}`);
      const presence = this.stamp(message.presence ?? [], msgSerial, "presence message");
      if (presence.some((p) => ![kPresence.ENTER, kPresence.LEAVE, kPresence.UPDATE].includes(p.action))) {
        throw error(40000, 400, "presence action must be enter, update or leave");
      }
      if (presence.some((p) => payloadBytes(p) > kMaxMessageBytes)) throw error(40009, 400, "presence data too large");
      this.ack(msgSerial);
      for (const member of presence) {
        // A leave without data carries the member's last data, as the presence set showed it.
        const known = this.hub.member(name, member);
        if (member.action === kPresence.LEAVE && member.data === undefined && known) {
          Object.assign(member, { data: known.data, encoding: known.encoding });
        }
        this.hub.setMember(name, member);
      }
      return this.hub.broadcast(name, { action: kAction.PRESENCE, channel: name, presence });
    } catch (why) {
      return this.nack(msgSerial, why.code ? why : error(50000, 500, String(why.message ?? why)));
    }
  }

  // In-band renewal: a new token for the same clientId; answered with CONNECTED as the client expects.
  renew(auth) {
    const token = this.hub.verify(auth?.accessToken);
    if (!token || token.clientId !== this.clientId) {
      this.send({ action: kAction.ERROR, error: error(40102, 401, "Incompatible credentials for this connection") });
      this.socket.close();
      return;
    }
    this.token = token;
    this.scheduleExpiry();
    // Capabilities may have narrowed (a friend removed): leave channels no longer granted.
    for (const name of [...this.channels]) {
      if (this.operations(name).size === 0) {
        this.hub.leaveChannel(this, name);
        this.channels.delete(name);
        this.send({ action: kAction.DETACHED, channel: name, error: error(40160, 401, "Channel access removed") });
      }
    }
    this.connected();
  }

  receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return this.drop();
    }
    if (message === null || typeof message !== "object") return this.drop();
    switch (message.action) {
      case kAction.HEARTBEAT: return this.send({ action: kAction.HEARTBEAT, id: message.id });
      case kAction.ATTACH: return this.attach(String(message.channel));
      case kAction.DETACH: return this.detach(String(message.channel));
      case kAction.MESSAGE:
      case kAction.PRESENCE: return this.publish({ ...message, channel: String(message.channel) });
      case kAction.AUTH: return this.renew(message.auth);
      case kAction.CLOSE:
        this.send({ action: kAction.CLOSED });
        return this.socket.close();
      default:
        return undefined;
    }
  }
}

// Channels, their attached connections and presence members.
class Hub {
  constructor(verify) {
    this.verify = verify;
    this.channels = new Map();  // name -> {connections: Set, members: Map(memberKey -> member)}
  }

  channel(name) {
    if (!this.channels.has(name)) this.channels.set(name, { connections: new Set(), members: new Map() });
    return this.channels.get(name);
  }

  members(name) {
    return [...(this.channels.get(name)?.members.values() ?? [])];
  }

  join(connection, name) {
    this.channel(name).connections.add(connection);
  }

  member(name, member) {
    return this.channels.get(name)?.members.get(`${member.connectionId}:${member.clientId}`);
  }

  setMember(name, member) {
    const { members } = this.channel(name);
    const key = `${member.connectionId}:${member.clientId}`;
    if (member.action === kPresence.LEAVE) members.delete(key);
    else members.set(key, { ...member, action: kPresence.PRESENT });
  }

  // Only connections attached with subscribe rights receive the channel's messages and presence; a
  // connection that asked for no echo does not get its own messages back (presence it still sees).
  // The frame is written once for all of them.
  broadcast(name, message) {
    let text;
    for (const connection of this.channel(name).connections) {
      if (!connection.operations(name).has("subscribe")) continue;
      if (message.action === kAction.MESSAGE && !connection.echo && message.connectionId === connection.id) continue;
      text ??= JSON.stringify(message);
      connection.sendText(text);
    }
  }

  leaveChannel(connection, name) {
    const channel = this.channels.get(name);
    if (!channel) return;
    channel.connections.delete(connection);
    const leaving = [...channel.members.values()].filter((member) => member.connectionId === connection.id);
    for (const member of leaving) channel.members.delete(`${member.connectionId}:${member.clientId}`);
    if (leaving.length) {
      const timestamp = Date.now();
      this.broadcast(name, { action: kAction.PRESENCE, channel: name, presence: leaving.map((member) => ({
        ...member, action: kPresence.LEAVE, id: `leave-${member.id}`, timestamp: Math.max(timestamp, member.timestamp + 1) })) });
    }
    if (channel.connections.size === 0 && channel.members.size === 0) this.channels.delete(name);
  }
}

// Starts the realtime server on 127.0.0.1; answers {port, close}. `verify(token)` answers the token's
// claims {clientId, capability (JSON text), exp} or null.
export async function startRealtime(verifyToken, port = 0) {
  const verify = (token) => {
    const claims = typeof token === "string" ? verifyToken(token) : null;
    if (!claims || typeof claims.clientId !== "string") return null;
    try {
      return { clientId: claims.clientId, capability: JSON.parse(claims.capability), exp: claims.exp };
    } catch {
      return null;
    }
  };
  const hub = new Hub(verify);
  const server = createServer((req, res) => {
    // The client's connectivity check: this server is its internet.
    if (req.url === "/is-the-internet-up.txt") {
      res.writeHead(200, { "Content-Type": "text/plain" });
      return res.end("yes\n");
    }
    res.writeHead(404);
    return res.end();
  });
  const sockets = new WebSocketServer({ server, maxPayload: kMaxMessageBytes * 4 });
  sockets.on("connection", (socket, req) => {
    const params = new URL(req.url ?? "/", "http://127.0.0.1").searchParams;
    if (params.get("format") && params.get("format") !== "json") {
      socket.send(JSON.stringify({ action: kAction.ERROR, error: error(40000, 400, "only the JSON protocol is offered here") }));
      return socket.close();
    }
    const token = verify(params.get("access_token"));
    if (!token) {
      socket.send(JSON.stringify({ action: kAction.ERROR, error: error(40101, 401, "Invalid or expired token") }));
      return socket.close();
    }
    if (token.exp * 1000 <= Date.now()) {
      socket.send(JSON.stringify({ action: kAction.DISCONNECTED, error: error(40142, 401, "Token expired") }));
      return socket.close();
    }
    const connection = new Connection(hub, socket, token, params.get("echo") !== "false");
    socket.on("message", (data, binary) => (binary ? connection.drop() : connection.receive(data.toString("utf8"))));
    socket.on("close", () => connection.closed());
    connection.connected();
    return undefined;
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    port: server.address().port,
    close: () => new Promise((done) => {
      for (const socket of sockets.clients) socket.terminate();
      sockets.close();
      server.closeAllConnections?.();
      server.close(() => done());
    }),
  };
}
