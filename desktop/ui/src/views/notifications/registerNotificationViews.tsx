// Plugs the notification centre into the root: every notification goes to the store, and the title bar
// shows the bell over it and over the agents that wait for the user.
import { useSyncExternalStore } from "react";
import { openUrl } from "../../api/shell";
import { appSlots } from "../../model/slots";
import { notifications } from "../../model/notificationStore";
import { useStore } from "../../model/store";
import { workspaces } from "../../flows/workspaces";
import { waitingAgents } from "./bellLogic";
import { NotificationBell } from "./NotificationBell";

function TitleBarBell() {
  const list = useSyncExternalStore(notifications.subscribe, () => notifications.list());
  const unread = useSyncExternalStore(notifications.subscribe, () => notifications.unreadCount());
  const open = useStore(workspaces.store, (s) => s.workspaces);
  return (
    <NotificationBell
      notifications={list}
      unread={unread}
      waiting={waitingAgents(open)}
      onOpened={() => notifications.markRead()}
      onOpenUrl={(url) => void openUrl(url).catch((e) => console.error("could not open the notification's address", e))}
      onOpenPane={(wsId, paneId) => workspaces.openPane(wsId, paneId)}
    />
  );
}

appSlots.notify = (n) => void notifications.add(n);
appSlots.titleBar = TitleBarBell;
