import { describe, expect, it } from "vitest";
import {
  dragRatio,
  evenSplits,
  firstLeaf,
  gridLayout,
  leaf,
  leafIds,
  paneRects,
  parseLayoutNode,
  pruneLeaves,
  remapLeaves,
  removeLeaf,
  setRatioAt,
  splitGutters,
  splitLeaf,
  swapLeaves,
  type LayoutNode,
} from "./layoutTree";

const h = (first: LayoutNode, second: LayoutNode, ratio = 0.5): LayoutNode => ({
  type: "split",
  dir: "horizontal",
  ratio,
  first,
  second,
});
const v = (first: LayoutNode, second: LayoutNode, ratio = 0.5): LayoutNode => ({
  type: "split",
  dir: "vertical",
  ratio,
  first,
  second,
});
const A = leaf("a");
const B = leaf("b");
const C = leaf("c");
const area = { x: 0, y: 0, width: 1200, height: 600 };

describe("tree edits", () => {
  it("splits right and down next to the target and leaves the input untouched", () => {
    const tree = h(A, B);
    const frozen = JSON.stringify(tree);
    const right = splitLeaf(tree, "b", "horizontal", "c");
    expect(right).toEqual(h(A, h(B, C)));
    const down = splitLeaf(right, "a", "vertical", "d");
    expect(leafIds(down)).toEqual(["a", "d", "b", "c"]);
    expect(down).toMatchObject({ first: { type: "split", dir: "vertical", ratio: 0.5 } });
    expect(JSON.stringify(tree)).toBe(frozen);
    expect(splitLeaf(tree, "zz", "vertical", "c")).toBe(tree);
    expect(splitLeaf(null, "a", "vertical", "c")).toBeNull();
  });

  it.each([
    ["the only leaf", A, "a", null],
    ["a leaf whose sibling then replaces the split", h(A, h(B, C, 0.3), 0.7), "b", h(A, C, 0.7)],
    ["an absent id", h(A, B), "x", h(A, B)],
  ])("removes %s", (_label, tree, id, want) => {
    expect(removeLeaf(tree, id)).toEqual(want);
  });

  it("swaps two leaves only when both exist and differ", () => {
    const tree = h(A, v(B, C));
    expect(leafIds(swapLeaves(tree, "a", "c"))).toEqual(["c", "b", "a"]);
    expect(swapLeaves(tree, "a", "a")).toBe(tree);
    expect(swapLeaves(tree, "a", "zz")).toBe(tree);
  });

  it("remaps and prunes leaves as restore needs them", () => {
    const tree = h(A, v(B, C));
    const mapped = remapLeaves(tree, new Map([["a", "A2"], ["c", "C2"]]));
    expect(leafIds(mapped)).toEqual(["A2", "b", "C2"]);
    expect(pruneLeaves(mapped, new Set(["A2", "C2"]))).toEqual(h(leaf("A2"), leaf("C2")));
    expect(pruneLeaves(mapped, new Set())).toBeNull();
    expect(firstLeaf(mapped)).toBe("A2");
    expect(firstLeaf(null)).toBeNull();
  });

  it("sets a ratio along a path, clamped, and ignores a path into a leaf", () => {
    const tree = h(A, v(B, C));
    expect(setRatioAt(tree, [], 0.95)).toMatchObject({ ratio: 0.9 });
    expect(setRatioAt(tree, ["second"], 0.01)).toMatchObject({ second: { ratio: 0.1 } });
    expect(setRatioAt(tree, ["first"], 0.3)).toEqual(tree);
  });

  it("evens splits so each pane gets the same share along a line", () => {
    const even = evenSplits(h(A, h(B, C, 0.2), 0.8));
    expect(even).toMatchObject({ ratio: 1 / 3, second: { ratio: 0.5 } });
  });
});

describe("grid layout", () => {
  it("builds balanced rows: 1 × 3 has 1/3 at the root and 1/2 below it", () => {
    const tree = gridLayout(["a", "b", "c"], 1, 3);
    expect(tree).toMatchObject({ dir: "horizontal", ratio: 1 / 3, second: { dir: "horizontal", ratio: 0.5 } });
  });

  it("gives 12 panes in 3 × 4 equal cells", () => {
    const ids = Array.from({ length: 12 }, (_, i) => `p${i}`);
    const rects = paneRects(gridLayout(ids, 3, 4), area);
    expect(rects.map((r) => r.paneId)).toEqual(ids);
    for (const r of rects) {
      expect(r.width).toBe(300);
      expect(r.height).toBe(200);
    }
    expect(rects[5]).toMatchObject({ x: 300, y: 200 });
  });

  it("handles the single layout and no ids", () => {
    expect(gridLayout(["a"], 1, 1)).toEqual(A);
    expect(gridLayout([], 2, 2)).toBeNull();
  });
});

describe("rectangles and gutters", () => {
  it.each([
    // width, ratio, first width
    [30, 0.5, 20],
    [30, 0.1, 20],
    [39, 0.9, 20],
    [40, 0.1, 20],
    [40, 0.9, 20],
    [100, 0.9, 80],
    [100, 0.1, 20],
    [1000, 0.33, 330],
  ])("in %i px at ratio %f the first child gets %i px", (width, ratio, first) => {
    const rects = paneRects(h(A, B, ratio), { x: 0, y: 0, width, height: 50 });
    expect(rects[0].width).toBe(first);
    expect(rects[1]).toMatchObject({ x: first, width: width - first, height: 50 });
  });

  it("places one gutter per split with its path and the split's own rectangle", () => {
    const gutters = splitGutters(h(A, v(B, C, 0.25), 0.5), area);
    expect(gutters).toEqual([
      { line: { x: 600, y: 0, width: 2, height: 600 }, dir: "horizontal", path: [], split: area },
      {
        line: { x: 600, y: 150, width: 600, height: 2 },
        dir: "vertical",
        path: ["second"],
        split: { x: 600, y: 0, width: 600, height: 600 },
      },
    ]);
  });

  it("turns a drag position into a clamped ratio of the split", () => {
    const g = { dir: "vertical" as const, split: { x: 600, y: 0, width: 600, height: 600 } };
    expect(dragRatio(g, { x: 0, y: 150 })).toBe(0.25);
    expect(dragRatio(g, { x: 0, y: 599 })).toBe(0.9);
    expect(dragRatio({ dir: "horizontal", split: area }, { x: -40, y: 0 })).toBe(0.1);
  });
});

describe("reading stored trees", () => {
  it.each([
    ["garbage", "nope", null],
    ["a leaf without id", { type: "leaf" }, null],
    ["a split missing a child", { type: "split", dir: "vertical", ratio: 0.4, first: { type: "leaf", paneId: "a" } }, A],
    ["an unknown direction", { type: "split", dir: "diagonal", first: A, second: B }, null],
    ["a ratio out of range", { type: "split", dir: "vertical", ratio: 7, first: A, second: B }, v(A, B, 0.9)],
    ["a repeated id", h(A, h(B, A)), h(A, B)],
  ])("%s", (_label, input, want) => {
    expect(parseLayoutNode(input)).toEqual(want);
  });
});
