// A tab's panes arranged as a binary tree of splits. Every operation is pure:
// it returns a new tree and never touches its input, so React state can hold
// trees directly and saved states stay byte-identical until something changes.

export type SplitDir = "horizontal" | "vertical";

export type LayoutNode =
  | { type: "leaf"; paneId: string }
  | { type: "split"; dir: SplitDir; ratio: number; first: LayoutNode; second: LayoutNode };

export type PathStep = "first" | "second";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PaneRect extends Rect {
  paneId: string;
}

export interface Gutter {
  /** The 2 px line between the two children. */
  line: Rect;
  dir: SplitDir;
  path: PathStep[];
  /** The whole split's rectangle, against which a drag position becomes a ratio. */
  split: Rect;
}

const kMinRatio = 0.1;
const kMaxRatio = 0.9;
/** The smallest share of a split a child may get, so a pane never collapses to nothing. */
const kMinChildPx = 20;
const kGutterPx = 2;

export function clampRatio(ratio: number): number {
  if (Number.isNaN(ratio)) return 0.5;
  return Math.min(kMaxRatio, Math.max(kMinRatio, ratio));
}

export function leaf(paneId: string): LayoutNode {
  return { type: "leaf", paneId };
}

export function leafIds(tree: LayoutNode | null): string[] {
  const out: string[] = [];
  const walk = (node: LayoutNode) => {
    if (node.type === "leaf") out.push(node.paneId);
    else {
      walk(node.first);
      walk(node.second);
    }
  };
  if (tree) walk(tree);
  return out;
}

export function firstLeaf(tree: LayoutNode | null): string | null {
  if (!tree) return null;
  let node = tree;
  while (node.type === "split") node = node.first;
  return node.paneId;
}

export function containsLeaf(tree: LayoutNode | null, id: string): boolean {
  return leafIds(tree).includes(id);
}

export function splitLeaf(tree: LayoutNode | null, target: string, dir: SplitDir, newId: string): LayoutNode | null {
  if (!tree) return tree;
  if (tree.type === "leaf") {
    if (tree.paneId !== target) return tree;
    return { type: "split", dir, ratio: 0.5, first: tree, second: leaf(newId) };
  }
  const first = splitLeaf(tree.first, target, dir, newId)!;
  const second = splitLeaf(tree.second, target, dir, newId)!;
  if (first === tree.first && second === tree.second) return tree;
  return { ...tree, first, second };
}

export function removeLeaf(tree: LayoutNode | null, id: string): LayoutNode | null {
  return pruneLeaves(tree, (paneId) => paneId !== id);
}

export function pruneLeaves(tree: LayoutNode | null, keep: ReadonlySet<string> | ((id: string) => boolean)): LayoutNode | null {
  const keeps = typeof keep === "function" ? keep : (id: string) => keep.has(id);
  const walk = (node: LayoutNode): LayoutNode | null => {
    if (node.type === "leaf") return keeps(node.paneId) ? node : null;
    const first = walk(node.first);
    const second = walk(node.second);
    if (!first) return second;
    if (!second) return first;
    if (first === node.first && second === node.second) return node;
    return { ...node, first, second };
  };
  return tree ? walk(tree) : null;
}

export function swapLeaves(tree: LayoutNode | null, a: string, b: string): LayoutNode | null {
  if (!tree || a === b) return tree;
  const ids = leafIds(tree);
  if (!ids.includes(a) || !ids.includes(b)) return tree;
  return remapLeaves(tree, new Map([[a, b], [b, a]]));
}

export function remapLeaves(tree: LayoutNode | null, map: ReadonlyMap<string, string>): LayoutNode | null {
  const walk = (node: LayoutNode): LayoutNode => {
    if (node.type === "leaf") {
      const to = map.get(node.paneId);
      return to === undefined ? node : leaf(to);
    }
    return { ...node, first: walk(node.first), second: walk(node.second) };
  };
  return tree ? walk(tree) : null;
}

export function setRatioAt(tree: LayoutNode | null, path: readonly PathStep[], ratio: number): LayoutNode | null {
  if (!tree) return tree;
  if (tree.type === "leaf") return tree;
  if (path.length === 0) return { ...tree, ratio: clampRatio(ratio) };
  const [step, ...rest] = path;
  return { ...tree, [step]: setRatioAt(tree[step], rest, ratio) };
}

function leafCount(node: LayoutNode): number {
  return node.type === "leaf" ? 1 : leafCount(node.first) + leafCount(node.second);
}

