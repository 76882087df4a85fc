// The change feed (/realtime/v1/websocket): the Phoenix channel protocol of realtime-js with the 2.0.0
// serializer's JSON frames [join_ref, ref, topic, event, payload], offering postgres_changes only. The
// tables' change triggers (schema.sql) notify "quorvane_changes"; one listening connection hands each
// change to the subscribers whose bindings match, each after a check, as that subscriber's role and
// claims, that the table's read rules let it read the row as it was (a deleted row's old values).

import pg from "pg";
import { WebSocketServer } from "ws";
import { asRequestRole } from "./database.mjs";
import { safeEqual } from "../fake-identity/server.mjs";
import { sessionClaims } from "./http.mjs";

const kChannel = "quorvane_changes";
const kMaxQueued = 1000;  // changes waiting for one socket; a subscriber that falls further behind is dropped
const kMaxFrameBytes = 64 * 1024;
const kEvents = new Set(["INSERT", "UPDATE", "DELETE", "*"]);

const frame = (joinRef, ref, topic, event, payload) => JSON.stringify([joinRef, ref, topic, event, payload]);

// "column=eq.value" or "column=neq.value" on a column of the table; null when not offered.
function parseFilter(table, text) {
  if (text === undefined || text === null || text === "") return { test: () => true };
  const match = /^([A-Za-z_][A-Za-z0-9_]*)=(eq|neq)\.(.*)$/s.exec(String(text));
  if (!match || !table.columns.has(match[1])) return null;
  const [, column, op, value] = match;
  return { test: (row) => (String(row?.[column]) === value) === (op === "eq") };
}

async function callerOf(cloud, token) {
  if (!token || safeEqual(token, cloud.anonKey)) return { role: "anon", claims: { role: "anon" } };
  const claims = await sessionClaims(cloud, token);
  return claims ? { role: "authenticated", claims, token } : null;
}

// Whether the caller's session still holds: not expired, not signed out.
async function stillValid(cloud, caller) {
  return caller.role === "anon" || (await sessionClaims(cloud, caller.token)) !== null;
}

// Whether `caller` may read the changed row as it was at the change: the table's read rules for the
// caller's role, evaluated over the row's values as that role with its claims (the row itself may be
// gone or changed again by the time the change is handled).
async function mayRead(cloud, caller, change) {
  const table = cloud.catalogue.tables.get(change.table);
  const row = change.type === "DELETE" ? change.old_record : change.record;
  if (!table || !row) return false;
  const applies = table.readPolicies.filter((p) => p.roles.includes(caller.role) || p.roles.includes("public"));
  const permissive = applies.filter((p) => p.permissive === "PERMISSIVE").map((p) => `(${p.qual ?? "true"})`);
  const restrictive = applies.filter((p) => p.permissive !== "PERMISSIVE").map((p) => `(${p.qual ?? "true"})`);
  if (permissive.length === 0) return false;
  const rule = [`(${permissive.join(" or ")})`, ...restrictive].join(" and ");
  const name = `public."${table.name}"`;
  const { rows } = await asRequestRole(cloud.pool, caller.role, caller.claims, (client) => client.query(
    `select has_table_privilege('${name}', 'select')
       and exists (select 1 from json_populate_record(null::${name}, $1::json) as "${table.name}" where ${rule}) as ok`,
    [JSON.stringify(row)]));
  return rows[0].ok === true;
}

class Subscriber {
  constructor(cloud, socket) {
    Object.assign(this, { cloud, socket, channels: new Map(), queued: 0, chain: Promise.resolve() });
  }

  send(...parts) {
    if (this.socket.readyState === this.socket.OPEN) this.socket.send(frame(...parts));
  }

  reply(joinRef, ref, topic, status, response) {
    this.send(joinRef, ref, topic, "phx_reply", { status, response });
  }

  async join(joinRef, ref, topic, payload) {
    const caller = await callerOf(this.cloud, payload?.access_token);
    if (!caller) return this.reply(joinRef, ref, topic, "error", { reason: "Invalid token" });
    const bindings = [];
    for (const [i, wanted] of (payload?.config?.postgres_changes ?? []).entries()) {
      const table = this.cloud.catalogue.tables.get(wanted?.table);
      const filter = table ? parseFilter(table, wanted.filter) : null;
      if (wanted?.schema !== "public" || !table || !kEvents.has(wanted.event) || !filter) {
        return this.reply(joinRef, ref, topic, "error", { reason: `postgres_changes binding ${i} is not offered here` });
      }
      bindings.push({ id: this.cloud.nextBindingId++, event: wanted.event, schema: "public", table: table.name,
        filter: wanted.filter, test: filter.test });
    }
    this.channels.set(topic, { joinRef, caller, bindings });
    return this.reply(joinRef, ref, topic, "ok", {
      postgres_changes: bindings.map(({ id, event, schema, table, filter }) => ({ id, event, schema, table, filter })),
    });
  }

