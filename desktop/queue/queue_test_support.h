// Shared by the queue, image staging and saved-output tests: a fresh data directory with its store, a
// runtime and a command context over them, and live panes on real terminals whose child echoes back
// exactly the bytes typed into it.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/store_test_support.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/app/init_state.h"
#include "desktop/panes/pane_registry.h"
#include "pty/pty_handle.h"
#include "pty/pty_test_support.h"

namespace desktop::testing {

// A pane child on a raw, silent terminal running `cat`: what it prints is exactly what was typed.
class EchoPane {
 public:
  EchoPane() {
    pty::PtyCommand command("/bin/sh");
    command.args = {"-c", "stty raw -echo && printf ready && exec cat"};
    auto spawned = pty::spawn_pty_child(command, 24, 80, std::nullopt, std::nullopt);
    if (!spawned) {
      ADD_FAILURE() << spawned.error().message;
      return;
    }
    handle_.emplace(std::move(spawned->handle));
    output_.emplace(std::move(spawned->output));
    if (pty::testing::read_until(*output_, "ready").find("ready") == std::string::npos) ADD_FAILURE() << "no ready";
  }
  EchoPane(const EchoPane&) = delete;
  EchoPane& operator=(const EchoPane&) = delete;
  ~EchoPane() {
    if (!handle_) return;
    handle_->kill();
    pty::testing::wait_exit(*handle_);
  }

  const pty::PtyHandle& handle() const { return *handle_; }
  // Everything the pane has echoed until `expected` arrived (or the patience ran out).
  std::string read_until(const std::string& expected) { return pty::testing::read_until(*output_, expected); }

 private:
  std::optional<pty::PtyHandle> handle_;
  std::optional<pty::OutputReceiver> output_;
};

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : runtime_(2, 2) {
    auto state = init_state_in(data_.path());
    if (!state) throw std::runtime_error(state.error().message);
    state_ = *state;
    context_.emplace(CommandContext{*state_, runtime_, nullptr, "main"});
  }

  CommandContext& context() { return *context_; }
  AppState& state() { return *state_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }

  // Registers `pane` under `pane_id`; answers the entry so a test can reach its output cell.
  std::shared_ptr<PaneEntry> register_pane(const std::string& pane_id, const EchoPane& pane,
                                           const std::string& workspace_id, const std::string& kind,
                                           std::optional<std::string> cwd) {
    auto entry = std::make_shared<PaneEntry>(PaneEntry{workspace_id, kind, std::move(cwd), pane.handle(),
                                                       std::make_shared<StatusCell>(),
                                                       std::make_shared<OutputCell>(), 24, 80});
    state_->panes->remove(pane_id);
    state_->panes->insert_unique(pane_id, entry);
    return entry;
  }

 private:
  core::testing::TempDir data_;
  Runtime runtime_;
  std::shared_ptr<AppState> state_;
  std::optional<CommandContext> context_;
};

}  // namespace desktop::testing
