// The installed external terminal apps (asked once per page) and the user's choice among them.

import { listTerminalApps, openTerminalAt } from "../api/commands";
import type { TerminalApp } from "../api/records";

const kChoiceKey = "quorvane:external-terminal";
const kChoiceEvent = "quorvane:external-terminal-change";

let loaded: TerminalApp[] | null = null;
let inFlight: Promise<TerminalApp[]> | null = null;

export function loadTerminalApps(): Promise<TerminalApp[]> {
  if (loaded) return Promise.resolve(loaded);
  if (!inFlight) {
    inFlight = listTerminalApps().then(
      (apps) => {
        loaded = apps;
        return apps;
      },
      (error) => {
        // Not remembered: the next call asks again.
        console.error("terminal detection failed", error);
        return [];
      },
    );
    inFlight.finally(() => (inFlight = null));
  }
  return inFlight;
}

export const cachedTerminalApps = (): TerminalApp[] | null => loaded;

export const chosenTerminalAppId = (): string | null => localStorage.getItem(kChoiceKey);

export function chooseTerminalApp(id: string): void {
  localStorage.setItem(kChoiceKey, id);
  window.dispatchEvent(new CustomEvent(kChoiceEvent));
}

export function onTerminalAppChoiceChange(listener: () => void): () => void {
  window.addEventListener(kChoiceEvent, listener);
  return () => window.removeEventListener(kChoiceEvent, listener);
}

export function preferredTerminalApp(apps: TerminalApp[]): TerminalApp | null {
  if (apps.length === 0) return null;
  const chosen = chosenTerminalAppId();
  return apps.find((app) => app.id === chosen) ?? apps[0];
}

// A choice counts as made when one is stored or there is nothing to choose between.
export function terminalChoiceSettled(apps: TerminalApp[]): boolean {
  return chosenTerminalAppId() !== null || apps.length === 1;
}

export async function openInPreferredTerminal(folder: string): Promise<TerminalApp | null> {
  const app = preferredTerminalApp(await loadTerminalApps());
  if (!app) return null;
  await openTerminalAt(app.id, folder);
  return app;
}

// Test seam: forget the list loaded in this page.
export function forgetTerminalAppsForTests(): void {
  loaded = null;
  inFlight = null;
}
