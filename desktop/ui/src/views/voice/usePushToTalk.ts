// Push-to-talk: holding the chosen key records, releasing it inserts the text into the target pane as if
// typed (never submitted). A quick tap locks the recording on until the key is tapped again.
import { useCallback, useEffect, useRef, useState } from "react";
import { sendInput, voiceGetEnabled, voiceModelStatus, voicePrewarm, voiceStartRecording, voiceStopRecording } from "../../api/commands";
import { onVoiceLevel, onVoicePartial } from "../../api/events";
import { messageOf } from "../../api/errors";
import { feedPaneLine } from "../../model/paneRegistry";
import { kVoiceHotkeyChanged, matchesKey, pushToTalkKey, storedPushToTalkKey } from "./pushToTalkKeys";

export type VoiceBarState = "hidden" | "recording" | "locked" | "transcribing";

export const kTapMs = 300;
export const kAutoStopMs = 240_000;
const kPreviewTranscribingMs = 2200;
const kPreviewHideMs = 3200;

// The notice of a failed start or stop, the same in every window.
export function dictationFailureText(text: string): string {
  return `Voice dictation failed: ${text}`;
}

export interface PushToTalkOptions {
  target: () => string | null;
  guard?: () => boolean;
  // Start and stop failures, with the back end's text, for a visible notice.
  onFailure?: (text: string) => void;
}

export interface PushToTalk {
  bar: VoiceBarState;
  level: number;
  partial: string;
  preview: () => void;
  refresh: () => void;
}

export function usePushToTalk({ target, guard, onFailure }: PushToTalkOptions): PushToTalk {
  const [bar, setBar] = useState<VoiceBarState>("hidden");
  const [level, setLevel] = useState(0);
  const [partial, setPartial] = useState("");
  const enabled = useRef(false);
  const downloaded = useRef(false);
  const recording = useRef(false);
  const locked = useRef(false);
  const pressedAt = useRef(0);
  const autoStop = useRef<ReturnType<typeof setTimeout> | null>(null);
  const key = useRef(storedPushToTalkKey());
  const pendingStart = useRef<Promise<unknown>>(Promise.resolve());
  const options = useRef({ target, guard, onFailure });
  options.current = { target, guard, onFailure };

  const refresh = useCallback(() => {
    Promise.all([voiceGetEnabled().catch(() => false), voiceModelStatus<{ downloaded: boolean }>().catch(() => null)])
      .then(([on, status]) => {
        enabled.current = on === true;
        downloaded.current = status?.downloaded === true;
        if (enabled.current && downloaded.current) voicePrewarm().catch(() => undefined);
      });
  }, []);

  const stop = useCallback(async () => {
    if (autoStop.current) clearTimeout(autoStop.current);
    autoStop.current = null;
    if (!recording.current) return;
    recording.current = false;
    locked.current = false;
    setBar((current) => (current === "hidden" ? current : "transcribing"));
    await pendingStart.current.catch(() => undefined);
    try {
      const text = await voiceStopRecording<string>();
      setBar("hidden");
      const paneId = options.current.target();
      if (typeof text === "string" && text !== "" && paneId) {
        sendInput(paneId, new TextEncoder().encode(text)).catch((error) => console.error("voice: sending the text failed", error));
        feedPaneLine(paneId, text);
      }
    } catch (error) {
      console.error("voice: failed to transcribe", error);
      setBar("hidden");
      options.current.onFailure?.(messageOf(error));
    }
  }, []);

  useEffect(() => {
    refresh();
    const unlisteners = [onVoiceLevel(setLevel), onVoicePartial(setPartial)];
    const onKeyDown = (event: KeyboardEvent) => {
      if (!matchesKey(key.current, event) || !enabled.current || !downloaded.current) return;
      if (options.current.guard && !options.current.guard()) return;
      if (recording.current) {
        if (locked.current && !event.repeat) {
          event.preventDefault();
          void stop();
        }
        return;
      }
      recording.current = true;
      locked.current = false;
      pressedAt.current = Date.now();
      event.preventDefault();
      setPartial("");
      setBar("recording");
      autoStop.current = setTimeout(() => {
        if (!recording.current) return;
        console.warn(`voice: auto-stopping after ${kAutoStopMs / 1000}s`);
        void stop();
      }, kAutoStopMs);
      const started = voiceStartRecording();
      pendingStart.current = started;
      started.catch((error) => {
        console.error("voice: failed to start recording", error);
        recording.current = false;
        if (autoStop.current) clearTimeout(autoStop.current);
        autoStop.current = null;
        setBar("hidden");
        options.current.onFailure?.(messageOf(error));
      });
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (!matchesKey(key.current, event)) return;
      event.preventDefault();
      if (recording.current && !locked.current && Date.now() - pressedAt.current < kTapMs) {
        locked.current = true;
        setBar("locked");
        return;
      }
      void stop();
    };
    const onBlur = () => void stop();
    const onFocus = () => refresh();
    const onHotkey = (event: Event) => {
      key.current = pushToTalkKey((event as CustomEvent<string>).detail);
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", onFocus);
    window.addEventListener(kVoiceHotkeyChanged, onHotkey);
    return () => {
      unlisteners.forEach((unlisten) => unlisten.then((dispose) => dispose()).catch(() => undefined));
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener(kVoiceHotkeyChanged, onHotkey);
      if (autoStop.current) clearTimeout(autoStop.current);
    };
  }, [refresh, stop]);

  const preview = useCallback(() => {
    setPartial("");
    setBar("recording");
    setTimeout(() => setBar((current) => (current === "hidden" ? current : "transcribing")), kPreviewTranscribingMs);
    setTimeout(() => setBar("hidden"), kPreviewHideMs);
  }, []);

  return { bar, level, partial, preview, refresh };
}
