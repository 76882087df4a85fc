// The rules the graph views share, free of React and of the canvas: kinds and their colours, the graph URL
// in force, the per-node hash, the star field, node sizes and dimming, label cuts, ages, neighbour
// groups and money.

export interface KgNode {
  id: string;
  kind: string;
  label: string;
  body: string | null;
  workspace_id: string | null;
  created_by_agent: string | null;
  created_at: string;
  updated_at: string;
  archived_at: string | null;
  outcome: string | null;
  shipped_in: string | null;
}

export interface KgEdge {
  from: string;
  to: string;
  edge_type: string;
}

export interface Subgraph {
  nodes: KgNode[];
  edges: KgEdge[];
}

export interface KgNeighbor {
  node: KgNode;
  edge_type: string;
  direction: "out" | "in";
}

export interface GraphStats {
  total: number;
  decisions: number;
  attempts: number;
  files: number;
  notes: number;
  contributors: number;
  latest: KgNode | null;
}

export interface InsightsSummary {
  since: string;
  ground_passes: number;
  grounding_hits: number;
  grounded_passes: number;
  reads: number;
  writes: number;
  outcomes: number;
  cost_minor: number;
  currency: string;
  exponent: number;
}

export const kKinds = ["Decision", "Attempt", "File", "Note", "Interface", "Person", "Repo"] as const;

const kListColours: Record<string, string> = {
  Decision: "#7fb4f0", Attempt: "#f6c6d8", File: "#9fc4f5", Note: "#f4d49b", Interface: "#5ad1e6", Person: "#c9a2ff",
  Repo: "#ffb59e",
};
const kMapColourVars: Record<string, string> = {
  Decision: "--blue", Attempt: "--red", File: "--blue-dim", Note: "--yellow", Interface: "--ok", Person: "--violet",
  Repo: "--orange",
};

/** The colour of a kind in the list and the detail pane, as a CSS value. */
export function kindColour(kind: string): string {
  return kListColours[kind] ?? "var(--text-mid)";
}

/** The theme colour variable of a kind on the map. */
export function kindColourVar(kind: string): string {
  return kMapColourVars[kind] ?? "--text-mid";
}

/** Whether the URL in force is a team graph: a saved URL that is not the default one. */
export function isTeamGraph(saved: string | null, defaultUrl: string | null): boolean {
  return saved !== null && saved !== defaultUrl;
}

// ---- hash and stars

/** A stable value from 0 to 1 per text, spread evenly; it varies shades, pulse phases and particle speeds. */
export function nodeHash(id: string): number {
  let h = 2166136261;
  for (let i = 0; i < id.length; i++) {
    h = (h ^ id.charCodeAt(i)) >>> 0;
    h = (h * 16777619) >>> 0;
  }
  return (h >>> 8) / 16777215;
}

/** The seeded generator of the star field: each call answers the next draw from 0 to 1. */
export function starDraws(seed = 1234567): () => number {
  let state = seed;
  return () => {
    state = (state * 48271) % 2147483647;
    return state / 2147483647;
  };
}

export interface Star {
  x: number;
  y: number;
  size: number;
  phase: number;
  tint: number;
}

export const kStarCount = 380;

export function starField(count = kStarCount): Star[] {
  const draw = starDraws();
  const stars: Star[] = [];
  for (let i = 0; i < count; i++) {
    const angle = draw() * 2 * Math.PI;
    const distance = Math.sqrt(draw()) * 1700 + 40;
    const size = 0.4 + draw() * 1.1;
    const phase = draw() * 2 * Math.PI;
    const tint = draw();
    stars.push({ x: Math.cos(angle) * distance, y: Math.sin(angle) * distance, size, phase, tint });
  }
  return stars;
}

export function starRadius(size: number, zoom: number): number {
  return size / Math.max(1, Math.sqrt(zoom));
}

/** Which colour a star takes: plain white-blue, or one of three theme colours mixed toward white. */
export function starTint(tint: number): "plain" | "--blue" | "--violet" | "--red" {
  if (tint < 0.78) return "plain";
  if (tint < 0.89) return "--blue";
  if (tint < 0.96) return "--violet";
  return "--red";
}

// ---- highlight, size, labels

export interface Highlight {
  selectedId: string | null;
  neighbours: ReadonlySet<string>;
  search: string;
  kind: string | null;
}

/** Every node at the other end of an edge touching `id`, in either direction. */
export function neighbourSet(id: string | null, edges: ReadonlyArray<{ from: string; to: string }>): Set<string> {
  const set = new Set<string>();
  if (id === null) return set;
  for (const edge of edges) {
    if (edge.from === id) set.add(edge.to);
    if (edge.to === id) set.add(edge.from);
  }
  return set;
}

export function anythingHighlighted(h: Highlight): boolean {
  return h.selectedId !== null || h.search.trim() !== "" || h.kind !== null;
}

/** Selection wins over search, search over kind. */
export function isDimmed(node: { id: string; kind: string; label: string }, h: Highlight): boolean {
  if (h.selectedId !== null) return node.id !== h.selectedId && !h.neighbours.has(node.id);
  const needle = h.search.trim().toLowerCase();
  if (needle !== "") return !node.label.toLowerCase().includes(needle);
  if (h.kind !== null) return node.kind !== h.kind;
  return false;
}

