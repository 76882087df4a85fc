// Throughput of the terminal view against xterm.js alone on the same bytes, and the input
// latency of a second pane while the first is flooded. Figures print as "name: value unit";
// QUORVANE_BENCH_MIB sets the amount (the default is the short mode).
import { afterEach, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { Terminal } from "@xterm/xterm";
import { installFakePageLibrary } from "../../testing/fakePageLibrary";
import { TerminalPane } from "./TerminalPane";
import { paneTerminal } from "../../model/paneRegistry";
import { installDomShims } from "./testDom";

const kMiB = 1024 * 1024;
const kBatch = 65536;
const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const totalMiB = Number(env.QUORVANE_BENCH_MIB ?? 4);

/** One back-end batch of mixed output: colours, long wrapping lines, short lines. */
function mixedBatch(seed: number): Uint8Array {
  let s = "";
  let i = seed;
  while (s.length < kBatch) {
    i += 1;
    const colour = 31 + (i % 7);
    if (i % 5 === 0) s += `\x1b[${colour}m` + "long line ".repeat(30) + "\x1b[0m\r\n";
    else s += `\x1b[1;${colour}m${i}\x1b[0m src/file_${i % 97}.ts:${i % 400} ok \x1b[2m(${i % 13} ms)\x1b[0m\r\n`;
  }
  return new TextEncoder().encode(s.slice(0, kBatch));
}

const batches = Array.from({ length: 8 }, (_, k) => mixedBatch(k * 1000));
const count = Math.max(1, Math.round((totalMiB * kMiB) / kBatch));

function drained(term: Terminal): Promise<void> {
  return new Promise((r) => term.write("", r));
}

afterEach(cleanup);

/** Feeds every batch the way channel messages arrive: a few per task, then a yield. */
async function feed(write: (b: Uint8Array) => void): Promise<void> {
  for (let k = 0; k < count; k++) {
    write(batches[k % batches.length]);
    if (k % 4 === 3) await new Promise((r) => setTimeout(r, 0));
  }
}

it("keeps up with xterm.js writing mixed output, and another pane stays responsive", async () => {
  installDomShims();
  const ipc = installFakePageLibrary();
  ipc.answer("subscribe_pane_output", () => 1).answer("resize_pty", () => null).answer("send_input", () => null);

  const host = document.createElement("div");
  document.body.appendChild(host);
  const raw = new Terminal({ scrollback: 500, allowProposedApi: true });
  raw.open(host);
  let t0 = performance.now();
  await feed((b) => raw.write(b));
  await drained(raw);
  const rawMs = performance.now() - t0;
  raw.dispose();

  render(
    <>
      <TerminalPane paneId="flood" focused={false} visible />
      <TerminalPane paneId="typist" focused visible />
    </>,
  );
  await act(async () => {});
  const channel = ipc.channels[0];
  t0 = performance.now();
  await feed((b) => channel.onmessage(b));
  await drained(paneTerminal("flood")!);
  const viewMs = performance.now() - t0;

  const typist = paneTerminal("typist")!;
  const latencies: number[] = [];
  let flooding = true;
  // Keystrokes arrive as their own tasks between output batches, as they do in the web view.
  const typeLoop = async () => {
    while (flooding) {
      const sent = performance.now();
      await new Promise<void>((r) =>
        setTimeout(() => {
          const before = ipc.calls("send_input").length;
          typist.input("k", true);
          if (ipc.calls("send_input").length > before) latencies.push(performance.now() - sent);
          r();
        }, 0),
      );
      await new Promise((r) => setTimeout(r, 2));
    }
  };
  const typing = typeLoop();
  await feed((b) => channel.onmessage(b));
  await drained(paneTerminal("flood")!);
  flooding = false;
  await typing;
  const mb = (count * kBatch) / 1e6;
  const sorted = [...latencies].sort((a, b) => a - b);
  const p99 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))] ?? 0;
  console.log(`terminal_view_bytes: ${(mb).toFixed(1)} MB`);
  console.log(`xterm_alone_write_rate: ${(mb / (rawMs / 1000)).toFixed(1)} MB/s`);
  console.log(`terminal_view_write_rate: ${(mb / (viewMs / 1000)).toFixed(1)} MB/s`);
  console.log(`terminal_view_to_xterm_ratio: ${(rawMs / viewMs).toFixed(2)} ratio`);
  console.log(`other_pane_input_latency_p99: ${p99.toFixed(1)} ms`);
  console.log(`other_pane_input_samples: ${latencies.length} count`);
  expect(latencies.length).toBeGreaterThan(0);
}, 600_000);
