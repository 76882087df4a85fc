/*
 * Builds the bytes a launch types into a terminal and checks queue item ids. Image names are
 * wrapped in paste markers as they stand; the prompt text goes through bracketed_paste, which
 * filters it.
 */
#include "desktop/queue/queue_paste.h"

#include "desktop/queue/image_staging.h"

namespace desktop {

std::string bracketed_paste(std::string_view text) {
  std::string paste(kPasteStart);
  const std::size_t body_start = paste.size();
  for (const char c : text) {
    paste.push_back(c);
    // Checking after every byte removes a marker the moment it is complete, including one that an
    // earlier removal has just joined together.
    if (paste.size() - body_start >= kPasteEnd.size()) {
      // Both markers are six bytes long, so one tail and one resize serve either. For "ab", an end
      // marker and "c", the body shrinks back to "ab" before "c" arrives.
      const std::string_view tail = std::string_view(paste).substr(paste.size() - kPasteEnd.size());
      if (tail == kPasteEnd || tail == kPasteStart) paste.resize(paste.size() - kPasteEnd.size());
    }
  }
  paste.append(kPasteEnd);
  return paste;
}

std::string launch_input(const std::vector<std::string>& staged_names, std::string_view text) {
  std::string typed;
  for (const auto& name : staged_names) {
    typed.append(kPasteStart).append(kStagedImagePrefix).append(name).append(kPasteEnd).push_back(' ');
  }
  if (!text.empty()) typed.append(bracketed_paste(text));
  return typed;
}

bool is_queue_item_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  const char variant = id[19];
  // Index 14 is the version digit; index 19 carries the variant, whose top bits 10 allow 8 to b.
  return id[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace desktop
