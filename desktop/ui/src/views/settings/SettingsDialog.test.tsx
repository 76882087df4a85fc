import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { resetThemeStateForTests } from "../../theme/theme";
import { SettingsDialog } from "./SettingsDialog";
import { SETTINGS_GROUPS } from "./settingsGroups";
import { registerSettingsSection, settingsSectionSlots, type SettingsSectionProps } from "./sectionSlots";

let ipc: FakePageLibrary;

beforeEach(() => {
  localStorage.clear();
  resetThemeStateForTests();
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as unknown as typeof window.matchMedia;
  ipc = installFakePageLibrary()
    .answer("plugin:app|version", () => "0.7.11")
    .answer("github_check", () => ({ connected: false, user: null, avatar_url: null }));
});

afterEach(() => {
  delete settingsSectionSlots.github;
  delete window.__QUORVANE_IPC__;
});

const selectedTab = () => screen.getAllByRole("tab").find((tab) => tab.getAttribute("aria-selected") === "true")!.textContent;

describe("settings dialog frame", () => {
  it("lists the four groups with their tabs and opens on Account by default", () => {
    render(<SettingsDialog onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    const nav = screen.getByRole("tablist", { name: "Settings sections" });
    expect(within(nav).getAllByRole("tab").map((tab) => tab.textContent)).toEqual(
      SETTINGS_GROUPS.flatMap((group) => group.tabs.map((tab) => tab.label)),
    );
    expect(selectedTab()).toBe("Account");
    expect(screen.getByRole("heading", { name: "Quorvane ID" })).toBeTruthy();
  });

  it("opens on the tab asked for and keeps the selection while switching", () => {
    render(<SettingsDialog onClose={() => {}} initialTab="github" />);
    expect(selectedTab()).toBe("GitHub");
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    expect(selectedTab()).toBe("About");
    expect(screen.getAllByRole("tab", { selected: true })).toHaveLength(1);
  });

  it("shows the version the shell reports under About, and … until it is known", async () => {
    let answer: (v: string) => void = () => {};
    ipc.answer("plugin:app|version", () => new Promise<string>((resolve) => (answer = resolve)));
    const { container } = render(<SettingsDialog onClose={() => {}} initialTab="about" />);
    expect(container.querySelector(".qrv-version")!.textContent).toBe("…");
    await act(async () => answer("0.7.11"));
    expect(container.querySelector(".qrv-version")!.textContent).toBe("0.7.11");
  });

  // [how the user closes it]
  const closers: Array<[string, () => void]> = [
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close dialog" }))],
    ["a click on the overlay", () => fireEvent.mouseDown(document.querySelector(".qrv-overlay")!)],
  ];

  it.each(closers)("closes on %s, but not while a GitHub authorisation waits", (_how, close) => {
    function WaitingGithub({ onGithubAuthWaiting }: SettingsSectionProps) {
      useEffect(() => onGithubAuthWaiting(true), [onGithubAuthWaiting]);
      return <p>device code</p>;
    }
    registerSettingsSection("github", WaitingGithub);
    const onClose = vi.fn();
    render(<SettingsDialog onClose={onClose} />);
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("tab", { name: "GitHub" }));
    expect(screen.getByText("waiting for GitHub authorization…")).toBeTruthy();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows each shortcut's keys as separate caps", () => {
    render(<SettingsDialog onClose={() => {}} initialTab="about" />);
    const row = screen.getByText("Focus previous / next pane").parentElement!;
    expect([...row.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl+Shift+[", "Ctrl+Shift+]"]);
    expect(screen.getAllByText(/./, { selector: ".qrv-shortcut-row > span:last-child" })).toHaveLength(13);
  });
});

describe("appearance section", () => {
  const swatch = (label: string) => screen.getByTitle(label);

  it("follows the system with the swatches dimmed, marking the system theme over the stored one", () => {
    localStorage.setItem("quorvane:theme", "high-contrast");
    render(<SettingsDialog onClose={() => {}} initialTab="appearance" />);
    const follow = screen.getByRole("switch", { name: "Inherit from system" });
    expect(follow.getAttribute("aria-checked")).toBe("false");
    expect(swatch("High Contrast").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(follow);
    expect(follow.getAttribute("aria-checked")).toBe("true");
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(swatch("Nightfall").getAttribute("aria-pressed")).toBe("true");
    expect(swatch("Daybreak")).toHaveProperty("disabled", true);
    expect(document.querySelector(".qrv-swatches")!.className).toContain("qrv-swatches--following");

    fireEvent.click(follow);
    fireEvent.click(swatch("Daybreak"));
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("quorvane:theme")).toBe("light");
    expect(localStorage.getItem("quorvane:theme-follow-system")).toBe("0");
    expect(follow.getAttribute("aria-checked")).toBe("false");
  });

  it("applies a text size at once and persists it", () => {
    render(<SettingsDialog onClose={() => {}} initialTab="appearance" />);
    expect(screen.getByRole("button", { name: "Medium" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Extra Large" }));
    expect(localStorage.getItem("quorvane:ui-scale")).toBe("xl");
    expect(document.documentElement.style.getPropertyValue("--ui-scale")).toBe("1.38");
    expect(screen.getByRole("button", { name: "Extra Large" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("turning Quick actions off stores 1 and tells the sidebar", () => {
    const changed = vi.fn();
    window.addEventListener("quorvane:quickactions-hidden-change", changed);
    render(<SettingsDialog onClose={() => {}} initialTab="appearance" />);
    const toggle = screen.getByRole("switch", { name: "Quick actions" });
    expect(toggle.getAttribute("title")).toBe("Hide");
    fireEvent.click(toggle);
    expect(localStorage.getItem("quorvane:quickactions-hidden")).toBe("1");
    expect(toggle.getAttribute("title")).toBe("Show");
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener("quorvane:quickactions-hidden-change", changed);
  });
});
