import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { workspaces as page } from "../../flows/workspaces";
import { AppRootContext, type AppRootApi } from "../../model/appRoot";
import { installFakePageLibrary } from "../../testing/fakePageLibrary";
import { QuickActions } from "../workspaces/QuickActions";

function renderWithRoot(openDialog = vi.fn()) {
  const root: AppRootApi = {
    openDialog,
    closeDialog: () => {},
    sidebarCollapsed: false,
    setSidebarCollapsed: () => {},
    rightRailCollapsed: false,
    setRightRailCollapsed: () => {},
    profile: null,
    friends: [],
    friendOps: {
      setFriends: () => {}, refreshIdFriends: async () => {}, addIdFriend: async () => "requested",
      acceptIdFriend: async () => {}, removeIdFriend: async () => {},
    },
  };
  render(
    <AppRootContext.Provider value={root}>
      <QuickActions />
    </AppRootContext.Provider>,
  );
  return openDialog;
}

afterEach(() => {
  delete window.__QUORVANE_IPC__;
  localStorage.clear();
});

describe("voice quick action", () => {
  it.each([
    ["off", () => false, "Set up voice dictation"],
    ["on", () => true, "Voice dictation on"],
    ["unreadable", () => Promise.reject("no back end"), "Voice dictation on"],
  ])("reads as the enabled flag says (%s) and opens the Voice tab", async (_name, enabled, label) => {
    installFakePageLibrary().answer("agent_hook_status", () => true).answer("voice_get_enabled", enabled);
    const openDialog = renderWithRoot();
    const action = await screen.findByText(label);
    expect(action.closest("button")?.title).toBe("Hold a hotkey and talk into any agent");
    fireEvent.click(action);
    expect(openDialog).toHaveBeenCalledWith({ kind: "settings", tab: "voice" });
  });

  it("reads as done once dictation was switched on in the dialog and the dialog closed", async () => {
    let enabled = false;
    installFakePageLibrary().answer("agent_hook_status", () => true).answer("voice_get_enabled", () => enabled);
    renderWithRoot();
    await screen.findByText("Set up voice dictation");
    act(() => page.setOverlay({ kind: "settings", tab: "voice" }));
    enabled = true;
    act(() => page.setOverlay(null));
    expect(await screen.findByText("Voice dictation on")).toBeTruthy();
  });
});
