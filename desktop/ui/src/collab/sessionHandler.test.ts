import { beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { WorkspaceController } from "../model/controller";
import type { WorkspaceModel } from "../model/records";
import type { AppNotification } from "../model/slots";
import { pane, tab, workspace } from "../model/testModels";
import { gridLayout, leaf } from "../shared/layoutTree";
import type { Toast } from "../views/toasts/toasts";
import { SessionHandler, type SessionTransport } from "./sessionHandler";
import type { SessionMessage, SessionType } from "./sessionMessages";
import { copilotWorkspace, observeWorkspace } from "./sharedWorkspaces";

type Sent = [string, ...unknown[]];

interface World {
  c: WorkspaceController;
  h: SessionHandler;
  ipc: FakePageLibrary;
  sent: Sent[];
  notices: AppNotification[];
  toasts: Toast[];
  typed: [string, string][];
  spawns: [string, unknown][];
}

const kFriends = [
  { handle: "bob", friendStatus: "accepted", avatarUrl: "bob.png" },
  { handle: "carl", friendStatus: "accepted", avatarUrl: "" },
  { handle: "pat", friendStatus: "pending_in", avatarUrl: "" },
];

// The transport as a record of what would have gone out.
function recordingTransport(sent: Sent[]): SessionTransport {
  const rec = (name: string, answer?: string) => (...args: unknown[]) => {
    sent.push([name, ...args]);
    return answer as string;
  };
  return {
    requestObserve: rec("requestObserve", "s-asked"),
    acceptObserve: rec("acceptObserve"),
    declineObserve: rec("declineObserve"),
    endObserve: rec("endObserve"),
    sendTask: rec("sendTask", "t-sent"),
    acceptTask: rec("acceptTask"),
    declineTask: rec("declineTask"),
    inviteCopilot: rec("inviteCopilot", "s-co"),
    acceptCopilot: rec("acceptCopilot"),
    endCopilot: rec("endCopilot"),
    syncCopilotLayout: rec("syncCopilotLayout"),
    streamCopilotPane: rec("streamCopilotPane"),
    stopStream: rec("stopStream"),
  };
}

function world(workspaces: WorkspaceModel[], spawn: "ok" | "fails" = "ok"): World {
  const ipc = installFakePageLibrary();
  ipc.answer("close_pane", () => null);
  const w = { ipc, sent: [], notices: [], toasts: [], typed: [], spawns: [] } as unknown as World;
  w.c = new WorkspaceController({ notify: () => {} });
  w.c.store.set((s) => ({ ...s, workspaces, selectedId: workspaces[0]?.id ?? null }));
  const decoder = new TextDecoder();
  w.h = new SessionHandler({
    controller: w.c,
    transport: recordingTransport(w.sent),
    ownHandle: () => "ann",
    friends: () => kFriends,
    notify: (n) => w.notices.push(n),
    addToast: (t) => w.toasts.push(t),
    spawnAgent: async (wsId, options) => {
      w.spawns.push([wsId, options]);
      if (spawn === "fails") throw new Error("no such program");
      return "new-pane";
    },
    sendInput: async (paneId, bytes) => void w.typed.push([paneId, decoder.decode(bytes)]),
    showWorkspacesTab: () => {},
    layoutDelayMs: 0,
  });
  return w;
}

function msg(type: SessionType, extra: Partial<SessionMessage> = {}): SessionMessage {
  return { from: "bob", to: "ann", from_wid: "wb", type, ...extra };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const withPane = () => [workspace({ panes: [pane("p1")], tabs: [tab("t1", leaf("p1"), { focusedPaneId: "p1" })] })];
const watching = () => [observeWorkspace({ sessionId: "s1", ownerLogin: "bob", ownerWid: "wb" }, "claude")];
const copiloting = () => [
  { ...copilotWorkspace({ sessionId: "s1", partnerLogin: "bob", partnerWid: "wb" }, "connected"), panes: [pane("mine", { workspaceId: "copilot:s1" })] },
];

interface Case {
  name: string;
  workspaces: () => WorkspaceModel[];
  before?: (w: World) => void;
  message: SessionMessage;
  answer?: "accept" | "decline";
  spawn?: "ok" | "fails";
  sent: Sent[];
  notices: string[];
  workspaceIds?: string[];
  selected?: string | null;
  typed?: [string, string][];
}

const cases: Case[] = [
  { name: "a stranger's request is dropped", workspaces: withPane, message: msg("observe_request", { from: "eve", session_id: "s1" }), sent: [], notices: [] },
  { name: "a pending friend's request is dropped", workspaces: withPane, message: msg("observe_request", { from: "pat", session_id: "s1" }), sent: [], notices: [] },
  {
    name: "an accepted watch request shares the focused pane", workspaces: withPane, answer: "accept",
    message: msg("observe_request", { session_id: "s1" }),
    sent: [["acceptObserve", "bob", "wb", "s1", "p1", "P1"]],
    notices: ["@bob asked to watch your terminal", "@bob is watching P1 live"],
  },
  {
    name: "the user's own other window may ask", workspaces: withPane, answer: "accept",
    message: msg("observe_request", { from: "ann", from_wid: "wa2", session_id: "s1" }),
    sent: [["acceptObserve", "ann", "wa2", "s1", "p1", "P1"]],
    notices: ["@ann asked to watch your terminal", "@ann is watching P1 live"],
  },
  {
    name: "a watch request with no local pane is declined", workspaces: watching, answer: "accept",
    message: msg("observe_request", { from: "carl", session_id: "s2" }),
    sent: [["declineObserve", "carl", "wb", "s2"]],
    notices: ["@carl asked to watch your terminal", "No agent running to share — @carl's request was declined. Spawn an agent and have them retry."],
  },
  {
    name: "a declined watch request says so", workspaces: withPane, answer: "decline",
    message: msg("observe_request", { session_id: "s1" }), sent: [["declineObserve", "bob", "wb", "s1"]], notices: ["@bob asked to watch your terminal"],
  },
  {
    name: "an unasked observe_accept opens nothing", workspaces: withPane,
    message: msg("observe_accept", { session_id: "s-asked", pane_label: "Kit" }), sent: [], notices: [], workspaceIds: ["w1"],
  },
  {
    name: "observe_accept from someone else than the one asked opens nothing", workspaces: withPane,
    before: (w) => w.h.requestObserve("bob", "wb"),
    message: msg("observe_accept", { from: "carl", session_id: "s-asked", pane_label: "Kit" }),
    sent: [["requestObserve", "bob", "wb"]], notices: [], workspaceIds: ["w1"],
  },
  {
    name: "the asked owner's observe_accept opens the watch workspace", workspaces: withPane,
    before: (w) => w.h.requestObserve("bob", "wb"),
    message: msg("observe_accept", { session_id: "s-asked", pane_label: "Kit" }),
    sent: [["requestObserve", "bob", "wb"]], notices: ["Connected to @bob's Kit"],
    workspaceIds: ["w1", "observe:s-asked"], selected: "observe:s-asked",
  },
  {
    name: "the owner's decline is told", workspaces: withPane, before: (w) => w.h.requestObserve("bob", "wb"),
    message: msg("observe_decline", { session_id: "s-asked" }),
    sent: [["requestObserve", "bob", "wb"]], notices: ["@bob declined to share their terminal"],
  },
  {
    name: "the owner ending the share drops the watch workspace and the selection", workspaces: watching,
    message: msg("observe_end", { session_id: "s1" }), sent: [],
    notices: ["@bob disconnected — stopped sharing their terminal"], workspaceIds: [], selected: null,
  },
  {
    name: "observe_end from someone who is not the owner is ignored", workspaces: watching,
    message: msg("observe_end", { from: "carl", session_id: "s1" }), sent: [], notices: [], workspaceIds: ["observe:s1"],
  },
  {
    name: "the watcher leaving stops the own share", workspaces: withPane,
    before: (w) => {
      w.h.handle(msg("observe_request", { session_id: "s1" }));
      w.toasts[0].onAccept();
    },
    message: msg("observe_end", { session_id: "s1" }),
    sent: [["acceptObserve", "bob", "wb", "s1", "p1", "P1"], ["stopStream", "p1"]],
    notices: ["@bob asked to watch your terminal", "@bob is watching P1 live", "@bob disconnected from your terminal"],
  },
  {
    name: "observe_end for an own share from another friend is ignored", workspaces: withPane,
    before: (w) => {
      w.h.handle(msg("observe_request", { session_id: "s1" }));
      w.toasts[0].onAccept();
    },
    message: msg("observe_end", { from: "carl", session_id: "s1" }),
    sent: [["acceptObserve", "bob", "wb", "s1", "p1", "P1"]],
    notices: ["@bob asked to watch your terminal", "@bob is watching P1 live"],
  },
  {
    name: "a taken task is typed clean as one paste, then submitted", workspaces: withPane, answer: "accept",
    message: msg("task_send", { task_id: "t1", prompt: "fix\x1b[201~ it\x1b]0;pwned\x07\r\nnow\x00" }),
    sent: [["acceptTask", "bob", "wb", "t1"]], notices: ["@bob sent you a task", "Task from @bob handed to an agent"],
    typed: [["p1", "\x1b[200~fix it\nnow\x1b[201~"], ["p1", "\r"]],
  },
  {
    name: "a task with no workspace open is declined", workspaces: () => [], answer: "accept",
    message: msg("task_send", { task_id: "t1", prompt: "go" }),
    sent: [["declineTask", "bob", "wb", "t1"]], notices: ["@bob sent you a task", "No workspace open for @bob's task — it was declined."],
  },
  {
    name: "a task whose new agent fails to start is declined", workspaces: () => [workspace()], answer: "accept", spawn: "fails",
    message: msg("task_send", { task_id: "t1", prompt: "go" }),
    sent: [["declineTask", "bob", "wb", "t1"]], notices: ["@bob sent you a task"],
  },
  {
    name: "a task goes to a new agent when no pane is open", workspaces: () => [workspace()], answer: "accept",
    message: msg("task_send", { task_id: "t1", prompt: "go" }),
    sent: [["acceptTask", "bob", "wb", "t1"]], notices: ["@bob sent you a task", "Task from @bob handed to an agent"],
  },
  {
    name: "a declined task is answered", workspaces: withPane, answer: "decline",
    message: msg("task_send", { task_id: "t1", prompt: "go" }), sent: [["declineTask", "bob", "wb", "t1"]], notices: ["@bob sent you a task"],
  },
  {
    name: "the receiver's task_accept is told", workspaces: withPane, before: (w) => w.h.sendTask("bob", "wb", "go"),
    message: msg("task_accept", { task_id: "t-sent" }), sent: [["sendTask", "bob", "wb", "go"]], notices: ["@bob accepted your task"],
  },
  {
    name: "task_decline from another than the receiver is ignored", workspaces: withPane, before: (w) => w.h.sendTask("bob", "wb", "go"),
    message: msg("task_decline", { from: "carl", task_id: "t-sent" }), sent: [["sendTask", "bob", "wb", "go"]], notices: [],
  },
  {
    name: "a declined co-pilot invitation sends only copilot_end", workspaces: copiloting, answer: "decline",
    message: msg("copilot_invite", { from: "carl", session_id: "s2", panes: [{ id: "x", label: "X" }] }),
    sent: [["endCopilot", "carl", "wb", "s2", []]], notices: ["@carl invited you to co-pilot"], workspaceIds: ["copilot:s1"],
  },
  {
    name: "an accepted co-pilot invitation opens the shared workspace", workspaces: withPane, answer: "accept",
    message: msg("copilot_invite", { session_id: "s2", panes: [{ id: "x", label: "X" }] }),
    sent: [["acceptCopilot", "bob", "wb", "s2", []]], notices: ["@bob invited you to co-pilot"],
    workspaceIds: ["w1", "copilot:s2"], selected: "copilot:s2",
  },
  {
    name: "the partner ending the co-pilot session stops its streams and drops it", workspaces: copiloting,
    message: msg("copilot_end", { session_id: "s1" }), sent: [["stopStream", "mine"]],
    notices: ["@bob disconnected from the co-pilot session"], workspaceIds: [], selected: null,
  },
  {
    name: "copilot_end from someone who is not the partner is ignored", workspaces: copiloting,
    message: msg("copilot_end", { from: "carl", session_id: "s1" }), sent: [], notices: [], workspaceIds: ["copilot:s1"],
  },
];

describe("inbound session messages", () => {
  beforeEach(() => localStorage.clear());

  it.each(cases)("$name", async (k) => {
    const w = world(k.workspaces(), k.spawn);
    k.before?.(w);
    const toastsBefore = w.toasts.length;
    w.h.handle(k.message);
    const toast = w.toasts[toastsBefore];
    if (k.answer) {
      expect(toast, "a toast asks first").toBeDefined();
      if (k.answer === "accept") toast.onAccept();
      else toast.onDecline();
    } else if (k.message.type.endsWith("_request") || k.message.type === "task_send" || k.message.type === "copilot_invite") {
      expect(toast).toBeUndefined();
    }
    await settle();
    expect(w.sent).toEqual(k.sent);
    expect(w.notices.map((n) => n.text)).toEqual(k.notices);
    if (k.workspaceIds) expect(w.c.state.workspaces.map((ws) => ws.id)).toEqual(k.workspaceIds);
    if (k.selected !== undefined) expect(w.c.state.selectedId).toBe(k.selected);
    if (k.typed) expect(w.typed).toEqual(k.typed);
  });

  it("shows the cleaned prompt in the toast and starts a new agent with it", async () => {
    const w = world([workspace()]);
    w.h.handle(msg("task_send", { task_id: "t1", prompt: "\x1b[31mred\x1b[0m task" }));
    expect(w.toasts[0]).toMatchObject({ kind: "task_send", prompt: "red task", fromAvatar: "bob.png" });
    w.toasts[0].onAccept();
    await settle();
    expect(w.spawns).toEqual([["w1", { prompt: "red task", promptPaste: "submit" }]]);
  });

  it("joins a co-pilot session with the partner's five panes in three columns of two rows", () => {
    const w = world([]);
    const panes = ["a", "b", "c", "d", "e"].map((id) => ({ id, label: id.toUpperCase() }));
    w.h.handle(msg("copilot_invite", { session_id: "s2", panes }));
    w.toasts[0].onAccept();
    const ws = w.c.workspace("copilot:s2")!;
    const ids = panes.map((p) => "copilot:s2:" + p.id);
    expect(ws.panes.map((p) => [p.id, p.kind, p.streamId])).toEqual(panes.map((p) => ["copilot:s2:" + p.id, p.label, p.id]));
    expect(ws.tabs[0].layoutTree).toEqual(gridLayout(ids, 2, 3));
    expect(ws.copilot).toMatchObject({ partnerLogin: "bob", partnerWid: "wb", status: "connected" });
    expect(w.spawns).toEqual([["copilot:s2", { kind: "claude" }]]);
  });

  it("the inviter's workspace connects on the partner's accept and sends its own panes back", async () => {
    const w = world([]);
    w.h.startCopilot("bob", "wb", "bob.png");
    expect(w.c.workspace("copilot:s-co")?.copilot).toMatchObject({ status: "pending", partnerAvatar: "bob.png" });
    w.c.update("copilot:s-co", (ws) => ({ ...ws, panes: [pane("mine", { workspaceId: "copilot:s-co" })] }), false);
    w.h.handle(msg("copilot_accept", { from_wid: "wb2", session_id: "s-co", panes: [{ id: "x", label: "X" }] }));
    await settle();
    expect(w.c.workspace("copilot:s-co")?.copilot).toMatchObject({ status: "connected", partnerWid: "wb2" });
    expect(w.c.workspace("copilot:s-co")?.panes.map((p) => p.id)).toEqual(["mine", "copilot:s-co:x"]);
    expect(w.sent).toEqual([
      ["inviteCopilot", "bob", "wb", []],
      ["syncCopilotLayout", "bob", "wb2", "s-co", [{ id: "mine", label: "MINE" }]],
    ]);
    expect(w.notices.map((n) => n.text)).toEqual(["@bob connected to your co-pilot session"]);
  });

  it("closes the dropped co-pilot workspace's own agents in the back end", () => {
    const w = world(copiloting());
    w.h.handle(msg("copilot_end", { session_id: "s1" }));
    expect(w.ipc.calls("close_pane").map((call) => call.args)).toEqual([{ paneId: "mine" }]);
  });
});

describe("co-piloted panes", () => {
  it("streams each started own pane to the partner, tells the new pane list, and stops streams that are gone", () => {
    const w = world(copiloting());
    const stop = w.h.watchPanes();
    expect(w.sent).toEqual([["streamCopilotPane", "mine", "bob"]]);
    w.sent.length = 0;
    w.c.update("copilot:s1", (ws) => ({ ...ws, panes: [...ws.panes, pane("next", { spawning: true })] }), false);
    expect(w.sent).toEqual([]);
    w.c.update("copilot:s1", (ws) => ({ ...ws, panes: ws.panes.map((p) => ({ ...p, spawning: false })) }), false);
    expect(w.sent).toEqual([
      ["streamCopilotPane", "next", "bob"],
      ["syncCopilotLayout", "bob", "wb", "s1", [{ id: "mine", label: "MINE" }, { id: "next", label: "NEXT" }]],
    ]);
    w.sent.length = 0;
    w.h.handle(msg("copilot_end", { session_id: "s1" }));
    expect(new Set(w.sent.map(([what, paneId]) => `${what} ${paneId}`))).toEqual(new Set(["stopStream mine", "stopStream next"]));
    stop();
  });

  it("forgets an own share whose pane closed and stops its stream", () => {
    const w = world(withPane());
    const stop = w.h.watchPanes();
    w.h.handle(msg("observe_request", { session_id: "s1" }));
    w.toasts[0].onAccept();
    w.c.update("w1", (ws) => ({ ...ws, panes: [] }), false);
    expect(w.sent.slice(1)).toEqual([["stopStream", "p1"]]);
    expect(w.h.shares.size).toBe(0);
    stop();
  });

  it("the user's close tells the partner and ends the own streams", () => {
    const w = world(copiloting());
    w.c.endSharedSession = (ws) => w.h.endSession(ws);
    w.c.confirmCloseWorkspace("copilot:s1");
    expect(w.sent).toEqual([["endCopilot", "bob", "wb", "s1", ["mine"]]]);
    expect(w.c.state.workspaces).toEqual([]);
  });
});
