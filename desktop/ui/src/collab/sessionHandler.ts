// The root's side of shared sessions: what each inbox message does to this window's workspaces, toasts and
// notices, the friends panel's actions that start sessions, and keeping co-piloted panes streamed. A message
// is taken only from the user's own windows or an accepted friend, and a message about a session only from
// the partner of that session; everything else is dropped without reply.
import { messageOf } from "../api/errors";
import type { WorkspaceController } from "../model/controller";
import type { PaneModel, WorkspaceModel } from "../model/records";
import type { AppNotification } from "../model/slots";
import type { SpawnOneOptions } from "../flows/spawn";
import type { Toast } from "../views/toasts/toasts";
import type { SessionMessage } from "./sessionMessages";
import {
  copilotWorkspace,
  copilotWorkspaceId,
  isLocalPane,
  mergeCopilotPanes,
  observeWorkspace,
  observeWorkspaceId,
  ordinaryWorkspace,
  ownSessionPanes,
  paneLabel,
  paneToShare,
  parseSessionPanes,
  type SessionPane,
} from "./sharedWorkspaces";
import { bracketedPaste, cleanTaskPrompt } from "./taskPrompt";

/** The inbox sends and stream starts of the session transport; every send is fire-and-forget. */
export interface SessionTransport {
  requestObserve(to: string, toWid: string | undefined): string;
  acceptObserve(to: string, toWid: string | undefined, sessionId: string, paneId: string, paneLabel: string): void;
  declineObserve(to: string, toWid: string | undefined, sessionId: string): void;
  endObserve(to: string, toWid: string | undefined, sessionId: string): void;
  sendTask(to: string, toWid: string | undefined, prompt: string): string;
  acceptTask(to: string, toWid: string | undefined, taskId: string): void;
  declineTask(to: string, toWid: string | undefined, taskId: string): void;
  inviteCopilot(to: string, toWid: string | undefined, panes: SessionPane[]): string;
  acceptCopilot(to: string, toWid: string | undefined, sessionId: string, panes: SessionPane[]): void;
  endCopilot(to: string, toWid: string | undefined, sessionId: string, ownPaneIds: string[]): void;
  syncCopilotLayout(to: string, toWid: string | undefined, sessionId: string, panes: SessionPane[]): void;
  /** Streams one own pane of a co-pilot session, taking typed input from the partner only. */
  streamCopilotPane(paneId: string, partner: string): void;
  stopStream(paneId: string): void;
}

/** What the handler needs of a friend list entry. */
export interface SessionFriend {
  handle: string;
  avatarUrl?: string;
  friendStatus: string;
}

export interface SessionHandlerDeps {
  controller: WorkspaceController;
  transport: SessionTransport;
  ownHandle: () => string | null;
  friends: () => readonly SessionFriend[];
  notify: (notification: AppNotification) => void;
  addToast: (toast: Toast) => void;
  spawnAgent: (wsId: string, options: SpawnOneOptions) => Promise<string | undefined>;
  sendInput: (paneId: string, bytes: Uint8Array) => Promise<unknown>;
  /** Feeds typed text to the pane's prompt-line tracker, as if the user had typed it. */
  feedPaneLine?: (paneId: string, text: string) => void;
  showWorkspacesTab: () => void;
  layoutDelayMs?: number;
}

export const kCopilotLayoutDelayMs = 100;

type Level = AppNotification["status"];

export class SessionHandler {
  /** Own shares: observe session id → the pane streamed and the one watcher it was granted to. */
  readonly shares = new Map<string, { paneId: string; watcher: string }>();
  /** Observe requests this window sent and not yet had answered: session id → the owner asked. */
  private readonly asked = new Map<string, string>();
  /** Tasks this window sent and not yet had answered: task id → the receiver. */
  private readonly sentTasks = new Map<string, string>();

  constructor(private readonly d: SessionHandlerDeps) {}

  private get c(): WorkspaceController {
    return this.d.controller;
  }

  private note(status: Level, text: string, priority = false): void {
    this.d.notify({ status, category: "agent", priority, text });
  }

  private friend(handle: string): SessionFriend | undefined {
    return this.d.friends().find((f) => f.handle === handle);
  }

  /** The user's own other windows and accepted friends may reach us; pending requests and strangers not. */
  private admitted(from: string): boolean {
    if (from !== "" && from === this.d.ownHandle()) return true;
    return this.friend(from)?.friendStatus === "accepted";
  }

