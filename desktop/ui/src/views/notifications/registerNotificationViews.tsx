// Plugs the notification centre into the root: every notification goes to the store, and the title bar
// shows the bell over it and over the agents that wait for the user.
import { useSyncExternalStore } from "react";
import { openUrl } from "../../api/shell";
import { appSlots } from "../../model/slots";
import { notifications } from "../../model/notificationStore";
import { useStore } from "../../model/store";
import { workspaces } from "../../flows/workspaces";
import { changesText, checksLabel, overallResult, runResult, runStatusLabel, summaryText, wantsText } from "../github/checksLogic";
import { github, githubLink } from "../github/githubPoller";
import { waitingAgents } from "./bellLogic";
import { NotificationBell, type BellPullRequest } from "./NotificationBell";

function TitleBarBell() {
  const list = useSyncExternalStore(notifications.subscribe, () => notifications.list());
  const unread = useSyncExternalStore(notifications.subscribe, () => notifications.unreadCount());
  const open = useStore(workspaces.store, (s) => s.workspaces);
  const checks = useStore(github, (s) => s.checks);
  const pr: BellPullRequest | null = checks && {
    number: checks.pr_number, title: checks.pr_title, url: githubLink(checks.pr_url) ?? "", state: checks.pr_state, label: checksLabel(checks) ?? "",
    overall: overallResult(checks.checks), wants: wantsText(checks), changes: changesText(checks), summary: checks.checks.length > 0 ? summaryText(checks.checks) : null,
    runs: checks.checks.map((run) => ({ name: run.name, result: runResult(run), status: runStatusLabel(run), url: githubLink(run.html_url) })),
  };
  return (
    <NotificationBell
      notifications={list}
      unread={unread}
      waiting={waitingAgents(open)}
      pr={pr}
      onOpened={() => notifications.markRead()}
      onOpenUrl={(url) => void openUrl(url).catch((e) => console.error("could not open the notification's address", e))}
      onOpenPane={(wsId, paneId) => workspaces.openPane(wsId, paneId)}
    />
  );
}

appSlots.notify = (n) => void notifications.add(n);
appSlots.titleBar = TitleBarBell;
