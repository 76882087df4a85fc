// What a prompt-queue launch types into a pane: each staged image's relative path and then the prompt
// text, every one as a bracketed paste, and never a carriage return: the agent's user submits it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// `text` as one bracketed paste. Paste markers inside the text are removed (also those that only form
// once an inner one is gone), so the text can neither end the paste early nor open a new one.
std::string bracketed_paste(std::string_view text);

// The whole launch input: one paste of ".quorvane/images/" + name followed by a space per staged image,
// in order, then the text's paste when the text is not empty.
std::string launch_input(const std::vector<std::string>& staged_names, std::string_view text);

// True for an id `queue_add` makes: a version-4 UUID in lower-case hyphenated form. Only such ids may
// name a folder of queued images.
bool is_queue_item_id(std::string_view id);

}  // namespace desktop
