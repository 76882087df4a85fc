// The colour of the terminal's area outside its whole cells: the strip right of the last column and the
// one under the last row. It is the background the program painted in the screen's bottom-right cell, so
// an agent that paints a background of its own fills the pane to its edges.
import type { IBufferCell, Terminal } from "@xterm/xterm";
import type { TerminalPalette } from "../../theme/palettes";

const ANSI: (keyof TerminalPalette)[] = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
];
const CUBE = [0, 95, 135, 175, 215, 255];

const hex = (rgb: number) => "#" + rgb.toString(16).padStart(6, "0");
const hex3 = (r: number, g: number, b: number) => hex((r << 16) | (g << 8) | b);

/** The colour of entry `index` of the 256-colour palette. */
export function paletteColor(index: number, palette: TerminalPalette): string {
  if (index < 16) return palette[ANSI[index]];
  if (index < 232) {
    const i = index - 16;
    return hex3(CUBE[Math.floor(i / 36)], CUBE[Math.floor(i / 6) % 6], CUBE[i % 6]);
  }
  const grey = 8 + (index - 232) * 10;
  return hex3(grey, grey, grey);
}

/** The background a cell shows: its own, or its foreground when it is drawn inverse. */
export function shownBackground(cell: IBufferCell | undefined, palette: TerminalPalette): string {
  if (!cell) return palette.background;
  if (cell.isInverse()) {
    if (cell.isFgRGB()) return hex(cell.getFgColor());
    if (cell.isFgPalette()) return paletteColor(cell.getFgColor(), palette);
    return palette.foreground;
  }
  if (cell.isBgRGB()) return hex(cell.getBgColor());
  if (cell.isBgPalette()) return paletteColor(cell.getBgColor(), palette);
  return palette.background;
}

export function edgeBackground(term: Terminal, palette: TerminalPalette): string {
  const buffer = term.buffer.active;
  return shownBackground(buffer.getLine(buffer.viewportY + term.rows - 1)?.getCell(term.cols - 1), palette);
}
