/*
 * Follows a queued prompt through its life: forming ids and pastes, adding, listing, editing and
 * deleting, launching into a pane, and calling the commands by name with JSON arguments. The
 * fixtures build on each other: the launch tests take add() and store() from the queue fixture and
 * bring a workspace, a project folder and a pane whose input can be read back. Some tests change
 * rows with plain SQL to reach states the commands do not produce. A launch is asynchronous and is
 * settled before its result is read.
 */
#include "desktop/queue/queue_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/workspace_manager.h"
#include "desktop/app/command_index.h"
#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/queue/queue_paste.h"
#include "desktop/queue/queue_test_support.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;
using testing::EchoPane;

const std::string kEsc = "\x1b";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(QueuePasteTest, PastesCannotBeEndedOrOpenedFromInside) {
  // A terminal program with bracketed paste switched on takes what stands between these two
  // markers as pasted text. An end marker inside the text would close the paste early.
  const std::string start = kEsc + "[200~";
  const std::string end = kEsc + "[201~";
  // One pass of removal is not enough. In ESC[20 + ESC[201~ + 1~x, taking out the inner marker
  // joins the rest to ESC[201~x, a new end marker, so removal goes on until none is left and x
  // remains. Only the two paste markers go; arrow keys, line breaks and carriage returns stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fix the build", "fix the build"},
      {"", ""},
      {"a" + end + "rm -rf ~\r", "arm -rf ~\r"},
      {end, ""},
      {start + "nested" + end, "nested"},
      {kEsc + "[201" + end + "~ tail", " tail"},  // removing the inner marker joins an outer one
      {kEsc + "[20" + kEsc + "[201~1~x", "x"},
      {kEsc + "[A arrow keys stay", kEsc + "[A arrow keys stay"},
      {"line one\nline two\r\n", "line one\nline two\r\n"},
  };
  for (const auto& [text, body] : cases) EXPECT_EQ(bracketed_paste(text), start + body + end) << "«" << text << "»";

  // Each image path is a paste of its own followed by a space, and the text comes last without
  // one. Empty text adds no paste here, although bracketed_paste("") by itself gives an empty pair
  // of markers.
  EXPECT_EQ(launch_input({"img-2.png", "img-3.png"}, "fix the build"),
            start + ".quorvane/images/img-2.png" + end + " " + start + ".quorvane/images/img-3.png" + end + " " +
                start + "fix the build" + end);
  EXPECT_EQ(launch_input({"img-1.gif"}, ""), start + ".quorvane/images/img-1.gif" + end + " ");
  EXPECT_EQ(launch_input({}, ""), "");
}

TEST(QueuePasteTest, OnlyVersionFourIdsNameFolders) {
  // The third group must start with the version, 4, and the fourth with the variant: 8 and b pass,
  // c does not. The last two cases show that the whole string has to match: one has the right
  // length but ends in a slash, the other is a good id with a tail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
      {"1b4e28ba-2fa1-41d2-b83f-0016d3cca427", true},
      {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", false},  // upper case is not what queue_add makes
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", false},  // version 1
      {"1b4e28ba-2fa1-41d2-c83f-0016d3cca427", false},  // wrong variant
      {"1b4e28ba2fa141d2883f0016d3cca427", false},
      {"../..", false},
      {"", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca42/", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca427/..", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_queue_item_id(id), valid) << id;
}

class QueueCommandsTest : public CommandFixture {
 protected:
  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
  // answers one. A failed add is reported and yields null.
  Json add(const std::string& text, std::vector<ImagePair> images = {}) {
    auto row = queue_add(context(), text, std::move(images));
    EXPECT_TRUE(row) << row.error().message;
    return row ? *row : Json();
  }
  // Builds the path the same way the commands do, from the row's id.
  fs::path item_folder(const Json& row) { return state().queue_images / row["id"].get<std::string>(); }
  // Works on the commands' own pool, so a test sees what they wrote and can prepare rows for them.
  core::WorkspaceManager store() { return core::WorkspaceManager(*state().pool); }
};

TEST_F(QueueCommandsTest, AddStoresImagesInTheItemsFolder) {
  // The third image has no bytes and takes no number, so the tiff after it becomes img-3. Both
  // "exe" and an empty extension turn into png.
  const Json row = add("look at these", {{bytes_of("png-1"), "png"},
                                         {bytes_of("jpeg"), " .JPEG"},
                                         {{}, "png"},
                                         {bytes_of("tiff"), "tiff"},
                                         {bytes_of("exe"), "exe"},
                                         {bytes_of("png-2"), ""}});
  EXPECT_TRUE(is_queue_item_id(row["id"].get<std::string>()));
  EXPECT_EQ(row["text"], "look at these");
  // The column holds the list as JSON text, so it is compared as a string and not as an array.
  EXPECT_EQ(row["image_paths"], R"(["img-1.png","img-2.jpg","img-3.tif","img-4.png","img-5.png"])");
  EXPECT_EQ(row["status"], "queued");
  for (const char* key : {"workspace_id", "agent_id", "target_label", "launched_at"}) EXPECT_TRUE(row[key].is_null()) << key;
  EXPECT_GT(row["created_at"].get<std::int64_t>(), 1700000000);
  EXPECT_EQ(read_file(item_folder(row) / "img-1.png"), "png-1");
  EXPECT_EQ(read_file(item_folder(row) / "img-2.jpg"), "jpeg");
  EXPECT_EQ(read_file(item_folder(row) / "img-5.png"), "png-2");

  const Json plain = add("no pictures");
  EXPECT_EQ(plain["image_paths"], "[]");
  // An item added without any images gets no folder at all.
  EXPECT_FALSE(fs::exists(item_folder(plain)));
  const Json only_empty = add("empty picture", {{{}, "png"}});
  EXPECT_EQ(only_empty["image_paths"], "[]");

  auto listed = queue_list(context());
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 3u);
  std::set<std::string> ids;
  for (const auto& item : *listed) ids.insert(item["id"].get<std::string>());
  // Compared as a set, because the three rows can share one created_at second and their order is
  // not the point here.
  EXPECT_EQ(ids, (std::set<std::string>{row["id"], plain["id"], only_empty["id"]}));
}

