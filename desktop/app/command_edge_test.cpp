// Big and odd input at the command edge: page messages as text, read by the message reader and served by
// the program's whole command table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/base64.h"
#include "desktop/app/command_index.h"
#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/queue/queue_test_support.h"
#include "platform/shell/invoke_message.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends each message through the reader and a fresh Dispatcher, while the fixture's state carries
// over between calls, so a workspace created by one call is there for the next.
class CommandEdgeTest : public testing::CommandFixture {
 protected:
  CommandEdgeTest() { register_all_commands(registry_); }

  // The answer to `message` as the page gets it: the value, or the error text.
  std::pair<std::optional<Json>, std::string> send(const std::string& message) {
    auto parsed = platform::parse_invoke_message(message);
    if (!parsed) return {std::nullopt, parsed.error().message};
    auto responder = std::make_shared<testing::RecordingResponder>();
    // The fixture owns the state, so this pointer gets a deleter that does nothing; the default
    // one would destroy the state along with the Dispatcher.
    Dispatcher dispatcher(registry_, context().runtime, std::shared_ptr<AppState>(&state(), [](AppState*) {}));
    EXPECT_TRUE(dispatcher.dispatch(
        platform::Invocation{parsed->command, std::move(parsed->args), "main", nullptr, responder, {}}));
    // Waiting makes each call synchronous and keeps the local Dispatcher alive until its answer is
    // in.
    responder->wait();
    return {responder->value, responder->error.value_or("")};
  }
  // Dumps the call to JSON text first, so that escapes and size meet the same reader as a page's
  // message.
  std::pair<std::optional<Json>, std::string> call(const std::string& command, const Json& args) {
    return send(Json{{"cmd", command}, {"args", args}}.dump());
  }

  CommandRegistry registry_;
};

TEST_F(CommandEdgeTest, BadInputGetsAClearAnswer) {
  // 8 << 20 is 8388608, the byte count expected in the spawn error below. With its JSON wrapping
  // it must still fit the message limit, or the reader would refuse it before the command runs.
  const std::string huge(8u << 20, 'x');
  const fs::path folder = data_dir() / "repo";
  fs::create_directories(folder);
  // The spawn case needs a real workspace id, or it would stop at "workspace not found" and never
  // reach the argument limit. Creation must succeed here, as the value is read unchecked.
  const std::string workspace = (*call("create_workspace", {{"name", "w"}, {"repoPath", folder.string()}}).first)["id"];
  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string error;  // empty: the call succeeds
  };
  // The path with a NUL is built with an explicit length of 6, because a string made from the bare
  // literal would end at the NUL and lose the x.
  const std::vector<Case> cases = {
      {"spawn in a missing workspace", "spawn_pane",
       {{"workspaceId", "nope"}, {"cmd", "claude"}, {"args", Json::array()}, {"rows", 24}, {"cols", 80}},
       "workspace not found"},
      {"state of a missing workspace", "save_workspace_state", {{"workspaceId", "nope"}, {"stateJson", "{}"}},
       "workspace not found"},
      {"an 8 MiB spawn argument", "spawn_pane",
       {{"workspaceId", workspace}, {"cmd", "claude"}, {"args", {huge}}, {"rows", 24}, {"cols", 80}},
       "an argument of 8388608 bytes exceeds the limit of 131072 bytes"},
      {"a missing image", "read_image_files", {{"paths", {(folder / "gone.png").string()}}},
       "image '" + (folder / "gone.png").string() + "' does not exist"},
      {"a repository path that is empty", "create_workspace", {{"name", "w"}, {"repoPath", ""}},
       "the repository path is empty"},
      {"a relative repository path", "create_workspace", {{"name", "w"}, {"repoPath", "../../etc"}},
       "the repository path must be absolute"},
      {"a file as repository", "create_workspace", {{"name", "w"}, {"repoPath", "/etc/passwd"}},
       "the repository path is not an existing folder"},
      {"a NUL in the repository path", "create_workspace", {{"name", "w"}, {"repoPath", std::string("/tmp\0x", 6)}},
       "the repository path contains a NUL byte"},
      {"an 8 MiB diagnostic line", "debug_log", {{"msg", huge}}, ""},
  };
  // The error text must match exactly, and a value must be present just when no error is expected,
  // so a call that gives both or neither also fails.
  for (const Case& each : cases) {
    auto [value, error] = call(each.command, each.args);
    EXPECT_EQ(error, each.error) << each.what;
    EXPECT_EQ(value.has_value(), each.error.empty()) << each.what;
  }
  // The one entry is the workspace created at the top; the four refused creations must have left
  // nothing behind.
  EXPECT_EQ((*call("list_workspaces", Json::object()).first).size(), 1u) << "no refused workspace is stored";

  // A lone surrogate, as the page's JSON writes it, arrives as U+FFFD with the rest of the text.
  auto [logged, log_error] = send(R"({"cmd":"debug_log","args":{"msg":"paste \ud83d here"}})");
  EXPECT_EQ(log_error, "");
  // Over the size limit the message is refused before it is read.
  auto [none, too_big] = send(std::string(platform::kMaxInvokeMessageBytes + 1, ' '));
  // A message of nothing but spaces is not valid JSON either, so getting the size error shows that
  // the length is checked before parsing.
  EXPECT_NE(too_big.find("exceeds the limit of"), std::string::npos) << too_big;
}

