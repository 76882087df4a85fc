// The lanes of the commit graph: each commit gets a column, each parent link a lane it runs in.
export interface GraphCommit {
  hash: string;
  short: string;
  parents: string[];
  refs: string[];
  is_head: boolean;
  subject: string;
  author: string;
  date: string;
}

export interface GraphNode {
  hash: string;
  row: number;
  col: number;
  commit: GraphCommit;
}

export interface GraphLink {
  fromRow: number;
  fromCol: number;
  toRow: number;
  toCol: number;
  lane: number;
}

export interface GraphLayout {
  nodes: GraphNode[];
  links: GraphLink[];
  laneCount: number;
}

export const kRowHeight = 26;
export const kLaneWidth = 12;
export const kLaneLeft = 8;
export const kTextGap = 12;
export const kLaneColours = ["#7fb4f0", "#f6c6d8", "#f4d49b", "#ffb59e", "#9d7bff", "#5ad1e6", "#6ecd9c"];

export const laneX = (lane: number) => kLaneLeft + lane * kLaneWidth;
export const rowY = (row: number) => row * kRowHeight + kRowHeight / 2;
export const laneColour = (lane: number) => kLaneColours[lane % kLaneColours.length];

/** Commits newest first, as git log gives them. */
export function layoutCommitGraph(commits: readonly GraphCommit[]): GraphLayout {
  const lanes: (string | null)[] = [];
  const nodes: GraphNode[] = [];
  const pending: { child: string; parent: string; lane: number }[] = [];
  commits.forEach((commit, row) => {
    let col = lanes.indexOf(commit.hash);
    if (col < 0) {
      col = lanes.length;
      lanes.push(commit.hash);
    }
    nodes.push({ hash: commit.hash, row, col, commit });
    lanes.forEach((hash, i) => {
      if (i !== col && hash === commit.hash) lanes[i] = null;
    });
    if (commit.parents.length === 0) lanes[col] = null;
    else {
      lanes[col] = commit.parents[0];
      pending.push({ child: commit.hash, parent: commit.parents[0], lane: col });
      for (const parent of commit.parents.slice(1)) {
        let lane = lanes.indexOf(null);
        if (lane < 0) {
          lane = lanes.length;
          lanes.push(null);
        }
        lanes[lane] = parent;
        pending.push({ child: commit.hash, parent, lane });
      }
    }
    while (lanes.length && lanes[lanes.length - 1] === null) lanes.pop();
  });
  const byHash = new Map(nodes.map((n) => [n.hash, n]));
  const links = pending.map(({ child, parent, lane }) => {
    const from = byHash.get(child)!;
    const to = byHash.get(parent);
    return { fromRow: from.row, fromCol: from.col, toRow: to ? to.row : commits.length, toCol: to ? to.col : lane, lane };
  });
  let laneCount = 0;
  for (const n of nodes) laneCount = Math.max(laneCount, n.col + 1);
  for (const l of links) laneCount = Math.max(laneCount, l.lane + 1, l.toCol + 1);
  return { nodes, links, laneCount };
}

/** The SVG path of a link: straight within one lane, else curving into its lane and out again. */
export function linkPath(link: GraphLink): string {
  const x1 = laneX(link.fromCol), y1 = rowY(link.fromRow);
  const x2 = laneX(link.toCol), y2 = rowY(link.toRow);
  if (link.fromCol === link.toCol && link.toCol === link.lane) return `M ${x1} ${y1} L ${x2} ${y2}`;
  const xl = laneX(link.lane);
  const ya = y1 + kRowHeight / 2, yb = y2 - kRowHeight / 2;
  return `M ${x1} ${y1} C ${x1} ${(y1 + ya) / 2} ${xl} ${(y1 + ya) / 2} ${xl} ${ya} L ${xl} ${yb} ` +
    `C ${xl} ${(yb + y2) / 2} ${x2} ${(yb + y2) / 2} ${x2} ${y2}`;
}

/** Each text row's indent: clear of the highest lane in use at that row. */
export function rowIndents(layout: GraphLayout, rows: number): number[] {
  const highest = layout.nodes.map((n) => n.col);
  for (const l of layout.links) {
    const top = Math.min(l.fromRow, l.toRow), bottom = Math.min(Math.max(l.fromRow, l.toRow), rows - 1);
    for (let r = top; r <= bottom; r++) {
      let lane = l.lane;
      if (r === l.fromRow) lane = Math.max(lane, l.fromCol);
      if (r === l.toRow) lane = Math.max(lane, l.toCol);
      highest[r] = Math.max(highest[r] ?? 0, lane);
    }
  }
  return highest.map((m) => kLaneLeft + m * kLaneWidth + kTextGap);
}
