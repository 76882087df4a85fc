import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { VoiceSettingsSection } from "./VoiceSettingsSection";

let ipc: FakePageLibrary;
let downloaded = false;
let finish: { resolve: () => void; reject: (message: string) => void } | null = null;

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function renderSection() {
  return render(<VoiceSettingsSection onGithubAuthWaiting={() => {}} />);
}

beforeEach(() => {
  localStorage.clear();
  downloaded = false;
  ipc = installFakePageLibrary()
    .answer("voice_get_enabled", () => true)
    .answer("voice_model_status", () => ({ downloaded }))
    .answer("voice_get_stats", () => ({ total_words: 0, total_dictations: 0, total_duration_secs: 0 }))
    .answer("voice_available_models", () => [{ id: "tiny.en", label: "Tiny — fastest", size_mb: 75 }])
    .answer("voice_get_model", () => "tiny.en")
    .answer("voice_list_input_devices", () => [])
    .answer("voice_get_input_device", () => null)
    .answer("voice_get_language", () => "auto")
    .answer("voice_get_vocab", () => "")
    .answer("voice_get_cleanup", () => true)
    .answer("voice_download_model", () => new Promise<void>((resolve, reject) => (finish = { resolve, reject })));
});
afterEach(() => cleanup());

describe("VoiceSettingsSection model download", () => {
  it("keeps a running download across leaving the tab instead of offering a second one", async () => {
    const first = renderSection();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Download model" }));
    await settle();
    act(() => ipc.emit("voice://download-progress", { downloaded: 25, total: 100 }));
    expect(screen.getByText(/Downloading…/).textContent).toContain("25%");
    first.unmount();

    act(() => ipc.emit("voice://download-progress", { downloaded: 50, total: 100 }));
    renderSection();
    await settle();
    expect(screen.queryByRole("button", { name: "Download model" })).toBeNull();
    expect(screen.getByText(/Downloading…/).textContent).toContain("50%");
    expect(ipc.calls("voice_download_model")).toHaveLength(1);

    downloaded = true;
    await act(async () => finish!.resolve());
    await settle();
    expect(screen.queryByText(/Downloading…/)).toBeNull();
    expect(screen.getByText(/while a pane is focused to dictate/)).toBeTruthy();
  });

  it("shows the failure of a download that ended while the tab was closed, and offers the button again", async () => {
    const first = renderSection();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Download model" }));
    await settle();
    first.unmount();
    await act(async () => finish!.reject("model download failed: HTTP 404 Not Found"));

    renderSection();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("model download failed: HTTP 404 Not Found");
    fireEvent.click(screen.getByRole("button", { name: "Download model" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(ipc.calls("voice_download_model")).toHaveLength(2);
    await act(async () => finish!.resolve());
  });
});
