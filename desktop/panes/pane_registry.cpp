#include "desktop/panes/pane_registry.h"

#include <algorithm>
#include <cstring>

namespace desktop {

OutputRing::OutputRing() : storage_(new std::uint8_t[kCapacity]) {}

void OutputRing::push(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  if (bytes.size() >= kCapacity) {
    std::memcpy(storage_.get(), bytes.data() + (bytes.size() - kCapacity), kCapacity);
    start_ = 0;
    size_ = kCapacity;
    return;
  }
  if (size_ + bytes.size() > kCapacity) {
    std::size_t dropped = size_ + bytes.size() - kCapacity;
    start_ = (start_ + dropped) % kCapacity;
    size_ -= dropped;
  }
  std::size_t end = (start_ + size_) % kCapacity;
  std::size_t first = std::min(bytes.size(), kCapacity - end);
  std::memcpy(storage_.get() + end, bytes.data(), first);
  std::memcpy(storage_.get(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
}

std::vector<std::uint8_t> OutputRing::snapshot_bytes() const {
  std::vector<std::uint8_t> bytes(size_);
  std::size_t first = std::min(size_, kCapacity - start_);
  std::memcpy(bytes.data(), storage_.get() + start_, first);
  std::memcpy(bytes.data() + first, storage_.get(), size_ - first);
  return bytes;
}

nlohmann::ordered_json to_json(const PaneInfo& info) {
  return {{"id", info.id},
          {"workspace_id", info.workspace_id},
          {"kind", info.kind},
          {"status", core::to_string(info.status)},
          {"rows", info.rows},
          {"cols", info.cols}};
}

nlohmann::ordered_json status_event(const std::string& pane_id, core::AgentStatus status) {
  return {{"pane_id", pane_id}, {"status", core::to_string(status)}};
}

nlohmann::ordered_json exit_event(const std::string& pane_id, std::int32_t exit_code) {
  return {{"pane_id", pane_id}, {"exit_code", exit_code}};
}

}  // namespace desktop
