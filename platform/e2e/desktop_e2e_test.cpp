// The program among other desktop programs: files dragged in from another window, an image copied in
// another program, and the shell's own dialogs answered with real keys.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Starts desktop_peer on the app's display and waits until it says it is in place.
std::unique_ptr<Process> start_peer(App& app, const TempDir& temp, const std::vector<std::string>& arguments) {
  // The program's path must come first, because the peer reads its mode from argv[1] and its
  // values from the arguments after that.
  std::vector<std::string> argv{desktop_peer().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto output = temp.path() / "peer.out";
  auto peer = std::make_unique<Process>(argv, Environment{{"DISPLAY", app.display().name()}}, output);
  // Polls for up to 400 × 25 ms, about 10 seconds. The wait on the process doubles as the pause
  // between reads and leaves the loop early once the peer has ended.
  for (int i = 0; i < 400 && read_file(output).find("ready") == std::string::npos; ++i) {
    if (peer->wait_for(25ms)) break;
  }
  // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. The
  // caller therefore goes on even when the peer never got ready.
  EXPECT_NE(read_file(output).find("ready"), std::string::npos) << read_file(output);
  return peer;
}

TEST(Desktop, AnImageCopiedInAnotherProgramArrivesAsPng) {
  App app;
  // Has to run before the peer starts: with no image on the clipboard the answer is a null "ok",
  // not an error.
  EXPECT_EQ(app.invoke("read_clipboard_image"), Json({{"ok", nullptr}}));
  TempDir temp;
  // Width and height differ so that swapping them would fail. The handle stays in scope because an
  // X11 clipboard is served by the program that owns it.
  auto peer = start_peer(app, temp, {"clipboard-image", "37", "21"});
  Json image = app.invoke("read_clipboard_image");
  ASSERT_TRUE(image.contains("ok") && image["ok"].is_array()) << image.dump().substr(0, 200);
  auto bytes = image["ok"][0].get<std::vector<int>>();
  // The header checks below read up to index 23: an 8-byte signature, 4 bytes of length, 4 of
  // type, then width and height.
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + 8), (std::vector<int>{0x89, 'P', 'N', 'G', 13, 10, 26, 10}));
  // PNG stores integers with the high byte first, so 0, 0, 0, 37 gives 37.
  auto be32 = [&](std::size_t at) { return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
  EXPECT_EQ(be32(16), 37);  // IHDR width
  EXPECT_EQ(be32(20), 21);  // IHDR height
}

TEST(Desktop, FilesDraggedFromAnotherWindowArriveAsShellEvents) {
  App app;
  TempDir temp;
  // The space is percent-encoded in the URI the peer offers, so the plain path expected below also
  // proves the decoding.
  auto file = temp.path() / "notes with space.txt";
  std::ofstream(file) << "dragged";
  app.execute(R"JS(
    window.drags = [];
    for (const name of ["shell://drag-enter", "shell://drag-over", "shell://drag-drop", "shell://drag-leave"]) {
      window.__QUORVANE_IPC__.listen(name, (payload) => window.drags.push({ name, payload }));
    }
    window.pageDrops = 0;
    document.addEventListener("drop", () => { window.pageDrops += 1; });
  )JS");
  auto peer = start_peer(app, temp, {"drag-source", "1360", "40", file.string()});
  const VirtualDisplay& display = app.display();
  // The peer's 160 x 160 window at 1360, 40 has its centre at 1440, 120, so the press lands inside
  // it.
  xdotool(display, {"mousemove", "--sync", "1440", "120", "mousedown", "1"});
  // GTK begins a drag only after the pointer has moved some way with the button held, hence
  // several steps. The last one, 400, 300, is the position the drop must report.
  for (std::string x : {"1420", "1300", "900", "600", "420", "400"}) xdotool(display, {"mousemove", "--sync", x, "300"});
  // Release only after the app has seen the drag over it.
  ASSERT_TRUE(app.wait_until("window.drags.some((d) => d.name === 'shell://drag-over')"))
      << app.execute("return window.drags;");
  xdotool(display, {"mouseup", "1"});
  ASSERT_TRUE(app.wait_until("window.drags.some((d) => d.name === 'shell://drag-drop')"))
      << app.execute("return window.drags;");

  Json drags = app.execute("return window.drags;");
  ASSERT_EQ(drags.front()["name"], "shell://drag-enter") << drags;
  EXPECT_EQ(drags.front()["payload"]["paths"], Json::array({file.string()}));
  Json drop = drags.back();
  EXPECT_EQ(drop["name"], "shell://drag-drop") << drags;
  EXPECT_EQ(drop["payload"]["paths"], Json::array({file.string()}));
  EXPECT_EQ(drop["payload"]["position"], Json({{"x", 400}, {"y", 300}}));
  for (const Json& each : drags) EXPECT_NE(each["name"], "shell://drag-leave") << drags;
  // The page's own drop listener must stay silent: the drop arrives as a shell event alone.
  EXPECT_EQ(app.execute("return window.pageDrops;"), 0);
}

TEST(Desktop, DialogsAnswerWithWhatTheUserChose) {
  App app;
  struct Case {
    std::string operation;
    Json args;
    std::string window_title;
    std::string keys;
    Json expected;
  } cases[] = {
      {"plugin:dialog|open", {{"directory", true}, {"title", "Pick the repository"}}, "Pick the repository", "Escape",
       {{"ok", nullptr}}},
      {"plugin:dialog|confirm", {{"message", "Close the pane?"}, {"title", "Confirm close"}}, "Confirm close", "Escape",
       {{"ok", false}}},
      {"plugin:dialog|ask", {{"message", "Remove the worktree?"}, {"title", "Remove"}}, "Remove", "alt+y",
       {{"ok", true}}},
      {"plugin:dialog|message", {{"message", "Saved."}, {"title", "Done"}, {"kind", "info"}}, "Done", "Return",
       {{"ok", nullptr}}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.operation);
    // The promise is not awaited, so the script returns while the dialog is still open. Resetting
    // the answer keeps the previous case's result from ending the wait early.
    app.execute(R"JS(
      const [cmd, args] = arguments;
      window.answer = undefined;
      window.__QUORVANE_IPC__.invoke(cmd, args).then((ok) => { window.answer = { ok }; },
                                                     (err) => { window.answer = { err }; });
    )JS",
                Json::array({each.operation, each.args}));
    // The name is a regular expression; the anchors keep "Remove" from matching a longer title.
    std::string dialog = xdotool(app.display(), {"search", "--sync", "--onlyvisible", "--name", "^" + each.window_title + "$"});
    dialog = dialog.substr(0, dialog.find('\n'));
    // Focus comes first because the keys go to whichever window holds it.
    xdotool(app.display(), {"windowfocus", "--sync", dialog});
    xdotool(app.display(), {"key", "--clearmodifiers", each.keys});
    ASSERT_TRUE(app.wait_until("window.answer !== undefined"));
    EXPECT_EQ(app.execute("return window.answer;"), each.expected);
  }
}

}  // namespace
}  // namespace e2e
