// Test support: a page call's one answer, waited for (asynchronous commands answer from a worker).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/dispatch/dispatcher.h"
#include "platform/ipc/ipc.h"

namespace desktop::testing {

// A command's reply as the page would get it; a blocking job runs on the calling thread.
inline CommandResult settle(CommandReply reply) {
  if (auto* job = std::get_if<BlockingJob>(&reply)) return job->run();
  return std::get<CommandResult>(std::move(reply));
}

class RecordingResponder : public platform::Responder {
 public:
  void resolve(const platform::Json& v) override { settle(v, std::nullopt); }
  void reject(const std::string& reason) override { settle(std::nullopt, reason); }

  void wait() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return answered_; });
  }

  // Set once answered; only the first answer counts.
  std::optional<platform::Json> value;
  std::optional<std::string> error;
  std::thread::id thread;  // where the answer came from

 private:
  void settle(std::optional<platform::Json> v, std::optional<std::string> e) {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    value = std::move(v);
    error = std::move(e);
    thread = std::this_thread::get_id();
    answered_ = true;
    settled_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable settled_;
  bool answered_ = false;
};

}  // namespace desktop::testing
