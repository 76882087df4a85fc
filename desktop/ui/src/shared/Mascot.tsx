import { useEffect, useState } from "react";
import { useEffectiveTheme } from "../theme/useTheme";

// The pixel bird: 36 × 16 cells of 10 units. Cell letters name colour roles: b body, s body shade,
// w wing, v wing shade, k beak, K beak shade, e eye.
const kColumns = 36;
const kRows = 16;
const kCell = 10;

const pad = (rows: string[]) => Array.from({ length: kRows }, (_, i) => (rows[i] ?? "").padEnd(kColumns, "."));

// At rest the wing is raised above the body.
const REST = pad([
  "...........www",
  ".........wwwwwv",
  "........wwwwwvv",
  ".......wwwwwvv..........bbb",
  "......wwwwwvv..........bbbbb",
  ".....wwwwvvv..........bbbbebkk",
  "....wwwwvvv...........bbbbbbkkkK",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbb..K",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbb",
  "bbbbbbbbbbbbbbbbbbbbbbbbbs",
  ".sbbbbbbbbbbbbbbbbbbbbbbss",
  "..ssbbbbbbbbbbbbbbbbbbsss",
  "....sssssbbbbbbbbbssss",
  ".......sssssssssss",
  "..........ss....ss",
  "..........s......s",
]);

// Flapping, the wing is lowered over the body.
const FLAP = pad([
  "",
  "",
  "",
  "........................bbb",
  ".......................bbbbb",
  "......................bbbbebkk",
  "......................bbbbbbkkkK",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbb..K",
  ".bbbbbwwwwwwwwwwbbbbbbbbbbb",
  "bbbbbbbwwwwwwwwwwvbbbbbbbbs",
  ".sbbbbbbwwwwwwwwwvvbbbbbbss",
  "..ssbbbbbwwwwwwwvvvbbbbsss",
  "....sssssbwwwwwvvvvbssss",
  ".......ssssswwvvvsss",
  "..........ss.vv.ss",
  "..........s......s",
]);

export type MascotVariant = "mint" | "dawn" | "ink" | "bluepink";

const COLOURS: Record<MascotVariant, Record<string, string>> = {
  mint: { b: "#4fffb0", s: "#2fc98c", w: "#4daffe", v: "#2f89d8", k: "#e8ff3a", K: "#c3d631" },
  dawn: { b: "#7fb4f0", s: "#4a7bc0", w: "#f6c6d8", v: "#d89ab8", k: "#ffb59e", K: "#e0906e" },
  ink: { b: "#0b1b33", s: "#060f1e", w: "#1e5eff", v: "#1849c9", k: "#ff8a63", K: "#e0704f" },
  bluepink: { b: "#4daffe", s: "#2f89d8", w: "#ff8ac4", v: "#e05fa0", k: "#ff9ec7", K: "#e07aa8" },
};
const kEyeColour = "var(--bg-window, #06080c)";

export const MASCOT_FRAMES = { rest: REST, flap: FLAP };

// One rect per horizontal run of same-coloured cells keeps the drawing small.
function runs(grid: string[]): Array<{ x: number; y: number; length: number; role: string }> {
  const out: Array<{ x: number; y: number; length: number; role: string }> = [];
  grid.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      const role = row[x];
      let end = x + 1;
      while (end < row.length && row[end] === role) end++;
      if (role !== ".") out.push({ x, y, length: end - x, role });
      x = end;
    }
  });
  return out;
}

const RUNS = { rest: runs(REST), flap: runs(FLAP) };

export interface MascotProps {
  width?: number;
  variant?: MascotVariant;
  flap?: boolean;
  flapMs?: number;
  flapFor?: number;
  className?: string;
}

export function Mascot({ width = 54, variant, flap = false, flapMs = 260, flapFor, className }: MascotProps) {
  const theme = useEffectiveTheme();
  const colours = COLOURS[variant ?? (theme === "light" ? "dawn" : "mint")];
  const [flapping, setFlapping] = useState(false);
  const [stopped, setStopped] = useState(false);

  useEffect(() => {
    setStopped(false);
    setFlapping(false);
    if (!flap) return;
    const timer = setInterval(() => setFlapping((value) => !value), flapMs);
    const stop = flapFor === undefined ? null : setTimeout(() => {
      clearInterval(timer);
      setFlapping(false);
      setStopped(true);
    }, flapFor);
    return () => {
      clearInterval(timer);
      if (stop) clearTimeout(stop);
    };
  }, [flap, flapMs, flapFor]);

  const frame = flap && flapping && !stopped ? "flap" : "rest";
  return (
    <svg
      className={className ? `qrv-mascot ${className}` : "qrv-mascot"}
      data-frame={frame}
      width={width}
      height={(width * kRows) / kColumns}
      viewBox={`0 0 ${kColumns * kCell} ${kRows * kCell}`}
      shapeRendering="crispEdges"
      aria-hidden="true"
      focusable="false"
    >
      {RUNS[frame].map(({ x, y, length, role }) => (
        <rect
          key={`${x}-${y}`}
          x={x * kCell}
          y={y * kCell}
          width={length * kCell}
          height={kCell}
          fill={role === "e" ? kEyeColour : colours[role]}
        />
      ))}
    </svg>
  );
}