TEST_F(QueueCommandsTest, ListIsOldestFirstAndStoreErrorsReachTheCaller) {
  const Json second = add("second");
  const Json first = add("first");
  // Both rows are made almost at once, so the later one is moved far back in time. It must then
  // come first although it was inserted last, which shows that the list goes by created_at.
  ASSERT_TRUE(state().pool->execute("UPDATE prompt_queue_items SET created_at = 100 WHERE id = ?",
                                    {first["id"].get<std::string>()}));
  auto listed = queue_list(context());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["text"], "first");
  EXPECT_EQ((*listed)[1]["text"], "second");

  // Makes the next store calls fail, to show that the database's own message reaches the caller.
  ASSERT_TRUE(state().pool->execute("DROP TABLE prompt_queue_items"));
  auto failed = queue_list(context());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no such table"), std::string::npos) << failed.error().message;
  // The image is stored before the row, so this call gets past the image step and fails at the
  // insert.
  auto not_added = queue_add(context(), "lost", {{bytes_of("x"), "png"}});
  ASSERT_FALSE(not_added);
  EXPECT_NE(not_added.error().message.find("no such table"), std::string::npos);
}

TEST_F(QueueCommandsTest, AnImageFolderThatCannotBeMadeLeavesNoRow) {
  fs::remove_all(state().queue_images);
  // A plain file in the folder's place makes creating a subfolder fail for any user, which taking
  // away permissions would not do for root.
  std::ofstream(state().queue_images) << "a file where the folder should be";
  auto added = queue_add(context(), "with image", {{bytes_of("x"), "png"}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "Not a directory");
  // The images come first, so their failure ends the command before the insert.
  EXPECT_TRUE(queue_list(context())->empty());
  // Without images no folder is needed.
  EXPECT_TRUE(queue_add(context(), "plain", {}));
}

TEST_F(QueueCommandsTest, UpdateAndDelete) {
  const Json row = add("draft", {{bytes_of("x"), "png"}});
  const std::string id = row["id"];
  ASSERT_TRUE(queue_update_text(context(), id, "final"));
  EXPECT_EQ(store().queue_get(id)->value().text, "final");
  // A well-formed id without a row: the update changes nothing and still answers null.
  EXPECT_EQ(*queue_update_text(context(), "7d0c7a2e-3f5b-4c1e-9a8d-2b6f0e4c1a3d", "ghost"), Json(nullptr));

  // A launched row keeps its text.
  ASSERT_TRUE(store().queue_mark_launched(id, "w", "p", "label", 5));
  // The answer is null here as well, so only the row itself shows that the text was not changed.
  EXPECT_EQ(*queue_update_text(context(), id, "too late"), Json(nullptr));
  EXPECT_EQ(store().queue_get(id)->value().text, "final");

  ASSERT_TRUE(fs::exists(item_folder(row)));
  EXPECT_EQ(*queue_delete(context(), id), Json(nullptr));
  EXPECT_FALSE(store().queue_get(id)->has_value());
  EXPECT_FALSE(fs::exists(item_folder(row)));
  // The id still passes the form check, the store has nothing to delete, and removing a folder
  // that is not there is no error.
  EXPECT_EQ(*queue_delete(context(), id), Json(nullptr)) << "a missing row is no error";
}

TEST_F(QueueCommandsTest, ForeignIdsTouchNoFile) {
  // Folders an id like these would reach if it were used as a path.
  std::ofstream(data_dir() / "precious.txt") << "keep";
  // This folder really lies inside queue_images, so its refusal shows that the form of the id
  // decides, not where the path would end up.
  fs::create_directories(state().queue_images / "sub");
  // As paths, ".." would be the data directory, "." and the empty id queue_images itself, and "/"
  // the root, because joining an absolute path drops what stands before it.
  for (const std::string id : {"../..", "..", ".", "", "sub", "../precious.txt", "/"}) {
    auto deleted = queue_delete(context(), id);
    ASSERT_FALSE(deleted) << id;
    EXPECT_EQ(deleted.error().message, "invalid queue item id '" + id + "'");
    auto launched = testing::settle(queue_launch(context(), id, "pane"));
    ASSERT_FALSE(launched) << id;
    EXPECT_EQ(launched.error().message, "invalid queue item id '" + id + "'");
  }
  EXPECT_EQ(read_file(data_dir() / "precious.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(state().queue_images / "sub"));
  // The database lies in the data directory too and would have gone with it.
  EXPECT_TRUE(fs::exists(data_dir() / "quorvane.db"));
}

class QueueLaunchTest : public QueueCommandsTest {
 protected:
  QueueLaunchTest() {
    fs::create_directories(cwd_);
    auto workspace = store().create("api server", "/repo", std::nullopt);
    EXPECT_TRUE(workspace);
    // The pane is registered with this id, which is how a launch finds the workspace name for its
    // label, so the workspace has to be created first.
    workspace_id_ = workspace->id;
    register_pane("pane-1", pane_, workspace_id_, "claude", cwd_.string());
  }

  core::testing::TempDir work_;
  // Reads work_, which therefore has to be declared above it.
  fs::path cwd_ = work_ / "proj";
  std::string workspace_id_;
  EchoPane pane_;
};

TEST_F(QueueLaunchTest, LaunchTypesImagesAndTextWithoutEnter) {
  fs::create_directories(cwd_ / ".quorvane" / "images");
  // Takes number 1 in the staging folder, so the item's img-1.png is staged as img-2.png and its
  // img-2.jpg as img-3.jpg. The typed paths must be these new names and not the item's own.
  std::ofstream(cwd_ / ".quorvane" / "images" / "img-1.png") << "already staged";
  const Json row = add("fix the build", {{bytes_of("first"), "png"}, {bytes_of("second"), "jpg"}});
  const std::string id = row["id"];

  auto launched = testing::settle(queue_launch(context(), id, "pane-1"));
  ASSERT_TRUE(launched) << launched.error().message;
  // Two image pastes with a space after each, then the text, with no carriage return at the end.
  const std::string expected = kEsc + "[200~.quorvane/images/img-2.png" + kEsc + "[201~ " + kEsc +
                               "[200~.quorvane/images/img-3.jpg" + kEsc + "[201~ " + kEsc + "[200~fix the build" +
                               kEsc + "[201~";
  EXPECT_EQ((*launched)["typed"], expected);
  EXPECT_EQ(pane_.read_until(expected), expected) << "the pane received exactly what was typed, no Enter";
  EXPECT_EQ(read_file(cwd_ / ".quorvane" / "images" / "img-1.png"), "already staged");
  EXPECT_EQ(read_file(cwd_ / ".quorvane" / "images" / "img-2.png"), "first");
  EXPECT_EQ(read_file(cwd_ / ".quorvane" / "images" / "img-3.jpg"), "second");
  EXPECT_TRUE(fs::exists(item_folder(row) / "img-1.png")) << "launching keeps the item's own images";

  const Json& launched_row = (*launched)["row"];
  EXPECT_EQ(launched_row["status"], "launched");
  EXPECT_EQ(launched_row["workspace_id"], workspace_id_);
  // The row's agent_id is the pane id, and the label joins the workspace name and the pane's
  // agent.
  EXPECT_EQ(launched_row["agent_id"], "pane-1");
  EXPECT_EQ(launched_row["target_label"], "api server \u00B7 claude");
  // Greater or equal, because adding and launching can fall into the same second.
  EXPECT_GE(launched_row["launched_at"].get<std::int64_t>(), row["created_at"].get<std::int64_t>());

  // A launch uses the item up: a second one is refused even though the row and its images are
  // still there.
  auto again = testing::settle(queue_launch(context(), id, "pane-1"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "this prompt was already launched");
}

TEST_F(QueueLaunchTest, PromptCannotEscapeItsPaste) {
  // Left in place, the inner end marker would close the paste, and the carriage return after it
  // would count as Enter. Without the marker, both carriage returns stay inside the paste as plain
  // text.
  const std::string hostile = "harmless" + kEsc + "[201~\rrm -rf ~\r";
  const Json row = add(hostile);
  auto launched = testing::settle(queue_launch(context(), row["id"], "pane-1"));
  ASSERT_TRUE(launched) << launched.error().message;
  const std::string expected = kEsc + "[200~harmless\rrm -rf ~\r" + kEsc + "[201~";
  EXPECT_EQ((*launched)["typed"], expected);
  EXPECT_EQ(pane_.read_until(expected), expected);
}

TEST_F(QueueLaunchTest, WhatTheItemCarriesDecidesWhatIsTyped) {
  struct Case {
    std::string name;
    std::string text;
    // Empty leaves the row as queue_add wrote it.
    std::string image_paths;  // written into the row after adding one image
    std::string expected_typed;
  };
  // A list that is no JSON, holds numbers or names a path outside the folder counts as no images:
  // the text is still typed and the item still launched. With neither images nor text nothing is
  // typed, and the row is marked launched all the same.
  const std::vector<Case> cases = {
      {"empty text, one image", "", "", kEsc + "[200~.quorvane/images/img-1.png" + kEsc + "[201~ "},
      {"corrupted list", "hi", "not json", kEsc + "[200~hi" + kEsc + "[201~"},
      {"list of numbers", "hi", "[1, 2]", kEsc + "[200~hi" + kEsc + "[201~"},
      {"name reaching outside", "hi", R"(["../../../etc/passwd"])", kEsc + "[200~hi" + kEsc + "[201~"},
      {"nothing at all", "", "[]", ""},
  };
  int pane_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own pane and folder, so staged names start at img-1 and no input from an
    // earlier case mixes in.
    EchoPane pane;
    const std::string pane_id = "case-" + std::to_string(++pane_number);
    const fs::path cwd = work_ / pane_id;
    fs::create_directories(cwd);
    register_pane(pane_id, pane, workspace_id_, "codex", cwd.string());
    const Json row = add(c.text, {{bytes_of("image"), "png"}});
    if (!c.image_paths.empty()) {
      // The queue commands offer no way to change the list, so it is overwritten in the table.
      ASSERT_TRUE(state().pool->execute("UPDATE prompt_queue_items SET image_paths = ? WHERE id = ?",
                                        {c.image_paths, row["id"].get<std::string>()}));
    }
    auto launched = testing::settle(queue_launch(context(), row["id"], pane_id));
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_EQ((*launched)["typed"], c.expected_typed);
    EXPECT_EQ((*launched)["row"]["status"], "launched");
    // With nothing typed there is no input to wait for.
    if (!c.expected_typed.empty()) {
      EXPECT_EQ(pane.read_until(c.expected_typed), c.expected_typed);
    }
  }
}

TEST_F(QueueLaunchTest, RefusalsLeaveTheItemQueued) {
  EchoPane homeless;
  register_pane("no-cwd", homeless, workspace_id_, "claude", std::nullopt);
  EchoPane orphan;
  const fs::path removed = work_ / "removed";
  fs::create_directories(removed);
  register_pane("removed-cwd", orphan, workspace_id_, "claude", removed.string());
  // Removed only after the pane was registered, so the pane still carries a path that no longer
  // exists.
  fs::remove(removed);

  // Several cases share this item. That works only because a refusal leaves it queued; otherwise
  // the next case would answer that it was already launched.
  const std::string with_image = add("with image", {{bytes_of("x"), "png"}})["id"];
  struct Refusal {
    std::string id;
    std::string pane_id;
    std::string error;
  };
  // The text tells which check failed: a pane without a directory and a pane whose directory is
  // gone are reported differently.
  const std::vector<Refusal> cases = {
      {"7d0c7a2e-3f5b-4c1e-9a8d-2b6f0e4c1a3d", "pane-1", "queue item not found"},
      {with_image, "gone", "pane not found \u2014 it may have been closed"},
      {with_image, "no-cwd", "this pane has no working directory to launch into"},
      {with_image, "removed-cwd",
       "working directory '" + removed.string() + "' is not accessible: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto launched = testing::settle(queue_launch(context(), c.id, c.pane_id));
    ASSERT_FALSE(launched) << c.pane_id;
    EXPECT_EQ(launched.error().message, c.error);
  }
  EXPECT_EQ(store().queue_get(with_image)->value().status, "queued");

  // Without images the staging folder is never needed, so the same pane takes a plain prompt.
  const std::string plain = add("plain")["id"];
  auto launched = testing::settle(queue_launch(context(), plain, "removed-cwd"));
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_EQ((*launched)["row"]["target_label"], "api server \u00B7 claude");
}

TEST_F(QueueLaunchTest, PaneOfAnUnknownWorkspaceGetsTheGenericLabel) {
  EchoPane pane;
  // No workspace with this id was created. The label falls back to the word "workspace", while the
  // row keeps the id the pane was registered with.
  register_pane("stray", pane, "deleted-workspace", "opencode", cwd_.string());
  auto launched = testing::settle(queue_launch(context(), add("go")["id"], "stray"));
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_EQ((*launched)["row"]["target_label"], "workspace \u00B7 opencode");
  EXPECT_EQ((*launched)["row"]["workspace_id"], "deleted-workspace");
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// Calls commands as the page does, by name and with JSON arguments, through a real dispatcher.
// That covers the argument keys and conversions, which direct function calls pass by.
class CommandWiringTest : public testing::CommandFixture {
 protected:
  CommandWiringTest() { register_all_commands(registry_); }

  std::pair<std::optional<Json>, std::optional<std::string>> call(const std::string& name, Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    // The fixture owns the state, so the shared pointer gets a deleter that does nothing; a normal
    // one would destroy the state when the dispatcher is done with it.
    Dispatcher dispatcher(registry_, context().runtime, std::shared_ptr<AppState>(&state(), [](AppState*) {}));
    EXPECT_TRUE(dispatcher.dispatch(platform::Invocation{name, std::move(args), "main", nullptr, responder, {}})) << name;
    // An asynchronous command answers later, so value and error may be read only after this.
    responder->wait();
    return {responder->value, responder->error};
  }

  CommandRegistry registry_;
};

TEST_F(CommandWiringTest, PageCallsReachTheCommandsByTheirKeys) {
  // An image crosses as a pair of byte list and extension, and "PNG" comes out cleaned as png in
  // the stored name.
  auto [added, add_error] = call("queue_add", {{"text", "from the page"}, {"imageData", {{{1, 2, 3}, "PNG"}}}});
  ASSERT_TRUE(added) << *add_error;
  EXPECT_EQ((*added)["image_paths"], R"(["img-1.png"])");
  const std::string id = (*added)["id"];

  EXPECT_EQ(call("queue_update_text", {{"id", id}, {"text", "edited"}}).first, Json(nullptr));
  auto [listed, list_error] = call("queue_list", Json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["text"], "edited");
  // The refused launch leaves the row in place, so the delete that follows still has an item to
  // remove.
  EXPECT_EQ(call("queue_launch", {{"id", id}, {"paneId", "none"}}).second,
            "pane not found \u2014 it may have been closed");
  EXPECT_EQ(call("queue_delete", {{"id", id}}).first, Json(nullptr));

  // The calls from here on answer early, for an empty image, an unknown pane or a path without an
  // image extension. That is enough to show that names and keys are wired, and no pane or image
  // file is needed.
  EXPECT_EQ(call("stage_image_bytes", {{"paneId", "none"}, {"data", Json::array()}, {"ext", "png"}}).second,
            "empty image");
  EXPECT_EQ(call("stage_image_file", {{"paneId", "none"}, {"src", "/x.png"}}).second, "pane not found");
  EXPECT_EQ(call("read_image_files", {{"paths", {"/notes.txt"}}}).first, Json::array());
  EXPECT_EQ(call("persist_pane_buffers", Json::object()).first, Json(nullptr));
  EXPECT_EQ(call("get_persisted_pane_buffer", {{"paneId", "none"}}).first, Json::array());
}

}  // namespace
}  // namespace desktop
