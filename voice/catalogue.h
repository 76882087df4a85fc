// The speech models dictation offers, where each lives on disk and where it is downloaded from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace voice {

struct VoiceModelOption {
  std::string id;
  std::string label;
  std::uint64_t size_mb;  // approximate download size shown to the user
  bool live_partials;     // fast enough to re-transcribe while the key is held
  std::string sha1;       // of the published file, as the model repository lists it
};

inline constexpr std::string_view kDefaultModelId = "base.en";

std::span<const VoiceModelOption> available_models();
// The catalogue entry of `id`, or null for an id that is not in it.
const VoiceModelOption* find_model(std::string_view id);

// ~/.quorvane/whisper-models
std::filesystem::path models_dir();
// The model file of a catalogue id: models_dir()/"ggml-<id>.bin". Only ids of the catalogue name a path,
// so a stored id can never point outside the folder.
std::optional<std::filesystem::path> model_path_for(std::string_view id);

// Where models come from: a folder address ending in "/resolve/main/" and the expected SHA-1 per id.
struct ModelSource {
  std::string base_url;
  std::map<std::string, std::string, std::less<>> sha1;  // id -> lower-case hex digest
};

// The public model repository with the digests it publishes.
ModelSource default_model_source();
// The download address of a catalogue id; none for an id that is not in the catalogue.
std::optional<std::string> model_url(const ModelSource& source, std::string_view id);

}  // namespace voice
