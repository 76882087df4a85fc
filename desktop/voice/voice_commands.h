// The dictation commands: thin wrappers over the voice module. Settings getters and setters are
// synchronous; prewarm, start, stop and download answer from the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

// Has to run on a registry before these commands can be called by name through it. A handler whose
// parameters change needs its argument list there changed as well.
void register_voice_commands(CommandRegistry& registry);

CommandResult voice_get_enabled(CommandContext& context);
CommandResult voice_set_enabled(CommandContext& context, bool enabled);
CommandResult voice_get_cleanup(CommandContext& context);
CommandResult voice_set_cleanup(CommandContext& context, bool enabled);
CommandResult voice_get_language(CommandContext& context);
CommandResult voice_set_language(CommandContext& context, std::string lang);
CommandResult voice_get_model(CommandContext& context);
CommandResult voice_set_model(CommandContext& context, std::string id);
CommandResult voice_available_models(CommandContext& context);
// Concerns the currently selected model, so the answer can change after `voice_set_model` without
// any download.
CommandResult voice_model_status(CommandContext& context);
CommandResult voice_list_input_devices(CommandContext& context);
CommandResult voice_get_input_device(CommandContext& context);
// An empty optional is a valid request and reaches the settings as no device name.
CommandResult voice_set_input_device(CommandContext& context, std::optional<std::string> name);
CommandResult voice_get_vocab(CommandContext& context);
CommandResult voice_set_vocab(CommandContext& context, std::string text);
CommandResult voice_get_stats(CommandContext& context);
CommandReply voice_prewarm(CommandContext& context);
// The reply covers the start alone; the dictated text is the answer of `voice_stop_recording`.
CommandReply voice_start_recording(CommandContext& context);
CommandReply voice_stop_recording(CommandContext& context);
// Progress goes out as events while the download runs; the reply carries just the final outcome.
CommandReply voice_download_model(CommandContext& context);

}  // namespace desktop
