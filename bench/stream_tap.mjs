// A second viewer of one pane stream for bench_stream: the real realtime client, signed in as the viewer
// through the companion, writing every "data" message's bytes to a file in the order they arrive.
//   QUORVANE_ACCESS_TOKEN=... node stream_tap.mjs COMPANION_URL REALTIME_PORT CHECK_URL STREAM_ID OUT_FILE [slow]
// With "slow" it is a viewer that cannot keep up: it reads its connection a tenth of the time.
// The viewer's identity session token comes in the environment, never on the command line. Prints
// "attached" once it listens, and ends on SIGTERM.
import { createRequire } from "node:module";
import { openSync, writeSync, closeSync } from "node:fs";

// The contract tests' copy of the client library (tests/cloud/package.json pins it).
const require = createRequire(new URL("../tests/cloud/package.json", import.meta.url));
const { Realtime } = require("ably");

const [companionUrl, realtimePort, checkUrl, streamId, outFile, mode] = process.argv.slice(2);
const accessToken = process.env.QUORVANE_ACCESS_TOKEN ?? "";
const out = openSync(outFile, "w");

const client = new Realtime({
  endpoint: "127.0.0.1",
  port: Number(realtimePort),
  tls: false,
  fallbackHosts: [],
  connectivityCheckUrl: checkUrl,
  queueMessages: false,
  useBinaryProtocol: false,
  authCallback: (_params, done) => {
    fetch(`${companionUrl}/api/auth`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token: accessToken }),
    })
      .then(async (answer) => (answer.ok ? done(null, await answer.json()) : done(`auth failed: ${answer.status}`, null)))
      .catch((error) => done(String(error), null));
  },
});

const bytesOf = (data) => {
  if (typeof data === "string") return Buffer.from(data, "base64");
  if (data instanceof ArrayBuffer) return Buffer.from(data);
  if (ArrayBuffer.isView(data)) return Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  return null;
};

const channel = client.channels.get(`quorvane:stream:${streamId}`);
await channel.subscribe("data", (message) => {
  const bytes = bytesOf(message.data);
  if (bytes) writeSync(out, bytes);
});
if (mode === "slow") {
  // Busy 180 ms of every 200: nothing is read meanwhile, and the server's buffer for it grows.
  setInterval(() => {
    for (const end = Date.now() + 180; Date.now() < end;);
  }, 200);
}
process.stdout.write("attached\n");
process.on("SIGTERM", () => {
  closeSync(out);
  client.close();
  process.exit(0);
});
