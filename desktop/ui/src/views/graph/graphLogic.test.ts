import { describe, expect, it } from "vitest";
import { graphUrlSetting } from "../../model/graphSettings";
import {
  ageText,
  cutLabel,
  formatMoney,
  groupByKind,
  groupNeighbours,
  isDimmed,
  isTeamGraph,
  kindColour,
  kindColourVar,
  neighbourSet,
  nodeHash,
  nodeRadius,
  parseColour,
  shade,
  showsLabel,
  starDraws,
  starField,
  starRadius,
  starTint,
  type Highlight,
  type KgNeighbor,
  type KgNode,
} from "./graphLogic";

function node(id: string, kind = "Decision", label = id, extra: Partial<KgNode> = {}): KgNode {
  return {
    id, kind, label, body: null, workspace_id: null, created_by_agent: null, created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z", archived_at: null, outcome: null, shipped_in: null, ...extra,
  };
}

describe("the per-node hash", () => {
  it("stays within 0 to 1 and spreads evenly over ten buckets", () => {
    const buckets = new Array(10).fill(0);
    for (let i = 0; i < 5000; i++) {
      const value = nodeHash(`9b2f${i.toString(16).padStart(4, "0")}-1c3d-4e5f-8a9b-${(i * 7919).toString(16).padStart(12, "0")}`);
      expect(value).toBeGreaterThanOrEqual(0);
      expect(value).toBeLessThanOrEqual(1);
      buckets[Math.min(9, Math.floor(value * 10))]++;
    }
    for (const count of buckets) expect(count).toBeGreaterThan(400), expect(count).toBeLessThan(600);
  });

  it("answers the same value for the same id, and different values for ids one code unit apart", () => {
    expect(nodeHash("Decision")).toBe(nodeHash("Decision"));
    expect(nodeHash("Decision")).toBeCloseTo(0.21387477, 7);
    expect(nodeHash("node-a")).not.toBe(nodeHash("node-b"));
    // Code units, not bytes: a character outside the BMP is two units and still hashes stably.
    expect(nodeHash("🦉")).toBe(nodeHash("\ud83e\udd89"));
  });
});

describe("the star field", () => {
  it("draws from the seeded generator in its fixed order", () => {
    const draw = starDraws();
    expect([draw(), draw(), draw()].map((v) => Number(v.toFixed(9)))).toEqual([0.750518026, 0.255641729, 0.081888909]);
    const [first] = starField(1);
    // angle 0.7505… × 2π, distance √0.2556… × 1700 + 40, size 0.4 + 0.0819… × 1.1, phase, tint 0.1671…
    const distance = Math.sqrt(0.2556417287586451) * 1700 + 40;
    expect(Math.hypot(first.x, first.y)).toBeCloseTo(distance, 6);
    expect(Math.atan2(first.y, first.x) + 2 * Math.PI).toBeCloseTo(0.7505180261798753 * 2 * Math.PI, 6);
    expect(first.size).toBeCloseTo(0.4 + 0.08188890855847342 * 1.1, 9);
    expect(first.tint).toBeCloseTo(0.16711343320417843, 9);
    expect(starField()).toHaveLength(380);
  });

  it.each([
    [0.2, "plain"], [0.78, "--blue"], [0.889, "--blue"], [0.89, "--violet"], [0.96, "--red"], [0.999, "--red"],
  ] as const)("a tint of %s takes %s", (tint, colour) => expect(starTint(tint)).toBe(colour));

  it("shrinks stars only when zoomed in", () => {
    expect(starRadius(1.2, 0.25)).toBe(1.2);
    expect(starRadius(1.2, 4)).toBeCloseTo(0.6, 9);
  });
});

