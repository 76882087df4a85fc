/*
 * Translates dispatcher calls into calls on the voice module and turns their results into JSON or
 * an error. Settings handlers go straight to the module's functions, while device listing and
 * recording go through the dictation object held in the app state. The pool-backed handlers
 * capture what their job needs before they return, and recording and downloading also carry a
 * callback that sends events to the app.
 */
#include "desktop/voice/voice_commands.h"

#include <filesystem>

#include "desktop/voice/voice_state.h"
#include "voice/catalogue.h"
#include "voice/settings.h"

namespace desktop {
namespace {

// Success without a value becomes JSON null, so setters still answer something; a failure passes
// its error on unchanged.
CommandResult done(core::Result<void> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return Json(nullptr);
}

// Copies the app handle into the callback, so the callback does not refer to the context after the
// handler has returned. With a null handle events are dropped silently and the command itself
// still runs.
voice::EmitEvent emitter(CommandContext& context) {
  auto app = context.app;
  return [app](const std::string& event, const Json& payload) {
    if (app) app->emit(event, payload);
  };
}

}  // namespace

// The names in braces are the argument keys a caller sends, listed in the order of the handler's
// parameters after the context. Keep both in step when a handler changes. The mode has to suit the
// return type too: here the sync entries return CommandResult and the async ones CommandReply.
void register_voice_commands(CommandRegistry& registry) {
  registry.add("voice_get_enabled", Mode::sync, {}, &voice_get_enabled);
  registry.add("voice_set_enabled", Mode::sync, {"enabled"}, &voice_set_enabled);
  registry.add("voice_get_cleanup", Mode::sync, {}, &voice_get_cleanup);
  registry.add("voice_set_cleanup", Mode::sync, {"enabled"}, &voice_set_cleanup);
  registry.add("voice_get_language", Mode::sync, {}, &voice_get_language);
  registry.add("voice_set_language", Mode::sync, {"lang"}, &voice_set_language);
  registry.add("voice_get_model", Mode::sync, {}, &voice_get_model);
  registry.add("voice_set_model", Mode::sync, {"id"}, &voice_set_model);
  registry.add("voice_available_models", Mode::sync, {}, &voice_available_models);
  registry.add("voice_model_status", Mode::sync, {}, &voice_model_status);
  registry.add("voice_list_input_devices", Mode::sync, {}, &voice_list_input_devices);
  registry.add("voice_get_input_device", Mode::sync, {}, &voice_get_input_device);
  registry.add("voice_set_input_device", Mode::sync, {"name"}, &voice_set_input_device);
  registry.add("voice_get_vocab", Mode::sync, {}, &voice_get_vocab);
  registry.add("voice_set_vocab", Mode::sync, {"text"}, &voice_set_vocab);
  registry.add("voice_get_stats", Mode::sync, {}, &voice_get_stats);
  registry.add("voice_prewarm", Mode::async, {}, &voice_prewarm);
  registry.add("voice_start_recording", Mode::async, {}, &voice_start_recording);
  registry.add("voice_stop_recording", Mode::async, {}, &voice_stop_recording);
  registry.add("voice_download_model", Mode::async, {}, &voice_download_model);
}

CommandResult voice_get_enabled(CommandContext&) { return Json(voice::get_enabled()); }
CommandResult voice_set_enabled(CommandContext&, bool enabled) { return done(voice::set_enabled(enabled)); }
CommandResult voice_get_cleanup(CommandContext&) { return Json(voice::get_cleanup()); }
CommandResult voice_set_cleanup(CommandContext&, bool enabled) { return done(voice::set_cleanup(enabled)); }
CommandResult voice_get_language(CommandContext&) { return Json(voice::get_language()); }
CommandResult voice_set_language(CommandContext&, std::string lang) { return done(voice::set_language(lang)); }
CommandResult voice_get_model(CommandContext&) { return Json(voice::get_model()); }
CommandResult voice_set_model(CommandContext&, std::string id) { return done(voice::set_model(id)); }

CommandResult voice_available_models(CommandContext&) {
  Json models = Json::array();
  // Builds one object per catalogue entry, in catalogue order; an empty catalogue answers an empty
  // array, not null.
  for (const auto& model : voice::available_models()) {
    models.push_back(Json{{"id", model.id}, {"label", model.label}, {"size_mb", model.size_mb}});
  }
  return models;
}

CommandResult voice_model_status(CommandContext&) {
  auto path = voice::model_path_for(voice::get_model());
  std::error_code error;
  // A model without a known path counts as not downloaded, and the first half of the test keeps
  // the empty optional from being dereferenced. The error_code overload makes a missing or
  // unreadable file answer false instead of throwing.
  bool downloaded = path && std::filesystem::is_regular_file(*path, error);
  return Json{{"downloaded", downloaded}};
}

CommandResult voice_list_input_devices(CommandContext& context) {
  return Json(context.state.voice->dictation.list_input_devices());
}

CommandResult voice_get_input_device(CommandContext&) {
  auto device = voice::get_input_device();
  // Null tells the caller that no device is stored.
  return device ? Json(*device) : Json(nullptr);
}

CommandResult voice_set_input_device(CommandContext&, std::optional<std::string> name) {
  // The view points into `name`, which lives until this call returns. A missing name is passed on
  // as nullopt, not as an empty string.
  return done(voice::set_input_device(name ? std::optional<std::string_view>(*name) : std::nullopt));
}

CommandResult voice_get_vocab(CommandContext&) { return Json(voice::get_vocab()); }
CommandResult voice_set_vocab(CommandContext&, std::string text) { return done(voice::set_vocab(text)); }

CommandResult voice_get_stats(CommandContext&) {
  auto stats = voice::get_stats();
  return Json{{"total_words", stats.total_words},
              {"total_dictations", stats.total_dictations},
              {"total_duration_secs", stats.total_duration_secs}};
}

CommandReply voice_prewarm(CommandContext& context) {
  // The voice handle is copied into the job because the job may run after this handler has
  // returned, when the context reference can no longer be relied on.
  return answer_from_blocking_pool([voice_state = context.state.voice]() -> CommandResult {
    voice_state->dictation.prewarm();
    return Json(nullptr);
  });
}

CommandReply voice_start_recording(CommandContext& context) {
  return answer_from_blocking_pool([voice_state = context.state.voice, emit = emitter(context)]() -> CommandResult {
    return done(voice_state->dictation.start_recording(emit));
  });
}

CommandReply voice_stop_recording(CommandContext& context) {
  return answer_from_blocking_pool([voice_state = context.state.voice, emit = emitter(context)]() -> CommandResult {
    // A failed stop returns its error from the job here, so the line below sees only a finished
    // text.
    QV_TRY(auto text, voice_state->dictation.stop_recording(emit));
    return Json(text);
  });
}

CommandReply voice_download_model(CommandContext& context) {
  return answer_from_blocking_pool([voice_state = context.state.voice, emit = emitter(context)]() -> CommandResult {
    // The progress lambda borrows `emit` by reference from the running job, so it must not be kept
    // beyond the download call. Each progress report becomes one event; the command's own answer
    // is null or the error.
    return done(voice::download_model(voice_state->downloads, [&](const voice::DownloadProgress& progress) {
      emit("voice://download-progress", Json{{"downloaded", progress.downloaded}, {"total", progress.total}});
    }));
  });
}

}  // namespace desktop
