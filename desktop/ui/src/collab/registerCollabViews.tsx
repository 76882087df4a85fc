// Plugs collaboration into the root: the presence connection while the user has a handle, the session
// inbox on it, the friends panel in the sidebar's Friends tab, the task and friend-statistics dialogs, and
// pane streaming for every terminal view.
import { useEffect, useRef } from "react";
import { sendInput } from "../api/commands";
import { messageOf } from "../api/errors";
import { spawnAgentInWorkspace } from "../flows/spawn";
import { workspaces as c } from "../flows/workspaces";
import { currentSession } from "../identity/client";
import type { Friend } from "../identity/friends";
import { useAppRoot } from "../model/appRoot";
import { feedPaneLine } from "../model/paneRegistry";
import { setPresenceLight, showSidebarTab } from "../model/sidebarState";
import { appSlots, notify, type DialogSlotProps } from "../model/slots";
import { FriendsPanel } from "../views/friends/FriendsPanel";
import { TaskDialog } from "../views/friends/TaskDialog";
import { FriendStatsDialog } from "../views/stats/FriendStatsDialog";
import { addToast } from "../views/toasts/toasts";
import { collabConfig } from "./config";
import {
  MY_WINDOW_ID,
  connectPresence,
  disconnectPresence,
  getAblyClient,
  resyncFriendPresence,
  updateAgentCount,
  updateFriends,
  type MemberReport,
} from "./presence";
import { RemotePaneViewer } from "./RemotePaneViewer";
import { presenceNotice, reportedState, watchedHandles, withMemberReport, type KnownState } from "./presenceReports";
import { SessionHandler } from "./sessionHandler";
import { initSessions, sessionTransport } from "./sessions";
import { installStreaming } from "./streaming";

// The handler reads the newest handle and friend list through these whenever a message comes.
let ownHandle: string | null = null;
let friendList: readonly Friend[] = [];

export const sessions = new SessionHandler({
  controller: c,
  transport: sessionTransport,
  ownHandle: () => ownHandle,
  friends: () => friendList,
  notify,
  addToast,
  spawnAgent: (wsId, options) => spawnAgentInWorkspace(c, wsId, options),
  sendInput,
  feedPaneLine: (paneId, text) => {
    const line = feedPaneLine(paneId, text);
    if (line !== null) c.captureIntent(paneId, line);
  },
  showWorkspacesTab: () => showSidebarTab("workspaces"),
});

const paneCount = () => c.state.workspaces.reduce((n, ws) => n + ws.panes.length, 0);

async function accessToken(): Promise<string> {
  const session = await currentSession().catch(() => null);
  if (!session) throw new Error("Quorvane ID session expired");
  return session.access_token;
}

