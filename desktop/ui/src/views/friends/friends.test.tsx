import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { addFriendOrInvite, inviteMailDraft } from "../../identity/friends";
import { startFakeCloud } from "../../testing/cloudHarness";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { FriendsPanel, type FriendsPanelProps } from "./FriendsPanel";
import { friendGroups, friendSubtitle, relativeTime, visibleFriends, type Friend } from "./friendsLogic";

const kMyWindow = "win-me";

const friend = (handle: string, over: Partial<Friend> = {}): Friend => ({
  id: `id-${handle}`, handle, avatarUrl: "", friendStatus: "accepted", presence: "offline", agentCount: 0, ...over,
});
const online = (handle: string, agentCount: number, windowId = `w-${handle}`) =>
  friend(handle, { presence: "online", agentCount, windowId });
const handles = (list: Friend[]) => list.map((f) => f.handle);

let ipc: FakePageLibrary;
beforeEach(() => {
  ipc = installFakePageLibrary();
});

function panel(friends: Friend[], over: Partial<FriendsPanelProps> = {}) {
  const props: FriendsPanelProps = {
    friends, idSignedIn: true, idHandle: "me", ownWindowId: kMyWindow,
    onAddFriend: vi.fn(async () => "requested"), onAcceptFriend: vi.fn(), onRemoveFriend: vi.fn(), onSettings: vi.fn(),
    onRequestObserve: vi.fn(), onSendTask: vi.fn(), onCopilot: vi.fn(), onOpenFriend: vi.fn(),
    sendInviteMail: vi.fn(async () => {}), inviteMailDraft: vi.fn((to: string) => `mailto:${to}?subject=join`),
    ...over,
  };
  render(<FriendsPanel {...props} />);
  return props;
}

const row = (handle: string) => document.querySelector<HTMLElement>(`.friend-row[data-handle="${handle}"]`);
const rowButtons = (handle: string) => within(row(handle)!).getAllByRole("button").slice(1).map((b) => b.getAttribute("aria-label"));

describe("relative time", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86_399, "23h ago"],
    [86_400, "yesterday"],
    [172_799, "yesterday"],
    [172_800, "2d ago"],
    [10 * 86_400 + 5, "10d ago"],
    [-30, "just now"], // a clock a little ahead of ours
  ])("%i s ago reads %j", (ago, text) => {
    expect(relativeTime(1_000_000 - ago, 1_000_000)).toBe(text);
  });

  it.each([
    [online("a", 0), "online"],
    [online("a", 1), "1 agent shared"],
    [online("a", 3), "3 agents shared"],
    [friend("a", { lastSeen: 1_000_000 - 7200 }), "last seen 2h ago"],
    [friend("a"), "offline"],
  ])("subtitle of %o is %j", (f, text) => {
    expect(friendSubtitle(f, 1_000_000)).toBe(text);
  });
});

describe("friend groups", () => {
  it("hide the own handle, this window's entry and entries without a handle", () => {
    const list = [friend("me"), online("twin", 2, kMyWindow), friend(""), friend("ann"), online("bob", 1, "w-other")];
    expect(handles(visibleFriends(list, "me", kMyWindow))).toEqual(["ann", "bob"]);
  });

  it("sort online by agents and offline by last seen, never-seen last, and split the requests", () => {
    const groups = friendGroups(
      [
        friend("never"), friend("old", { lastSeen: 100 }), online("one", 1), friend("recent", { lastSeen: 900 }),
        online("five", 5), online("idle", 0), friend("asks", { friendStatus: "pending_in" }),
        friend("asked", { friendStatus: "pending_out" }),
      ],
      "",
    );
    expect(handles(groups.online)).toEqual(["five", "one", "idle"]);
    expect(handles(groups.offline)).toEqual(["recent", "old", "never"]);
    expect(handles(groups.incoming)).toEqual(["asks"]);
    expect(handles(groups.outgoing)).toEqual(["asked"]);
    expect([groups.onlineCount, groups.acceptedCount]).toEqual([3, 6]);
  });

  // [accepted friends, query] → search offered, handles kept
  it.each([
    [10, "F3", false, 10],
    [11, " F3 ", true, 1],
    [11, "", true, 11],
  ])("with %i accepted friends and the query %j: search %j, %i shown", (count, query, searchable, shown) => {
    const list = Array.from({ length: count }, (_, i) => friend(`f${i + 1}`.padEnd(4, "x")));
    const groups = friendGroups(list, query);
    expect(groups.searchable).toBe(searchable);
    expect(groups.offline).toHaveLength(shown);
  });
});

