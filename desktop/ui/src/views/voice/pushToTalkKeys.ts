// The keys push-to-talk can listen for, named as on Linux keyboards. WebKitGTK reports the right Super key
// as "OSRight", other engines as "MetaRight"; X11 sends no event for Fn, so it is not offered.

export interface PushToTalkKey {
  id: string;
  label: string;
  codes: string[];
}

export const kPushToTalkKeys: PushToTalkKey[] = [
  { id: "altRight", label: "right Alt", codes: ["AltRight"] },
  { id: "controlRight", label: "right Ctrl", codes: ["ControlRight"] },
  { id: "metaRight", label: "right Super", codes: ["MetaRight", "OSRight"] },
];

export const kVoiceHotkeyKey = "quorvane:voice-hotkey";
export const kVoiceHotkeyChanged = "quorvane:voice-hotkey-changed";

export function pushToTalkKey(id: string | null | undefined): PushToTalkKey {
  return kPushToTalkKeys.find((key) => key.id === id) ?? kPushToTalkKeys[0];
}

export function storedPushToTalkKey(): PushToTalkKey {
  return pushToTalkKey(localStorage.getItem(kVoiceHotkeyKey));
}

export function choosePushToTalkKey(id: string): void {
  localStorage.setItem(kVoiceHotkeyKey, pushToTalkKey(id).id);
  window.dispatchEvent(new CustomEvent(kVoiceHotkeyChanged, { detail: pushToTalkKey(id).id }));
}

export function matchesKey(key: PushToTalkKey, event: KeyboardEvent): boolean {
  return key.codes.includes(event.code);
}