TEST_F(CommandEdgeTest, OnlyImagesAreStagedFromFiles) {
  // A registered pane gets the call past the pane lookup, so that the refusal is about the file.
  // Both paths name system files that exist on Linux, which rules out a missing file as the cause.
  testing::EchoPane pane;
  register_pane("pane", pane, "w", "claude", data_dir().string());
  for (const char* path : {"/etc/passwd", "/proc/self/environ"}) {
    auto [value, error] = call("stage_image_file", {{"paneId", "pane"}, {"src", path}});
    EXPECT_EQ(error, "'" + std::string(path) + "' is not an image (png, jpg, gif, bmp, tif, webp, heic, avif or svg)");
  }
  EXPECT_FALSE(fs::exists(data_dir() / ".quorvane" / "images")) << "nothing was staged";
}

TEST_F(CommandEdgeTest, An8MiBPasteIsWrittenWholeAndInOrder) {
  const fs::path out = data_dir() / "pasted";
  pty::PtyCommand command("/bin/sh");
  // Raw mode keeps the terminal from echoing, translating or holding back the bytes by line.
  // "ready" is printed after stty, so waiting for it ensures the mode is set. With exec, cat takes
  // over the shell's process, and the later kill reaches it directly.
  command.args = {"-c", "stty raw -echo && printf ready && exec cat > '" + out.string() + "'"};
  auto spawned = pty::spawn_pty_child(command, 24, 80, std::nullopt, std::nullopt);
  ASSERT_TRUE(spawned) << spawned.error().message;
  pty::testing::read_until(spawned->output, "ready");
  // The pane is put in the registry by hand, so that send_input finds it by id while the test
  // keeps the handle for cleanup.
  state().panes->insert_unique("paste", std::make_shared<PaneEntry>(PaneEntry{
                                            "w", "claude", std::nullopt, spawned->handle,
                                            std::make_shared<StatusCell>(), std::make_shared<OutputCell>(), 24, 80}));
  std::string paste;
  // Numbered lines make each stretch of the paste different, so a lost, repeated or swapped chunk
  // shows up in the comparison. The resize then cuts the last line to reach exactly 8388608 bytes.
  for (int line = 0; paste.size() < (8u << 20); ++line) paste += "line " + std::to_string(line) + " of the paste\n";
  paste.resize(8u << 20);

  const auto started = std::chrono::steady_clock::now();
  // The paste travels as base64, which grows it by a third: 8388608 bytes become 11184812
  // characters, so the message limit has to allow for more than the paste itself.
  auto [value, error] = send(R"({"cmd":"send_input","args":{"paneId":"paste","data":")" + core::encode_base64(paste) +
                             R"("}})");
  ASSERT_EQ(error, "");
  std::error_code missing;
  while (fs::file_size(out, missing) < paste.size() && std::chrono::steady_clock::now() - started < 30s) {
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(out, std::ios::binary);
  // EXPECT_TRUE on the comparison keeps a failure from printing both 8 MiB strings, as EXPECT_EQ
  // would.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == paste) << "the paste arrived changed";
  // cat would go on waiting for input, so it is killed and its exit awaited before the test ends.
  spawned->handle.kill();
  pty::testing::wait_exit(spawned->handle);
}

}  // namespace
}  // namespace desktop