export type NodeRole = "selected" | "neighbour" | "other";

export function nodeRole(id: string, h: Highlight): NodeRole {
  if (id === h.selectedId) return "selected";
  return h.selectedId !== null && h.neighbours.has(id) ? "neighbour" : "other";
}

const kWeights: Record<NodeRole, number> = { selected: 6, neighbour: 2.5, other: 1 };

/** The library's relative node size. */
export const kNodeRelSize = 4;

export function nodeRadius(role: NodeRole, zoom: number): number {
  return Math.max(Math.sqrt(kWeights[role]) * kNodeRelSize, 5 / zoom);
}

export const kLabelMax = 28;

/** A label for the map: whole up to 28 characters, else its first 27 and "…"; characters, never halves of one. */
export function cutLabel(label: string): string {
  const chars = Array.from(label);
  return chars.length <= kLabelMax ? label : chars.slice(0, kLabelMax - 1).join("") + "…";
}

export function showsLabel(args: { dimmed: boolean; role: NodeRole; hovered: boolean; nodeCount: number; zoom: number }): boolean {
  if (args.dimmed) return false;
  return args.role !== "other" || args.hovered || args.nodeCount <= kLabelMax || args.zoom > 1.6;
}

// ---- colours

export type Rgb = [number, number, number];

const kFallbackRgb: Rgb = [143, 166, 198];

/** #rgb, #rrggbb or the first three numbers of an rgb text; anything else gives the fallback blue-grey. */
export function parseColour(text: string): Rgb {
  const value = text.trim();
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(value);
  if (short) return [parseInt(short[1] + short[1], 16), parseInt(short[2] + short[2], 16), parseInt(short[3] + short[3], 16)];
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(value);
  if (long) return [parseInt(long[1], 16), parseInt(long[2], 16), parseInt(long[3], 16)];
  if (/^rgba?\(/i.test(value)) {
    const numbers = value.match(/-?\d+(\.\d+)?/g);
    if (numbers && numbers.length >= 3) return [Number(numbers[0]), Number(numbers[1]), Number(numbers[2])];
  }
  return [...kFallbackRgb];
}

/** Each node's own shade of its kind's colour. */
export function shade(base: Rgb, h: number, dark: boolean): Rgb {
  const [toward, amount]: [Rgb, number] = dark ? [[255, 255, 255], h * 0.28] : [[10, 12, 24], h * 0.16];
  return base.map((c, i) => Math.round(c + (toward[i] - c) * amount)) as Rgb;
}

export function mixToWhite(base: Rgb, amount: number): Rgb {
  return base.map((c) => Math.round(c + (255 - c) * amount)) as Rgb;
}

export function rgba([r, g, b]: Rgb, alpha: number): string {
  return `rgba(${r},${g},${b},${alpha})`;
}

// ---- texts

/** "just now", then whole minutes, hours or days ago; an unreadable time gives the empty text. */
export function ageText(time: string, nowMs = Date.now()): string {
  const then = Date.parse(time);
  if (Number.isNaN(then)) return "";
  const seconds = (nowMs - then) / 1000;
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}

export interface NeighbourGroup {
  direction: "out" | "in";
  edgeType: string;
  items: KgNeighbor[];
}

/** Neighbours grouped by direction and edge type together, groups in the order first met. */
export function groupNeighbours(neighbours: readonly KgNeighbor[]): NeighbourGroup[] {
  const groups = new Map<string, NeighbourGroup>();
  for (const n of neighbours) {
    const key = `${n.direction}\u0000${n.edge_type}`;
    let group = groups.get(key);
    if (!group) {
      group = { direction: n.direction, edgeType: n.edge_type, items: [] };
      groups.set(key, group);
    }
    group.items.push(n);
  }
  return [...groups.values()];
}

/** One group per kind present, in the kind order (other kinds after, in the order first met). */
export function groupByKind(nodes: readonly KgNode[]): Array<{ kind: string; nodes: KgNode[] }> {
  const byKind = new Map<string, KgNode[]>();
  for (const node of nodes) {
    const list = byKind.get(node.kind);
    if (list) list.push(node);
    else byKind.set(node.kind, [node]);
  }
  const order = [...kKinds.filter((k) => byKind.has(k)), ...[...byKind.keys()].filter((k) => !(kKinds as readonly string[]).includes(k))];
  return order.map((kind) => ({ kind, nodes: byKind.get(kind)! }));
}

/** A minor-unit amount as money in the user's locale; a currency code the locale refuses gets plain decimals. */
export function formatMoney(minor: number, currency: string, exponent: number, locale?: string): string {
  const digits = Math.min(20, Math.max(0, Math.trunc(exponent)));
  const amount = minor / 10 ** digits;
  try {
    const usual = new Intl.NumberFormat(locale, { style: "currency", currency }).resolvedOptions().minimumFractionDigits ?? 0;
    return new Intl.NumberFormat(locale, {
      style: "currency",
      currency,
      minimumFractionDigits: Math.min(usual, digits),
      maximumFractionDigits: digits,
    }).format(amount);
  } catch {
    return `${amount.toFixed(digits)} ${currency}`;
  }
}
