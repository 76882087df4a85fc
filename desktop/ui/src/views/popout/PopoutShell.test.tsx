import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { installDomShims } from "../panes/testDom";
import { PopoutShell } from "./PopoutShell";

let ipc: FakePageLibrary;

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function press(type: "keydown" | "keyup") {
  window.dispatchEvent(new KeyboardEvent(type, { code: "AltRight", bubbles: true, cancelable: true }));
}

beforeEach(() => {
  localStorage.clear();
  installDomShims();
  ipc = installFakePageLibrary()
    .answer("voice_get_enabled", () => true)
    .answer("voice_model_status", () => ({ downloaded: true }))
    .answer("voice_prewarm", () => null)
    .answer("subscribe_pane_output", () => 1)
    .answer("unsubscribe_pane_output", () => null)
    .answer("resize_pty", () => null)
    .answer("send_input", () => null);
});
afterEach(() => cleanup());

describe("PopoutShell", () => {
  it("shows a failed dictation start or stop with the main window's notice text until dismissed", async () => {
    ipc.answer("voice_start_recording", () => {
      throw new Error("no microphone input device found");
    });
    render(<PopoutShell paneId="p1" workspaceId="w1" name="claude" kind="claude" accent="" />);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    press("keydown");
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("Voice dictation failed: no microphone input device found");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();

    ipc.answer("voice_start_recording", () => null);
    ipc.answer("voice_stop_recording", () => {
      throw new Error("Whisper model not downloaded yet");
    });
    press("keydown");
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 320));
    press("keyup");
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("Voice dictation failed: Whisper model not downloaded yet");
    expect(ipc.calls("send_input")).toEqual([]);
  });
});