/** The root's presence and inbox, for as long as the user is signed in with a handle. */
function CollabRoot() {
  const root = useAppRoot();
  const handle = root.profile?.handle || null;
  const { setFriends } = root.friendOps;
  ownHandle = handle;
  friendList = root.friends;
  const friendsRef = useRef(root.friends);
  friendsRef.current = root.friends;

  useEffect(() => {
    // Without a companion there is no token for the realtime service, so nothing to connect to.
    if (!collabConfig().companionUrl) return;
    if (!handle) {
      disconnectPresence();
      setPresenceLight("connecting");
      return;
    }
    const known = new Map<string, KnownState>();
    let firstSync = false;
    let ended = false;
    let endInbox: (() => void) | null = null;
    const onMember = (report: MemberReport) => {
      const notice = presenceNotice(report, known.get(report.login), firstSync);
      if (notice) notify(notice);
      known.set(report.login, reportedState(report));
      const now = Math.floor(Date.now() / 1000);
      setFriends((list) => withMemberReport(list, report, now));
    };
    connectPresence(accessToken, watchedHandles(handle, friendsRef.current), paneCount(), onMember, (state) => !ended && setPresenceLight(state))
      .then(() => {
        if (ended) return;
        firstSync = true;
        endInbox = initSessions(handle, (message) => sessions.handle(message));
      })
      .catch((error) => console.error("presence did not connect:", messageOf(error)));
    return () => {
      ended = true;
      endInbox?.();
      disconnectPresence();
      setPresenceLight(null);
    };
  }, [handle, setFriends]);

  const friendHandles = root.friends.map((f) => f.handle).sort().join("\n");
  useEffect(() => {
    updateFriends(watchedHandles(null, friendsRef.current));
    resyncFriendPresence();
  }, [friendHandles]);

  // The realtime token grants the inboxes of the friends accepted when it was issued: after a friendship
  // is accepted (or ends) the client takes a new one, so messages reach that friend at once.
  const acceptedHandles = root.friends.filter((f) => f.friendStatus === "accepted").map((f) => f.handle).sort().join("\n");
  const grantedFor = useRef<string | null>(null);
  useEffect(() => {
    const client = getAblyClient();
    if (grantedFor.current !== null && grantedFor.current !== acceptedHandles && client) {
      client.auth.authorize().catch((error: unknown) => console.warn("realtime token not renewed:", messageOf(error)));
    }
    grantedFor.current = acceptedHandles;
  }, [acceptedHandles]);

  useEffect(() => {
    let last = -1;
    const follow = () => {
      const count = paneCount();
      if (count === last) return;
      last = count;
      updateAgentCount(count);
    };
    follow();
    return c.store.subscribe(follow);
  }, []);

  return null;
}

function FriendsSlot() {
  const root = useAppRoot();
  const ops = root.friendOps;
  return (
    <FriendsPanel
      friends={root.friends}
      idSignedIn={root.profile !== null}
      idHandle={root.profile?.handle ?? null}
      ownWindowId={MY_WINDOW_ID}
      onAddFriend={ops.addIdFriend}
      onAcceptFriend={ops.acceptIdFriend}
      onRemoveFriend={ops.removeIdFriend}
      onSettings={() => root.openDialog({ kind: "settings" })}
      onRequestObserve={(handle, windowId) => sessions.requestObserve(handle, windowId)}
      onSendTask={(handle, windowId, avatar) => root.openDialog({ kind: "send-task", handle, windowId, avatar })}
      onCopilot={(handle, windowId, avatar) => sessions.startCopilot(handle, windowId, avatar || undefined)}
      onOpenFriend={(friend) => root.openDialog({ kind: "friend-stats", friendId: friend.id })}
    />
  );
}

type Payload<T> = DialogSlotProps & { dialog: T };

function SendTaskSlot({ dialog, onClose }: Payload<{ kind: string; handle: string; windowId: string; avatar: string }>) {
  return (
    <TaskDialog
      toLogin={dialog.handle}
      toAvatar={dialog.avatar || null}
      onSend={(text) => sessions.sendTask(dialog.handle, dialog.windowId, text)}
      onClose={onClose}
    />
  );
}

function FriendStatsSlot({ dialog, onClose }: Payload<{ kind: string; friendId: string }>) {
  // The friend's live entry, so presence changes show while the dialog is open.
  const friend = useAppRoot().friends.find((f) => f.id === dialog.friendId);
  // A friend removed meanwhile leaves nothing to show.
  useEffect(() => {
    if (!friend) onClose();
  }, [friend, onClose]);
  if (!friend) return null;
  return <FriendStatsDialog friend={friend} onClose={onClose} />;
}

installStreaming();
c.endSharedSession = (ws) => sessions.endSession(ws);
appSlots.friendsPanel = FriendsSlot;
appSlots.remotePane = RemotePaneViewer;
appSlots.overlays.push(CollabRoot);
Object.assign(appSlots.dialogs, { "send-task": SendTaskSlot, "friend-stats": FriendStatsSlot });
appSlots.effects.push(() => sessions.watchPanes());
