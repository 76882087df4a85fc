// The main window's one workspace controller. The root and every workspace view read the page's
// workspace list, selection, queue and open dialog from its store.
import { WorkspaceController } from "../model/controller";
import { notify } from "../model/slots";
import { focusPopout } from "./popout";
import { openInPreferredTerminal } from "./terminalApps";

export const workspaces = new WorkspaceController({
  notify,
  focusPopout,
  openInTerminal: (folder) => openInPreferredTerminal(folder).then((app) => app !== null),
});