  private copilotOf(sessionId: string, partner: string): WorkspaceModel | undefined {
    const ws = this.c.workspace(copilotWorkspaceId(sessionId));
    return ws?.copilot?.sessionId === sessionId && ws.copilot.partnerLogin === partner ? ws : undefined;
  }

  private observeOf(sessionId: string, owner: string): WorkspaceModel | undefined {
    const ws = this.c.workspace(observeWorkspaceId(sessionId));
    return ws?.observe?.sessionId === sessionId && ws.observe.ownerLogin === owner ? ws : undefined;
  }

  private addWorkspace(ws: WorkspaceModel): void {
    this.c.store.set((s) => ({ ...s, workspaces: [...s.workspaces, ws] }));
    this.c.selectWorkspace(ws.id);
  }

  /** Drops a workspace of a session the partner ended; when it was shown, nothing is. */
  private dropObserveWorkspace(wsId: string): void {
    this.c.store.set((s) => ({
      ...s,
      workspaces: s.workspaces.filter((w) => w.id !== wsId),
      selectedId: s.selectedId === wsId ? null : s.selectedId,
    }));
  }

  handle(m: SessionMessage): void {
    if (!this.admitted(m.from)) return;
    const id = (key: "session_id" | "task_id") => (typeof m[key] === "string" && m[key] !== "" ? (m[key] as string) : null);
    const sessionId = id("session_id");
    const taskId = id("task_id");
    switch (m.type) {
      case "observe_request":
        if (sessionId) this.onObserveRequest(m, sessionId);
        return;
      case "observe_accept":
        if (sessionId) this.onObserveAccept(m, sessionId);
        return;
      case "observe_decline":
      case "observe_end":
        if (sessionId) this.onObserveGone(m, sessionId);
        return;
      case "task_send":
        if (taskId) this.onTask(m, taskId);
        return;
      case "task_accept":
      case "task_decline":
        if (taskId && this.sentTasks.get(taskId) === m.from) {
          this.sentTasks.delete(taskId);
          if (m.type === "task_accept") this.note("success", `@${m.from} accepted your task`, true);
          else this.note("info", `@${m.from} declined your task`, true);
        }
        return;
      case "copilot_invite":
        if (sessionId) this.onCopilotInvite(m, sessionId);
        return;
      case "copilot_accept":
      case "copilot_layout":
        if (sessionId) this.onCopilotPanes(m, sessionId);
        return;
      case "copilot_end":
        if (sessionId) this.onCopilotEnd(m, sessionId);
        return;
    }
  }

  private onObserveRequest(m: SessionMessage, sessionId: string): void {
    const { from, from_wid: wid } = m;
    const t = this.d.transport;
    this.note("info", `@${from} asked to watch your terminal`);
    this.d.addToast({
      id: sessionId, kind: "observe_request", fromLogin: from, fromAvatar: this.friend(from)?.avatarUrl || undefined, sessionId,
      onAccept: () => {
        const pane = paneToShare(this.c.state.workspaces, this.c.state.selectedId);
        if (!pane) {
          t.declineObserve(from, wid, sessionId);
          this.note("info", `No agent running to share — @${from}'s request was declined. Spawn an agent and have them retry.`, true);
          return;
        }
        const label = paneLabel(pane);
        this.shares.set(sessionId, { paneId: pane.id, watcher: from });
        t.acceptObserve(from, wid, sessionId, pane.id, label);
        this.note("success", `@${from} is watching ${label} live`);
      },
      onDecline: () => t.declineObserve(from, wid, sessionId),
    });
  }

  private onObserveAccept(m: SessionMessage, sessionId: string): void {
    if (this.asked.get(sessionId) !== m.from) return;
    this.asked.delete(sessionId);
    if (this.c.workspace(observeWorkspaceId(sessionId))) return;
    const label = typeof m.pane_label === "string" ? m.pane_label : "";
    const ownerAvatar = this.friend(m.from)?.avatarUrl || undefined;
    this.addWorkspace(observeWorkspace({ sessionId, ownerLogin: m.from, ownerWid: m.from_wid, ownerAvatar }, label));
    this.note("success", `Connected to @${m.from}'s ${label}`);
  }

