import { describe, expect, it } from "vitest";
import { layoutCommitGraph, linkPath, type GraphCommit } from "./commitGraph";
import { diffTotals, parseUnifiedDiff, stripDiffPrefix, unquoteGitPath } from "./diffParser";

const commit = (hash: string, ...parents: string[]): GraphCommit => ({
  hash, short: hash, parents, refs: [], is_head: false, subject: hash, author: "a", date: "now",
});

describe("layoutCommitGraph", () => {
  it("keeps a linear history in one lane and runs the oldest link off the bottom", () => {
    const layout = layoutCommitGraph([commit("c", "b"), commit("b", "a"), commit("a", "root")]);
    expect(layout.nodes.map((n) => n.col)).toEqual([0, 0, 0]);
    expect(layout.laneCount).toBe(1);
    expect(layout.links.at(-1)).toEqual({ fromRow: 2, fromCol: 0, toRow: 3, toCol: 0, lane: 0 });
    expect(linkPath(layout.links[0])).toBe("M 8 13 L 8 39");
  });

  it("gives a merge's second parent the first empty lane, even left of the merge's own column", () => {
    // x sits in lane 1 (lane 0 expects y's parent); after y's lane closes, x's merge parent takes lane 0.
    const layout = layoutCommitGraph([commit("y", "p"), commit("x", "q", "r"), commit("p", "q"), commit("q"), commit("r")]);
    expect(layout.nodes.find((n) => n.hash === "x")!.col).toBe(1);
    const merge = layout.links.find((l) => l.fromRow === 1 && l.toRow === 4)!;
    expect(merge.lane).toBe(2);
    const again = layoutCommitGraph([commit("m", "a", "b"), commit("a"), commit("n", "b", "c"), commit("b"), commit("c")]);
    const nLinks = again.links.filter((l) => l.fromRow === 2);
    // n opens a new lane (2) while lane 0 is free again: its merge parent takes lane 0, left of n itself.
    expect(again.nodes.find((n) => n.hash === "n")!.col).toBe(2);
    expect(nLinks.map((l) => l.lane)).toEqual([2, 0]);
  });

  it("puts a commit two children expect in the leftmost lane and closes the other", () => {
    const layout = layoutCommitGraph([commit("left", "base"), commit("right", "base"), commit("base")]);
    expect(layout.nodes.map((n) => n.col)).toEqual([0, 1, 0]);
    expect(layout.links.find((l) => l.fromRow === 1)).toEqual({ fromRow: 1, fromCol: 1, toRow: 2, toCol: 0, lane: 1 });
    expect(layout.laneCount).toBe(2);
  });

  // A guard against a layout that grows worse than linearly; the frame-time figure comes from the benchmark.
  it("lays out 10,000 commits in one pass", () => {
    const many: GraphCommit[] = [];
    for (let i = 0; i < 10_000; i++) many.push(i % 50 === 0 ? commit(`h${i}`, `h${i + 1}`, `h${i + 7}`) : commit(`h${i}`, `h${i + 1}`));
    const started = performance.now();
    const layout = layoutCommitGraph(many);
    expect(performance.now() - started).toBeLessThan(1000);
    expect(layout.nodes).toHaveLength(10_000);
  });
});

describe("parseUnifiedDiff", () => {
  it.each([
    ['"a/\\303\\274ber.txt"', "über.txt"],
    ['"tab\\there \\"q\\" \\\\"', 'tab\there "q" \\'],
    ["plain", "plain"],
  ])("unquotes %s", (quoted, plain) => expect(unquoteGitPath(quoted).replace(/^a\//, "")).toBe(plain));

  it("strips only a/ and b/", () => {
    expect([stripDiffPrefix("a/x"), stripDiffPrefix("b/x"), stripDiffPrefix("/dev/null"), stripDiffPrefix("c/x")]).toEqual(["x", "x", "/dev/null", "c/x"]);
  });

  it("reads renames with and without edits, binaries and a deleted file", () => {
    const files = parseUnifiedDiff([
      "diff --git a/old b/new", "similarity index 100%", "rename from old", "rename to new",
      "diff --git a/o2 b/n2", "similarity index 80%", "rename from o2", "rename to n2", "--- a/o2", "+++ b/n2", "@@ -1 +1 @@", "-a", "+b",
      "diff --git a/img.png b/img.png", "Binary files a/img.png and b/img.png differ",
      "diff --git a/gone b/gone", "deleted file mode 100644", "--- a/gone", "+++ /dev/null", "@@ -1,2 +0,0 @@", "-x", "-y",
    ].join("\n"));
    expect(files.map((f) => [f.path, f.oldPath, f.status, f.hunks.length, f.binary])).toEqual([
      ["new", "old", "renamed", 0, false],
      ["n2", "o2", "renamed", 1, false],
      ["img.png", null, "modified", 0, true],
      ["gone", "gone", "deleted", 1, false],
    ]);
    expect(diffTotals(files)).toEqual({ additions: 1, deletions: 3 });
  });

  it("numbers a one-line hunk from its starts and keeps the no-newline notice out of the count", () => {
    const [file] = parseUnifiedDiff(["diff --git a/f b/f", "--- a/f", "+++ b/f", "@@ -7 +9 @@", "-old", "\\ No newline at end of file", "+new"].join("\n"));
    expect(file.hunks[0].lines).toEqual([
      { kind: "del", text: "old", oldN: 7, newN: null },
      { kind: "meta", text: "No newline at end of file", oldN: null, newN: null },
      { kind: "add", text: "new", oldN: null, newN: 9 },
    ]);
  });

  it("takes a new file with spaces in its name and no +++ line from the header", () => {
    const [file] = parseUnifiedDiff(["diff --git a/my file.txt b/my file.txt", "new file mode 100644", "index 0000000..e69de29"].join("\n"));
    expect([file.path, file.status, file.hunks.length]).toEqual(["my file.txt", "added", 0]);
  });

  it("reads '-- comment' and '++ x' inside a hunk as content, counted by the header", () => {
    const [file, second] = parseUnifiedDiff([
      "diff --git a/q.sql b/q.sql", "--- a/q.sql", "+++ b/q.sql", "@@ -1,2 +1,2 @@", " select 1;", "--- comment", "+++ x",
      "diff --git a/z b/z", "--- a/z", "+++ b/z", "@@ -1 +1 @@", "-a", "+b",
    ].join("\n"));
    expect(file.hunks[0].lines.map((l) => [l.kind, l.text])).toEqual([["ctx", "select 1;"], ["del", "-- comment"], ["add", "++ x"]]);
    expect([file.path, file.oldPath, file.additions, file.deletions]).toEqual(["q.sql", "q.sql", 1, 1]);
    expect(second.path).toBe("z");
  });

  it("gives nothing for text without file headers", () => {
    expect(parseUnifiedDiff("")).toEqual([]);
    expect(parseUnifiedDiff("just words\n@@ -1 +1 @@\n+x")).toEqual([]);
  });
});