  async receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return this.socket.close(1003, "not JSON");
    }
    if (!Array.isArray(message) || message.length !== 5 || typeof message[2] !== "string" || typeof message[3] !== "string") {
      return this.socket.close(1003, "not a channel message");
    }
    const [joinRef, ref, topic, event, payload] = message;
    if (topic === "phoenix" && event === "heartbeat") return this.reply(null, ref, topic, "ok", {});
    if (event === "phx_join") return this.join(joinRef, ref, topic, payload);
    const channel = this.channels.get(topic);
    if (!channel) return this.reply(joinRef, ref, topic, "error", { reason: "unmatched topic" });
    if (event === "phx_leave") {
      this.channels.delete(topic);
      this.reply(joinRef, ref, topic, "ok", {});
      return this.send(channel.joinRef, null, topic, "phx_close", {});
    }
    if (event === "access_token") {
      const caller = await callerOf(this.cloud, payload?.access_token);
      if (caller) {
        channel.caller = caller;
        return undefined;
      }
      this.channels.delete(topic);
      return this.send(channel.joinRef, null, topic, "phx_close", {});
    }
    return this.reply(joinRef, ref, topic, "error", { reason: `${event} is not offered here` });
  }

  // Queues one change; deliveries to this socket keep the order of the changes.
  offer(change) {
    if (this.queued >= kMaxQueued) {
      this.socket.terminate();
      return;
    }
    this.queued += 1;
    this.chain = this.chain.then(() => this.deliver(change)).catch((error) => {
      process.stderr.write(`local-cloud: change feed: ${error.message}\n`);
    }).finally(() => { this.queued -= 1; });
  }

  async deliver(change) {
    for (const [topic, channel] of this.channels) {
      const row = change.type === "DELETE" ? change.old_record : change.record;
      const ids = channel.bindings
        .filter((b) => b.table === change.table && (b.event === "*" || b.event === change.type) && b.test(row))
        .map((b) => b.id);
      if (ids.length === 0) continue;
      if (!(await stillValid(this.cloud, channel.caller))) {
        this.channels.delete(topic);
        this.send(channel.joinRef, null, topic, "phx_close", {});
        continue;
      }
      if (!(await mayRead(this.cloud, channel.caller, change))) continue;
      const columns = [...this.cloud.catalogue.tables.get(change.table).columns].map(([name, type]) => ({ name, type }));
      this.send(channel.joinRef, null, topic, "postgres_changes", {
        ids,
        data: { schema: change.schema, table: change.table, commit_timestamp: change.commit_timestamp, type: change.type,
          record: change.record ?? undefined, old_record: change.old_record ?? undefined, columns, errors: null },
      });
    }
  }
}

// Serves the change feed on `server`'s upgrades to /realtime/v1/websocket; answers a function that stops it.
export async function startChangeFeed(cloud, server, databaseConfig) {
  cloud.nextBindingId = 1;
  const subscribers = new Set();
  const listener = new pg.Client(databaseConfig);
  await listener.connect();
  listener.on("notification", (note) => {
    if (note.channel !== kChannel) return;
    let change;
    try {
      change = JSON.parse(note.payload);
    } catch {
      return;
    }
    for (const subscriber of subscribers) subscriber.offer(change);
  });
  listener.on("error", (error) => process.stderr.write(`local-cloud: change listener: ${error.message}\n`));
  await listener.query(`listen ${kChannel}`);

  const sockets = new WebSocketServer({ noServer: true, maxPayload: kMaxFrameBytes });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname !== "/realtime/v1/websocket" || !safeEqual(url.searchParams.get("apikey") ?? "", cloud.anonKey)
        || (url.searchParams.get("vsn") ?? "2.0.0") !== "2.0.0") {
      socket.destroy();
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      const subscriber = new Subscriber(cloud, ws);
      subscribers.add(subscriber);
      ws.on("message", (data, binary) => {
        if (binary) return ws.close(1003, "binary frames are not offered here");
        return subscriber.receive(data.toString("utf8")).catch((error) => {
          process.stderr.write(`local-cloud: change feed: ${error.message}\n`);
        });
      });
      ws.on("close", () => subscribers.delete(subscriber));
    });
  });
  return async () => {
    for (const subscriber of subscribers) subscriber.socket.terminate();
    sockets.close();
    await listener.end();
  };
}
