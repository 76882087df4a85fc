#include "desktop/panes/pty_bridge.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/status_detector.h"
#include "core/utf8_lossy.h"
#include "desktop/panes/pane_lines.h"

namespace desktop {
namespace {

// Batches handled before the task gives its worker back to other panes.
constexpr int kBatchesPerTurn = 4;

class OutputLoop : public std::enable_shared_from_this<OutputLoop> {
 public:
  OutputLoop(Runtime& runtime, OutputLoopParts parts, pty::OutputReceiver receiver, OutputTimings timings)
      : runtime_(runtime),
        parts_(std::move(parts)),
        receiver_(std::move(receiver)),
        timings_(timings),
        detector_(core::status::detector_for(parts_.kind)) {}

  void start() {
    receiver_.set_wakeup([self = shared_from_this()] { self->schedule(); });
  }

  // Makes sure a turn runs after this call; turns never overlap, so batches keep their order.
  void schedule() {
    {
      std::lock_guard lock(turn_lock_);
      if (running_) {
        rerun_ = true;
        return;
      }
      if (queued_ || finished_) return;
      queued_ = true;
    }
    runtime_.spawn([self = shared_from_this()] { self->run(); });
  }

 private:
  void run() {
    {
      std::lock_guard lock(turn_lock_);
      queued_ = false;
      running_ = true;
    }
    for (;;) {
      bool more = turn();
      std::unique_lock lock(turn_lock_);
      if (!finished_ && (more || rerun_)) {
        rerun_ = false;
        if (more) {
          // Yield the worker: the next turn queues behind other panes' work.
          running_ = false;
          queued_ = true;
          lock.unlock();
          runtime_.spawn([self = shared_from_this()] { self->run(); });
          return;
        }
        continue;
      }
      running_ = false;
      return;
    }
  }

  // One turn; true when more output is ready right now.
  bool turn() {
    const auto now = PaneClock::now();
    if (armed_ && now >= *armed_) armed_.reset();
    int batches = 0;
    while (batches < kBatchesPerTurn) {
      auto chunk = receiver_.try_receive();
      if (!chunk) break;
      handle_batch(std::move(*chunk));
      ++batches;
      observe_exit(now);
    }
    observe_exit(now);
    check_quiet(now);
    const bool more = batches == kBatchesPerTurn;

    if (exit_code_) {
      if (receiver_.closed() || now >= *exit_seen_ + timings_.final_output) {
        finish(*exit_code_);
        return false;
      }
      if (!more) wake_at(*exit_seen_ + timings_.final_output);
      return more;
    }
    if (receiver_.closed()) {
      if (!closed_seen_) closed_seen_ = now;
      if (now >= *closed_seen_ + timings_.exit_wait) {
        // The child closed its terminal but never exited: end it, or it would outlive its pane.
        parts_.pty.kill();
        finish(1);
        return false;
      }
      wake_at(*closed_seen_ + timings_.exit_wait);
    }
    return more;
  }

  void observe_exit(PaneClock::time_point now) {
    if (exit_code_) return;
    if (auto code = parts_.pty.poll_exit()) {
      exit_code_ = *code;
      exit_seen_ = now;
    }
  }

  void handle_batch(pty::Chunk batch) {
    while (batch.size() < kBatchLimit) {
      auto next = receiver_.try_receive();
      if (!next) break;
      // A batch that grows at all is likely to fill: one allocation instead of doubling through it.
      if (batch.capacity() < kBatchLimit + next->size()) batch.reserve(kBatchLimit + pty::kReadChunkLimit);
      batch.insert(batch.end(), next->begin(), next->end());
    }
    const std::string text =
        core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(batch.data()), batch.size()));
    lines_.feed(text, [this](std::string_view line) { apply(detector_->detect_line(line)); });
    apply(detector_->detect_line(lines_.pending()));
    apply(detector_->detect_batch(text));

