// Recent history as lanes and dots beside one text row per commit. The layout is computed only when the
// commits change, so a poll that finds the same commits draws nothing new.
import { memo, useEffect, useMemo, useState } from "react";
import * as api from "../../api";
import { openUrl } from "../../api/shell";
import { kLaneLeft, kLaneWidth, kRowHeight, laneColour, laneX, layoutCommitGraph, linkPath, rowIndents, rowY, type GraphCommit } from "./commitGraph";

const sameCommits = (a: readonly GraphCommit[], b: readonly GraphCommit[]) =>
  a.length === b.length && a.every((c, i) => c.hash === b[i].hash && c.refs.join() === b[i].refs.join() && c.is_head === b[i].is_head);

const kTipGap = 8;
const kTipRoom = 280;

/** Where a row's tooltip goes: right of the row, or left of it when 280 more would pass the window's edge. */
export function tipPlacement(row: { left: number; right: number; top: number; height: number }, windowWidth: number) {
  const top = row.top + row.height / 2;
  return row.right + kTipRoom > windowWidth
    ? { side: "left" as const, x: row.left - kTipGap, top }
    : { side: "right" as const, x: row.right + kTipGap, top };
}

// The repository's page on GitHub, asked once per folder; none without a folder or on a failure.
function useRepoWebUrl(repoPath: string | undefined): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!repoPath) return;
    let live = true;
    api.githubRepoWebUrl(repoPath).then((u) => live && setUrl(typeof u === "string" && u !== "" ? u : null), () => {});
    return () => {
      live = false;
    };
  }, [repoPath]);
  return url;
}

export const CommitGraph = memo(function CommitGraph({ commits, repoPath }: { commits: GraphCommit[]; repoPath?: string }) {
  const layout = useMemo(() => layoutCommitGraph(commits), [commits]);
  const indents = useMemo(() => rowIndents(layout, commits.length), [layout, commits.length]);
  const [hover, setHover] = useState<{ row: number; at: ReturnType<typeof tipPlacement> } | null>(null);
  const webUrl = useRepoWebUrl(repoPath);
  const open = (hash: string) => {
    if (webUrl) openUrl(`${webUrl}/commit/${hash}`).catch((e) => console.error("could not open the commit", e));
  };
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
        <div key={c.hash} className="git-commit" style={{ paddingLeft: indents[i], height: kRowHeight, cursor: webUrl ? "pointer" : undefined }}
          title={webUrl ? "Open commit on GitHub" : undefined} onClick={webUrl ? () => open(c.hash) : undefined}
          onMouseEnter={(e) => setHover({ row: i, at: tipPlacement(e.currentTarget.getBoundingClientRect(), window.innerWidth) })}
          onMouseLeave={() => setHover(null)}>
          <span className="git-subject">{c.subject}</span>
          {c.refs.map((r) => <span key={r} className={r.includes("/") ? "git-ref remote" : "git-ref"}>{r}</span>)}
          {hover?.row === i && (
            <span className="git-tip" data-side={hover.at.side} style={{ left: hover.at.x, top: hover.at.top }}>
              {c.subject}<br />{c.author} · {c.date} · {c.short}
            </span>
          )}
        </div>
      ))}
    </div>
  );
}, (a, b) => a.repoPath === b.repoPath && sameCommits(a.commits, b.commits));
