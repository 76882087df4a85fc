// One person's cockpit statistics: all-time tokens and spend, daily usage over the last 30 days,
// activity counts and achievements with ranks, read from the hosted statistics when the dialog opens.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Area, AreaChart, CartesianGrid, Tooltip, XAxis, YAxis } from "recharts";
import { graphOverview } from "../../api/commands";
import { fireAndForget } from "../../api/errors";
import { fetchUsageDaily, fetchUserStats, kDefaultDays, type DailyPoint, type UserStats } from "../../identity/stats";
import { graphEnabled, graphUrlSetting } from "../../model/graphSettings";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { useEscapeKey } from "../../shared/useEscapeKey";
import { useEffectiveTheme } from "../../theme/useTheme";
import {
  achievementsFor,
  chartPoints,
  compact,
  dollars,
  groupedDigits,
  memberSinceText,
  type Achievement,
  type ChartPoint,
  type GraphCounts,
} from "./statsLogic";
import "./stats.css";

export interface StatsSources {
  userStats: (profileId: string) => Promise<UserStats>;
  usageDaily: (profileId: string, days: number) => Promise<DailyPoint[]>;
  /** The own graph's counts: the whole graph (no workspace) at the graph URL in force. */
  graphCounts: () => Promise<GraphCounts>;
}

async function ownGraphCounts(): Promise<GraphCounts> {
  const { stats } = await graphOverview<{ stats: GraphCounts }>(null, graphUrlSetting());
  return { decisions: stats.decisions, attempts: stats.attempts, files: stats.files, notes: stats.notes };
}

const kHostedSources: StatsSources = { userStats: fetchUserStats, usageDaily: fetchUsageDaily, graphCounts: ownGraphCounts };

export interface StatsDialogProps {
  profileId: string;
  handle: string;
  avatarUrl?: string | null;
  label: string;
  presenceStyle: "online" | "offline";
  presenceText: string;
  errorText: string;
  /** The own view: the graph's counts and achievements, while the graph is switched on. */
  showGraphStats?: boolean;
  footer?: ReactNode;
  onClose: () => void;
  sources?: StatsSources;
}

const kVisibleSeals = 6;

type Metric = "tokens" | "spend";

