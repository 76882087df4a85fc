// The real quorvane-mcp binary driven by the official MCP client over stdio. The database comes from
// the caller (QUORVANE_TEST_KG_URL, already at the current schema); psql checks what the tools wrote.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import net from "node:net";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const binary = process.env.QUORVANE_MCP_BINARY;
const url = process.env.QUORVANE_TEST_KG_URL;

const sql = (query) => execFileSync("psql", ["-X", "-A", "-t", "-q", url, "-c", query], { encoding: "utf8" }).trim();

async function connect(kgUrl, env = {}) {
  const transport = new StdioClientTransport({
    command: binary,
    env: { PATH: process.env.PATH, NO_COLOR: "1", QUORVANE_KG_URL: kgUrl, ...env },
    stderr: "ignore",
  });
  const client = new Client({ name: "quorvane-e2e", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

const text = (result) => result.content[0].text;

test("connects, lists the seven tools and answers ping", async () => {
  const client = await connect(url);
  try {
    assert.equal(client.getServerVersion().name, "quorvane-graph");
    assert.equal(client.getServerVersion().version, "0.4.1");
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      ["kg.write_decision", "kg.record_attempt", "kg.claim_file", "kg.query", "kg.related", "kg.remember", "kg.link"],
    );
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
});

test("every tool's main path lands in the database", async () => {
  const client = await connect(url, { QUORVANE_WORKSPACE_ID: "ws-e2e", QUORVANE_AGENT_NAME: "claude-e2e" });
  try {
    const decision = text(await client.callTool({ name: "kg.write_decision", arguments: { label: "Pool size", body: "eight connections" } }));
    const decisionId = decision.match(/id=([0-9a-f-]{36})/)[1];
    const attempt = text(await client.callTool({ name: "kg.record_attempt", arguments: { label: "Unbounded pool", outcome: "failure", notes: "ran out of sockets" } }));
    const claim = text(await client.callTool({ name: "kg.claim_file", arguments: { file_path: "kg/pool.cpp" } }));
    const fileId = claim.match(/node_id=([0-9a-f-]{36})/)[1];
    const note = text(await client.callTool({ name: "kg.remember", arguments: { label: "Pool gotcha", body: "connections are checked first" } }));
    assert.equal(text(await client.callTool({ name: "kg.link", arguments: { from_node_id: decisionId, to_node_id: fileId, edge_type: "RELATES_TO" } })), "Linked (RELATES_TO).");
    assert.match(text(await client.callTool({ name: "kg.query", arguments: { query: "pool" } })), /\[Decision\] Pool size — eight connections/);
    assert.equal(text(await client.callTool({ name: "kg.related", arguments: { node_id: decisionId } })), `[File] kg/pool.cpp (${fileId})`);
    assert.match(attempt, /^Attempt recorded\. id=/);
    assert.match(note, /^Noted\. id=/);

    assert.equal(sql(`SELECT kind || '|' || workspace_id || '|' || created_by_agent FROM kg_node WHERE id = '${decisionId}'`), "Decision|ws-e2e|claude-e2e");
    assert.equal(sql("SELECT outcome || '|' || body FROM kg_node WHERE kind = 'Attempt'"), "failure|ran out of sockets");
    assert.equal(sql("SELECT count(*) FROM kg_edge WHERE edge_type = 'OWNS'"), "1");
    assert.equal(sql("SELECT count(*) FROM kg_edge WHERE edge_type = 'RELATES_TO'"), "1");
    assert.equal(sql("SELECT string_agg(kind, ',' ORDER BY ts) FROM kg_event"), "write,write,write,write,write,read,read");
  } finally {
    await client.close();
  }
});

async function expectToolError(kgUrl, needle) {
  const client = await connect(kgUrl);
  try {
    const started = Date.now();
    await assert.rejects(client.callTool({ name: "kg.query", arguments: { query: "x" } }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32000);
      assert.match(error.data, /^The Quorvane Graph engine is not running\./);
      assert.ok(error.data.includes(needle), error.data);
      return true;
    });
    return Date.now() - started;
  } finally {
    await client.close();
  }
}

test("a closed port and a silent socket come back as tool errors with the engine hint", async () => {
  await expectToolError("postgres://u@127.0.0.1:1/db", "Connection refused");
  const silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  try {
    const took = await expectToolError(`postgres://u@127.0.0.1:${silent.address().port}/db?connect_timeout=30`, "pool timed out");
    assert.ok(took > 2500 && took < 6000, `took ${took} ms`);
  } finally {
    silent.close();
  }
});

test("an unknown method comes back as -32601", async () => {
  const client = await connect(url);
  try {
    await assert.rejects(client.request({ method: "resources/list" }, (await import("@modelcontextprotocol/sdk/types.js")).ListResourcesResultSchema), (error) => error.code === -32601);
  } finally {
    await client.close();
  }
});
