/*
 * Turns a model id into its catalogue entry, its file on disk and its download address. Both
 * builders ask find_model first, so a string becomes part of a path or an address only if it
 * equals an id in the fixed table.
 */
#include "voice/catalogue.h"

#include <array>

#include "voice/settings.h"

namespace voice {
namespace {

const std::array<VoiceModelOption, 4> kModels = {{
    {"tiny.en", "Tiny — fastest", 75, true, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
    {"base.en", "Base — recommended", 148, true, "137c40403d78fd54d454da0f9bd998f78703390c"},
    {"small.en", "Small — most accurate", 488, false, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
    {"large-v3-turbo-q5_0", "Turbo — multilingual", 574, false, "e050f7970618a659205450ad97eb95a18d69c9ee"},
}};

}  // namespace

std::span<const VoiceModelOption> available_models() { return kModels; }

const VoiceModelOption* find_model(std::string_view id) {
  for (const auto& model : kModels) {
    // The pointer aims into the constant table, so callers may keep it and must not free it.
    if (model.id == id) return &model;
  }
  return nullptr;
}

std::filesystem::path models_dir() { return settings_dir() / "whisper-models"; }

std::optional<std::filesystem::path> model_path_for(std::string_view id) {
  if (find_model(id) == nullptr) return std::nullopt;
  return models_dir() / ("ggml-" + std::string(id) + ".bin");
}

ModelSource default_model_source() {
  ModelSource source{"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/", {}};
  for (const auto& model : kModels) source.sha1.emplace(model.id, model.sha1);
  return source;
}

std::optional<std::string> model_url(const ModelSource& source, std::string_view id) {
  if (find_model(id) == nullptr) return std::nullopt;
  // Plain joining, so base_url must bring its own final slash. The id tiny.en gives
  // ggml-tiny.en.bin, the same name model_path_for uses.
  return source.base_url + "ggml-" + std::string(id) + ".bin";
}

}  // namespace voice
