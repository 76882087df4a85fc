// Push-to-talk in the main window: it types into the focused pane of the selected workspace's current tab,
// only while no dialog and no context menu is open, and turns silent recordings and failures into notices.
import { useEffect, type MutableRefObject } from "react";
import { onVoiceNoAudio } from "../../api/events";
import type { AppRootApi } from "../../app/AppRootContext";
import type { AppNotification } from "../../app/slots";
import { usePushToTalk } from "./usePushToTalk";

export const kNoAudioText =
  "Voice captured no audio — check that a microphone is connected and not muted in your sound settings.";

export function focusedPaneOf(api: AppRootApi): string | null {
  const workspace = api.workspaces.find((w) => w.id === api.selectedId);
  const tab = workspace?.tabs.find((t) => t.id === workspace.focusedTabId);
  return tab?.focusedPaneId ?? null;
}

export function useRootPushToTalk(apiRef: MutableRefObject<AppRootApi>, notify: (notice: AppNotification) => void) {
  const voice = usePushToTalk({
    target: () => focusedPaneOf(apiRef.current),
    guard: () => apiRef.current.dialog.kind === "none" && !document.querySelector("[data-context-menu-open]"),
    onFailure: (text) => notify({ status: "failure", category: "agent", priority: true, text: `Voice dictation failed: ${text}` }),
  });
  useEffect(() => {
    const unlisten = onVoiceNoAudio(() =>
      notify({ status: "failure", category: "agent", priority: true, text: kNoAudioText }));
    return () => void unlisten.then((dispose) => dispose()).catch(() => undefined);
  }, [notify]);
  return voice;
}
