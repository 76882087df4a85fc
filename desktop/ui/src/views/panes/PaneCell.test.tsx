import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { copilotWorkspace, mergeCopilotPanes, observeWorkspace } from "../../collab/sharedWorkspaces";
import { WorkspaceController } from "../../model/controller";
import type { WorkspaceModel } from "../../model/records";
import { appSlots } from "../../model/slots";
import { pane } from "../../model/testModels";
import { installFakePageLibrary } from "../../testing/fakePageLibrary";
import { PaneCell } from "./PaneCell";

let c: WorkspaceController;

beforeEach(() => {
  installFakePageLibrary();
  c = new WorkspaceController({ notify: () => {} });
  appSlots.remotePane = ({ streamId }) => <div>{streamId}</div>;
});
afterEach(() => {
  cleanup();
  appSlots.remotePane = undefined;
});

// The top bar of every pane of a shared workspace: its name and its co-pilot chip.
function topBars(ws: WorkspaceModel) {
  render(
    <>
      {ws.panes.map((p) => (
        <PaneCell key={p.id} c={c} ws={ws} pane={p} rect={{ x: 0, y: 0, width: 400, height: 300 }} focused={false} dimmed={false}
          broadcasting={false} visible zoomed={false} group={null} swapSource={false} swapTarget={false}
          onPointerDown={() => {}} onContextMenu={() => {}} />
      ))}
    </>,
  );
  return [...document.querySelectorAll(".pane-topbar")].map((bar) => [
    bar.querySelector(".pane-name")?.textContent,
    bar.querySelector(".chip-copilot")?.textContent ?? null,
  ]);
}

describe("the top bar of a shared pane", () => {
  it("names a co-pilot partner's panes by the label each was sent with: a display name, else an agent kind", () => {
    const session = copilotWorkspace({ sessionId: "s", partnerLogin: "brook" }, "connected");
    const own = pane("mine", { workspaceId: session.id, displayName: "Wren", spawning: true });
    const ws = mergeCopilotPanes({ ...session, panes: [own] }, [{ id: "p1", label: "Juno" }, { id: "p2", label: "codex" }]);
    expect(topBars(ws)).toEqual([["Wren", "@you"], ["Juno", "@brook"], ["codex", "@brook"]]);
  });

  it("names the watched pane of an observe workspace by its label", () => {
    expect(topBars(observeWorkspace({ sessionId: "s", ownerLogin: "ada" }, "Nova"))).toEqual([["Nova", null]]);
  });
});
