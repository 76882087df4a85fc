import { beforeEach, describe, expect, it } from "vitest";
import { kMaxNotifications, kNotificationsKey, NotificationStore } from "./notificationStore";

const note = (text: string, priority = true) => ({ status: "failure" as const, category: "agent", priority, text });

describe("the notification store", () => {
  let clock: number;
  const store = () => new NotificationStore(() => clock);
  beforeEach(() => {
    localStorage.clear();
    clock = 1_000;
  });

  it("creates the key with a one-entry array on the first push", () => {
    const entry = store().add(note("first"));
    expect(JSON.parse(localStorage.getItem(kNotificationsKey)!)).toEqual([entry]);
    expect(entry.id).toMatch(/^1000-[0-9a-z]{5}$/);
    expect(entry.time).toBe(1000);
  });

  it("keeps the newest 50, in local storage too, and reads them back after a reload", () => {
    const s = store();
    for (let i = 1; i <= kMaxNotifications + 1; i++) s.add(note(`n${i}`));
    expect(s.list()).toHaveLength(kMaxNotifications);
    expect(s.list()[0].text).toBe("n51");
    expect(s.list().at(-1)!.text).toBe("n2");
    expect(store().list().map((n) => n.text)).toEqual(s.list().map((n) => n.text));
  });

  it("keeps two identical pushes as two entries", () => {
    const s = store();
    const a = s.add(note("same"));
    const b = s.add(note("same"));
    expect(s.list()).toHaveLength(2);
    expect(a.id).not.toBe(b.id);
  });

  it.each([["not json"], ['{"an":"object"}'], ["null"]])("starts empty on unreadable stored content %s", (text) => {
    localStorage.setItem(kNotificationsKey, text);
    expect(store().list()).toEqual([]);
  });

  it("counts priority entries pushed after the last opening as unread", () => {
    const s = store();
    s.add(note("old"));
    s.add(note("quiet", false));
    expect(s.unreadCount()).toBe(1);
    clock = 2_000;
    s.markRead();
    expect(s.unreadCount()).toBe(0);
    clock = 3_000;
    s.add(note("new"));
    expect(s.unreadCount()).toBe(1);
  });

  it("keeps the entry in the page when storage refuses the write, and tells its listeners", () => {
    const s = store();
    let told = 0;
    const dispose = s.subscribe(() => (told += 1));
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("quota");
    };
    try {
      s.add(note("kept"));
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(s.list()[0].text).toBe("kept");
    expect(told).toBe(1);
    dispose();
    s.add(note("after"));
    expect(told).toBe(1);
  });
});