  private onObserveGone(m: SessionMessage, sessionId: string): void {
    const { from } = m;
    const share = this.shares.get(sessionId);
    if (m.type === "observe_end" && share?.watcher === from) {
      this.shares.delete(sessionId);
      this.d.transport.stopStream(share.paneId);
      this.note("info", `@${from} disconnected from your terminal`);
      return;
    }
    const wasAsked = this.asked.get(sessionId) === from;
    const ws = this.observeOf(sessionId, from);
    if (!wasAsked && !ws) return;
    this.asked.delete(sessionId);
    if (ws) this.dropObserveWorkspace(ws.id);
    if (m.type === "observe_decline") this.note("info", `@${from} declined to share their terminal`, true);
    else if (ws) this.note("info", `@${from} disconnected — stopped sharing their terminal`);
  }

  private onTask(m: SessionMessage, taskId: string): void {
    const { from, from_wid: wid } = m;
    const t = this.d.transport;
    const prompt = cleanTaskPrompt(m.prompt);
    this.note("info", `@${from} sent you a task`);
    this.d.addToast({
      id: taskId, kind: "task_send", fromLogin: from, fromAvatar: this.friend(from)?.avatarUrl || undefined, sessionId: taskId, prompt,
      onAccept: () => void this.takeTask(from, wid, taskId, prompt),
      onDecline: () => t.declineTask(from, wid, taskId),
    });
  }

  private async takeTask(from: string, wid: string | undefined, taskId: string, prompt: string): Promise<void> {
    const t = this.d.transport;
    const pane = paneToShare(this.c.state.workspaces, this.c.state.selectedId);
    if (pane) {
      this.typeTask(pane, prompt);
    } else {
      const ws = ordinaryWorkspace(this.c.state.workspaces, this.c.state.selectedId);
      if (!ws) {
        t.declineTask(from, wid, taskId);
        this.note("info", `No workspace open for @${from}'s task — it was declined.`, true);
        return;
      }
      let started: string | undefined;
      try {
        started = await this.d.spawnAgent(ws.id, { prompt, promptPaste: "submit" });
      } catch (error) {
        console.error("the agent for a task did not start:", messageOf(error));
      }
      // The sender is told the truth: a task no agent took is declined.
      if (!started) {
        t.declineTask(from, wid, taskId);
        return;
      }
    }
    t.acceptTask(from, wid, taskId);
    this.note("success", `Task from @${from} handed to an agent`);
  }

  /** The prompt goes in as one paste, and only then the Enter that submits it. */
  private typeTask(pane: PaneModel, prompt: string): void {
    const paste = bracketedPaste(prompt);
    const encoder = new TextEncoder();
    const typed = this.d
      .sendInput(pane.id, encoder.encode(paste))
      .then(() => this.d.sendInput(pane.id, encoder.encode("\r")));
    typed.catch((error) => console.error("typing a task failed:", messageOf(error)));
    this.d.feedPaneLine?.(pane.id, paste + "\r");
  }

  private onCopilotInvite(m: SessionMessage, sessionId: string): void {
    const { from, from_wid: wid } = m;
    const t = this.d.transport;
    const avatar = this.friend(from)?.avatarUrl || undefined;
    const panes = parseSessionPanes(m.panes);
    this.note("info", `@${from} invited you to co-pilot`);
    this.d.addToast({
      id: sessionId, kind: "copilot_invite", fromLogin: from, fromAvatar: avatar, sessionId,
      onAccept: () => {
        if (this.c.workspace(copilotWorkspaceId(sessionId))) return;
        const ws = copilotWorkspace({ sessionId, partnerLogin: from, partnerWid: wid, partnerAvatar: avatar }, "connected");
        this.addWorkspace(mergeCopilotPanes(ws, panes));
        this.d.showWorkspacesTab();
        t.acceptCopilot(from, wid, sessionId, []);
        this.startCopilotAgent(ws.id);
      },
      // A refusal ends the session it never joined and touches nothing else.
      onDecline: () => t.endCopilot(from, wid, sessionId, []),
    });
  }

