// Where the hosted identity service is: the stored configuration, else the one the program was started
// with (a local trial's stand-in), else the build's defaults.

import { pageDefault } from "../api/pageLibrary";
import { buildSettings } from "../buildSettings";

const kUrlKey = "quorvane:id-url";
const kAnonKeyKey = "quorvane:id-anon-key";
export const kIdConfigChangedEvent = "quorvane:id-config-changed";

export interface IdConfig {
  url: string;
  anonKey: string;
}

const effective = (stored: string | null, fallback: string) => (stored ? stored : fallback) ?? "";

export function idConfig(): IdConfig {
  return {
    url: effective(localStorage.getItem(kUrlKey), pageDefault("idUrl") || buildSettings.idUrl),
    anonKey: effective(localStorage.getItem(kAnonKeyKey), pageDefault("idAnonKey") || buildSettings.idAnonKey),
  };
}

export function idConfigured(): boolean {
  const { url, anonKey } = idConfig();
  return url !== "" && anonKey !== "";
}

const configListeners = new Set<() => void>();

// Called by the client module so it can drop its client before anyone reads the new configuration.
export function onIdConfigSaved(listener: () => void): () => void {
  configListeners.add(listener);
  return () => configListeners.delete(listener);
}

export function saveIdConfig(url: string, anonKey: string): void {
  localStorage.setItem(kUrlKey, url.trim());
  localStorage.setItem(kAnonKeyKey, anonKey.trim());
  configListeners.forEach((listener) => listener());
  window.dispatchEvent(new CustomEvent(kIdConfigChangedEvent));
}

export function onIdConfigChange(callback: () => void): () => void {
  window.addEventListener(kIdConfigChangedEvent, callback);
  return () => window.removeEventListener(kIdConfigChangedEvent, callback);
}