describe("node size and dimming", () => {
  it.each([
    ["selected", 1, Math.sqrt(6) * 4],
    ["neighbour", 1, Math.sqrt(2.5) * 4],
    ["other", 1, 5],
    ["other", 0.5, 10], // far out, 5 ÷ zoom wins over √1 × 4
    ["selected", 0.25, 20],
    ["other", 2, 4],
  ] as const)("a %s node at zoom %s has radius %s", (role, zoom, radius) => expect(nodeRadius(role, zoom)).toBeCloseTo(radius, 9));

  const edges = [{ from: "a", to: "b" }, { from: "c", to: "a" }, { from: "c", to: "d" }];
  const highlight = (h: Partial<Highlight>): Highlight => ({
    selectedId: null, neighbours: neighbourSet(h.selectedId ?? null, edges), search: "", kind: null, ...h,
  });

  it("takes neighbours from edges in both directions", () => {
    expect([...neighbourSet("a", edges)].sort()).toEqual(["b", "c"]);
    expect(neighbourSet(null, edges).size).toBe(0);
  });

  it.each([
    // [what, highlight, node, dimmed]
    ["nothing set", {}, node("d", "Note"), false],
    ["the selected node", { selectedId: "a", search: "zzz", kind: "Note" }, node("a"), false],
    ["a neighbour, even when search and kind miss it", { selectedId: "a", search: "zzz", kind: "Note" }, node("c", "File"), false],
    ["a stranger to the selection, even when search and kind match it", { selectedId: "a", search: "d", kind: "Note" }, node("d", "Note"), true],
    ["a search hit of another kind", { search: "  ROUTER ", kind: "Note" }, node("x", "File", "the Router table"), false],
    ["a search miss of the filtered kind", { search: "router", kind: "Note" }, node("x", "Note", "cache"), true],
    ["another kind with no search", { kind: "Note" }, node("x", "File"), true],
    ["the filtered kind", { kind: "Note" }, node("x", "Note"), false],
    ["a blank search, which sets nothing", { search: "   ", kind: "Note" }, node("x", "File"), true],
  ] as const)("%s", (_what, h, n, dimmed) => expect(isDimmed(n, highlight(h))).toBe(dimmed));

  it("labels many nodes only when selected, a neighbour, hovered or zoomed in past 1.6", () => {
    const base = { dimmed: false, role: "other" as const, hovered: false, nodeCount: 60, zoom: 1 };
    expect(showsLabel(base)).toBe(false);
    expect(showsLabel({ ...base, role: "neighbour" })).toBe(true);
    expect(showsLabel({ ...base, hovered: true })).toBe(true);
    expect(showsLabel({ ...base, zoom: 1.61 })).toBe(true);
    expect(showsLabel({ ...base, nodeCount: 28 })).toBe(true);
    expect(showsLabel({ ...base, role: "selected", dimmed: true })).toBe(false);
  });
});

describe("label cuts", () => {
  const owl = "🦉";
  it.each([
    ["28 characters stay whole", "a".repeat(28), "a".repeat(28)],
    ["29 become 27 and an ellipsis", "b".repeat(29), "b".repeat(27) + "…"],
    ["characters outside the BMP count once and are never split", owl.repeat(29), owl.repeat(27) + "…"],
    ["28 of them stay whole", owl.repeat(28), owl.repeat(28)],
    ["a pair at the cut stays whole", "c".repeat(26) + owl + "ddd", "c".repeat(26) + owl + "…"],
    ["10,000 characters", "e".repeat(10_000), "e".repeat(27) + "…"],
  ])("%s", (_what, label, cut) => expect(cutLabel(label)).toBe(cut));
});

describe("colours", () => {
  it.each([
    ["#abc", [170, 187, 204]],
    ["#7fb4f0", [127, 180, 240]],
    [" rgb(1, 2, 3) ", [1, 2, 3]],
    ["rgba(10,20,30,0.5)", [10, 20, 30]],
    ["", [143, 166, 198]],
    ["oklch(0.7 0.1 200)", [143, 166, 198]],
    ["#12345", [143, 166, 198]],
  ] as const)("%j parses to %j", (text, rgb) => expect(parseColour(text)).toEqual(rgb));

  it("shades toward white in the dark theme and toward ink in the light one, by the hash", () => {
    expect(shade([100, 100, 100], 0, true)).toEqual([100, 100, 100]);
    expect(shade([100, 100, 100], 1, true)).toEqual([143, 143, 143]); // 100 + 155 × 0.28 = 143.4
    expect(shade([100, 100, 100], 1, false)).toEqual([86, 86, 88]); // toward (10, 12, 24) by 0.16
  });

  it("gives unknown kinds the mid text colour", () => {
    expect(kindColour("Decision")).toBe("#7fb4f0");
    expect(kindColour("Agent")).toBe("var(--text-mid)");
    expect(kindColourVar("Interface")).toBe("--ok");
    expect(kindColourVar("Agent")).toBe("--text-mid");
  });
});

