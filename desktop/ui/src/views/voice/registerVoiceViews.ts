// Dictation's views in the settings dialog.
import { registerSettingsSection } from "../settings/sectionSlots";
import { VoiceSettingsSection } from "./VoiceSettingsSection";

registerSettingsSection("voice", VoiceSettingsSection);
