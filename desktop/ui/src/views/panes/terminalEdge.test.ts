import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { terminalPalette } from "../../theme/palettes";
import { edgeBackground } from "./terminalEdge";

const palette = terminalPalette("dark");

async function edgeAfter(output: string): Promise<string> {
  const term = new Terminal({ cols: 20, rows: 4, allowProposedApi: true });
  await new Promise<void>((done) => term.write(output, done));
  const edge = edgeBackground(term, palette);
  term.dispose();
  return edge;
}

// A screen filled with one background, as a full-screen program paints it.
const filled = (sgr: string) => `\x1b[${sgr}m\x1b[2J\x1b[H` + "x".repeat(20 * 4 - 1);

describe("the colour of the strip outside the terminal's whole cells", () => {
  it.each([
    ["plain output", "hello\r\nworld", palette.background],
    ["a true-colour background", filled("48;2;10;10;10"), "#0a0a0a"],
    ["one of the sixteen colours", filled("41"), palette.red],
    ["a bright one", filled("104"), palette.brightBlue],
    ["the colour cube", filled("48;5;196"), "#ff0000"],
    ["the grey ramp", filled("48;5;232"), "#080808"],
    ["an inverse cell shows its foreground", "\x1b[7;38;2;1;2;3m\x1b[4;20Hx", "#010203"],
    ["an inverse cell of the default colours", "\x1b[7m\x1b[4;20Hx", palette.foreground],
    ["a background reset before the last row", filled("48;2;10;10;10") + "\x1b[0m\x1b[4;1H\x1b[2K", palette.background],
  ])("%s", async (_name, output, expected) => {
    expect(await edgeAfter(output)).toBe(expected);
  });
});
