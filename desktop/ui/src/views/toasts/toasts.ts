// The root's card list: small requests that run out by themselves (45 s, paused while hovered). Pull
// requests opened on the focused workspace's repository arrive here as one grouped "pr_opened" card; the
// collaboration views add their own kinds.
import { Store } from "../../model/store";

export interface ToastTab {
  label: string;
  title: string;
  author: string;
  onAccept: () => void;
}

export interface Toast {
  id: string;
  kind: "observe_request" | "task_send" | "copilot_invite" | "pr_opened";
  fromLogin: string;
  fromAvatar?: string;
  sessionId: string;
  prompt?: string;
  onAccept: () => void;
  onDecline: () => void;
  tabs?: ToastTab[];
}

export const kToastSeconds = 45;
export const kTitlePreview = 110;

export const kToastKinds: Record<Toast["kind"], { label: string; accept: string; decline: string; icon: string }> = {
  observe_request: { label: "wants to watch your terminal", accept: "Share live", decline: "Decline", icon: "👁" },
  task_send: { label: "sent you a task", accept: "Take it", decline: "Decline", icon: "✎" },
  copilot_invite: { label: "wants to co-pilot with you", accept: "Join up", decline: "Decline", icon: "⇆" },
  pr_opened: { label: "opened a pull request", accept: "Review with agent", decline: "Dismiss", icon: "⑂" },
};

export const toasts = new Store<Toast[]>([]);

export function addToast(toast: Toast): void {
  toasts.set((list) => [...list, toast]);
}

export function dismissToast(id: string): void {
  toasts.set((list) => list.filter((t) => t.id !== id));
}

export function preview(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + "…" : text;
}

// A task prompt comes from another person and is shown whole, as sent: control characters (tab and newline
// aside) show as their visible symbols and direction overrides as their code, so nothing in it can hide or
// reorder what the user is agreeing to run.
const kHiddenControls = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

export function visibleControls(text: string): string {
  return text.replace(kHiddenControls, (c) => {
    const code = c.charCodeAt(0);
    if (code < 0x20) return String.fromCharCode(0x2400 + code);
    if (code === 0x7f) return "\u2421";
    return `<U+${code.toString(16).toUpperCase().padStart(4, "0")}>`;
  });
}

/** New tabs join the "pr_opened" card on screen (labels it lacks), else a new card is added. */
export function addPrOpenedTabs(tabs: ToastTab[], now = Date.now()): void {
  if (tabs.length === 0) return;
  const shown = toasts.get().find((t) => t.kind === "pr_opened");
  if (shown) {
    const have = new Set((shown.tabs ?? []).map((t) => t.label));
    const extra = tabs.filter((t) => !have.has(t.label));
    if (extra.length === 0) return;
    toasts.set((list) => list.map((t) => (t === shown ? { ...t, tabs: [...(t.tabs ?? []), ...extra] } : t)));
    return;
  }
  addToast({
    id: `pr-opened-${now}`, kind: "pr_opened", fromLogin: tabs[0].author, sessionId: "", tabs,
    onAccept: () => tabs[0].onAccept(), onDecline: () => {},
  });
}
