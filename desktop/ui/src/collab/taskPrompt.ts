// A task prompt comes from another user and is typed into one of our terminals, so it is cleaned first:
// no escape sequence or control character may reach the pane, where it could move the cursor, end the
// bracketed paste early or press keys of its own. Tab and newline stay; carriage returns become newlines,
// so that nothing but the user's "Take it" submits the prompt.

/** The longest prompt taken, in UTF-16 code units: a long brief fits, a flood does not. */
export const kTaskPromptMaxChars = 8000;

const kPasteStart = "\x1b[200~";
const kPasteEnd = "\x1b[201~";

// Whole escape sequences, in their 7-bit and 8-bit forms: control sequences (ESC [ or CSI) with their
// parameters; strings (OSC, DCS, SOS, PM, APC) up to their terminator or the end of the text; and the
// remaining two-character escapes with any intermediates.
const kEscapeSequence = new RegExp(
  [
    "(?:\\x1b\\[|\\x9b)[\\x30-\\x3f]*[\\x20-\\x2f]*[\\x40-\\x7e]?",
    "(?:\\x1b[\\]PX^_]|[\\x90\\x98\\x9d\\x9e\\x9f])[\\s\\S]*?(?:\\x07|\\x1b\\\\|\\x9c|$)",
    "\\x1b[\\x20-\\x2f]*[\\x30-\\x7e]?",
  ].join("|"),
  "g",
);
// Every other control character (C0, DEL, C1) except tab and newline.
const kControl = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/g;

/** The prompt as it may be shown and typed: anything but text becomes empty. */
export function cleanTaskPrompt(raw: unknown): string {
  if (typeof raw !== "string") return "";
  const clean = raw.replace(kEscapeSequence, "").replace(/\r\n?/g, "\n").replace(kControl, "");
  if (clean.length <= kTaskPromptMaxChars) return clean;
  // Never end on half of a surrogate pair.
  const cut = clean.slice(0, kTaskPromptMaxChars);
  return /[\ud800-\udbff]$/.test(cut) ? cut.slice(0, -1) : cut;
}

/** The text wrapped so the agent takes it as one paste, not as keys. */
export function bracketedPaste(text: string): string {
  return kPasteStart + text + kPasteEnd;
}
