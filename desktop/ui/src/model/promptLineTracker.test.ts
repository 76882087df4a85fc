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
  ])("%s", (_label, feeds, line) => {
    const t = new PromptLineTracker();
    for (const f of feeds) t.feed(f);
    expect(t.currentLine()).toBe(line);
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
