// Recent history as lanes and dots beside one text row per commit. The layout is computed only when the
// commits change, so a poll that finds the same commits draws nothing new.
import { memo, useMemo, useState } from "react";
import { kLaneLeft, kLaneWidth, kRowHeight, laneColour, laneX, layoutCommitGraph, linkPath, rowIndents, rowY, type GraphCommit } from "./commitGraph";

const sameCommits = (a: readonly GraphCommit[], b: readonly GraphCommit[]) =>
  a.length === b.length && a.every((c, i) => c.hash === b[i].hash && c.refs.join() === b[i].refs.join() && c.is_head === b[i].is_head);

export const CommitGraph = memo(function CommitGraph({ commits }: { commits: GraphCommit[] }) {
  const layout = useMemo(() => layoutCommitGraph(commits), [commits]);
  const indents = useMemo(() => rowIndents(layout, commits.length), [layout, commits.length]);
  const [hover, setHover] = useState<number | null>(null);
  return (
    <div className="git-graph">
      <svg className="git-rails" width={kLaneLeft + layout.laneCount * kLaneWidth} height={commits.length * kRowHeight}>
        {layout.links.map((l, i) => <path key={i} d={linkPath(l)} stroke={laneColour(l.lane)} strokeWidth={1.5} fill="none" />)}
        {layout.nodes.map((n) =>
          n.commit.is_head ? (
            <circle key={n.hash} cx={laneX(n.col)} cy={rowY(n.row)} r={5} stroke={laneColour(n.col)} strokeWidth={2} fill="none" />
          ) : (
            <circle key={n.hash} cx={laneX(n.col)} cy={rowY(n.row)} r={3.5} fill={laneColour(n.col)} />
          ),
        )}
      </svg>
      {commits.map((c, i) => (
        <div key={c.hash} className="git-commit" style={{ paddingLeft: indents[i], height: kRowHeight }}
          onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(null)}>
          <span className="git-subject">{c.subject}</span>
          {c.refs.map((r) => <span key={r} className={r.includes("/") ? "git-ref remote" : "git-ref"}>{r}</span>)}
          {hover === i && <span className="git-tip">{c.subject}<br />{c.author} · {c.date} · {c.short}</span>}
        </div>
      ))}
    </div>
  );
}, (a, b) => sameCommits(a.commits, b.commits));
