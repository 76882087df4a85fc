// A local stand-in for the two account usage endpoints for a trial of the usage meters: it answers
// GET /api/oauth/usage and GET /backend-api/wham/usage with made-up readings on 127.0.0.1, to any
// bearer token. Prints one JSON line {"url"} once listening. Loopback only.
//
// Use: node server.mjs [--port N]

import { createServer } from "node:http";

const inHours = (hours) => new Date(Date.now() + hours * 3_600_000).toISOString();

const readings = {
  "/api/oauth/usage": () => ({
    limits: [
      { kind: "session", group: "session", percent: 42, severity: "normal", resets_at: inHours(1.5), is_active: true },
      { kind: "weekly_all", group: "weekly", percent: 61.5, severity: "warning", resets_at: inHours(26) },
      { kind: "weekly_scoped", group: "weekly", percent: 12, severity: "normal", resets_at: inHours(26),
        scope: { model: { display_name: "Opus" } } },
    ],
    spend: {
      enabled: true, percent: 24.68,
      used: { amount_minor: 1234, currency: "USD", exponent: 2 },
      limit: { amount_minor: 5000, currency: "USD", exponent: 2 },
      disclaimer: null,
    },
  }),
  "/backend-api/wham/usage": () => ({
    plan_type: "pro",
    rate_limit: {
      primary_window: { used_percent: 17, reset_at: Math.floor(Date.now() / 1000) + 3 * 3600 },
      secondary_window: { used_percent: 88, reset_at: Math.floor(Date.now() / 1000) + 5 * 86400 },
    },
  }),
};

const server = createServer((req, res) => {
  const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
  const reading = readings[path];
  if (req.method !== "GET" || !reading) {
    res.writeHead(404, { "Content-Type": "application/json" });
    return res.end("{}");
  }
  if (!String(req.headers.authorization ?? "").startsWith("Bearer ")) {
    res.writeHead(401, { "Content-Type": "application/json" });
    return res.end("{}");
  }
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify(reading()));
});

const portAt = process.argv.indexOf("--port");
server.listen(portAt > 0 ? Number(process.argv[portAt + 1]) : 0, "127.0.0.1", () => {
  process.stdout.write(`${JSON.stringify({ url: `http://127.0.0.1:${server.address().port}` })}\n`);
});
const stop = () => server.close(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
