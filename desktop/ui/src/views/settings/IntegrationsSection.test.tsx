import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { QuickActions } from "../workspaces/QuickActions";
import { IntegrationsSection } from "./IntegrationsSection";

let ipc: FakePageLibrary;
let installed: Record<string, boolean>;

beforeEach(() => {
  localStorage.clear();
  installed = { claude: false, codex: true };
  ipc = installFakePageLibrary()
    .answer("agent_hook_status", (args) => installed[(args as { agent: string }).agent])
    .answer("install_agent_hook", (args) => {
      installed[(args as { agent: string }).agent] = true;
      return null;
    })
    .answer("uninstall_agent_hook", () => Promise.reject("settings.json is not plain JSON, left untouched: line 2"));
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
});

describe("integrations tab", () => {
  it("shows each agent's state, installs, and shows a refusal under the rows", async () => {
    render(<IntegrationsSection />);
    expect(screen.getByRole("heading", { name: "Agent Integrations" })).toBeTruthy();
    const [claude, codex] = await waitFor(() => {
      const buttons = screen.getAllByRole("button");
      expect(buttons.map((b) => b.textContent)).toEqual(["Install", "Uninstall"]);
      return buttons;
    });
    fireEvent.click(claude);
    await waitFor(() => expect(claude.textContent).toBe("Uninstall"));
    expect(ipc.calls("install_agent_hook").map((c) => c.args)).toEqual([{ agent: "claude" }]);

    fireEvent.click(codex);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "settings.json is not plain JSON, left untouched: line 2");
    expect(codex.textContent).toBe("Uninstall");
  });
});

describe("live agent status quick action", () => {
  it("installs the Claude Code hooks once and then reads as done", async () => {
    render(<QuickActions />);
    const action = await screen.findByText("Turn on live agent status");
    fireEvent.click(action);
    expect(await screen.findByText("Live agent status on")).toBeTruthy();
    expect(ipc.calls("install_agent_hook")).toHaveLength(1);
  });

  it("counts as done when the status cannot be read, and hides with the checklist", async () => {
    ipc.answer("agent_hook_status", () => Promise.reject("no back end"));
    const { unmount } = render(<QuickActions />);
    expect(await screen.findByText("Live agent status on")).toBeTruthy();
    unmount();
    localStorage.setItem("quorvane:quickactions-hidden", "1");
    render(<QuickActions />);
    expect(screen.queryByText(/agent status/)).toBeNull();
  });
});