export function evenSplits(tree: LayoutNode | null): LayoutNode | null {
  const walk = (node: LayoutNode): LayoutNode => {
    if (node.type === "leaf") return node;
    const a = leafCount(node.first);
    const b = leafCount(node.second);
    return { ...node, ratio: clampRatio(a / (a + b)), first: walk(node.first), second: walk(node.second) };
  };
  return tree ? walk(tree) : null;
}

function balanced(items: LayoutNode[], dir: SplitDir): LayoutNode {
  if (items.length === 1) return items[0];
  const half = Math.floor(items.length / 2);
  return {
    type: "split",
    dir,
    ratio: half / items.length,
    first: balanced(items.slice(0, half), dir),
    second: balanced(items.slice(half), dir),
  };
}

/** A rows × cols grid of equal cells, ids taken in row-major order. */
export function gridLayout(ids: readonly string[], rows: number, cols: number): LayoutNode | null {
  const rowTrees: LayoutNode[] = [];
  for (let r = 0; r < rows; r++) {
    const row = ids.slice(r * cols, r * cols + cols).map(leaf);
    if (row.length > 0) rowTrees.push(balanced(row, "horizontal"));
  }
  return rowTrees.length > 0 ? balanced(rowTrees, "vertical") : null;
}

function splitRects(node: Extract<LayoutNode, { type: "split" }>, area: Rect): [Rect, Rect] {
  if (node.dir === "horizontal") {
    const w = firstSize(area.width, node.ratio);
    return [
      { x: area.x, y: area.y, width: w, height: area.height },
      { x: area.x + w, y: area.y, width: area.width - w, height: area.height },
    ];
  }
  const h = firstSize(area.height, node.ratio);
  return [
    { x: area.x, y: area.y, width: area.width, height: h },
    { x: area.x, y: area.y + h, width: area.width, height: area.height - h },
  ];
}

/** The first child's size: its share, but leaving each child at least 20 px (the first wins when both can't). */
function firstSize(total: number, ratio: number): number {
  const wanted = Math.round(total * ratio);
  return Math.max(kMinChildPx, Math.min(total - kMinChildPx, wanted));
}

export function paneRects(tree: LayoutNode | null, area: Rect): PaneRect[] {
  const out: PaneRect[] = [];
  const walk = (node: LayoutNode, rect: Rect) => {
    if (node.type === "leaf") {
      out.push({ paneId: node.paneId, ...rect });
      return;
    }
    const [a, b] = splitRects(node, rect);
    walk(node.first, a);
    walk(node.second, b);
  };
  if (tree) walk(tree, area);
  return out;
}

export function splitGutters(tree: LayoutNode | null, area: Rect): Gutter[] {
  const out: Gutter[] = [];
  const walk = (node: LayoutNode, rect: Rect, path: PathStep[]) => {
    if (node.type === "leaf") return;
    const [a, b] = splitRects(node, rect);
    const line: Rect =
      node.dir === "horizontal"
        ? { x: a.x + a.width, y: rect.y, width: kGutterPx, height: rect.height }
        : { x: rect.x, y: a.y + a.height, width: rect.width, height: kGutterPx };
    out.push({ line, dir: node.dir, path, split: rect });
    walk(node.first, a, [...path, "first"]);
    walk(node.second, b, [...path, "second"]);
  };
  if (tree) walk(tree, area, []);
  return out;
}

/** The ratio a gutter drag at `pointer` (grid coordinates) asks for. */
export function dragRatio(gutter: Pick<Gutter, "dir" | "split">, pointer: { x: number; y: number }): number {
  const { split } = gutter;
  const r =
    gutter.dir === "horizontal" ? (pointer.x - split.x) / split.width : (pointer.y - split.y) / split.height;
  return clampRatio(r);
}

/** Structural check for trees read from stored state: anything malformed becomes null. */
export function parseLayoutNode(value: unknown): LayoutNode | null {
  const seen = new Set<string>();
  // A tree never holds an id twice; a repeated leaf in stored text is dropped.
  return pruneLeaves(parseNode(value), (id) => !seen.has(id) && seen.add(id) !== undefined);
}

function parseNode(value: unknown): LayoutNode | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (v.type === "leaf") return typeof v.paneId === "string" ? leaf(v.paneId) : null;
  if (v.type !== "split" || (v.dir !== "horizontal" && v.dir !== "vertical")) return null;
  const first = parseNode(v.first);
  const second = parseNode(v.second);
  if (!first || !second) return first ?? second;
  const ratio = typeof v.ratio === "number" ? clampRatio(v.ratio) : 0.5;
  return { type: "split", dir: v.dir, ratio, first, second };
}
