import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idClient } from "../identity/client";
import { startIdentityHarness, type IdentityHarness } from "../testing/identityHarness";
import { accentFor, type WorkspaceModel } from "../views/workspaces/model";
import { workspaces as controller } from "../views/workspaces/registerWorkspaceViews";
import { AppRoot } from "./AppRoot";
import { useAppRoot } from "./AppRootContext";
import "./registerViews";
import { appSlots } from "./slots";

let harness: IdentityHarness;
let seen: { workspaces: WorkspaceModel[]; processFolder: string; queueCount: number } | null;

// Reads what the root holds, from inside its frame.
function RootProbe() {
  const root = useAppRoot();
  seen = { workspaces: root.workspaces, processFolder: root.processFolder, queueCount: root.queueItems.length };
  return null;
}

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem("quorvane:onboarding-seen", "1");
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as unknown as typeof window.matchMedia;
  seen = null;
  appSlots.overlays.push(RootProbe);
  // The pane grid measures itself; jsdom has no observer for that.
  vi.stubGlobal("ResizeObserver", class { observe() {} unobserve() {} disconnect() {} });
  harness = await startIdentityHarness();
  harness.ipc
    .answer("list_workspaces", () => [
      { id: "w1", name: "alpha", repo_path: "", branch: "main", created_at: 1 },
      { id: "w2", name: "beta", repo_path: "", branch: "main", created_at: 2 },
    ])
    .answer("cwd", () => "/home/pilot")
    .answer("queue_list", () => [
      { id: "q1", text: "later", image_paths: "[]", status: "queued", workspace_id: null, agent_id: null, target_label: null, created_at: 3 },
    ])
    .answer("restore_workspace", (args) => (args?.workspaceId === "w2" ? JSON.stringify({ prReview: true }) : null))
    .answer("persist_pane_buffers", () => null)
    .answer("save_workspace_state", () => null)
    .answer("plugin:app|version", () => "0.7.11")
    .answer("plugin:updater|check", () => null)
    .answer("github_check", () => ({ connected: true, user: "octo", avatar_url: null }));
});

afterEach(async () => {
  appSlots.overlays.splice(appSlots.overlays.indexOf(RootProbe), 1);
  vi.unstubAllGlobals();
  try {
    await idClient().auth.stopAutoRefresh();
  } catch {
    // Not configured: there is no client to stop.
  }
  await harness.stop();
  delete window.__QUORVANE_IPC__;
});

describe("start-up load with the workspace views plugged in", () => {
  it("lists the workspaces and the queue once, and the root holds the views' records with the review marks", async () => {
    // Commands the pane views call that this test does not answer are reported on the console.
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      await act(async () => {
        const { signInWithProvider } = await import("../identity/client");
        const { claimHandle } = await import("../identity/profiles");
        await signInWithProvider("google");
        await claimHandle("pilot");
      });
      render(<AppRoot />);
      await screen.findAllByText("alpha");
      await waitFor(() => expect(seen?.workspaces.find((w) => w.id === "w2")?.prReview).toBe(true));
      await waitFor(() => expect(seen?.queueCount).toBe(1));

      expect(harness.ipc.calls("list_workspaces")).toHaveLength(1);
      expect(harness.ipc.calls("cwd")).toHaveLength(1);
      expect(harness.ipc.calls("queue_list")).toHaveLength(1);

      const held = seen!.workspaces;
      expect(held).toBe(controller.state.workspaces);
      expect(held.map((w) => [w.id, w.accentColor, Boolean(w.prReview)])).toEqual([
        ["w1", accentFor(0), false],
        ["w2", "var(--violet)", true],
      ]);
      expect(seen!.processFolder).toBe("/home/pilot");
    } finally {
      quiet.mockRestore();
    }
  });
});
