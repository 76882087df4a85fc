// The sandbox image of secure panes: its fixed recipe, the container's Claude Code hook settings, the
// build context folder that carries them, and the content-derived image reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pty::container {

// The image recipe written as `Dockerfile` into the build context, exactly.
std::string_view dockerfile();

// The container's start-up script as the recipe embeds it (the here-document behind /etc/quorvane/init.bash),
// with its final newline.
std::string init_script();

// The container's Claude Code settings: one status hook per lifecycle event, each appending a line to
// ~/.quorvane/hooks.jsonl inside a pane. Fixed text, pretty-printed with sorted keys, no final newline.
const std::string& claude_hook_settings();

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// HOME/.quorvane/sandbox, or "HOME not set".
core::Result<std::filesystem::path> build_context_folder();

// Rewrites the build context (Dockerfile, hook settings, themes) and returns its folder. The first failure
// ends it with the I/O error's text; files written before it stay.
core::Result<std::filesystem::path> write_build_context();

// "quorvane-sandbox:" + the low 32 bits of the hash over recipe, hook settings and theme fingerprint, as 8
// lower-case hex digits: any change to what goes into the image names a new image.
std::string image_tag();

}  // namespace pty::container
