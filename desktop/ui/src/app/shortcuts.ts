// The root's global shortcuts. The cockpit's ⌘ chords are Ctrl+Shift chords here (plain Ctrl+letter
// belongs to the terminals), so a chord that adds Shift on the Mac adds Alt instead.

import type { WorkspaceShortcut } from "../model/slots";

export type RootShortcut = WorkspaceShortcut | "queue-capture" | "scale-up" | "scale-down";

interface Chord {
  command: boolean;
  shift: boolean;
}

function chordOf(event: KeyboardEvent): Chord {
  if (event.metaKey) return { command: true, shift: event.shiftKey };
  return { command: event.ctrlKey && event.shiftKey, shift: event.altKey };
}

export function shortcutFor(event: KeyboardEvent): RootShortcut | null {
  const { command, shift } = chordOf(event);
  if (!command) return null;
  const key = event.key.toLowerCase();
  const code = event.code;
  if (key === "=" || key === "+" || code === "Equal") return "scale-up";
  if (key === "-" || key === "_" || code === "Minus") return "scale-down";
  if (shift) {
    if (key === "p" || code === "KeyP") return "queue-capture";
    if (key === "d" || code === "KeyD") return "split-down";
    if (key === "k" || code === "KeyK") return "close-pane";
    if (key === "w" || code === "KeyW") return "close-tab";
    return null;
  }
  if (key === "d" || code === "KeyD") return "split-right";
  if (key === "z" || code === "KeyZ") return "toggle-zoom";
  if (key === "t" || code === "KeyT") return "new-tab";
  if (key === "j" || code === "KeyJ") return "jump-waiting";
  if (code === "BracketRight" || key === "]" || key === "}") return "focus-next";
  if (code === "BracketLeft" || key === "[" || key === "{") return "focus-previous";
  const digit = /^Digit([1-9])$/.exec(code)?.[1] ?? (/^[1-9]$/.test(key) ? key : null);
  if (digit) return `tab-${Number(digit)}`;
  return null;
}