  private onCopilotPanes(m: SessionMessage, sessionId: string): void {
    const ws = this.copilotOf(sessionId, m.from);
    if (!ws) return;
    const panes = parseSessionPanes(m.panes);
    // Answers go to the partner's window that took part, once it is known.
    this.c.update(
      ws.id,
      (w) => ({ ...mergeCopilotPanes(w, panes), copilot: { ...w.copilot!, status: "connected", partnerWid: m.from_wid || w.copilot!.partnerWid } }),
      false,
    );
    if (m.type !== "copilot_accept") return;
    this.note("success", `@${m.from} connected to your co-pilot session`);
    setTimeout(() => {
      const now = this.copilotOf(sessionId, m.from);
      if (now) this.d.transport.syncCopilotLayout(m.from, now.copilot!.partnerWid, sessionId, ownSessionPanes(now));
    }, this.d.layoutDelayMs ?? kCopilotLayoutDelayMs);
  }

  private onCopilotEnd(m: SessionMessage, sessionId: string): void {
    const ws = this.copilotOf(sessionId, m.from);
    if (!ws) return;
    ws.panes.filter(isLocalPane).forEach((p) => this.d.transport.stopStream(p.id));
    this.c.closeWorkspace(ws.id);
    this.note("info", `@${m.from} disconnected from the co-pilot session`);
  }

  private startCopilotAgent(wsId: string): void {
    this.d.spawnAgent(wsId, { kind: "claude" }).catch((error) => console.error("the co-pilot agent did not start:", messageOf(error)));
  }

  // ----- the friends panel's actions -----

  requestObserve(handle: string, wid: string | undefined): void {
    this.asked.set(this.d.transport.requestObserve(handle, wid), handle);
  }

  sendTask(handle: string, wid: string | undefined, prompt: string): void {
    this.sentTasks.set(this.d.transport.sendTask(handle, wid, prompt), handle);
  }

  startCopilot(handle: string, wid: string | undefined, avatar: string | undefined): void {
    const sessionId = this.d.transport.inviteCopilot(handle, wid, []);
    const ws = copilotWorkspace({ sessionId, partnerLogin: handle, partnerWid: wid, partnerAvatar: avatar }, "pending");
    this.addWorkspace(ws);
    this.d.showWorkspacesTab();
    this.startCopilotAgent(ws.id);
  }

  /** The user closed a shared workspace: the partner is told before it goes. */
  endSession(ws: WorkspaceModel): void {
    if (ws.copilot) {
      const { partnerLogin, partnerWid, sessionId } = ws.copilot;
      this.d.transport.endCopilot(partnerLogin, partnerWid, sessionId, ws.panes.filter(isLocalPane).map((p) => p.id));
    } else if (ws.observe) {
      this.d.transport.endObserve(ws.observe.ownerLogin, ws.observe.ownerWid, ws.observe.sessionId);
    }
  }

  // ----- keeping shared panes streamed -----

  /**
   * Follows the workspace list: every started own pane of a co-pilot workspace is streamed to the partner
   * and the partner is sent the new pane list whenever it changes; a pane that is gone stops streaming,
   * and an own share of a closed pane is forgotten.
   */
  watchPanes(): () => void {
    const streamed = new Map<string, string>();
    const layouts = new Map<string, string>();
    const t = this.d.transport;
    const sync = () => {
      const workspaces = this.c.state.workspaces;
      const live = new Set<string>();
      for (const ws of workspaces) {
        if (!ws.copilot) continue;
        const own = ownSessionPanes(ws);
        for (const p of own) {
          live.add(p.id);
          if (!streamed.has(p.id)) {
            streamed.set(p.id, ws.id);
            t.streamCopilotPane(p.id, ws.copilot.partnerLogin);
          }
        }
        const key = JSON.stringify(own);
        const last = layouts.get(ws.id);
        layouts.set(ws.id, key);
        if (last !== undefined && last !== key) t.syncCopilotLayout(ws.copilot.partnerLogin, ws.copilot.partnerWid, ws.copilot.sessionId, own);
      }
      for (const [paneId] of streamed) {
        if (live.has(paneId)) continue;
        streamed.delete(paneId);
        t.stopStream(paneId);
      }
      for (const wsId of layouts.keys()) if (!workspaces.some((w) => w.id === wsId)) layouts.delete(wsId);
      if (this.shares.size === 0) return;
      const panes = new Set(workspaces.flatMap((w) => w.panes.map((p) => p.id)));
      for (const [sessionId, share] of this.shares) {
        if (panes.has(share.paneId)) continue;
        this.shares.delete(sessionId);
        t.stopStream(share.paneId);
      }
    };
    sync();
    return this.c.store.subscribe(sync);
  }
}
