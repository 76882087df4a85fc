// The window's one list of notifications, newest first, kept in local storage so it outlives a reload.
// Every view that reports something to the user adds to it; the title-bar bell shows it.
//
//   notifications.add({ status: "failure", category: "agent", priority: true, text: "…" });
//   notifications.list();             // newest first, at most 50
//   notifications.markRead();         // the bell was opened: priority entries so far stop counting
//   notifications.subscribe(listener) // returns its disposer

export type NotificationStatus = "info" | "running" | "success" | "failure";

export interface NotificationInput {
  status: NotificationStatus;
  category: string; // "agent" (agent and interface events) or "pr" (pull-request events)
  priority: boolean; // counts as unread in the bell
  text: string;
  detail?: string;
  url?: string;
  workspaceId?: string;
  paneId?: string;
}

export interface Notification extends NotificationInput {
  id: string;
  time: number;
}

export const kNotificationsKey = "quorvane:notifications";
export const kMaxNotifications = 50;

function readStored(): Notification[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(kNotificationsKey) ?? "[]");
    return Array.isArray(parsed) ? (parsed as Notification[]) : [];
  } catch {
    return [];
  }
}

export class NotificationStore {
  private items: Notification[];
  private readAt = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {
    this.items = readStored();
  }

  list(): readonly Notification[] {
    return this.items;
  }

  /** When the bell was last opened (0 before the first opening in this page). */
  lastReadAt(): number {
    return this.readAt;
  }

  /** Priority entries pushed after the bell was last opened. */
  unreadCount(): number {
    return this.items.filter((n) => n.priority && n.time > this.readAt).length;
  }

  add(input: NotificationInput): Notification {
    const time = this.now();
    const entry: Notification = { ...input, id: `${time}-${Math.random().toString(36).slice(2, 7).padEnd(5, "0")}`, time };
    this.items = [entry, ...this.items].slice(0, kMaxNotifications);
    try {
      localStorage.setItem(kNotificationsKey, JSON.stringify(this.items));
    } catch {
      // A full or unavailable storage loses only the persistence; the page keeps the entry.
    }
    this.emit();
    return entry;
  }

  markRead(): void {
    this.readAt = this.now();
    this.emit();
  }

  clear(): void {
    this.items = [];
    try {
      localStorage.removeItem(kNotificationsKey);
    } catch {
      // as in add
    }
    this.emit();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}

/** The store of this window. */
export const notifications = new NotificationStore();
