// The image commands of a pane: a pasted image or a dropped image file is copied into the pane's staging
// folder (`.quorvane/images` in its working directory) under a fresh name, and the answer is the relative
// path the interface then types into the agent's prompt. Also reads images from files and the clipboard
// for the interface, as [bytes, extension] pairs.
#pragma once

#include <string>
#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_image_staging_commands(CommandRegistry& registry);

// The working directory of a live pane, looked up under the registry's read lock. Errors: "pane not
// found", "this pane has no working directory to stage the image in".
core::Result<std::string> pane_cwd(AppState& state, const std::string& pane_id);

// Asynchronous: answer ".quorvane/images/" + the staged name.
CommandResult stage_image_bytes(CommandContext& context, std::string pane_id, Bytes data, std::string ext);
CommandResult stage_image_file(CommandContext& context, std::string pane_id, std::string src);
// Synchronous: the paths with an image extension, read in order (others skipped); any read failure fails
// the whole call.
CommandResult read_image_files(CommandContext& context, std::vector<std::string> paths);
// Synchronous: the clipboard's image as PNG, or null when it holds none.
CommandResult read_clipboard_image(CommandContext& context);

}  // namespace desktop
