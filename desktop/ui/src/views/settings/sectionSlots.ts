import type { ComponentType } from "react";
import type { SettingsTabId } from "../../model/appRoot";

// What every settings section receives from the dialog frame.
export interface SettingsSectionProps {
  // A GitHub authorisation in progress keeps the dialog open until it ends or is cancelled.
  onGithubAuthWaiting: (waiting: boolean) => void;
  onTestVoiceHud?: () => void;
}

// Sections of the subsystems that bring their own views; each registers here when it is built.
export const settingsSectionSlots: Partial<Record<SettingsTabId, ComponentType<SettingsSectionProps>>> = {};

export function registerSettingsSection(tab: SettingsTabId, section: ComponentType<SettingsSectionProps>): void {
  settingsSectionSlots[tab] = section;
}
