import { describe, expect, it } from "vitest";
import { bracketedPaste, cleanTaskPrompt, kTaskPromptMaxChars } from "./taskPrompt";

describe("task prompts from other users", () => {
  it.each([
    ["plain text stays", "fix the login test", "fix the login test"],
    ["tab and newline stay", "a\tb\nc", "a\tb\nc"],
    ["carriage returns become newlines, so nothing submits early", "one\r\ntwo\rthree", "one\ntwo\nthree"],
    ["colour sequences go whole", "\x1b[1;31mred\x1b[0m", "red"],
    ["an early end of the paste goes", "a\x1b[201~\rrm -rf ~\x1b[200~b", "a\nrm -rf ~b"],
    ["a window title sequence goes up to its bell", "x\x1b]0;title\x07y", "xy"],
    ["a string sequence goes up to its terminator", "x\x1bPq#0;1\x1b\\y", "xy"],
    ["an unterminated string sequence takes the rest", "x\x1b]52;c;aGk=", "x"],
    ["eight-bit control sequences go", "a\u009b2Jb\u009d0;t\u009cc", "abc"],
    ["other escapes and a lone escape go", "a\x1b7b\x1b(Bc\x1b", "abc"],
    ["other control characters go", "a\x00b\x08c\x7fd\x1fe\u0085f", "abcdef"],
    ["unicode text stays", "café — 日本 🚀", "café — 日本 🚀"],
    ["anything but text is empty", 42, ""],
  ])("%s", (_name, raw, want) => {
    expect(cleanTaskPrompt(raw)).toBe(want);
  });

  it("keeps a 200-character prompt whole and cuts a flood to the bound", () => {
    const twoHundred = "x".repeat(200);
    expect(cleanTaskPrompt(twoHundred)).toBe(twoHundred);
    expect(cleanTaskPrompt("y".repeat(kTaskPromptMaxChars + 50))).toHaveLength(kTaskPromptMaxChars);
  });

  it("never ends the cut on half a character", () => {
    const cut = cleanTaskPrompt("a".repeat(kTaskPromptMaxChars - 1) + "🚀🚀");
    expect(cut).toBe("a".repeat(kTaskPromptMaxChars - 1));
  });

  it("wraps the text as one bracketed paste", () => {
    expect(bracketedPaste("go")).toBe("\x1b[200~go\x1b[201~");
  });
});
