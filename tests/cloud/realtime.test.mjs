// The realtime part with the real `ably` client: token connection and renewal through the companion,
// presence with SYNC, inbox messages stamped with the sender's clientId, capability and clientId
// checks, and binary stream data in order.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import net from "node:net";
import Ably from "ably";
import { befriend, startCloud, testDatabase, user } from "./harness.mjs";

function realtime(cloud, who, options = {}) {
  const client = new Ably.Realtime({
    ...options,
    authCallback: (_params, done) => {
      fetch(`${cloud.companionUrl}/api/auth`, { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ token: who.token }) })
        .then(async (answer) => (answer.ok ? done(null, await answer.json()) : done(new Error(`auth ${answer.status}`), null)))
        .catch((why) => done(why, null));
    },
    endpoint: "127.0.0.1", port: cloud.realtimePort, tls: false, fallbackHosts: [],
    connectivityCheckUrl: cloud.connectivityCheckUrl, useBinaryProtocol: false, queueMessages: false, logLevel: 0,
  });
  return client;
}

const connected = (client) => new Promise((resolve, reject) => {
  if (client.connection.state === "connected") return resolve();
  client.connection.once("connected", () => resolve());
  client.connection.once("failed", (change) => reject(change.reason));
  return undefined;
});

async function until(check, what) {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(check(), what);
}

