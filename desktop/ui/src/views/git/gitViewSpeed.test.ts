// Speed of the git views' pure parts: the commit graph's layout over a long history with merges and
// side branches, and the diff parser over a large diff. Figures print as "name: value unit".
// QUORVANE_BENCH_MIB sets the diff's size (the default is the short mode's).
import { expect, it } from "vitest";
import { layoutCommitGraph, type GraphCommit } from "./commitGraph";
import { parseUnifiedDiff } from "./diffParser";

const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const diffMiB = Number(env.QUORVANE_BENCH_MIB ?? 4);

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Newest first, as git log gives them: a main line where every 10th commit merges a 3-commit side branch. */
function history(count: number): GraphCommit[] {
  const commits: GraphCommit[] = [];
  const commit = (hash: string, parents: string[]): GraphCommit => ({
    hash, short: hash.slice(0, 7), parents, refs: [], is_head: false, subject: `change ${hash}`, author: "a", date: "now",
  });
  let main = 0;
  while (commits.length < count) {
    const here = `m${main}`;
    const next = `m${main + 1}`;
    if (main % 10 === 0) {
      commits.push(commit(here, [next, `s${main}-0`]));
      for (let k = 0; k < 3 && commits.length < count; k++) commits.push(commit(`s${main}-${k}`, [k < 2 ? `s${main}-${k + 1}` : next]));
    } else {
      commits.push(commit(here, [next]));
    }
    main += 1;
  }
  return commits;
}

function largeDiff(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let file = 0; size < bytes; file++) {
    let text = `diff --git a/src/file_${file}.ts b/src/file_${file}.ts\nindex 1111111..2222222 100644\n--- a/src/file_${file}.ts\n+++ b/src/file_${file}.ts\n`;
    for (let hunk = 0; hunk < 4; hunk++) {
      text += `@@ -${hunk * 40 + 1},12 +${hunk * 40 + 1},13 @@ function part${hunk}() {\n`;
      for (let line = 0; line < 12; line++) text += ` const value${line} = compute(${line}, "context line");\n`;
      text += `-  return old(${hunk});\n+  return next(${hunk});\n+  // one more line\n`;
    }
    parts.push(text);
    size += text.length;
  }
  return parts.join("");
}

it("lays out 10,000 commits and parses a large diff quickly", () => {
  const commits = history(10_000);
  layoutCommitGraph(commits); // warm up the engine
  const layoutMs = median(Array.from({ length: 7 }, () => {
    const t0 = performance.now();
    layoutCommitGraph(commits);
    return performance.now() - t0;
  }));
  console.log(`commit_graph_layout_10000: ${layoutMs.toFixed(2)} ms`);
  expect(layoutCommitGraph(commits).nodes).toHaveLength(10_000);

  const diff = largeDiff(diffMiB * 1024 * 1024);
  parseUnifiedDiff(diff);
  const parseMs = median(Array.from({ length: 3 }, () => {
    const t0 = performance.now();
    parseUnifiedDiff(diff);
    return performance.now() - t0;
  }));
  console.log(`diff_parse_throughput: ${(diff.length / 1e6 / (parseMs / 1000)).toFixed(1)} MB/s`);
});
