import { beforeEach, describe, expect, it } from "vitest";
import {
  applyTheme, chooseTheme, effectiveTheme, followsSystemTheme, initTheme, onThemeChange, resetThemeStateForTests,
  setFollowSystemTheme, storedTheme, systemAppearanceChanged,
} from "./theme";
import { applyScale, currentScale, onScaleChange, scaleFactor, stepScale, terminalFontSize } from "./scale";
import { terminalPalette } from "./palettes";

// A controllable "(prefers-color-scheme: light)" media query.
function fakeMediaQuery(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: light,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    set(value: boolean) {
      query.matches = value;
      listeners.forEach((fn) => fn());
    },
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return query;
}

function recordThemeEvents(): string[] {
  const seen: string[] = [];
  onThemeChange((id) => seen.push(id));
  return seen;
}

beforeEach(() => {
  localStorage.clear();
  resetThemeStateForTests();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.style.removeProperty("--ui-scale");
});

describe("themes", () => {
  it.each([
    [null, "dark"], ["light", "light"], ["high-contrast", "high-contrast"], ["sepia", "dark"], ["", "dark"],
  ])("stored value %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("quorvane:theme", stored);
    expect(storedTheme()).toBe(expected);
  });

  it("following the system in dark mode shows Nightfall over a stored High Contrast, and the choice returns when off", () => {
    fakeMediaQuery(false);
    chooseTheme("high-contrast");
    setFollowSystemTheme(true);
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(effectiveTheme()).toBe("dark");
    setFollowSystemTheme(false);
    expect(document.documentElement.dataset.theme).toBe("high-contrast");
  });

  it("choosing a theme while following switches following off", () => {
    fakeMediaQuery(true);
    setFollowSystemTheme(true);
    chooseTheme("dark");
    expect(followsSystemTheme()).toBe(false);
    expect(localStorage.getItem("quorvane:theme-follow-system")).toBe("0");
    expect(localStorage.getItem("quorvane:theme")).toBe("dark");
  });

  it("follows live changes of the system appearance only while following", () => {
    const query = fakeMediaQuery(false);
    localStorage.setItem("quorvane:theme-follow-system", "1");
    initTheme();
    expect(document.documentElement.dataset.theme).toBe("dark");
    query.set(true);
    expect(document.documentElement.dataset.theme).toBe("light");
    chooseTheme("high-contrast");
    query.set(false);
    expect(document.documentElement.dataset.theme).toBe("high-contrast");
  });

  it("takes the shell's appearance over the media query", async () => {
    fakeMediaQuery(false);
    localStorage.setItem("quorvane:theme-follow-system", "1");
    let push: (a: "light" | "dark") => void = () => {};
    initTheme({ current: () => Promise.resolve("light"), onChange: (fn) => (push = fn) });
    await Promise.resolve();
    await Promise.resolve();
    expect(document.documentElement.dataset.theme).toBe("light");
    push("dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    systemAppearanceChanged("light");
    expect(effectiveTheme()).toBe("light");
  });

  it("no media query facility counts as dark", () => {
    // @ts-expect-error the facility is missing in this web view
    window.matchMedia = undefined;
    localStorage.setItem("quorvane:theme-follow-system", "1");
    initTheme();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("fires exactly one change event per application, also for the same id", () => {
    const seen = recordThemeEvents();
    applyTheme("light");
    applyTheme("light");
    chooseTheme("dark");
    expect(seen).toEqual(["light", "light", "dark"]);
  });

  it("has a palette per theme with Daybreak's inverted black and white", () => {
    expect(terminalPalette("light")).toMatchObject({ black: "#efece4", white: "#0b1b33", brightWhite: "#060f1e" });
    expect(terminalPalette("dark").background).toBe("#071122");
    expect(terminalPalette("high-contrast").selectionBackground).toBe("#ffffff59");
  });
});

describe("interface scale", () => {
  it.each([
    [null, "md"], ["huge", "md"], ["sm", "sm"], ["xl", "xl"],
  ])("stored value %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("quorvane:ui-scale", stored);
    expect(currentScale()).toBe(expected);
  });

  it.each([
    ["xl", 1, "xl"], ["sm", -1, "sm"], ["md", 1, "lg"], ["lg", -1, "md"], ["huge", 1, "lg"], ["sm", 5, "xl"],
  ])("from %s stepping %i lands on %s", (from, delta, expected) => {
    localStorage.setItem("quorvane:ui-scale", from);
    expect(stepScale(delta)).toBe(expected);
    expect(localStorage.getItem("quorvane:ui-scale")).toBe(expected);
    expect(document.documentElement.style.getPropertyValue("--ui-scale")).toBe(String(scaleFactor(expected)));
  });

  it("applies the factor, persists, and announces every application", () => {
    const seen: string[] = [];
    onScaleChange((id) => seen.push(id));
    applyScale("lg");
    applyScale("lg");
    expect(seen).toEqual(["lg", "lg"]);
    expect(document.documentElement.style.getPropertyValue("--ui-scale")).toBe("1.23");
    expect(scaleFactor("nope")).toBe(1);
  });

  it("sizes terminal text from the step", () => {
    expect(["sm", "md", "lg", "xl"].map((id) => terminalFontSize(id))).toEqual([13, 14, 16, 18]);
  });
});
