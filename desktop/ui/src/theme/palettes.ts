// Terminal palettes (xterm.js theme objects) per interface theme, and the terminal font stack.

import type { ThemeId } from "./theme";

export interface TerminalPalette {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

const PALETTES: Record<ThemeId, TerminalPalette> = {
  dark: {
    background: "#071122", foreground: "#e9f0fa", cursor: "#fcfbf8", cursorAccent: "#071122",
    selectionBackground: "#7fb4f033",
    black: "#0a1730", red: "#ff6b7a", green: "#6ecd9c", yellow: "#f4d49b", blue: "#9fc4f5", magenta: "#f6c6d8",
    cyan: "#8fdde8", white: "#e9f0fa",
    brightBlack: "#7b92b4", brightRed: "#ff8f9b", brightGreen: "#93e0b8", brightYellow: "#ffe3b3",
    brightBlue: "#bcd8fa", brightMagenta: "#ffd9e8", brightCyan: "#b3ecf4", brightWhite: "#ffffff",
  },
  // The black/white pair follows the light background: black is light, white is dark.
  light: {
    background: "#fcfbf8", foreground: "#0b1b33", cursor: "#0b1b33", cursorAccent: "#fcfbf8",
    selectionBackground: "#7fb4f04d",
    black: "#efece4", red: "#c93a52", green: "#1d7a4e", yellow: "#8a6300", blue: "#1e5eff", magenta: "#a4457e",
    cyan: "#0e7d94", white: "#0b1b33",
    brightBlack: "#61708a", brightRed: "#e05a72", brightGreen: "#2fa36b", brightYellow: "#b8860b",
    brightBlue: "#1849c9", brightMagenta: "#c05a96", brightCyan: "#1295b0", brightWhite: "#060f1e",
  },
  "high-contrast": {
    background: "#000000", foreground: "#ffffff", cursor: "#ffffff", cursorAccent: "#000000",
    selectionBackground: "#ffffff59",
    black: "#000000", red: "#ff6b6b", green: "#4dff91", yellow: "#ffe500", blue: "#66ccff", magenta: "#ff8ad8",
    cyan: "#6cf5ff", white: "#ffffff",
    brightBlack: "#a6a6a6", brightRed: "#ff9a9a", brightGreen: "#8affb8", brightYellow: "#fff07a",
    brightBlue: "#a6ddff", brightMagenta: "#ffb8e6", brightCyan: "#a6faff", brightWhite: "#ffffff",
  },
};

export function terminalPalette(id: ThemeId): TerminalPalette {
  return PALETTES[id] ?? PALETTES.dark;
}

// Noto Sans Symbols 2 (embedded) draws what Hack lacks and the agents use: ⏵, ⎿, braille spinners.
export const TERMINAL_FONT_FAMILY =
  'Hack, "Noto Sans Symbols 2", ui-monospace, "SF Mono", Menlo, Monaco, "Cascadia Code", Consolas, monospace';

// Pop-out windows paint their background before the page loads.
export const WINDOW_BACKGROUND: Record<ThemeId, string> = {
  light: "#FCFBF8",
  dark: "#071122",
  "high-contrast": "#000000",
};
