// The whole page of a pop-out window: one pane's terminal with a bar to send it home. The window has no
// notification centre, so a failed dictation shows its notice here until dismissed.
import { useState } from "react";
import { KindBadge } from "../panes/KindBadge";
import { TerminalPane } from "../panes/TerminalPane";
import { installPaneDropTarget } from "../../flows/dropTarget";
import { windowClose } from "../../api/shellOps";
import { fireAndForget } from "../../api/errors";
import { VoiceBar } from "../voice/VoiceBar";
import { dictationFailureText, usePushToTalk } from "../voice/usePushToTalk";

export interface PopoutShellProps {
  paneId: string;
  workspaceId: string;
  name: string;
  kind: string;
  accent: string;
}

export function PopoutShell({ paneId, name, kind, accent }: PopoutShellProps) {
  installPaneDropTarget();
  const [failure, setFailure] = useState<string | null>(null);
  const voice = usePushToTalk({
    target: () => paneId,
    onFailure: (text) => setFailure(dictationFailureText(text)),
  });
  return (
    <div className="popout-shell" style={{ ["--accent" as string]: accent || "#7fb4f0" }}>
      <div className="popout-titlebar" data-drag-region="true" />
      <div className="popout-topbar" data-drag-region="true">
        <span className="popout-accent" />
        {name && <span className="popout-name">{name}</span>}
        {kind && <KindBadge kind={kind} />}
        <span className="spacer" />
        <button
          className="popout-return-btn"
          data-drag-region="false"
          title="Fold this agent back into its workspace"
          onClick={() => fireAndForget(windowClose(), "closing the pop-out window")}
        >
          ⇥ return to workspace
        </button>
      </div>
      <div className="popout-body" data-pane-id={paneId}>
        <TerminalPane paneId={paneId} focused visible />
      </div>
      {failure !== null && (
        <div className="popout-notice" role="alert">
          <span className="popout-notice-text">{failure}</span>
          <button className="popout-notice-close" title="Dismiss" aria-label="Dismiss" onClick={() => setFailure(null)}>
            ×
          </button>
        </div>
      )}
      {voice.bar !== "hidden" && <VoiceBar status={voice.bar} level={voice.level} partial={voice.partial} fullWidth />}
    </div>
  );
}
