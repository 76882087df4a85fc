import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { UpdateBanner, type UpdateBannerDeps } from "./UpdateBanner";
import { installFakePageLibrary } from "../../testing/fakePageLibrary";
import { checkForUpdate, downloadUpdate, installUpdateAndRestart } from "./updater";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUORVANE_IPC__;
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function makeDeps(overrides: Partial<UpdateBannerDeps> = {}) {
  let release: () => void = () => {};
  const unsubscribe = vi.fn();
  const deps = {
    check: vi.fn(async () => ({ version: "0.7.12" })),
    download: vi.fn(async () => {}),
    installAndRestart: vi.fn(async () => {}),
    onRelease: vi.fn((callback: () => void) => ((release = callback), unsubscribe)),
    intervalMs: 1000,
    ...overrides,
  };
  return { deps, release: () => release(), unsubscribe };
}

describe("update banner", () => {
  it("never shows without an update and checks at mount and on every interval", async () => {
    vi.useFakeTimers();
    const { deps } = makeDeps({ check: vi.fn(async () => null) });
    render(<UpdateBanner deps={deps} />);
    await flush();
    for (let tick = 0; tick < 3; tick++) {
      act(() => vi.advanceTimersByTime(1000));
      await flush();
    }
    expect(deps.check).toHaveBeenCalledTimes(4);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("downloads before offering, then restarts on the user's word with both buttons disabled", async () => {
    const install = deferred<void>();
    const { deps } = makeDeps({ installAndRestart: vi.fn(() => install.promise) });
    render(<UpdateBanner deps={deps} />);
    await flush();
    expect(deps.download).toHaveBeenCalledWith({ version: "0.7.12" });
    expect(screen.getByRole("status").textContent).toContain("Restart to update to v0.7.12");
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    expect(screen.getByRole("button", { name: "Restarting…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Later" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Restarting…" }));
    expect(deps.installAndRestart).toHaveBeenCalledTimes(1);
  });

  it("gives the buttons back when installing fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { deps } = makeDeps({ installAndRestart: vi.fn(async () => Promise.reject("signature mismatch")) });
    render(<UpdateBanner deps={deps} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await flush();
    expect(screen.getByRole("button", { name: "Restart" })).toHaveProperty("disabled", false);
    expect(console.error).toHaveBeenCalledWith("update install failed", "signature mismatch");
  });

  it("stays hidden after a failed download, and a release row starts a check at once, dropping one during it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const pending = deferred<{ version: string } | null>();
    const check = vi.fn()
      .mockResolvedValueOnce({ version: "0.7.12" })
      .mockImplementationOnce(() => pending.promise);
    const { deps, release } = makeDeps({ check, download: vi.fn().mockRejectedValueOnce("network").mockResolvedValue(undefined) });
    render(<UpdateBanner deps={deps} />);
    await flush();
    expect(screen.queryByRole("status")).toBeNull();
    release();
    release();
    expect(check).toHaveBeenCalledTimes(2);
    pending.resolve({ version: "0.7.13" });
    await flush();
    expect(screen.getByRole("status").textContent).toContain("v0.7.13");
  });

  it("after Later, comes back only when a later check finds the update again", async () => {
    const { deps, release } = makeDeps();
    render(<UpdateBanner deps={deps} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("status")).toBeNull();
    release();
    await flush();
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("changes nothing when a check finishes after unmounting, and unsubscribes", async () => {
    const pending = deferred<{ version: string } | null>();
    const { deps, unsubscribe } = makeDeps({ check: vi.fn(() => pending.promise) });
    const { unmount } = render(<UpdateBanner deps={deps} />);
    unmount();
    pending.resolve({ version: "9.9.9" });
    await flush();
    expect(deps.download).not.toHaveBeenCalled();
    expect(unsubscribe).toHaveBeenCalled();
  });
});

describe("updater against the shell's operations", () => {
  it("checks, downloads and restarts through the updater and process plugins", async () => {
    const ipc = installFakePageLibrary()
      .answer("plugin:updater|check", () => ({ version: "0.7.12", notes: "", pub_date: "2026-12-01" }))
      .answer("plugin:updater|download_and_install", () => null)
      .answer("plugin:process|restart", () => null);
    const update = await checkForUpdate();
    expect(update?.version).toBe("0.7.12");
    await downloadUpdate(update!);
    await installUpdateAndRestart(update!);
    expect(ipc.invocations.map((i) => i.cmd)).toEqual([
      "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
    ]);
  });

  it("turns a failed check into no update with a console warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakePageLibrary().answer("plugin:updater|check", () => {
      throw new Error("manifest unreachable");
    });
    expect(await checkForUpdate()).toBeNull();
    expect(warn).toHaveBeenCalledWith("update check failed", "manifest unreachable");
  });
});