describe("friends panel", () => {
  it("offers search above 10 accepted friends only", () => {
    const list = (n: number) => Array.from({ length: n }, (_, i) => friend(`pal${i}`));
    panel(list(10));
    expect(screen.queryByPlaceholderText("Search friends")).toBeNull();
    cleanup();
    panel(list(11));
    fireEvent.change(screen.getByPlaceholderText("Search friends"), { target: { value: "PAL1" } });
    expect([...document.querySelectorAll(".friend-row")].map((r) => r.getAttribute("data-handle"))).toEqual(["pal1", "pal10"]);
  });

  it("shows the counts and the actions each group allows", () => {
    const props = panel([
      online("busy", 2), online("idle", 0), friend("nowindow", { presence: "online", agentCount: 3 }), friend("gone", { lastSeen: 5 }),
      friend("asks", { friendStatus: "pending_in" }), friend("asked", { friendStatus: "pending_out" }),
      friend("me"), online("twin", 1, kMyWindow),
    ]);
    expect(screen.getByText("3 of 4 online")).toBeTruthy();
    expect(rowButtons("busy")).toEqual(["View their agents", "Send a task", "Invite to co-pilot", "Remove friend"]);
    expect(rowButtons("idle")).toEqual(["Send a task", "Invite to co-pilot", "Remove friend"]);
    expect(rowButtons("nowindow")).toEqual(["Remove friend"]);
    expect(rowButtons("gone")).toEqual(["Remove friend"]);
    expect(rowButtons("asks")).toEqual(["Accept request", "Decline request"]);
    expect(rowButtons("asked")).toEqual(["Cancel request"]);
    expect(within(row("asks")!).getByText("wants to connect")).toBeTruthy();
    expect(within(row("asked")!).getByText("request sent")).toBeTruthy();
    expect(row("me")).toBeNull();
    expect(row("twin")).toBeNull();

    // Row buttons act without opening the statistics; the row itself opens them.
    fireEvent.click(within(row("idle")!).getByRole("button", { name: "Send a task" }));
    expect(props.onSendTask).toHaveBeenCalledWith("idle", "w-idle", "");
    fireEvent.click(within(row("busy")!).getByRole("button", { name: "View their agents" }));
    expect(props.onRequestObserve).toHaveBeenCalledWith("busy", "w-busy");
    fireEvent.click(within(row("asks")!).getByRole("button", { name: "Decline request" }));
    expect(props.onRemoveFriend).toHaveBeenCalledWith("id-asks");
    expect(props.onOpenFriend).not.toHaveBeenCalled();
    fireEvent.click(within(row("gone")!).getByText("@gone"));
    expect(props.onOpenFriend).toHaveBeenCalledWith(expect.objectContaining({ handle: "gone" }));

    fireEvent.click(screen.getByRole("button", { name: /Offline/ }));
    expect(row("gone")).toBeNull();
  });

  it("shows why accepting a request failed", async () => {
    panel([friend("asks", { friendStatus: "pending_in" })], {
      onAcceptFriend: vi.fn(async () => Promise.reject(new Error("request was withdrawn"))),
    });
    fireEvent.click(screen.getByRole("button", { name: "Accept request" }));
    expect(await screen.findByText("request was withdrawn")).toBeTruthy();
  });

  it("asks to sign in when signed out", () => {
    const props = panel([friend("ann")], { idSignedIn: false });
    expect(screen.getByText("⊘ not signed in")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add friend" })).toBeNull();
    fireEvent.click(screen.getByText("sign in with Google or Apple →"));
    expect(props.onSettings).toHaveBeenCalled();
  });

  describe("add row", () => {
    async function add(text: string, props: Partial<FriendsPanelProps>) {
      const all = panel([], props);
      expect(screen.getByText("Invite people to share agents and workspaces.")).toBeTruthy();
      fireEvent.click(screen.getAllByRole("button", { name: "Add friend" })[0]);
      const field = screen.getByPlaceholderText("Handle, or email to invite");
      expect(document.activeElement).toBe(field);
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key: "Enter" });
      return { all, field: field as HTMLInputElement };
    }

    it("mails an invitation and says so", async () => {
      const { all, field } = await add("  pal@example.com ", { onAddFriend: vi.fn(async () => "invited") });
      expect(await screen.findByText("Invite sent to pal@example.com. When they join, you're connected automatically.")).toBeTruthy();
      expect(all.onAddFriend).toHaveBeenCalledWith("pal@example.com");
      expect(all.sendInviteMail).toHaveBeenCalledWith("pal@example.com");
      expect(ipc.calls("plugin:opener|open_url")).toEqual([]);
      expect(field.value).toBe("");
    });

    it("drafts the invitation in the mail app when Quorvane cannot send it", async () => {
      ipc.answer("plugin:opener|open_url", () => null);
      const { all } = await add("pal@example.com", {
        onAddFriend: vi.fn(async () => "invited"),
        sendInviteMail: vi.fn(async () => Promise.reject(new Error("mail service down"))),
      });
      expect(await screen.findByText("Couldn't send from Quorvane — drafted the invite in your mail app instead.")).toBeTruthy();
      expect(all.inviteMailDraft).toHaveBeenCalledWith("pal@example.com", "me");
      await waitFor(() =>
        expect(ipc.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "mailto:pal@example.com?subject=join" }]),
      );
    });

    it("drafts the invitation when the companion refuses to send it, with the real invitation calls", async () => {
      const cloud = await startFakeCloud();
      try {
        await cloud.signIn("11111111-1111-4111-8111-111111111111");
        ipc.defaults = { companionUrl: cloud.url, websiteUrl: "https://quorvane.example" };
        ipc.answer("plugin:opener|open_url", () => null);
        cloud.on("POST /rest/v1/rpc/add_friend_by_email", () => ({ body: "invited" }));
        cloud.on("POST /api/invite", () => ({ status: 502, raw: "" }));
        await add("pal@example.com", { onAddFriend: addFriendOrInvite, sendInviteMail: undefined, inviteMailDraft: undefined });
        expect(await screen.findByText("Couldn't send from Quorvane — drafted the invite in your mail app instead.")).toBeTruthy();
        await waitFor(() =>
          expect(ipc.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: inviteMailDraft("pal@example.com", "me") }]),
        );
        expect(cloud.requests.filter((r) => r.path === "/api/invite")).toHaveLength(1);
      } finally {
        await cloud.stop();
      }
    });

    it.each([
      ["already", "Already friends, or a request is pending."],
      ["self", "That's you."],
    ])("answers %j with its note", async (result, note) => {
      await add("ann", { onAddFriend: vi.fn(async () => result) });
      expect(await screen.findByText(note)).toBeTruthy();
    });

    it("a request adds no note; a failure shows its message and keeps the text; Escape closes", async () => {
      const { field } = await add("ann", {
        onAddFriend: vi.fn(async (text: string) => {
          if (text === "bad") throw new Error("No one has that handle.");
          return "requested";
        }),
      });
      await waitFor(() => expect(field.value).toBe(""));
      expect(document.querySelector(".friends-note")).toBeNull();
      fireEvent.change(field, { target: { value: "bad" } });
      fireEvent.keyDown(field, { key: "Enter" });
      expect(await screen.findByText("No one has that handle.")).toBeTruthy();
      expect(field.value).toBe("bad");
      fireEvent.keyDown(field, { key: "Escape" });
      expect(screen.queryByPlaceholderText("Handle, or email to invite")).toBeNull();
      expect(screen.queryByText("No one has that handle.")).toBeNull();
    });

    it("sends nothing blank, and nothing twice while busy", async () => {
      let finish!: (value: string) => void;
      const onAddFriend = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
      const { field } = await add("   ", { onAddFriend });
      const button = screen.getByRole("button", { name: "Send request or invite" }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      expect(onAddFriend).not.toHaveBeenCalled();
      fireEvent.change(field, { target: { value: "ann" } });
      fireEvent.keyDown(field, { key: "Enter" });
      fireEvent.keyDown(field, { key: "Enter" });
      expect(onAddFriend).toHaveBeenCalledTimes(1);
      expect(button.textContent).toBe("…");
      finish("requested");
      await waitFor(() => expect(button.textContent).toBe("+"));
    });
  });
});