function themeColour(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

function UsageChart({ points, loading }: { points: ChartPoint[]; loading: boolean }) {
  const [metric, setMetric] = useState<Metric>("tokens");
  const theme = useEffectiveTheme();
  const colours = useMemo(
    () => ({ accent: themeColour("--mint", "#5fd3b0"), grid: themeColour("--border-subtle", "#2a3340"), faint: themeColour("--text-low", "#7b8794") }),
    // Recomputed on every theme change: the variables' values follow the theme.
    [theme],
  );
  const key = metric === "tokens" ? "tokens" : "cost";
  const axis = (value: number) => (metric === "tokens" ? compact(value) : dollars(value));
  const total = points.reduce((sum, point) => sum + point[key], 0);
  const charted = points.length >= 2;
  return (
    <section className="stats-chart">
      <header>
        <span className="stats-group-title">Usage over time</span>
        {charted && <span className="stats-chart-total">{`${axis(total)} · last ${points.length}d`}</span>}
        <span className="stats-switch" role="group" aria-label="Chart metric">
          {(["tokens", "spend"] as const).map((value) => (
            <button key={value} type="button" aria-pressed={metric === value} className={metric === value ? "active" : ""}
              onClick={() => setMetric(value)}>
              {value === "tokens" ? "Tokens" : "Spend"}
            </button>
          ))}
        </span>
      </header>
      {!charted ? (
        <div className="stats-chart-empty">
          {loading ? "Loading usage history…" : "Your daily usage will chart here as it adds up over the coming days."}
        </div>
      ) : (
        <AreaChart width={460} height={150} data={points} margin={{ top: 6, right: 8, bottom: 0, left: 0 }}>
          <defs>
            <linearGradient id="stats-fill" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={colours.accent} stopOpacity={0.45} />
              <stop offset="100%" stopColor={colours.accent} stopOpacity={0} />
            </linearGradient>
          </defs>
          <CartesianGrid vertical={false} strokeDasharray="3 3" stroke={colours.grid} />
          <XAxis dataKey="label" interval="preserveStartEnd" minTickGap={16} tick={{ fill: colours.faint, fontSize: 10 }}
            stroke={colours.grid} />
          <YAxis tickFormatter={axis} width={48} tick={{ fill: colours.faint, fontSize: 10 }} stroke={colours.grid} />
          <Tooltip
            formatter={(value) => [axis(Number(value)), metric === "tokens" ? "tokens" : "spend"]}
            labelFormatter={(label) => String(label)}
          />
          <Area type="monotone" dataKey={key} stroke={colours.accent} fill="url(#stats-fill)" dot={false}
            activeDot={false} isAnimationActive={false} />
        </AreaChart>
      )}
    </section>
  );
}

function Seal({ achievement, onDetail }: { achievement: Achievement; onDetail: (a: Achievement | null) => void }) {
  const { def, earned, maxed } = achievement;
  const colour = maxed ? "var(--yellow)" : earned ? `var(${def.colour})` : "var(--text-ghost)";
  return (
    <button type="button" className={`stats-seal${earned ? " earned" : ""}${maxed ? " maxed" : ""}`}
      aria-label={`${def.name} — ${achievement.status}`} data-achievement={def.id}
      onMouseEnter={() => onDetail(achievement)} onMouseLeave={() => onDetail(null)}
      onFocus={() => onDetail(achievement)} onBlur={() => onDetail(null)}>
      <svg viewBox="0 0 40 44" width="34" height="38" aria-hidden="true">
        <polygon points="20,2 38,12 38,32 20,42 2,32 2,12" fill={earned ? colour : "none"} fillOpacity={earned ? 0.25 : 0}
          stroke={colour} strokeWidth="2" strokeDasharray={earned ? undefined : "4 3"} />
        <text x="20" y="27" textAnchor="middle" fontSize="14" fill={colour}>{def.glyph.slice(0, 1).toUpperCase()}</text>
      </svg>
    </button>
  );
}

export function Achievements({ list }: { list: Achievement[] }) {
  const [expanded, setExpanded] = useState(false);
  const [detail, setDetail] = useState<Achievement | null>(null);
  const earned = list.filter((a) => a.earned).length;
  const shown = expanded ? list : list.slice(0, kVisibleSeals);
  const hidden = list.length - shown.length;
  return (
    <section className="stats-achievements">
      <header>
        <span className="stats-group-title">Achievements</span>
        <span className="stats-muted">{`${earned} of ${list.length} earned`}</span>
      </header>
      <div className="stats-seals">
        {shown.map((achievement) => (
          <Seal key={achievement.def.id} achievement={achievement} onDetail={setDetail} />
        ))}
        {hidden > 0 && (
          <button type="button" className="stats-more" aria-label={`Show ${hidden} more achievements`} onClick={() => setExpanded(true)}>
            +{hidden}
          </button>
        )}
        {expanded && list.length > kVisibleSeals && (
          <button type="button" className="stats-more" aria-label="Show fewer achievements" onClick={() => setExpanded(false)}>
            Less
          </button>
        )}
      </div>
      <div className="stats-detail">
        {detail ? `${detail.def.name} · ${detail.status} · ${detail.def.description}` : "Hover a seal for details"}
      </div>
    </section>
  );
}

function Cell({ value, label, hint }: { value: string; label: string; hint: string }) {
  return (
    <div className="stats-cell" title={`${label} ${hint}`}>
      <div className="stats-cell-value">{value}</div>
      <div className="stats-cell-label">{label}</div>
    </div>
  );
}

export function StatsDialog(props: StatsDialogProps) {
  const sources = props.sources ?? kHostedSources;
  const [stats, setStats] = useState<UserStats | null>(null);
  const [failed, setFailed] = useState(false);
  const [series, setSeries] = useState<DailyPoint[]>([]);
  const [seriesLoading, setSeriesLoading] = useState(true);
  const [graph, setGraph] = useState<GraphCounts | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);

  useEffect(() => {
    // Answers for a person no longer shown, or after the dialog closed, are dropped.
    let current = true;
    setStats(null);
    setFailed(false);
    setSeries([]);
    setSeriesLoading(true);
    setGraph(null);
    sources.userStats(props.profileId).then(
      (value) => current && setStats(value),
      () => current && setFailed(true),
    );
    sources.usageDaily(props.profileId, kDefaultDays).then(
      (rows) => current && setSeries(rows),
      () => current && setSeries([]),
    ).finally(() => current && setSeriesLoading(false));
    // Without its counts the view has no graph group and no graph achievements; a failure shows nothing.
    if (props.showGraphStats && graphEnabled()) {
      fireAndForget(sources.graphCounts().then((counts) => current && setGraph(counts)), "reading the graph's counts");
    }
    return () => {
      current = false;
    };
  }, [props.profileId, props.showGraphStats, sources]);

  useEscapeKey(props.onClose);

  const points = useMemo(() => chartPoints(series), [series]);
  const since = stats ? memberSinceText(stats.member_since) : null;
  const number = (value: number | undefined) => (value === undefined ? "—" : groupedDigits(value));

  return (
    <div className="qrv-overlay" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <div ref={boxRef} className="qrv-dialog stats-dialog" role="dialog" aria-modal="true" aria-label={props.label}>
        <DialogCloseButton onClose={props.onClose} />
        <header className="stats-head">
          {props.avatarUrl ? (
            <img className="stats-avatar" src={props.avatarUrl} alt="" />
          ) : (
            <span className="stats-avatar">{(props.handle[0] ?? "?").toUpperCase()}</span>
          )}
          <div>
            <div className="stats-handle">@{props.handle}</div>
            <div className="stats-presence">
              <span className={`stats-dot ${props.presenceStyle}`} />
              {props.presenceText}
              {since && <span className="stats-muted"> · {since}</span>}
            </div>
          </div>
        </header>
        {failed ? (
          <div className="stats-error">{props.errorText}</div>
        ) : (
          <>
            {stats && stats.tokens_total > 0 && (
              <div className="stats-band">
                <div className="stats-band-cell">
                  <div className="stats-band-value">{compact(stats.tokens_total)}</div>
                  <div className="stats-cell-label">Tokens</div>
                  <div className="stats-muted">all-time across agents</div>
                </div>
                <div className="stats-band-cell">
                  <div className="stats-band-value">{dollars(stats.cost_usd)}</div>
                  <div className="stats-cell-label">Spend</div>
                  <div className="stats-muted">estimated</div>
                </div>
              </div>
            )}
            <UsageChart points={points} loading={seriesLoading} />
            <section className="stats-activity">
              <span className="stats-group-title">Activity</span>
              <div className="stats-cells">
                <Cell value={number(stats?.prompts_sent)} label="Prompts" hint="sent to agents" />
                <Cell value={number(stats?.agents_launched)} label="Agents" hint="launched" />
                <Cell value={number(stats?.workspaces_created)} label="Workspaces" hint="created" />
              </div>
            </section>
            {graph && (
              <section className="stats-activity">
                <span className="stats-group-title">Knowledge graph</span>
                <div className="stats-cells">
                  <Cell value={groupedDigits(graph.decisions)} label="Decisions" hint="recorded" />
                  <Cell value={groupedDigits(graph.attempts)} label="Attempts" hint="logged" />
                  <Cell value={groupedDigits(graph.files)} label="Files" hint="tracked" />
                  <Cell value={groupedDigits(graph.notes)} label="Knowledge" hint="notes saved" />
                </div>
              </section>
            )}
            {stats && <Achievements list={achievementsFor(stats, graph)} />}
          </>
        )}
        {props.footer}
      </div>
    </div>
  );
}
