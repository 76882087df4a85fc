import { describe, expect, it } from "vitest";
import { PromptLineTracker } from "./promptLineTracker";

describe("PromptLineTracker", () => {
  it.each([
    ["plain typing", ["hello"], "hello"],
    ["backspace", ["helqq\x7f\x7flo"], "hello"],
    ["cursor moves then insert", ["hllo\x1b[D\x1b[D\x1b[De"], "hello"],
    ["home and end", ["ello\x1b[Hh\x1b[F!"], "hello!"],
    ["ctrl-a, ctrl-e", ["ello\x01h\x05!"], "hello!"],
    ["ctrl-k kills to the end", ["hello world\x01\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x0b"], "hello"],
    ["ctrl-u kills to the start", ["junk hello\x01\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x15"], "hello"],
    ["ctrl-w deletes a word", ["hello wor\x17"], "hello "],
    ["delete forward", ["hxello\x01\x1b[C\x1b[3~"], "hello"],
    ["ctrl-c clears", ["abc\x03hi"], "hi"],
    ["a paste keeps line breaks", ["\x1b[200~a\rb\x1b[201~"], "a\nb"],
    ["split sequences across feeds", ["ab", "\x1b[D", "X"], "aXb"],
    ["alt+enter is a new line in the prompt", ["a\x1b\rb"], "a\nb"],
  ])("%s", (_label, feeds, line) => {
    const t = new PromptLineTracker();
    for (const f of feeds) t.feed(f);
    expect(t.currentLine()).toBe(line);
  });

  // What xterm.js answers by itself to an agent's queries arrives between the keys the user typed.
  it.each([
    ["primary device attributes", "\x1b[?1;2c"],
    ["secondary device attributes", "\x1b[>0;276;0c"],
    ["a mode report", "\x1b[?1007;0$y"],
    ["an ANSI mode report", "\x1b[4;2$y"],
    ["a cursor position report", "\x1b[12;40R"],
    ["a status report", "\x1b[0n"],
    ["a window size report", "\x1b[8;24;80t"],
    ["a foreground colour answer ended by ST", "\x1b]10;rgb:e9e9/e9e9/e9e9\x1b\\"],
    ["a background colour answer ended by BEL", "\x1b]11;rgb:0707/1111/2222\x07"],
    ["a palette answer", "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"],
    ["a settings answer", "\x1bP1$r0m\x1b\\"],
    ["a version answer", "\x1bP>|xterm.js(6.0.0)\x1b\\"],
    ["focus in and out", "\x1b[I\x1b[O"],
    ["an SGR mouse press and release", "\x1b[<0;10;5M\x1b[<0;10;5m"],
    ["an X10 mouse report", "\x1b[M !!"],
  ])("skips %s", (_label, reply) => {
    const t = new PromptLineTracker();
    t.feed("fix");
    t.feed(reply);
    t.feed(" it");
    expect(t.currentLine()).toBe("fix it");
    expect(t.feed(`${reply}\r`)).toBe("fix it");
  });

  it("reports the submitted line, trimmed and flattened, and starts a new one", () => {
    const t = new PromptLineTracker();
    expect(t.feed("\x1b[200~fix\rthis\x1b[201~  ")).toBeNull();
    expect(t.feed("\rnext")).toBe("fix this");
    expect(t.currentLine()).toBe("next");
    expect(t.feed("\r\r")).toBe("next");
    expect(t.feed("   \r")).toBeNull();
  });

  it("keeps at most 500 characters and reports at most 200", () => {
    const t = new PromptLineTracker();
    t.feed("x".repeat(600));
    expect(t.currentLine()).toHaveLength(500);
    expect(t.feed("\r")).toHaveLength(200);
  });
});
