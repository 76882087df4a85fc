/*
 * Keeps a pane's newest output in a circular buffer and the live panes in one map behind a shared
 * lock. Lookups and visits take that lock shared, changes take it exclusively. find and remove
 * hand out shared pointers, so an entry can outlive its place in the map. The ring does no locking
 * itself and relies on the lock of the OutputCell around it.
 */
#include "desktop/panes/pane_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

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
    // After two pushes of 100000 bytes, 68928 are dropped: start_ becomes 68928 and size_ 31072.
    // The write then begins at 100000, puts 31072 bytes up to the end of the storage and the other
    // 68928 at its front.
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
  // The kept bytes may wrap, so they are copied in two pieces; the second is empty when they do
  // not.
  std::size_t first = std::min(size_, kCapacity - start_);
  std::memcpy(bytes.data(), storage_.get() + start_, first);
  std::memcpy(bytes.data() + first, storage_.get(), size_ - first);
  return bytes;
}

std::shared_ptr<PaneEntry> PaneRegistry::find(const std::string& pane_id) const {
  std::shared_lock lock(lock_);
  auto found = panes_.find(pane_id);
  return found == panes_.end() ? nullptr : found->second;
}

bool PaneRegistry::visit(const std::string& pane_id, const Visitor& visit) const {
  std::shared_lock lock(lock_);
  auto found = panes_.find(pane_id);
  if (found == panes_.end()) return false;
  visit(found->first, *found->second);
  return true;
}

void PaneRegistry::for_each(const Visitor& visit) const {
  std::shared_lock lock(lock_);
  for (const auto& [pane_id, pane] : panes_) visit(pane_id, *pane);
}

std::size_t PaneRegistry::size() const {
  std::shared_lock lock(lock_);
  return panes_.size();
}

bool PaneRegistry::insert_unique(const std::string& pane_id, std::shared_ptr<PaneEntry> pane) {
  std::unique_lock lock(lock_);
  // For an id already present, emplace keeps the old entry and reports false.
  return panes_.emplace(pane_id, std::move(pane)).second;
}

std::shared_ptr<PaneEntry> PaneRegistry::remove(const std::string& pane_id) {
  std::unique_lock lock(lock_);
  auto found = panes_.find(pane_id);
  if (found == panes_.end()) return nullptr;
  auto pane = std::move(found->second);
  panes_.erase(found);
  return pane;
}

bool PaneRegistry::remove_if_same(const std::string& pane_id, const std::shared_ptr<OutputCell>& output) {
  std::unique_lock lock(lock_);
  auto found = panes_.find(pane_id);
  // Comparing the OutputCell pointer tells two panes with the same id apart, as each spawn makes a
  // new cell.
  if (found == panes_.end() || found->second->output != output) return false;
  panes_.erase(found);
  return true;
}

std::vector<std::shared_ptr<PaneEntry>> PaneRegistry::remove_workspace(const std::string& workspace_id) {
  std::vector<std::shared_ptr<PaneEntry>> removed;
  std::unique_lock lock(lock_);
  for (auto it = panes_.begin(); it != panes_.end();) {
    if (it->second->workspace_id == workspace_id) {
      removed.push_back(std::move(it->second));
      // erase returns the next valid iterator; advancing the erased one would be undefined.
      it = panes_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

void PaneRegistry::record_size(const std::string& pane_id, std::uint16_t rows, std::uint16_t cols) {
  // Exclusive although the map itself stays unchanged: visitors read rows and cols under the
  // shared lock and must not see a half-written pair.
  std::unique_lock lock(lock_);
  auto found = panes_.find(pane_id);
  if (found == panes_.end()) return;
  found->second->rows = rows;
  found->second->cols = cols;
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
