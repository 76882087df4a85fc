// Recorded pane sessions for the detector tests and benchmark: terminal recordings in the asciicast v2
// format (a JSON header line, then one [time, "o", data] line per read of the pane), and a replay that
// feeds a detector the way a pane's output task does.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/status_detector.h"
#include "core/status_detector_text.h"
#include "core/utf8_lossy.h"

namespace core::status {

inline std::filesystem::path recordings_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures/recordings";
}

// The output reads of a recording, in order; empty when the file is missing or unreadable.
inline std::vector<std::string> read_recording(const std::string& name) {
  std::ifstream in(recordings_dir() / name);
  std::vector<std::string> reads;
  std::string line;
  if (!std::getline(in, line)) return reads;  // the header
  while (std::getline(in, line)) {
    const auto event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (event.is_array() && event.size() == 3 && event[1] == "o" && event[2].is_string()) {
      reads.push_back(event[2].get<std::string>());
    }
  }
  return reads;
}

// Feeds batches to one detector as a pane's output task does: each batch decoded with invalid bytes
// replaced, every complete line, then the unfinished last line, then the whole batch; collects the
// statuses the pane goes through (changes only), ending with the exit status.
class Replay {
 public:
  explicit Replay(std::string_view kind) : detector_(detector_for(kind)) {}

  void feed(std::string_view bytes) {
    const std::string batch = utf8_lossy(bytes);
    for (std::size_t pos = 0; pos < batch.size();) {
      const std::size_t length = utf8_char_at(batch, pos).length;
      if (batch[pos] == '\n') {
        apply(detector_->detect_line(line_));
        line_.clear();
      } else if (line_.size() <= kMaxLineBytes) {
        line_.append(batch, pos, length);  // whole characters only
      }
      pos += length;
    }
    apply(detector_->detect_line(line_));
    apply(detector_->detect_batch(batch));
  }

  const std::vector<AgentStatus>& finish(int exit_code) {
    apply(detector_->detect_exit(exit_code));
    return changes_;
  }

  const std::vector<AgentStatus>& changes() const { return changes_; }

 private:
  static constexpr std::size_t kMaxLineBytes = 4095;

  void apply(std::optional<AgentStatus> opinion) {
    if (opinion && *opinion != status_) {
      status_ = *opinion;
      changes_.push_back(status_);
    }
  }

  std::unique_ptr<StatusDetector> detector_;
  std::string line_;
  AgentStatus status_ = AgentStatus::idle;
  std::vector<AgentStatus> changes_;
};

}  // namespace core::status
