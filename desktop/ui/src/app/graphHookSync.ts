import { graphGroundHook } from "../api/commands";
import { graphEnabled, graphUrlSetting, kGraphEnabledEvent } from "../model/graphSettings";

/** Writes (or removes) the grounding hooks for the switch and the graph URL in force; failures are ignored. */
export function applyGroundingHooks(): void {
  graphGroundHook(graphEnabled(), graphUrlSetting()).catch(() => {});
}

/**
 * Keeps the agent tools' grounding hooks in step with the graph switch: applied once now and again on
 * every change of the switch. Failures are ignored: the hooks are a convenience, never a reason to
 * disturb the page. Answers the function that stops listening.
 */
export function syncGroundingHooks(target: Window = window): () => void {
  const apply = () => applyGroundingHooks();
  apply();
  target.addEventListener(kGraphEnabledEvent, apply);
  return () => target.removeEventListener(kGraphEnabledEvent, apply);
}
