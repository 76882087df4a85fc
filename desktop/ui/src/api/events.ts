// One listener per back-end event. Each resolves to the unlisten function the page library hands back.

import { listen, type Unlisten } from "./pageLibrary";
import type { AgentStatus, DownloadProgress, HookEvent, PanePopoutClosed } from "./records";

export const onAgentStatus = (paneId: string, handler: (status: AgentStatus) => void): Promise<Unlisten> =>
  listen<{ status: AgentStatus }>(`agent://status/${paneId}`, (payload) => handler(payload.status));
export const onPtyExit = (paneId: string, handler: (exitCode: number) => void): Promise<Unlisten> =>
  listen<{ exit_code: number }>(`pty://exit/${paneId}`, (payload) => handler(payload.exit_code));
export const onOpenSettings = (handler: () => void): Promise<Unlisten> => listen("menu://settings", () => handler());
export const onPanePopoutClosed = (handler: (payload: PanePopoutClosed) => void): Promise<Unlisten> =>
  listen("pane-popout-closed", handler);
export const onHookEvent = (handler: (payload: HookEvent) => void): Promise<Unlisten> => listen("hook://event", handler);
export const onVoicePartial = (handler: (text: string) => void): Promise<Unlisten> => listen("voice://partial", handler);
export const onVoiceLevel = (handler: (level: number) => void): Promise<Unlisten> => listen("voice://level", handler);
export const onVoiceDownloadProgress = (handler: (progress: DownloadProgress) => void): Promise<Unlisten> =>
  listen("voice://download-progress", handler);
// The query of the sign-in callback the loopback listener received.
export const onSignInCallback = (handler: (query: string) => void): Promise<Unlisten> =>
  listen<{ query?: string }>("quorvane-id://callback", (payload) => handler(String(payload?.query ?? "")));
export const onVoiceNoAudio = (handler: () => void): Promise<Unlisten> => listen("voice://no-audio", () => handler());

// Subscribes from an effect: returns a disposer that works whether or not listen has resolved yet.
export function subscribe(start: Promise<Unlisten>): () => void {
  let disposed = false;
  let unlisten: Unlisten | null = null;
  start.then(
    (fn) => (disposed ? fn() : (unlisten = fn)),
    () => {},
  );
  return () => {
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}
