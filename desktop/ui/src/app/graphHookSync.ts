import { graphGroundHook } from "../api/commands";
import { graphEnabled, graphUrlSetting, kGraphEnabledEvent } from "../model/graphSettings";

/**
 * Keeps the agent tools' grounding hooks in step with the graph switch: applied once now and again on
 * every change of the switch. Failures are ignored: the hooks are a convenience, never a reason to
 * disturb the page. Answers the function that stops listening.
 */
export function syncGroundingHooks(target: Window = window): () => void {
  const apply = () => {
    graphGroundHook(graphEnabled(), graphUrlSetting()).catch(() => {});
  };
  apply();
  target.addEventListener(kGraphEnabledEvent, apply);
  return () => target.removeEventListener(kGraphEnabledEvent, apply);
}