describe("realtime", { skip: testDatabase().skip }, () => {
  let cloud, ada, brook, cyd;
  const clients = [];
  before(async () => {
    cloud = await startCloud();
    [ada, brook, cyd] = [await user(cloud, "ada"), await user(cloud, "brook"), await user(cloud, "cyd")];
    await befriend(ada, brook);
    for (const who of [ada, brook, cyd]) {
      who.rt = realtime(cloud, who);
      clients.push(who.rt);
    }
    await Promise.all(clients.map(connected));
  });
  after(async () => {
    for (const client of clients) client.close();
    await new Promise((resolve) => setTimeout(resolve, 100));
    await cloud?.close();
  });

  test("the token fixes the clientId to the handle", () => {
    assert.equal(ada.rt.auth.clientId, "ada");
    assert.equal(brook.rt.auth.clientId, "brook");
  });

  test("presence: members present at attach come by SYNC, then enter, update and leave", async () => {
    // Without the client's offline queue, presence waits for the attachment.
    await ada.rt.channels.get("quorvane:presence").attach();
    const adaPresence = ada.rt.channels.get("quorvane:presence").presence;
    await adaPresence.enter({ agents: 2 });
    const watched = brook.rt.channels.get("quorvane:presence").presence;
    const events = [];
    await watched.subscribe((member) => events.push([member.action, member.clientId, member.data]));
    const members = await watched.get();
    assert.deepEqual(members.map((m) => [m.clientId, m.data]), [["ada", { agents: 2 }]]);
    await adaPresence.update({ agents: 3 });
    await until(() => events.some(([action]) => action === "update"), "the update arrives");
    await adaPresence.leave();
    await until(() => events.some(([action]) => action === "leave"), "the leave arrives");
    assert.deepEqual(events.filter(([action]) => action !== "present"), [["update", "ada", { agents: 3 }], ["leave", "ada", { agents: 3 }]]);
  });

  test("inbox: a friend's message arrives stamped with the sender; strangers and forged senders are refused", async () => {
    const inbox = ada.rt.channels.get("quorvane:inbox:ada");
    const received = [];
    await inbox.subscribe("session", (message) => received.push([message.clientId, message.data]));
    await brook.rt.channels.get("quorvane:inbox:ada").publish("session", { kind: "observe_request" });
    await until(() => received.length === 1, "brook's message arrives");
    assert.deepEqual(received[0], ["brook", { kind: "observe_request" }]);

    await assert.rejects(cyd.rt.channels.get("quorvane:inbox:ada").publish("session", { kind: "task_send" }),
      (why) => why.code === 40160);
    await assert.rejects(brook.rt.channels.get("quorvane:inbox:ada").publish({ name: "session", data: {}, clientId: "ada" }),
      (why) => why.code === 40012);
    await assert.rejects(cyd.rt.channels.get("quorvane:inbox:brook").attach(), (why) => why.code === 40160);
    // brook may publish to ada's inbox but does not read it, nor enter presence there.
    const overheard = [];
    await brook.rt.channels.get("quorvane:inbox:ada").subscribe("session", (message) => overheard.push(message));
    await assert.rejects(brook.rt.channels.get("quorvane:inbox:ada").presence.enter({}), (why) => why.code === 40160);
    await ada.rt.channels.get("quorvane:inbox:ada").publish("session", { kind: "own window" });
    await until(() => received.length === 2, "ada's own message arrives");
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(overheard, []);
    assert.deepEqual(received[1], ["ada", { kind: "own window" }]);
  });

  test("stream: binary batches arrive as bytes, in order; an oversized message is refused", async () => {
    const name = "quorvane:stream:s-1";
    const chunks = [];
    await brook.rt.channels.get(name).subscribe("data", (message) => chunks.push(Buffer.from(message.data)));
    const stream = ada.rt.channels.get(name);
    const sent = Array.from({ length: 20 }, (_, i) => Buffer.from(`line ${i}\r\n\u001b[1mbold\u001b[0m\u0000\xff`, "latin1"));
    for (const chunk of sent) stream.publish("data", chunk);
    await until(() => chunks.length === sent.length, "every batch arrives");
    assert.deepEqual(chunks, sent);
    await assert.rejects(stream.publish("data", Buffer.alloc(70000, 1)), (why) => why.code === 40009);
  });

  test("echo: a connection that turns it off gets the others' messages and not its own", async () => {
    const name = "quorvane:stream:s-echo";
    const quiet = realtime(cloud, ada, { echoMessages: false });
    clients.push(quiet);
    await connected(quiet);
    const heard = { quiet: [], loud: [] };
    await quiet.channels.get(name).subscribe("data", (message) => heard.quiet.push(message.data));
    await ada.rt.channels.get(name).subscribe("data", (message) => heard.loud.push(message.data));
    await quiet.channels.get(name).publish("data", "from quiet");
    await ada.rt.channels.get(name).publish("data", "from loud");
    await until(() => heard.quiet.length === 1 && heard.loud.length === 2, "each message reaches the connections that take it");
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(heard, { quiet: ["from loud"], loud: ["from quiet", "from loud"] });
  });

  test("a subscriber that stops reading is dropped; the publisher and other subscribers go on", async () => {
    const name = "quorvane:stream:s-slow";
    const { token } = await (await fetch(`${cloud.companionUrl}/api/auth`, { method: "POST", body: JSON.stringify({ token: brook.token }) })).json();
    // A raw websocket that attaches and then never reads.
    const slow = net.connect(cloud.realtimePort, "127.0.0.1");
    await new Promise((resolve) => slow.once("connect", resolve));
    slow.write(`GET /?access_token=${encodeURIComponent(token)}&format=json HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n`
      + `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    await new Promise((resolve) => slow.once("data", resolve));
    const attach = Buffer.from(JSON.stringify({ action: 10, channel: name }));
    const mask = randomBytes(4);
    slow.write(Buffer.concat([Buffer.from([0x81, 0x80 | attach.length]), mask, Buffer.from(attach.map((b, i) => b ^ mask[i % 4]))]));
    await new Promise((resolve) => setTimeout(resolve, 200));
    slow.pause();
    let closed = false;
    slow.on("close", () => { closed = true; });

    let delivered = 0;
    await cyd.rt.channels.get(name).subscribe("data", () => { delivered += 1; });
    const stream = ada.rt.channels.get(name);
    const batch = Buffer.alloc(40000, 7);
    for (let i = 0; i < 400; i += 1) await stream.publish("data", batch);
    await until(() => delivered === 400, "the reading subscriber gets every batch");
    slow.resume();
    slow.on("data", () => {});
    await until(() => closed, "the stalled subscriber was dropped");
    assert.equal(ada.rt.connection.state, "connected");
  });

  test("a removed friend's renewed token no longer reaches the inbox", async () => {
    const second = await user(cloud, "brook", "brook");  // a second session of brook, its own connection
    second.rt = realtime(cloud, second);
    clients.push(second.rt);
    await connected(second.rt);
    await second.rt.channels.get("quorvane:inbox:ada").publish("session", { kind: "ping" });
    await brook.client.from("friendships").delete().or(`requester.eq.${ada.id},addressee.eq.${ada.id}`);
    await second.rt.auth.authorize();
    await assert.rejects(second.rt.channels.get("quorvane:inbox:ada").publish("session", { kind: "ping" }),
      (why) => why.code === 40160);
  });

  test("an expiring token is renewed through the companion and the connection comes back", async () => {
    const short = await startCloud({ realtimeTokenSeconds: 2 });
    try {
      const eve = await user(short, "ada");
      const client = realtime(short, eve);
      await connected(client);
      const states = [];
      client.connection.on((change) => states.push(change.current));
      await new Promise((resolve) => setTimeout(resolve, 2600));
      await until(() => client.connection.state === "connected" && states.includes("disconnected"), "reconnected after expiry");
      await client.channels.get("quorvane:inbox:ada").publish("session", { kind: "after renewal" });
      client.close();
    } finally {
      await short.close();
    }
  });

  test("renewal: a new token for the same client keeps the connection", async () => {
    const before = ada.rt.connection.id;
    await ada.rt.auth.authorize();
    assert.equal(ada.rt.connection.state, "connected");
    assert.equal(ada.rt.connection.id, before);
    assert.equal(ada.rt.auth.clientId, "ada");
  });
});
