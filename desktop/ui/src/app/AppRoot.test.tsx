import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { workspaces as page } from "../flows/workspaces";
import { idClient } from "../identity/client";
import { saveIdConfig } from "../identity/config";
import { startIdentityHarness, type IdentityHarness } from "../testing/identityHarness";
import { AppRoot } from "./AppRoot";

let harness: IdentityHarness;

beforeEach(async () => {
  localStorage.clear();
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as unknown as typeof window.matchMedia;
  harness = await startIdentityHarness();
  harness.ipc
    .answer("list_workspaces", () => [])
    .answer("cwd", () => "/home/pilot")
    .answer("queue_list", () => [])
    .answer("persist_pane_buffers", () => null)
    .answer("plugin:app|version", () => "0.7.11")
    .answer("plugin:updater|check", () => null)
    .answer("github_check", () => ({ connected: true, user: "octo", avatar_url: null }));
});

afterEach(async () => {
  // The page's controller outlives each render: a dialog left open must not carry into the next test.
  page.setOverlay(null);
  try {
    await idClient().auth.stopAutoRefresh();
  } catch {
    // Not configured: there is no client to stop.
  }
  await harness.stop();
  delete window.__QUORVANE_IPC__;
});

async function signInThroughTheGate(handle: string) {
  fireEvent.click(await screen.findByRole("button", { name: "Continue with Google" }));
  const field = await screen.findByRole("textbox", { name: "Handle" });
  fireEvent.change(field, { target: { value: handle } });
  return field as HTMLInputElement;
}

describe("sign-in gate in the root", () => {
  it("asks for the configuration when the build has none, then signs in, claims a handle and opens the cockpit", async () => {
    localStorage.clear();
    localStorage.setItem("quorvane:onboarding-seen", "1");
    render(<AppRoot />);
    const connect = await screen.findByRole("button", { name: "Connect" });
    expect(connect).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByRole("textbox", { name: "Project URL" }), { target: { value: ` ${harness.identity.url} ` } });
    expect(connect).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByRole("textbox", { name: "Anon key" }), { target: { value: harness.identity.anonKey } });
    fireEvent.click(connect);
    expect(localStorage.getItem("quorvane:id-url")).toBe(harness.identity.url);

    const field = await signInThroughTheGate("Ab C!");
    expect(field.value).toBe("abc");
    fireEvent.change(field, { target: { value: "ab" } });
    expect(screen.getByRole("button", { name: "Claim handle" })).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "ace" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByRole("button", { name: "+ New Workspace" })).toBeTruthy();
    expect(harness.identity.state.profiles.get(harness.identity.state.user.id)?.handle).toBe("ace");
    // The code and the tokens never went to the back end's log.
    expect(harness.ipc.calls("debug_log")).toEqual([]);
  });

  it("shows the taken-handle message and stays on the handle stage", async () => {
    harness.identity.state.profiles.set("someone", { id: "someone", handle: "ace", display_name: null, avatar_url: null, created_at: "" });
    render(<AppRoot />);
    await signInThroughTheGate("ace");
    fireEvent.click(screen.getByRole("button", { name: "Claim handle" }));
    expect((await screen.findByRole("alert")).textContent).toBe("That handle is taken.");
    expect(screen.getByRole("textbox", { name: "Handle" })).toBeTruthy();
  });

  it("keeps the session across a restart and returns to the gate on sign-out", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const first = render(<AppRoot />);
    const field = await signInThroughTheGate("pilot");
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByRole("button", { name: "+ New Workspace" });
    first.unmount();

    render(<AppRoot />);
    await screen.findByRole("button", { name: "+ New Workspace" });
    act(() => harness.ipc.emit("menu://settings", null));
    expect(await screen.findByText("@pilot")).toBeTruthy();
    expect(await screen.findByText("octo")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(await screen.findByRole("button", { name: "Continue with Google" })).toBeTruthy();
  });

  it("takes a user whose profile already has a handle straight into the cockpit and copies the account's avatar", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const { user, profiles } = harness.identity.state;
    user.user_metadata.avatar_url = "https://example.test/me.png";
    profiles.set(user.id, { id: user.id, handle: "veteran", display_name: "Vet", avatar_url: null, created_at: "" });
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Continue with Google" }));
    await screen.findByRole("button", { name: "+ New Workspace" });
    expect(screen.queryByRole("textbox", { name: "Handle" })).toBeNull();
    await waitFor(() =>
      expect(harness.identity.state.profiles.get(harness.identity.state.user.id)?.avatar_url).toBe("https://example.test/me.png"));
  });
});

