// Push-to-talk in the main window: it types into the focused pane of the selected workspace's current tab,
// only while no dialog and no context menu is open, and turns silent recordings and failures into notices.
import { useEffect } from "react";
import { onVoiceNoAudio } from "../../api/events";
import { workspaces as page } from "../../flows/workspaces";
import { notify } from "../../model/slots";
import { dictationFailureText, usePushToTalk } from "./usePushToTalk";

export const kNoAudioText =
  "Voice captured no audio — check that a microphone is connected and not muted in your sound settings.";

export function focusedPane(): string | null {
  const { workspaces, selectedId } = page.state;
  const workspace = workspaces.find((w) => w.id === selectedId);
  const tab = workspace?.tabs.find((t) => t.id === workspace.focusedTabId);
  return tab?.focusedPaneId ?? null;
}

export function useRootPushToTalk() {
  const voice = usePushToTalk({
    target: focusedPane,
    guard: () => page.state.overlay === null && !document.querySelector("[data-context-menu-open]"),
    onFailure: (text) => notify({ status: "failure", category: "agent", priority: true, text: dictationFailureText(text) }),
  });
  useEffect(() => {
    const unlisten = onVoiceNoAudio(() => notify({ status: "failure", category: "agent", priority: true, text: kNoAudioText }));
    return () => void unlisten.then((dispose) => dispose()).catch(() => undefined);
  }, []);
  return voice;
}
