// The inbox transport of shared sessions over the window's realtime connection: the own inbox channel, the
// sends to a friend's inbox, and the pane streams those sessions start. Without a connection every send does
// nothing. Sends are never awaited by callers; a failed one is logged by its type only, never its data.
import type { InboundMessage, RealtimeChannel } from "ably";
import { MY_WINDOW_ID, getAblyClient } from "./presence";
import { kStreamPrefix, startStream, stopStream, type StreamOptions } from "./streaming";
import {
  admitSessionMessage,
  kInboxPrefix,
  kSessionMessageName,
  sessionData,
  type SessionExtra,
  type SessionMessage,
  type SessionType,
} from "./sessionMessages";
import type { SessionTransport } from "./sessionHandler";
import type { SessionPane } from "./sharedWorkspaces";

let ownHandle = "";

/**
 * Starts taking the own inbox's admitted messages; the answer ends that. Without a realtime client nothing
 * is subscribed.
 */
export function initSessions(handle: string, onMessage: (message: SessionMessage) => void): () => void {
  ownHandle = handle;
  const client = getAblyClient();
  if (!client) return () => {};
  const channel = client.channels.get(kInboxPrefix + handle);
  const listener = (message: InboundMessage) => {
    const admitted = admitSessionMessage(message.data, message.clientId, handle, MY_WINDOW_ID);
    if (admitted) onMessage(admitted);
  };
  channel.subscribe(kSessionMessageName, listener).catch((error) => console.error("the session inbox did not attach:", errorText(error)));
  return () => {
    channel.unsubscribe(kSessionMessageName, listener);
    channel.detach().catch(() => {});
  };
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function send(to: string, toWid: string | undefined, type: SessionType, extra?: SessionExtra): void {
  const client = getAblyClient();
  if (!client || !ownHandle) return;
  const data = sessionData(ownHandle, MY_WINDOW_ID, to, toWid, type, extra);
  client.channels
    .get(kInboxPrefix + to)
    .publish(kSessionMessageName, data)
    .catch((error) => console.error(`sending ${type} failed:`, errorText(error)));
}

/**
 * Attaches the stream channel and starts sharing the pane on it. The stream starts at once, not when the
 * attach answers, so that a stop coming before that answer still finds it and ends it.
 */
function stream(paneId: string, streamId: string, options: StreamOptions): void {
  const client = getAblyClient();
  if (!client) return;
  const channel: RealtimeChannel = client.channels.get(kStreamPrefix + streamId);
  channel.attach().catch((error) => console.error("the pane stream did not attach:", errorText(error)));
  startStream(paneId, channel, options);
}

function streamCopilotPane(paneId: string, partner: string): void {
  stream(paneId, paneId, { allowInput: true, allowedInputFrom: partner, peer: partner });
}

export function requestObserve(to: string, toWid: string | undefined): string {
  const sessionId = crypto.randomUUID();
  send(to, toWid, "observe_request", { session_id: sessionId });
  return sessionId;
}

export function acceptObserve(to: string, toWid: string | undefined, sessionId: string, paneId: string, paneLabel: string): void {
  stream(paneId, sessionId, { allowInput: false, peer: to });
  send(to, toWid, "observe_accept", { session_id: sessionId, pane_label: paneLabel });
}

export function declineObserve(to: string, toWid: string | undefined, sessionId: string): void {
  send(to, toWid, "observe_decline", { session_id: sessionId });
}

export function endObserve(to: string, toWid: string | undefined, sessionId: string): void {
  send(to, toWid, "observe_end", { session_id: sessionId });
}

export function sendTask(to: string, toWid: string | undefined, prompt: string): string {
  const taskId = crypto.randomUUID();
  send(to, toWid, "task_send", { task_id: taskId, prompt });
  return taskId;
}

export function acceptTask(to: string, toWid: string | undefined, taskId: string): void {
  send(to, toWid, "task_accept", { task_id: taskId });
}

export function declineTask(to: string, toWid: string | undefined, taskId: string): void {
  send(to, toWid, "task_decline", { task_id: taskId });
}

export function inviteCopilot(to: string, toWid: string | undefined, panes: SessionPane[]): string {
  const sessionId = crypto.randomUUID();
  panes.forEach((p) => streamCopilotPane(p.id, to));
  send(to, toWid, "copilot_invite", { session_id: sessionId, panes });
  return sessionId;
}

export function acceptCopilot(to: string, toWid: string | undefined, sessionId: string, panes: SessionPane[]): void {
  panes.forEach((p) => streamCopilotPane(p.id, to));
  send(to, toWid, "copilot_accept", { session_id: sessionId, panes });
}

export function endCopilot(to: string, toWid: string | undefined, sessionId: string, ownPaneIds: string[]): void {
  ownPaneIds.forEach(stopStream);
  send(to, toWid, "copilot_end", { session_id: sessionId });
}

export function syncCopilotLayout(to: string, toWid: string | undefined, sessionId: string, panes: SessionPane[]): void {
  send(to, toWid, "copilot_layout", { session_id: sessionId, panes });
}

/** The transport the root's session handler uses. */
export const sessionTransport: SessionTransport = {
  requestObserve,
  acceptObserve,
  declineObserve,
  endObserve,
  sendTask,
  acceptTask,
  declineTask,
  inviteCopilot,
  acceptCopilot,
  endCopilot,
  syncCopilotLayout,
  streamCopilotPane,
  stopStream,
};
