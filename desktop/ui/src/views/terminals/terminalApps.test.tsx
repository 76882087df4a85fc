import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TerminalApp } from "../../api/records";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { TerminalAppButton } from "./TerminalAppButton";
import {
  chooseTerminalApp, forgetTerminalAppsForTests, loadTerminalApps, openInPreferredTerminal, preferredTerminalApp,
} from "../../flows/terminalApps";

const app = (id: string, name: string, icon: string | null = null): TerminalApp => ({ id, name, path: `/Applications/${name}.app`, icon });
const ghostty = app("ghostty", "Ghostty", "data:image/png;base64,AA==");
const warp = app("warp", "Warp");
const terminal = app("terminal", "Terminal", "data:image/png;base64,BB==");

let ipc: FakePageLibrary;

beforeEach(() => {
  localStorage.clear();
  forgetTerminalAppsForTests();
  ipc = installFakePageLibrary().answer("open_terminal_at", () => null);
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
  vi.restoreAllMocks();
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

describe("terminal app list", () => {
  it("asks once for concurrent callers and remembers a success", async () => {
    ipc.answer("list_terminal_apps", () => [ghostty]);
    const [a, b] = await Promise.all([loadTerminalApps(), loadTerminalApps()]);
    await loadTerminalApps();
    expect(a).toEqual([ghostty]);
    expect(b).toBe(a);
    expect(ipc.calls("list_terminal_apps")).toHaveLength(1);
  });

  it("answers an empty list on failure without remembering it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answer("list_terminal_apps", () => {
      throw new Error("job failed");
    });
    expect(await loadTerminalApps()).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("terminal detection failed", "job failed");
    ipc.answer("list_terminal_apps", () => [warp]);
    expect(await loadTerminalApps()).toEqual([warp]);
  });

  it.each([
    [[], null, null], [[ghostty, warp], null, "ghostty"], [[ghostty, warp], "warp", "warp"], [[ghostty, warp], "kitty", "ghostty"],
  ])("with %j installed and %s stored the preferred app is %s", (apps, stored, expected) => {
    if (stored) localStorage.setItem("quorvane:external-terminal", stored);
    expect(preferredTerminalApp(apps as TerminalApp[])?.id ?? null).toBe(expected);
  });

  it("opens a folder in the preferred app, or answers null with none installed", async () => {
    ipc.answer("list_terminal_apps", () => []);
    expect(await openInPreferredTerminal("/repo")).toBeNull();
    forgetTerminalAppsForTests();
    ipc.answer("list_terminal_apps", () => [ghostty, warp]);
    chooseTerminalApp("warp");
    expect(await openInPreferredTerminal("/repo")).toEqual(warp);
    expect(ipc.calls("open_terminal_at")).toEqual([{ cmd: "open_terminal_at", args: { appId: "warp", dir: "/repo" } }]);
  });
});

describe("terminal app button", () => {
  it("with only Terminal installed the choice is settled: it shows the icon and opens directly", async () => {
    ipc.answer("list_terminal_apps", () => [terminal]);
    const { container } = render(<TerminalAppButton cwd="/repo" onError={() => {}} />);
    await flush();
    const main = screen.getByRole("button", { name: "Open this folder in Terminal" });
    expect(container.querySelector("img")!.getAttribute("src")).toBe(terminal.icon);
    fireEvent.click(main);
    await flush();
    expect(ipc.calls("open_terminal_at")[0].args).toEqual({ appId: "terminal", dir: "/repo" });
  });

  it("with two apps and nothing stored opens the picker; picking Warp stores it and the next click opens Warp", async () => {
    ipc.answer("list_terminal_apps", () => [ghostty, warp]);
    render(<TerminalAppButton cwd="/repo" onError={() => {}} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Open this folder in Ghostty" }));
    const menu = screen.getByRole("menu", { name: "Open this folder in" });
    expect(screen.getAllByRole("menuitemradio").map((item) => item.getAttribute("aria-checked"))).toEqual(["false", "false"]);
    expect(menu.textContent).toContain("/repo");
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Warp/ }));
    await flush();
    expect(localStorage.getItem("quorvane:external-terminal")).toBe("warp");
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open this folder in Warp" }));
    await flush();
    expect(ipc.calls("open_terminal_at").map((c) => c.args)).toEqual([{ appId: "warp", dir: "/repo" }, { appId: "warp", dir: "/repo" }]);
  });

  it("is disabled with the no-folder label without a folder, and reports a refusal", async () => {
    ipc.answer("list_terminal_apps", () => [terminal]);
    const onError = vi.fn();
    const { rerender } = render(<TerminalAppButton cwd="" onError={onError} />);
    await flush();
    expect(screen.getByRole("button", { name: "No folder to open — this workspace has no repository" })).toHaveProperty("disabled", true);
    ipc.answer("open_terminal_at", () => {
      throw new Error("Terminal refused to open /gone");
    });
    rerender(<TerminalAppButton cwd="/gone" onError={onError} />);
    fireEvent.click(screen.getByRole("button", { name: "Open this folder in Terminal" }));
    await flush();
    expect(onError).toHaveBeenCalledWith("Couldn't open Terminal: Terminal refused to open /gone");
  });

  it("renders nothing when no terminal app is installed, and Escape closes the picker", async () => {
    ipc.answer("list_terminal_apps", () => []);
    const { container } = render(<TerminalAppButton cwd="/repo" onError={() => {}} />);
    await flush();
    expect(container.innerHTML).toBe("");
    forgetTerminalAppsForTests();
    ipc.answer("list_terminal_apps", () => [ghostty, warp]);
    render(<TerminalAppButton cwd="/repo" onError={() => {}} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Choose which terminal app opens" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
