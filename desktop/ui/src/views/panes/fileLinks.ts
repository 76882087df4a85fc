// File paths printed by agents become clickable links in the terminal.
import { homeDir, openPath, revealItemInDir } from "../../api/shellOps";

const kRoots = "Users|home|private|tmp|var|etc|opt|usr|bin|sbin|dev|cores|Applications|Volumes|Library|System";
const kSegment = "[A-Za-z0-9_.@%+=#,~-]+";
const kPathRe = new RegExp(
  `(?<![A-Za-z0-9_.:@%~/-])(?:~|/(?:${kRoots})(?![A-Za-z0-9_]))(?:/${kSegment})*/?(?::\\d+(?::\\d+)?)?`,
  "g",
);

export interface TextMatch {
  text: string;
  start: number;
  /** Index of the last character (inclusive). */
  end: number;
}

/** Every file path in one logical line of output, trailing "." and "," cut. */
export function findFilePaths(text: string): TextMatch[] {
  const out: TextMatch[] = [];
  for (const m of text.matchAll(kPathRe)) {
    let s = m[0];
    if (s.startsWith("~") && !s.startsWith("~/")) continue;
    s = s.replace(/[.,]+$/, "");
    if (s.length < 2) continue;
    out.push({ text: s, start: m.index, end: m.index + s.length - 1 });
  }
  return out;
}

export interface CellRange {
  start: { x: number; y: number };
  end: { x: number; y: number };
}

/** Buffer range (1-based columns and lines) of a match in a wrapped run starting at buffer line `startLine` (0-based). */
export function matchRange(match: TextMatch, startLine: number, cols: number): CellRange {
  return {
    start: { x: (match.start % cols) + 1, y: startLine + Math.floor(match.start / cols) + 1 },
    end: { x: (match.end % cols) + 1, y: startLine + Math.floor(match.end / cols) + 1 },
  };
}

const kBundleRe = /\.(app|command|pkg|dmg|terminal|workflow)\/?$/i;

/** What opening a link does: the path with any :line[:col] removed and ~ expanded, revealed or opened. */
export function fileLinkTarget(text: string, home: string): { action: "reveal" | "open"; path: string } {
  let path = text.replace(/:\d+(?::\d+)?$/, "");
  if (path.startsWith("~")) path = home.replace(/\/+$/, "") + path.slice(1);
  if (kBundleRe.test(path)) return { action: "reveal", path: path.replace(/\/+$/, "") };
  return { action: "open", path };
}

export async function openFileLink(text: string): Promise<void> {
  const home = text.startsWith("~") ? await homeDir() : "";
  const target = fileLinkTarget(text, home);
  await (target.action === "reveal" ? revealItemInDir(target.path) : openPath(target.path));
}
