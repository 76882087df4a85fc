// The agent kind's glyph and label.
import { kindInfo } from "../../model/agentKinds";

const kGlyphs: Record<string, string> = {
  claude: "M12 2l2.4 6.9L21 9.6l-5.3 4.2L17.6 21 12 17l-5.6 4 1.9-7.2L3 9.6l6.6-.7z",
  opencode: "M8 5L2 12l6 7M16 5l6 7-6 7",
  codex: "M12 2a10 10 0 100 20 10 10 0 000-20zm0 4l5 6-5 6-5-6z",
  pi: "M4 7h16M8 7v12M16 7v9a3 3 0 003 3",
};

export function KindIcon({ kind, size = 14 }: { kind: string; size?: number }) {
  const info = kindInfo(kind);
  const d = kGlyphs[kind];
  return (
    <svg
      className="kind-icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinejoin="round"
      style={{ color: `var(${info.colorToken})` }}
      aria-label={info.label}
    >
      {d ? <path d={d} /> : <circle cx="12" cy="12" r="6" />}
    </svg>
  );
}

export function KindBadge({ kind, iconOnly = false }: { kind: string; iconOnly?: boolean }) {
  const info = kindInfo(kind);
  return (
    <span className="kind-badge" title={iconOnly ? info.label : undefined} style={{ color: `var(${info.colorToken})` }}>
      <KindIcon kind={kind} />
      {!iconOnly && <span className="kind-badge-label">{info.label}</span>}
    </span>
  );
}