describe("texts", () => {
  const now = Date.parse("2026-06-10T12:00:00Z");
  it.each([
    ["2026-06-10T12:00:00Z", "just now"],
    ["2026-06-10T11:59:00.5Z", "just now"],
    ["2026-06-10T11:59:00Z", "1m ago"],
    ["2026-06-10T11:00:01Z", "59m ago"],
    ["2026-06-10T11:00:00Z", "1h ago"],
    ["2026-06-09T12:00:01Z", "23h ago"],
    ["2026-06-09T12:00:00Z", "1d ago"],
    ["2026-05-01T00:00:00Z", "40d ago"],
    ["2026-06-11T00:00:00Z", "just now"], // a clock ahead of ours
    ["not a time", ""],
  ])("%s is %j", (time, text) => expect(ageText(time, now)).toBe(text));

  it("groups neighbours by direction and edge type in the order first met", () => {
    const n = (id: string, edge_type: string, direction: "out" | "in"): KgNeighbor => ({ node: node(id), edge_type, direction });
    const groups = groupNeighbours([n("1", "TOUCHES", "out"), n("2", "TOUCHES", "in"), n("3", "SUPERSEDES", "out"), n("4", "TOUCHES", "out")]);
    expect(groups.map((g) => [g.direction, g.edgeType, g.items.map((i) => i.node.id)])).toEqual([
      ["out", "TOUCHES", ["1", "4"]],
      ["in", "TOUCHES", ["2"]],
      ["out", "SUPERSEDES", ["3"]],
    ]);
  });

  it("groups list nodes in the kind order, unknown kinds last", () => {
    const groups = groupByKind([node("1", "Note"), node("2", "Agent"), node("3", "Decision"), node("4", "Note")]);
    expect(groups.map((g) => [g.kind, g.nodes.map((n) => n.id)])).toEqual([["Decision", ["3"]], ["Note", ["1", "4"]], ["Agent", ["2"]]]);
  });

  it.each([
    ["cents", 123456, "USD", 2, "$1,234.56"],
    ["an exponent of 0", 1234, "USD", 0, "$1,234"],
    ["yen", 1500, "JPY", 0, "¥1,500"],
    ["an amount that needs no cents", 1200, "USD", 2, "$12.00"],
    ["a code the locale refuses", 123456, "dollars", 2, "1234.56 dollars"],
    ["a refused code with exponent 0", 77, "US$", 0, "77 US$"],
  ] as const)("money with %s", (_what, minor, currency, exponent, text) =>
    expect(formatMoney(minor, currency, exponent, "en-US")).toBe(text));
});

describe("the graph URL in force", () => {
  const storage = (value: string | null) => ({ getItem: () => value });
  it.each([
    [null, null],
    ["", null],
    ["   ", null],
    ["  postgres://team.example:5432/quorvane_kg  ", "postgres://team.example:5432/quorvane_kg"],
  ])("a stored %j means %j", (stored, url) => expect(graphUrlSetting(storage(stored))).toBe(url));

  it("is a team graph only when a saved URL differs from the default", () => {
    expect(isTeamGraph(null, "postgres://local")).toBe(false);
    expect(isTeamGraph("postgres://local", "postgres://local")).toBe(false);
    expect(isTeamGraph("postgres://team", "postgres://local")).toBe(true);
    expect(isTeamGraph("postgres://team", null)).toBe(true);
  });
});
