// Interface colour themes: the stored choice, following the system appearance, and applying a theme to
// the document. The effective theme is the root element's data-theme attribute.

export type ThemeId = "dark" | "light" | "high-contrast";

export const THEMES: ReadonlyArray<{ id: ThemeId; label: string }> = [
  { id: "dark", label: "Nightfall" },
  { id: "light", label: "Daybreak" },
  { id: "high-contrast", label: "High Contrast" },
];

const kThemeKey = "quorvane:theme";
const kFollowKey = "quorvane:theme-follow-system";
const kChangedEvent = "quorvane:theme-changed";
const kLightQuery = "(prefers-color-scheme: light)";

const isThemeId = (value: unknown): value is ThemeId => THEMES.some((theme) => theme.id === value);

export function storedTheme(): ThemeId {
  const value = localStorage.getItem(kThemeKey);
  return isThemeId(value) ? value : "dark";
}

export function followsSystemTheme(): boolean {
  return localStorage.getItem(kFollowKey) === "1";
}

// The web view's media query does not follow the desktop's appearance on every Linux desktop, so the
// shell reports it too; its answer, once known, wins over the media query.
let shellAppearance: "light" | "dark" | null = null;

function lightQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(kLightQuery) : null;
}

export function systemTheme(): "light" | "dark" {
  if (shellAppearance) return shellAppearance;
  return lightQuery()?.matches ? "light" : "dark";
}

export function effectiveTheme(): ThemeId {
  return followsSystemTheme() ? systemTheme() : storedTheme();
}

export function applyTheme(id: ThemeId): void {
  document.documentElement.setAttribute("data-theme", id);
  window.dispatchEvent(new CustomEvent(kChangedEvent, { detail: id }));
}

export function chooseTheme(id: ThemeId): void {
  localStorage.setItem(kFollowKey, "0");
  localStorage.setItem(kThemeKey, id);
  applyTheme(id);
}

export function setFollowSystemTheme(on: boolean): void {
  localStorage.setItem(kFollowKey, on ? "1" : "0");
  applyTheme(effectiveTheme());
}

// A change of the system appearance, from the media query or from the shell.
export function systemAppearanceChanged(appearance: "light" | "dark" | null): void {
  if (appearance) shellAppearance = appearance;
  if (followsSystemTheme()) applyTheme(systemTheme());
}

let listening = false;

// Applies the effective theme and starts following the system appearance (once per page).
export function initTheme(shellAppearanceSource?: {
  current: () => Promise<"light" | "dark">;
  onChange: (handler: (appearance: "light" | "dark") => void) => unknown;
}): void {
  applyTheme(effectiveTheme());
  if (listening) return;
  listening = true;
  lightQuery()?.addEventListener?.("change", () => systemAppearanceChanged(null));
  if (shellAppearanceSource) {
    shellAppearanceSource.current().then(
      (appearance) => {
        const before = systemTheme();
        shellAppearance = appearance;
        if (before !== appearance && followsSystemTheme()) applyTheme(appearance);
      },
      () => {},
    );
    shellAppearanceSource.onChange((appearance) => systemAppearanceChanged(appearance));
  }
}

export function onThemeChange(callback: (id: ThemeId) => void): () => void {
  const listener = (event: Event) => callback((event as CustomEvent<ThemeId>).detail);
  window.addEventListener(kChangedEvent, listener);
  return () => window.removeEventListener(kChangedEvent, listener);
}

// Test seam: forget what the shell reported and whether listeners are installed.
export function resetThemeStateForTests(): void {
  shellAppearance = null;
  listening = false;
}
