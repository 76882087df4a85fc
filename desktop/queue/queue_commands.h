// The prompt queue's commands: prompts written ahead of time, with images, kept in the store until one is
// launched into a live pane. The images of an item live in queue-images/<item id> in the data directory.
// All five run as tasks on the async runtime and answer JSON or an error text.
#pragma once

#include <string>
#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_queue_commands(CommandRegistry& registry);

// Stores the images (entries without bytes are skipped) and a 'queued' row; answers the row.
CommandResult queue_add(CommandContext& context, std::string text, std::vector<ImagePair> image_data);
// Every row, oldest first.
CommandResult queue_list(CommandContext& context);
// Changes the text of a still-queued row; a missing or launched row is left as it is. Answers null.
CommandResult queue_update_text(CommandContext& context, std::string id, std::string text);
// Deletes the row and then the item's image folder. An id that `queue_add` cannot have made is refused
// before anything is touched; a missing row is no error. Answers null.
CommandResult queue_delete(CommandContext& context, std::string id);
// Copies the item's images into the pane's staging folder, types their paths and the text into the pane
// as bracketed pastes (never Enter), and marks the row launched; answers {row, typed}.
CommandReply queue_launch(CommandContext& context, std::string id, std::string pane_id);

}  // namespace desktop
