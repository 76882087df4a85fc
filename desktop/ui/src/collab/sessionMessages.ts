// The messages friends send each other's inboxes to start, answer and end shared sessions, and the rule
// that decides which of them this window takes at all.
import type { SessionPane } from "./sharedWorkspaces";

export type SessionType =
  | "observe_request" | "observe_accept" | "observe_decline" | "observe_end"
  | "task_send" | "task_accept" | "task_decline"
  | "copilot_invite" | "copilot_accept" | "copilot_layout" | "copilot_end";

export interface SessionEnvelope {
  from: string;
  to: string;
  from_wid: string;
  to_wid?: string;
  type: SessionType;
}

/** What a message may carry besides its envelope; which fields are set depends on its type. */
export interface SessionExtra {
  session_id?: string;
  task_id?: string;
  pane_label?: string;
  prompt?: string;
  panes?: SessionPane[];
}

export type SessionMessage = SessionEnvelope & SessionExtra;

export const kInboxPrefix = "quorvane:inbox:";
export const kSessionMessageName = "session";

/**
 * The message as passed on to the handler, or null when this window must not take it: it needs data, a
 * `from` that is the publisher's own client id (the service stamps it from the sender's token, so it cannot
 * be forged), a `to` that is our handle, a `to_wid` that is absent, empty or this window's id, and it must
 * not come from this very window.
 */
export function admitSessionMessage(
  data: unknown,
  publisher: string | undefined,
  ownHandle: string,
  windowId: string,
): SessionMessage | null {
  if (!data || typeof data !== "object" || Array.isArray(data)) return null;
  const m = data as Record<string, unknown>;
  if (typeof m.from !== "string" || !m.from || m.from !== publisher) return null;
  if (m.to !== ownHandle) return null;
  if (m.to_wid !== undefined && m.to_wid !== null && m.to_wid !== "" && m.to_wid !== windowId) return null;
  if (typeof m.type !== "string") return null;
  // The own inbox also carries what this very window sent to the user's other windows.
  if (m.from === ownHandle && m.from_wid === windowId) return null;
  return m as unknown as SessionMessage;
}

/** The data of an outgoing message: the envelope first, `to_wid` only when the receiver's window is known. */
export function sessionData(
  from: string,
  fromWid: string,
  to: string,
  toWid: string | undefined,
  type: SessionType,
  extra: SessionExtra = {},
): SessionMessage {
  return { from, to, from_wid: fromWid, ...(toWid ? { to_wid: toWid } : {}), type, ...extra };
}
