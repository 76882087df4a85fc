import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, wireBytes, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { VoiceBar, levelBarHeight } from "./VoiceBar";
import { choosePushToTalkKey, kVoiceHotkeyKey, pushToTalkKey } from "./pushToTalkKeys";
import { usePushToTalk, type PushToTalkOptions } from "./usePushToTalk";

let ipc: FakePageLibrary;
let transcript = "";

function Harness(props: PushToTalkOptions) {
  const voice = usePushToTalk(props);
  return voice.bar === "hidden" ? null : <VoiceBar status={voice.bar} level={voice.level} partial={voice.partial} />;
}

function key(type: "keydown" | "keyup", code = "AltRight", repeat = false): KeyboardEvent {
  const event = new KeyboardEvent(type, { code, repeat, bubbles: true, cancelable: true });
  window.dispatchEvent(event);
  return event;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function sentText(): string[] {
  return ipc.calls("send_input").map((call) => new TextDecoder().decode(new Uint8Array(wireBytes(call.args!.data))));
}

beforeEach(() => {
  localStorage.clear();
  transcript = "so we ship it";
  ipc = installFakePageLibrary()
    .answer("voice_get_enabled", () => true)
    .answer("voice_model_status", () => ({ downloaded: true }))
    .answer("voice_prewarm", () => null)
    .answer("voice_start_recording", () => null)
    .answer("voice_stop_recording", () => transcript)
    .answer("send_input", () => null);
});

afterEach(() => vi.useRealTimers());

describe("push-to-talk", () => {
  it("holds to record, shows live words, and types the text on release without submitting it", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    render(<Harness target={() => "pane-1"} />);
    await settle();
    expect(ipc.calls("voice_prewarm")).toHaveLength(1);
    const down = key("keydown");
    expect(down.defaultPrevented).toBe(true);
    await settle();
    expect(screen.getByRole("status").dataset.voiceStatus).toBe("recording");
    act(() => ipc.emit("voice://partial", "so we"));
    expect(screen.getByTestId("voice-partial").textContent).toBe("so we");
    vi.advanceTimersByTime(2000);
    expect(key("keyup").defaultPrevented).toBe(true);
    await settle();
    expect(sentText()).toEqual(["so we ship it"]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("locks on a quick tap and finishes on the next press; the following release does nothing", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });  // the tap lasts no time at all, however busy the machine is
    render(<Harness target={() => "pane-1"} />);
    await settle();
    key("keydown");
    await settle();
    key("keyup");
    await settle();
    expect(screen.getByText("tap again to finish")).toBeTruthy();
    expect(ipc.calls("voice_stop_recording")).toHaveLength(0);
    key("keydown", "AltRight", true);  // auto-repeat does not stop a locked recording
    await settle();
    expect(ipc.calls("voice_stop_recording")).toHaveLength(0);
    key("keydown");
    await settle();
    expect(ipc.calls("voice_stop_recording")).toHaveLength(1);
    key("keyup");
    await settle();
    expect(ipc.calls("voice_stop_recording")).toHaveLength(1);
    expect(sentText()).toEqual(["so we ship it"]);
  });

  it("starts nothing while disabled or guarded, but always swallows the key's release", async () => {
    ipc.answer("voice_get_enabled", () => false);
    const { unmount } = render(<Harness target={() => "pane-1"} />);
    await settle();
    expect(key("keydown").defaultPrevented).toBe(false);
    expect(key("keyup").defaultPrevented).toBe(true);
    unmount();

    ipc.answer("voice_get_enabled", () => true);
    render(<Harness target={() => "pane-1"} guard={() => false} />);
    await settle();
    expect(key("keydown").defaultPrevented).toBe(false);
    expect(ipc.calls("voice_start_recording")).toHaveLength(0);
  });

  it("reports start and stop failures with the back end's text and sends nothing", async () => {
    const failures: string[] = [];
    ipc.answer("voice_start_recording", () => {
      throw new Error("no microphone input device found");
    });
    render(<Harness target={() => "pane-1"} onFailure={(text) => failures.push(text)} />);
    await settle();
    key("keydown");
    await settle();
    expect(failures).toEqual(["no microphone input device found"]);
    expect(screen.queryByRole("status")).toBeNull();

    ipc.answer("voice_start_recording", () => null);
    ipc.answer("voice_stop_recording", () => {
      throw new Error("Whisper model not downloaded yet");
    });
    key("keydown");
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 320));
    key("keyup");
    await settle();
    expect(failures).toEqual(["no microphone input device found", "Whisper model not downloaded yet"]);
    expect(sentText()).toEqual([]);
  });

  it("switches keys at once when the hotkey changes and matches right Super as WebKitGTK names it", async () => {
    render(<Harness target={() => "pane-1"} />);
    await settle();
    act(() => choosePushToTalkKey("metaRight"));
    expect(localStorage.getItem(kVoiceHotkeyKey)).toBe("metaRight");
    expect(key("keydown", "AltRight").defaultPrevented).toBe(false);
    expect(key("keydown", "OSRight").defaultPrevented).toBe(true);
    expect(pushToTalkKey("fn").id).toBe("altRight");
  });

  it("sends nothing for an empty transcript or when the pane is gone", async () => {
    transcript = "";
    let target: string | null = "pane-1";
    render(<Harness target={() => target} />);
    await settle();
    key("keydown");
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 320));
    key("keyup");
    await settle();
    transcript = "hello";
    target = null;
    key("keydown");
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 320));
    key("keyup");
    await settle();
    expect(sentText()).toEqual([]);
  });
});

describe("voice bar", () => {
  it("clamps the level bars between 3 and 22 pixels", () => {
    expect(levelBarHeight(0.2, 0)).toBeCloseTo(3);
    expect(levelBarHeight(1, 0)).toBeCloseTo(0.22 * 22);
    expect(levelBarHeight(1, 1)).toBe(22);
  });
});
