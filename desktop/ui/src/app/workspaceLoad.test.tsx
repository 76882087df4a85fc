import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idClient } from "../identity/client";
import { startIdentityHarness, type IdentityHarness } from "../testing/identityHarness";
import { workspaces as controller } from "../flows/workspaces";
import { accentFor } from "../model/records";
import { AppRoot } from "./AppRoot";
import "./registerViews";

let harness: IdentityHarness;

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem("quorvane:onboarding-seen", "1");
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as unknown as typeof window.matchMedia;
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
  it("lists the workspaces and the queue once, and the root shows the controller's records with the review marks", async () => {
    // Commands the pane views call that this test does not answer are reported on the console.
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      await act(async () => {
        const { signInWithProvider } = await import("../identity/client");
        const { claimHandle } = await import("../identity/profiles");
        await signInWithProvider("google");
        await claimHandle("pilot");
      });
      const { container } = render(<AppRoot />);
      await screen.findAllByText("alpha");
      await waitFor(() => expect(controller.workspace("w2")?.prReview).toBe(true));
      await waitFor(() => expect(controller.state.queueItems).toHaveLength(1));

      expect(harness.ipc.calls("list_workspaces")).toHaveLength(1);
      expect(harness.ipc.calls("cwd")).toHaveLength(1);
      expect(harness.ipc.calls("queue_list")).toHaveLength(1);

      expect(controller.state.workspaces.map((w) => [w.id, w.accentColor, Boolean(w.prReview)])).toEqual([
        ["w1", accentFor(0), false],
        ["w2", "var(--violet)", true],
      ]);
      expect(controller.state.cwd).toBe("/home/pilot");
      // One layer per workspace the controller holds, the selected one shown.
      const layers = [...container.querySelectorAll(".qrv-workspace-layer")];
      expect(layers.map((layer) => layer.getAttribute("data-visible"))).toEqual(["true", "false"]);
    } finally {
      quiet.mockRestore();
    }
  });
});
