// Plugs the GitHub views into the root: the poller, the settings tab, the pull-request manager dialog, and
// a refresh of the sign-in state whenever the settings dialog closes.
import "./github.css";
import "./GitHubSettingsSection";
import * as api from "../../api";
import { openUrl } from "../../api/shell";
import { workspaces } from "../../flows/workspaces";
import { appSlots, notify, type DialogSlotProps } from "../../model/slots";
import { useStore } from "../../model/store";
import { github, pollFolder, prKey, refreshGithub, startGithubPoller } from "./githubPoller";
import { PrHubDialog } from "./PrHubDialog";

function PrHubSlot({ dialog, onClose }: DialogSlotProps) {
  const prs = useStore(github, (s) => s.prs);
  const prError = useStore(github, (s) => s.prError);
  const user = useStore(github, (s) => s.status?.user ?? null);
  return (
    <PrHubDialog prs={prs} prError={prError} ghUser={user} initialPr={typeof dialog.pr === "string" ? dialog.pr : undefined}
      onClose={onClose} onOpenUrl={openUrl}
      onApprove={async (repo, number) => {
        await api.githubApprovePr(repo, number);
        notify({ status: "success", category: "pr", priority: false, text: "Approved " + prKey({ repo, number }) });
      }} />
  );
}

appSlots.dialogs["pr-hub"] = PrHubSlot;

appSlots.effects.push(() => {
  const stopPoller = startGithubPoller({
    folder: () => pollFolder(workspaces.selected()),
    subscribeFolder: (listener) => workspaces.store.subscribe(listener),
  });
  let wasSettings = workspaces.state.overlay?.kind === "settings";
  const stopOverlay = workspaces.store.subscribe(() => {
    const isSettings = workspaces.state.overlay?.kind === "settings";
    if (wasSettings && !isSettings) void refreshGithub();
    wasSettings = isSettings;
  });
  return () => {
    stopPoller();
    stopOverlay();
  };
});