describe("start-up with a stored session", () => {
  it("opens the cockpit when a fresh client finds the session the last run stored", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const { signInWithProvider } = await import("../identity/client");
    const { claimHandle } = await import("../identity/profiles");
    await signInWithProvider("google");
    await claimHandle("pilot");
    // A new page life: the client is made afresh and reads the stored session while it starts.
    saveIdConfig(harness.identity.url, harness.identity.anonKey);
    render(<AppRoot />);
    expect(await screen.findByRole("button", { name: "+ New Workspace" }, { timeout: 2000 })).toBeTruthy();
  });
});

describe("root frame", () => {
  async function renderSignedIn() {
    await act(async () => {
      const { signInWithProvider } = await import("../identity/client");
      const { claimHandle } = await import("../identity/profiles");
      await signInWithProvider("google");
      await claimHandle("pilot");
    });
    render(<AppRoot />);
    await screen.findByRole("button", { name: "+ New Workspace" });
  }

  it("opens the settings dialog on menu://settings with the version the shell reports", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    await renderSignedIn();
    act(() => harness.ipc.emit("menu://settings", null));
    expect(await screen.findByRole("dialog", { name: "Settings" })).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    expect((await screen.findByText("0.7.11")).className).toBe("qrv-version");
  });

  it("runs the onboarding once: Skip is remembered", async () => {
    await renderSignedIn();
    fireEvent.click(await screen.findByRole("button", { name: "Skip" }));
    expect(localStorage.getItem("quorvane:onboarding-seen")).toBe("1");
    expect(screen.queryByRole("dialog", { name: "Onboarding" })).toBeNull();
  });

  // [keys, modifiers, scale after]
  const chords: Array<[string, Partial<KeyboardEventInit>, string | null]> = [
    ["Ctrl+Shift+=", { key: "+", code: "Equal", ctrlKey: true, shiftKey: true }, "lg"],
    ["Ctrl+Shift+-", { key: "_", code: "Minus", ctrlKey: true, shiftKey: true }, "sm"],
    ["plain Ctrl+=", { key: "=", code: "Equal", ctrlKey: true }, "md"],
    ["plain =", { key: "=", code: "Equal" }, "md"],
  ];

  it.each(chords)("%s changes the scale only as a cockpit chord", async (_name, init, expected) => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    localStorage.setItem("quorvane:ui-scale", "md");
    await renderSignedIn();
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    expect(localStorage.getItem("quorvane:ui-scale")).toBe(expected);
    expect(event.defaultPrevented).toBe(expected !== "md");
  });

  it("acts on no shortcut while a dialog is open", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    localStorage.setItem("quorvane:ui-scale", "md");
    await renderSignedIn();
    act(() => harness.ipc.emit("menu://settings", null));
    await screen.findByRole("dialog", { name: "Settings" });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "+", code: "Equal", ctrlKey: true, shiftKey: true }));
    expect(localStorage.getItem("quorvane:ui-scale")).toBe("md");
  });

  it("keeps the cockpit up when one plugged-in view fails", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const { appSlots } = await import("../model/slots");
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    appSlots.sidebar = () => {
      throw new Error("sidebar exploded");
    };
    // React reports the caught render error to the window as well; that report is expected here.
    const swallow = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", swallow);
    try {
      await renderSignedIn();
      expect(screen.getByRole("alert").textContent).toBe("The sidebar could not be shown: sidebar exploded");
      expect(screen.getByRole("button", { name: "+ New Workspace" })).toBeTruthy();
    } finally {
      delete appSlots.sidebar;
      quiet.mockRestore();
      window.removeEventListener("error", swallow);
    }
  });

  it("confirms sign-out naming the handle, and signing out brings the gate back", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const { appSlots } = await import("../model/slots");
    const { useAppRoot } = await import("../model/appRoot");
    function Opener() {
      const root = useAppRoot();
      return <button onClick={() => root.openDialog({ kind: "confirm-signout" })}>my info</button>;
    }
    appSlots.sidebar = Opener;
    try {
      await renderSignedIn();
      fireEvent.click(screen.getByRole("button", { name: "my info" }));
      const dialog = screen.getByRole("dialog", { name: "Sign out of Quorvane?" });
      expect(dialog.textContent).toContain(
        "This signs you out of your Quorvane ID (@pilot) and locks the cockpit until you sign back in. Agents keep running locally.");
      fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
      expect(await screen.findByRole("button", { name: "Continue with Google" })).toBeTruthy();
    } finally {
      delete appSlots.sidebar;
    }
  });

  it("opens the graph set-up and explorer slots on their window events", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const { appSlots } = await import("../model/slots");
    appSlots.graphSetup = ({ onClose }) => <button onClick={onClose}>graph setup</button>;
    appSlots.graphExplorer = ({ onClose }) => <button onClick={onClose}>graph explorer</button>;
    try {
      await renderSignedIn();
      expect(screen.queryByRole("button", { name: "graph setup" })).toBeNull();
      act(() => {
        window.dispatchEvent(new CustomEvent("quorvane:open-graph-setup"));
        window.dispatchEvent(new CustomEvent("quorvane:open-graph-explorer"));
      });
      fireEvent.click(screen.getByRole("button", { name: "graph setup" }));
      expect(screen.queryByRole("button", { name: "graph setup" })).toBeNull();
      expect(screen.getByRole("button", { name: "graph explorer" })).toBeTruthy();
    } finally {
      delete appSlots.graphSetup;
      delete appSlots.graphExplorer;
    }
  });

  it("saves pane buffers when the page unloads", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    await renderSignedIn();
    window.dispatchEvent(new Event("beforeunload"));
    expect(harness.ipc.calls("persist_pane_buffers").length).toBeGreaterThan(0);
  });

  it("on quit, saves the workspaces first, then the pane buffers, and lets the program go when both are done", async () => {
    localStorage.setItem("quorvane:onboarding-seen", "1");
    const { appSlots } = await import("../model/slots");
    let workspacesSaved = () => {};
    const save = () => new Promise<void>((resolve) => (workspacesSaved = resolve));
    appSlots.onUnload.push(save);
    try {
      await renderSignedIn();
      const before = harness.ipc.calls("persist_pane_buffers").length;
      let quitDone = false;
      const quitting = harness.ipc.quit().then(() => (quitDone = true));
      await act(async () => {});
      expect(harness.ipc.calls("persist_pane_buffers").length).toBe(before);
      workspacesSaved();
      await act(async () => {});
      await quitting;
      expect(harness.ipc.calls("persist_pane_buffers").length).toBe(before + 1);
      expect(quitDone).toBe(true);
    } finally {
      appSlots.onUnload.splice(appSlots.onUnload.indexOf(save), 1);
    }
  });
});

describe("not configured", () => {
  it("gates with the configuration form when nothing is stored and the build has no defaults", async () => {
    localStorage.clear();
    saveIdConfig("", "");
    render(<AppRoot />);
    expect(await screen.findByText(/This build isn't pointed at a Quorvane ID backend yet/)).toBeTruthy();
  });
});