    std::lock_guard lock(parts_.output->lock);
    PaneOutput& output = parts_.output->output;
    output.ring.push(batch);
    auto& subscribers = output.subscribers;
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                     [&](const OutputChannel& channel) { return !channel->send(batch); }),
                      subscribers.end());
  }

  void apply(std::optional<core::AgentStatus> status) {
    if (!status) return;
    if (*status == core::AgentStatus::working) {
      std::lock_guard lock(parts_.status->lock);
      hook_sets_at_working_ = parts_.status->hook_sets;
    }
    apply_status(*parts_.app, parts_.pane_id, *parts_.status, working_stamp_, *status);
  }

  void check_quiet(PaneClock::time_point now) {
    if (!working_stamp_) return;
    if (now < *working_stamp_ + timings_.quiet) {
      wake_at(*working_stamp_ + timings_.quiet);
      return;
    }
    bool detectors_working;
    {
      std::lock_guard lock(parts_.status->lock);
      detectors_working = parts_.status->status == core::AgentStatus::working &&
                          parts_.status->hook_sets == hook_sets_at_working_;
    }
    if (detectors_working) apply(core::AgentStatus::awaiting_input);
    working_stamp_.reset();
  }

  void wake_at(PaneClock::time_point deadline) {
    if (armed_ && *armed_ <= deadline) return;
    armed_ = deadline;
    run_at(deadline, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->schedule();
    });
  }

  void finish(std::int32_t exit_code) {
    const core::AgentStatus final_status = detector_->detect_exit(exit_code);
    {
      std::lock_guard lock(parts_.status->lock);
      parts_.status->status = final_status;
    }
    parts_.app->emit(status_event_name(parts_.pane_id), status_event(parts_.pane_id, final_status));
    parts_.app->emit(exit_event_name(parts_.pane_id), exit_event(parts_.pane_id, exit_code));
    // Only this pane's own entry: a closed pane's id may already name a newer pane.
    parts_.registry->remove_if_same(parts_.pane_id, parts_.output);
    {
      std::lock_guard lock(turn_lock_);
      finished_ = true;
    }
    // Drops what is still queued and the queue's hold on this task, which then ends with its last turn.
    receiver_.close();
  }

  Runtime& runtime_;
  OutputLoopParts parts_;
  pty::OutputReceiver receiver_;
  const OutputTimings timings_;
  std::unique_ptr<core::status::StatusDetector> detector_;

  // Touched only inside turns, which never overlap.
  LineAssembler lines_;
  std::optional<PaneClock::time_point> working_stamp_;
  std::uint64_t hook_sets_at_working_ = 0;  // the status cell's hook count at the last working report
  std::optional<PaneClock::time_point> armed_;  // the earliest wake-up already asked for
  std::optional<std::int32_t> exit_code_;
  std::optional<PaneClock::time_point> exit_seen_;
  std::optional<PaneClock::time_point> closed_seen_;

  std::mutex turn_lock_;
  bool queued_ = false;    // guarded by turn_lock_
  bool running_ = false;   // guarded by turn_lock_
  bool rerun_ = false;     // guarded by turn_lock_
  bool finished_ = false;  // guarded by turn_lock_
};

}  // namespace

void spawn_output_loop(Runtime& runtime, OutputLoopParts parts, pty::OutputReceiver receiver, OutputTimings timings) {
  auto loop = std::make_shared<OutputLoop>(runtime, std::move(parts), std::move(receiver), timings);
  loop->start();
}

void apply_status(platform::AppHandle& app, const std::string& pane_id, StatusCell& status,
                  std::optional<PaneClock::time_point>& working_stamp, core::AgentStatus new_status) {
  if (new_status == core::AgentStatus::working) working_stamp = PaneClock::now();
  std::lock_guard lock(status.lock);
  if (status.status == new_status) return;
  status.status = new_status;
  app.emit(status_event_name(pane_id), status_event(pane_id, new_status));
}

}  // namespace desktop
