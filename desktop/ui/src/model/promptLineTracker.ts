// Follows what is typed at an agent's prompt from the bytes we send, so features
// such as "Send to Prompt Queue" can read or erase the line without asking the agent.

const kMaxLine = 500;
const kMaxReported = 200;
const ESC = "\x1b";

export class PromptLineTracker {
  private chars: string[] = [];
  private cursor = 0;
  private inPaste = false;

  /** Applies typed text; returns the first line this text submitted, else null. */
  feed(text: string): string | null {
    let submitted: string | null = null;
    let i = 0;
    while (i < text.length) {
      if (text[i] === ESC) {
        i = this.escape(text, i);
        continue;
      }
      const ch = text[i];
      i += 1;
      const line = this.control(ch);
      if (line !== undefined) {
        if (line && submitted === null) submitted = line;
        continue;
      }
      if (ch < " " && ch !== "\n" && ch !== "\t") continue;
      this.insert(ch === "\n" && !this.inPaste ? " " : ch);
    }
    return submitted;
  }

  currentLine(): string {
    return this.chars.join("");
  }

  reset(): void {
    this.chars = [];
    this.cursor = 0;
    this.inPaste = false;
  }

  /** Handles one control byte; returns a submitted line ("" for nothing to report), or undefined when it is text. */
  private control(ch: string): string | undefined {
    switch (ch) {
      case "\r":
        if (this.inPaste) {
          this.insert("\n");
          return "";
        }
        return this.submit();
      case "\x7f":
      case "\b":
        if (this.cursor > 0) {
          this.chars.splice(this.cursor - 1, 1);
          this.cursor -= 1;
        }
        return "";
      case "\x01":
        this.cursor = 0;
        return "";
      case "\x05":
        this.cursor = this.chars.length;
        return "";
      case "\x0b":
        this.chars.splice(this.cursor);
        return "";
      case "\x15":
        this.chars.splice(0, this.cursor);
        this.cursor = 0;
        return "";
      case "\x17":
        this.deleteWordBack();
        return "";
      case "\x03":
        this.reset();
        return "";
      default:
        return undefined;
    }
  }

  private submit(): string {
    const line = this.chars.join("").replace(/\n/g, " ").trim().slice(0, kMaxReported);
    this.chars = [];
    this.cursor = 0;
    return line;
  }

  private insert(ch: string): void {
    if (this.chars.length >= kMaxLine) return;
    this.chars.splice(this.cursor, 0, ch);
    this.cursor += 1;
  }

  private deleteWordBack(): void {
    let start = this.cursor;
    while (start > 0 && /\s/.test(this.chars[start - 1])) start -= 1;
    while (start > 0 && !/\s/.test(this.chars[start - 1])) start -= 1;
    this.chars.splice(start, this.cursor - start);
    this.cursor = start;
  }

  /**
   * Consumes one escape sequence starting at `i`; returns the index after it. Besides the keys, the
   * terminal itself answers the agent's queries through the same stream (device attributes, mode and
   * cursor reports, colour strings, focus and mouse reports): each is skipped whole, never read as text.
   */
  private escape(text: string, i: number): number {
    const next = text[i + 1];
    if (next === "[") return this.controlSequence(text, i + 2);
    if (next === "O") {
      this.csi("O", "", text[i + 2] ?? "");
      return Math.min(text.length, i + 3);
    }
    if (next === "]" || next === "P" || next === "_" || next === "^" || next === "X") return skipString(text, i + 2);
    if (next === "\r") this.insert("\n");
    if (next === "\x7f") this.deleteWordBack();
    if (next === "b") this.cursor = this.wordStart();
    if (next === "f") this.cursor = this.wordEnd();
    return Math.min(text.length, i + 2);
  }

  /** ESC [ parameters (0x30–0x3F), intermediates (0x20–0x2F), one final byte. */
  private controlSequence(text: string, start: number): number {
    let j = start;
    while (j < text.length && text[j] >= "0" && text[j] <= "?") j += 1;
    const params = text.slice(start, j);
    const paramsEnd = j;
    while (j < text.length && text[j] >= " " && text[j] <= "/") j += 1;
    const plain = j === paramsEnd && /^[0-9;]*$/.test(params);
    const final = text[j] ?? "";
    // The oldest mouse report: three raw bytes follow "ESC [ M".
    if (final === "M" && params === "" && plain) return Math.min(text.length, j + 4);
    if (plain) this.csi("[", params, final);
    return Math.min(text.length, j + 1);
  }

  private csi(intro: string, params: string, final: string): void {
    if (intro === "[" && final === "~") {
      if (params === "200") this.inPaste = true;
      else if (params === "201") this.inPaste = false;
      else if (params === "3") this.chars.splice(this.cursor, 1);
      else if (params === "1" || params === "7") this.cursor = 0;
      else if (params === "4" || params === "8") this.cursor = this.chars.length;
      return;
    }
    const word = params.endsWith(";3") || params.endsWith(";5");
    switch (final) {
      case "D":
        this.cursor = word ? this.wordStart() : Math.max(0, this.cursor - 1);
        break;
      case "C":
        this.cursor = word ? this.wordEnd() : Math.min(this.chars.length, this.cursor + 1);
        break;
      case "H":
        this.cursor = 0;
        break;
      case "F":
        this.cursor = this.chars.length;
        break;
    }
  }

  private wordStart(): number {
    let p = this.cursor;
    while (p > 0 && /\s/.test(this.chars[p - 1])) p -= 1;
    while (p > 0 && !/\s/.test(this.chars[p - 1])) p -= 1;
    return p;
  }

  private wordEnd(): number {
    let p = this.cursor;
    while (p < this.chars.length && /\s/.test(this.chars[p])) p += 1;
    while (p < this.chars.length && !/\s/.test(this.chars[p])) p += 1;
    return p;
  }
}

/** Skips a string sequence (OSC, DCS, APC, PM, SOS) through its terminator: BEL, or ESC and a backslash. */
function skipString(text: string, start: number): number {
  for (let j = start; j < text.length; j += 1) {
    if (text[j] === "\x07") return j + 1;
    if (text[j] === ESC && text[j + 1] === "\\") return j + 2;
  }
  return text.length;
}
