#include "desktop/panes/pane_buffers.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/store_clock.h"
#include "core/workspace_manager.h"
#include "desktop/panes/pane_registry.h"

namespace desktop {

namespace {

// One pane's output taken for saving, with the save mark before and after the taking.
struct TakenOutput {
  std::string pane_id;
  std::string workspace_id;
  std::vector<std::uint8_t> snapshot;
  std::shared_ptr<OutputCell> cell;
  std::uint64_t mark_before = 0;
  std::uint64_t mark_after = 0;
};

// Takes the output of every pane that moved since its last taking, moving its mark as it goes, so two
// overlapping calls never both take a pane for the same output.
std::vector<TakenOutput> take_changed_output(PaneRegistry& registry) {
  std::vector<TakenOutput> taken;
  registry.for_each([&](const std::string& pane_id, const PaneEntry& entry) {
    std::lock_guard output_lock(entry.output->lock);
    PaneOutput& output = entry.output->output;
    const std::uint64_t total = output.ring.total();
    if (total == output.persisted_total) return;
    const std::uint64_t before = std::exchange(output.persisted_total, total);
    auto snapshot = output.ring.snapshot_bytes();
    if (snapshot.empty()) return;
    taken.push_back({pane_id, entry.workspace_id, std::move(snapshot), entry.output, before, total});
  });
  return taken;
}

// Puts back the marks of output that was taken but not saved, unless a later taking has moved them since.
void mark_unsaved(const std::vector<TakenOutput>& unsaved) {
  for (const auto& item : unsaved) {
    std::lock_guard lock(item.cell->lock);
    if (item.cell->output.persisted_total == item.mark_after) item.cell->output.persisted_total = item.mark_before;
  }
}

}  // namespace

void register_pane_buffer_commands(CommandRegistry& registry) {
  registry.add("persist_pane_buffers", Mode::async, {}, &persist_pane_buffers);
  registry.add("get_persisted_pane_buffer", Mode::async, {"paneId"}, &get_persisted_pane_buffer);
}

core::Result<> persist_pane_buffers_at(AppState& state, const UnixClock& now) {
  const auto taken = take_changed_output(*state.panes);
  if (taken.empty()) return {};
  core::WorkspaceManager store(*state.pool);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const auto& item = taken[i];
    auto saved = store.save_pane_buffer(item.pane_id, item.workspace_id, item.snapshot, now());
    if (!saved) {
      mark_unsaved({taken.begin() + static_cast<std::ptrdiff_t>(i), taken.end()});
      return saved;
    }
  }
  return store.purge_pane_buffers(now() - core::kPaneBufferRetentionSeconds);
}

CommandResult persist_pane_buffers(CommandContext& context) {
  QV_TRY_VOID(persist_pane_buffers_at(context.state, core::unix_seconds_now));
  return Json(nullptr);
}

CommandResult get_persisted_pane_buffer(CommandContext& context, std::string pane_id) {
  QV_TRY(auto data, core::WorkspaceManager(*context.state.pool).load_pane_buffer(pane_id));
  if (!data) return Json::array();
  return Json(*data);
}

}  // namespace desktop
