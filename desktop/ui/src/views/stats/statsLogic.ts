// What the statistics view computes from the hosted figures: chart points from the running totals,
// achievements with their ranks, and the number formats it writes.

import type { DailyPoint, UserStats } from "../../identity/stats";
import { compact } from "../usage/usageFormat";

export { compact };

export interface ChartPoint {
  day: string;
  label: string;
  tokens: number;
  cost: number;
}

function dayLabel(day: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return day;
  const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  if (Number.isNaN(date.getTime()) || date.getDate() !== Number(match[3])) return day;
  return date.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

// One point per consecutive pair of rows: the day's increase of the running totals, never below 0.
export function chartPoints(series: DailyPoint[]): ChartPoint[] {
  const points: ChartPoint[] = [];
  for (let i = 1; i < series.length; i++) {
    const row = series[i];
    const before = series[i - 1];
    points.push({
      day: row.day,
      label: dayLabel(row.day),
      tokens: Math.max(0, row.tokens_total - before.tokens_total),
      cost: Math.max(0, row.cost_usd - before.cost_usd),
    });
  }
  return points;
}

export interface GraphCounts {
  decisions: number;
  attempts: number;
  files: number;
  notes: number;
}

export interface AchievementDef {
  id: string;
  name: string;
  description: string;
  glyph: string;
  colour: string;
  scope: "shared" | "self";
  tiers: number[];
  ranks: string[];
  unit: string | null;
  value: (stats: UserStats, graph: GraphCounts | null) => number;
}

export const kFounderCutoff = Date.parse("2026-10-01T00:00:00Z");

export const kAchievements: AchievementDef[] = [
  {
    id: "first-flight", name: "First Flight", description: "Prompts flown to your agents.", glyph: "formation",
    colour: "--yellow", scope: "shared", tiers: [1, 100, 1000, 10000],
    ranks: ["Fledgling", "Wingbeat", "Migration", "Skyfarer"], unit: "prompts", value: (s) => s.prompts_sent,
  },
  {
    id: "squadron", name: "Squadron", description: "Agents launched into formation.", glyph: "squadron",
    colour: "--orange", scope: "shared", tiers: [5, 50, 500], ranks: ["Pair", "Flight", "Squadron"], unit: "agents",
    value: (s) => s.agents_launched,
  },
  {
    id: "trailblazer", name: "Trailblazer", description: "Workspaces opened and mapped.", glyph: "compass",
    colour: "--violet", scope: "shared", tiers: [1, 5, 25], ranks: ["Settler", "Pathfinder", "Trailblazer"],
    unit: "workspaces", value: (s) => s.workspaces_created,
  },
  {
    id: "marathoner", name: "Marathoner", description: "Tokens spent going the distance.", glyph: "streak",
    colour: "--ok", scope: "shared", tiers: [1_000_000, 10_000_000, 100_000_000],
    ranks: ["Miler", "Long-hauler", "Marathoner"], unit: "tokens", value: (s) => s.tokens_total,
  },
  {
    id: "founder", name: "Founder", description: "Flying with Quorvane from the first season.", glyph: "seal",
    colour: "--yellow", scope: "shared", tiers: [1], ranks: ["Charter member"], unit: null,
    value: (s) => {
      const since = s.member_since === null ? NaN : Date.parse(s.member_since);
      return Number.isFinite(since) && since < kFounderCutoff ? 1 : 0;
    },
  },
  {
    id: "cartographer", name: "Cartographer", description: "Decisions charted into the graph.", glyph: "graph",
    colour: "--blue", scope: "self", tiers: [10, 100, 500], ranks: ["Scout", "Cartographer", "Loremaster"],
    unit: "decisions", value: (_s, g) => g?.decisions ?? 0,
  },
  {
    id: "lorekeeper", name: "Lorekeeper", description: "Facts and conventions remembered.", glyph: "quill",
    colour: "--violet", scope: "self", tiers: [10, 100], ranks: ["Scribe", "Lorekeeper"], unit: "notes",
    value: (_s, g) => g?.notes ?? 0,
  },
  {
    id: "archivist", name: "Archivist", description: "Files the graph knows the history of.", glyph: "archive",
    colour: "--ok", scope: "self", tiers: [10, 100], ranks: ["Keeper", "Archivist"], unit: "files",
    value: (_s, g) => g?.files ?? 0,
  },
];

export interface Achievement {
  def: AchievementDef;
  have: number;
  rank: number;
  maxed: boolean;
  earned: boolean;
  need: number;
  progress: number;
  rankName: string;
  status: string;
}

export const groupedDigits = (value: number) => Math.round(value).toLocaleString();

export function evaluate(def: AchievementDef, stats: UserStats, graph: GraphCounts | null): Achievement {
  const raw = def.value(stats, graph);
  const have = Number.isFinite(raw) ? Math.max(0, raw) : 0;
  let rank = 0;
  def.tiers.forEach((tier, index) => {
    if (have >= tier) rank = index + 1;
  });
  const maxed = rank === def.tiers.length;
  const earned = rank > 0;
  const need = maxed ? def.tiers[def.tiers.length - 1] : def.tiers[rank];
  const progress = maxed ? 1 : Math.min(1, have / need);
  const rankName = def.ranks[earned ? rank - 1 : 0];
  const status = earned
    ? rankName + (def.tiers.length > 1 ? ` · rank ${rank} of ${def.tiers.length}` : "")
    : `${groupedDigits(have)} / ${groupedDigits(need)}` + (def.unit ? ` ${def.unit}` : "");
  return { def, have, rank, maxed, earned, need, progress, rankName, status };
}

// The shared achievements, and the graph ones only where the own graph's counts arrived; earned first.
export function achievementsFor(stats: UserStats, graph: GraphCounts | null): Achievement[] {
  const applicable = kAchievements.filter((def) => def.scope === "shared" || graph !== null);
  const evaluated = applicable.map((def) => evaluate(def, stats, graph));
  return [...evaluated.filter((a) => a.earned), ...evaluated.filter((a) => !a.earned)];
}

// Dollars with grouped digits and at most two decimals, none from 100 up.
export function dollars(amount: number): string {
  const value = Number.isFinite(amount) ? amount : 0;
  const digits = Math.abs(value) >= 100 ? 0 : 2;
  return "$" + value.toLocaleString(undefined, { minimumFractionDigits: 0, maximumFractionDigits: digits });
}

export function memberSinceText(memberSince: string | null): string | null {
  if (memberSince === null) return null;
  const date = new Date(memberSince);
  if (Number.isNaN(date.getTime())) return null;
  return "since " + date.toLocaleDateString(undefined, { month: "long", year: "numeric" });
}
