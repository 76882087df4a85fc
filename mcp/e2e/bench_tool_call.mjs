// Timings of the graph server through the official MCP client: the spawn-to-initialize time of the
// real binary, and kg.query calls against a trivial tool on the SDK's own stdio server in the same run.
// Prints "name: value unit" lines. Environment: QUORVANE_MCP_BINARY, QUORVANE_TEST_KG_URL, BENCH_RUNS.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

if (process.argv[2] === "serve-trivial") {
  const server = new McpServer({ name: "trivial", version: "1.0.0" });
  server.tool("ping_tool", async () => ({ content: [{ type: "text", text: "ok" }] }));
  await server.connect(new StdioServerTransport());
} else {
  const binary = process.env.QUORVANE_MCP_BINARY;
  const url = process.env.QUORVANE_TEST_KG_URL;
  const runs = Number(process.env.BENCH_RUNS ?? 200);
  const percentile = (samples, p) => [...samples].sort((a, b) => a - b)[Math.floor(p * (samples.length - 1))];
  const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;

  // Spawn to the answered initialize line, read off the raw pipe.
  const ready = [];
  for (let i = 0; i < Math.min(runs, 50); i++) {
    const start = process.hrtime.bigint();
    await new Promise((resolve, reject) => {
      const child = spawn(binary, [], { env: { PATH: process.env.PATH, NO_COLOR: "1", QUORVANE_KG_URL: url }, stdio: ["pipe", "pipe", "ignore"] });
      child.stdout.once("data", () => {
        ready.push(ms(start));
        child.stdin.end();
      });
      child.on("exit", resolve);
      child.on("error", reject);
      child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}\n');
    });
  }

  async function timeCalls(transport, name, args) {
    const client = new Client({ name: "quorvane-bench", version: "1.0.0" });
    await client.connect(transport);
    const samples = [];
    try {
      for (let i = 0; i < 10; i++) await client.callTool({ name, arguments: args(i) });
      for (let i = 0; i < runs; i++) {
        const start = process.hrtime.bigint();
        await client.callTool({ name, arguments: args(i) });
        samples.push(ms(start));
      }
    } finally {
      await client.close();
    }
    return samples;
  }

  const words = ["pool", "cache timeout", "zephyrine", "schema index", "no such words anywhere"];
  const graph = await timeCalls(
    new StdioClientTransport({ command: binary, env: { PATH: process.env.PATH, NO_COLOR: "1", QUORVANE_KG_URL: url }, stderr: "ignore" }),
    "kg.query",
    (i) => ({ query: words[i % words.length] }),
  );
  const trivial = await timeCalls(
    new StdioClientTransport({ command: process.execPath, args: [fileURLToPath(import.meta.url), "serve-trivial"], stderr: "ignore" }),
    "ping_tool",
    () => ({}),
  );
  const [g50, g99, t50, t99] = [percentile(graph, 0.5), percentile(graph, 0.99), percentile(trivial, 0.5), percentile(trivial, 0.99)];
  console.log(`mcp_ready_p50: ${percentile(ready, 0.5).toFixed(2)} ms`);
  console.log(`mcp_ready_max: ${Math.max(...ready).toFixed(2)} ms`);
  console.log(`mcp_tool_call_kg_query_p50: ${g50.toFixed(3)} ms`);
  console.log(`mcp_tool_call_kg_query_p99: ${g99.toFixed(3)} ms`);
  console.log(`mcp_tool_call_sdk_trivial_p50: ${t50.toFixed(3)} ms`);
  console.log(`mcp_tool_call_sdk_trivial_p99: ${t99.toFixed(3)} ms`);
  console.log(`mcp_tool_call_p50_over_trivial: ${(g50 / t50).toFixed(2)} ratio`);
  console.log(`mcp_tool_call_p99_over_trivial: ${(g99 / t99).toFixed(2)} ratio`);
}
