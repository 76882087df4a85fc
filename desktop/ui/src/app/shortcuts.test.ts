import { describe, expect, it } from "vitest";
import { shortcutFor } from "./shortcuts";

const press = (init: KeyboardEventInit) => shortcutFor(new KeyboardEvent("keydown", init));
const ctrlShift = (key: string, code: string, extra: KeyboardEventInit = {}) => ({ key, code, ctrlKey: true, shiftKey: true, ...extra });

describe("cockpit chords", () => {
  // [chord, event, shortcut]
  const rows: Array<[string, KeyboardEventInit, string | null]> = [
    ["Ctrl+Shift+P → with Alt it is ⇧⌘P", ctrlShift("P", "KeyP", { altKey: true }), "queue-capture"],
    ["Ctrl+Shift+D", ctrlShift("D", "KeyD"), "split-right"],
    ["Ctrl+Shift+Alt+D", ctrlShift("D", "KeyD", { altKey: true }), "split-down"],
    ["Ctrl+Shift+Z", ctrlShift("Z", "KeyZ"), "toggle-zoom"],
    ["Ctrl+Shift+Alt+K", ctrlShift("K", "KeyK", { altKey: true }), "close-pane"],
    ["Ctrl+Shift+T", ctrlShift("T", "KeyT"), "new-tab"],
    ["Ctrl+Shift+Alt+W", ctrlShift("W", "KeyW", { altKey: true }), "close-tab"],
    ["Ctrl+Shift+]", ctrlShift("}", "BracketRight"), "focus-next"],
    ["Ctrl+Shift+[", ctrlShift("{", "BracketLeft"), "focus-previous"],
    ["Ctrl+Shift+J", ctrlShift("J", "KeyJ"), "jump-waiting"],
    ["Ctrl+Shift+=", ctrlShift("+", "Equal"), "scale-up"],
    ["Ctrl+Shift+-", ctrlShift("_", "Minus"), "scale-down"],
    ["Ctrl+Shift+3", ctrlShift("#", "Digit3"), "tab-3"],
    ["⌘D on a Mac keyboard", { key: "d", code: "KeyD", metaKey: true }, "split-right"],
    ["⇧⌘D on a Mac keyboard", { key: "D", code: "KeyD", metaKey: true, shiftKey: true }, "split-down"],
    ["plain Ctrl+D stays with the terminal", { key: "d", code: "KeyD", ctrlKey: true }, null],
    ["plain Ctrl+Z stays with the terminal", { key: "z", code: "KeyZ", ctrlKey: true }, null],
    ["Ctrl+Shift+C (terminal copy) is no cockpit chord", ctrlShift("C", "KeyC"), null],
    ["Ctrl+Shift+0 is no tab", ctrlShift(")", "Digit0"), null],
    ["Shift+D alone", { key: "D", code: "KeyD", shiftKey: true }, null],
  ];

  it.each(rows)("%s", (_name, init, expected) => expect(press(init)).toBe(expected));
});
