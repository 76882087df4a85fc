// Unified diffs as git prints them, read into files, hunks and numbered lines. Inside a hunk the header's
// start numbers count the lines, so "--- " and "+++ " there are content, not file headers.

export interface DiffLine {
  kind: "add" | "del" | "ctx" | "meta";
  text: string;
  oldN: number | null;
  newN: number | null;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

export interface DiffFile {
  path: string;
  oldPath: string | null;
  status: "modified" | "added" | "deleted" | "renamed";
  additions: number;
  deletions: number;
  binary: boolean;
  hunks: DiffHunk[];
}

const kHunkHeader = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const kIgnored = ["index ", "old mode", "new mode", "similarity index", "dissimilarity index", "copy from", "copy to"];

/** A path as git prints it with its quoting undone: octal byte escapes read as UTF-8, \n, \t, \" and \\. */
export function unquoteGitPath(path: string): string {
  if (path.length < 2 || !path.startsWith('"') || !path.endsWith('"')) return path;
  const body = path.slice(1, -1);
  let out = "";
  let bytes: number[] = [];
  const flush = () => {
    if (bytes.length) out += new TextDecoder().decode(new Uint8Array(bytes));
    bytes = [];
  };
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (ch === "\\" && i + 1 < body.length) {
      const octal = body.slice(i + 1, i + 4);
      if (/^[0-7]{3}$/.test(octal)) {
        bytes.push(parseInt(octal, 8) & 0xff);
        i += 3;
        continue;
      }
      flush();
      const next = body[++i];
      out += next === "n" ? "\n" : next === "t" ? "\t" : next;
      continue;
    }
    flush();
    out += ch;
  }
  flush();
  return out;
}

export function stripDiffPrefix(path: string): string {
  if (path === "/dev/null") return path;
  return path.startsWith("a/") || path.startsWith("b/") ? path.slice(2) : path;
}

const headerPath = (text: string) => stripDiffPrefix(unquoteGitPath(text));

// The new path of a "diff --git a/P b/P" line. Names with spaces are split where both halves name the same
// file, so a new empty file (which has no "+++ " line) keeps its whole name; otherwise the last space.
function headerLinePath(line: string): string {
  const rest = line.slice("diff --git ".length);
  const middle = (rest.length - 1) / 2;
  if (Number.isInteger(middle) && rest[middle] === " ") {
    const left = headerPath(rest.slice(0, middle)), right = headerPath(rest.slice(middle + 1));
    if (left === right) return right;
  }
  const m = /^diff --git (.+) (.+)$/.exec(line);
  return m ? headerPath(m[2]) : "";
}

export function parseUnifiedDiff(text: string): DiffFile[] {
  const files: DiffFile[] = [];
  let file: DiffFile | null = null;
  let hunk: DiffHunk | null = null;
  let last: DiffHunk | null = null;
  let oldN = 0;
  let newN = 0;
  let oldLeft = 0;
  let newLeft = 0;
  for (const line of text.split("\n")) {
    if (line === "") continue;
    if (line.startsWith("diff --git")) {
      file = { path: headerLinePath(line), oldPath: null, status: "modified", additions: 0, deletions: 0, binary: false, hunks: [] };
      files.push(file);
      hunk = last = null;
      continue;
    }
    if (!file) continue;
    if (!hunk) {
      if (line.startsWith("new file")) { file.status = "added"; continue; }
      if (line.startsWith("deleted file")) { file.status = "deleted"; continue; }
      if (line.startsWith("rename from ")) { file.status = "renamed"; file.oldPath = unquoteGitPath(line.slice(12)); continue; }
      if (line.startsWith("rename to ")) { file.status = "renamed"; file.path = unquoteGitPath(line.slice(10)); continue; }
      if (line.startsWith("Binary files") || line.startsWith("GIT binary patch")) { file.binary = true; continue; }
      if (line.startsWith("--- ") || line.startsWith("+++ ")) {
        const path = headerPath(line.slice(4).trim());
        if (path !== "/dev/null" && file.status !== "renamed") {
          if (line.startsWith("--- ")) file.oldPath = path;
          else file.path = path;
        }
        continue;
      }
      if (kIgnored.some((prefix) => line.startsWith(prefix))) continue;
    }
    const header = line.startsWith("@@") ? kHunkHeader.exec(line) : null;
    if (header && !hunk) {
      hunk = last = { header: line, lines: [] };
      file.hunks.push(hunk);
      oldN = Number(header[1]);
      newN = Number(header[3]);
      oldLeft = header[2] === undefined ? 1 : Number(header[2]);
      newLeft = header[4] === undefined ? 1 : Number(header[4]);
      continue;
    }
    // The no-newline notice may follow a hunk's last counted line.
    if (line.startsWith("\\")) {
      last?.lines.push({ kind: "meta", text: line.slice(2), oldN: null, newN: null });
      continue;
    }
    if (!hunk) continue;
    if (line.startsWith("+")) {
      hunk.lines.push({ kind: "add", text: line.slice(1), oldN: null, newN: newN++ });
      file.additions += 1;
      newLeft -= 1;
    } else if (line.startsWith("-")) {
      hunk.lines.push({ kind: "del", text: line.slice(1), oldN: oldN++, newN: null });
      file.deletions += 1;
      oldLeft -= 1;
    } else {
      hunk.lines.push({ kind: "ctx", text: line.slice(1), oldN: oldN++, newN: newN++ });
      oldLeft -= 1;
      newLeft -= 1;
    }
    if (oldLeft <= 0 && newLeft <= 0) hunk = null;
  }
  return files;
}

export function diffTotals(files: readonly DiffFile[]): { additions: number; deletions: number } {
  return files.reduce((t, f) => ({ additions: t.additions + f.additions, deletions: t.deletions + f.deletions }), { additions: 0, deletions: 0 });
}
