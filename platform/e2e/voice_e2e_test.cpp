// Dictation in the real program: a private PulseAudio daemon whose null-sink monitors are the
// microphones, a loopback model hub serving a small random-weight model, real key presses on the
// push-to-talk key, and a stand-in agent whose terminal receives the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_model_hub.h"
#include "harness.h"
#include "voice/testing/test_model.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


// Returns the first 40 characters sha1sum prints, which are the hex digest; the file name follows
// them. If the pipe cannot be opened the result is empty, and if the command prints less it is
// shorter than 40. The path may not contain a single quote, as it is quoted that way for the
// shell.
std::string sha1_of(const fs::path& file) {
  std::string command = "sha1sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char digest[41] = {};
  size_t got = std::fread(digest, 1, 40, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

// A home folder whose .asoundrc names the daemon's sink monitors as ALSA devices, the daemon, a hub with
// the model, a spoken sentence, and stand-in agents on PATH.
struct VoiceRoad {
  // Must stay the first member, as the paths below are initialised from it. The daemon is the last
  // member and so is destroyed first, before the folder that holds its socket and log.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "bin";
  fs::path run = dir.path() / "pulse";
  fs::path data = dir.path() / "data";
  fs::path repo = dir.path() / "repo";
  fs::path wav = dir.path() / "speech.wav";
  quorvane_test::FakeModelHub hub;
  // The digest of the very file the hub serves. options() hands it to the program together with
  // the hub's address, so it must be taken after the model has been written.
  std::string model_sha1;
  // Empty until start_daemon() fills it and again after stop_daemon(), which lets a test take the
  // microphone away while the program is running.
  std::optional<Process> daemon;

  VoiceRoad() {
    for (const fs::path& p : {home, bin, run, data, repo}) fs::create_directories(p);
    // The name and address are given on the command line so that the commit works without any git
    // configuration on the machine.
    std::string git = "git -C '" + repo.string() + "' -c user.email=t@t -c user.name=t ";
    std::ofstream(repo / "README") << "voice\n";
    EXPECT_EQ(std::system((git + "init -q -b main && " + git + "add README && " + git + "commit -qm init").c_str()), 0);
    fs::create_symlink(source_root() / "tests" / "fixtures" / "agents" / "interactive-agent", bin / "claude");
    // A login bash reads this after the system profile, which may set PATH anew, so the folder is
    // put in front once more. $PATH is left for that shell to expand.
    std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
    // A null sink's monitor is a source that delivers whatever is played into the sink, so audio
    // played to "mic" is heard by a program recording from "mic.monitor". The default device leads
    // to the same place as the named one.
    std::ofstream(home / ".asoundrc") << "pcm.quorvane_mic { type pulse; device \"mic.monitor\" }\n"
                                         "pcm.!default { type pulse; device \"mic.monitor\" }\n"
                                         "ctl.!default { type pulse }\n";
    fs::path model = dir.path() / "model.bin";
    EXPECT_TRUE(voice::testing::write_test_model(model, voice::testing::kMicroModel).has_value());
    model_sha1 = sha1_of(model);
    hub.add_model("tiny.en", read_file(model));
    // The sentence is rendered to a file once, without the daemon, and each speak() call then
    // plays that same file.
    Process speak({"espeak-ng", "-w", wav.string(), "push the branch and open a pull request for review"}, {});
    EXPECT_EQ(speak.wait_for(30s), 0);
  }

  // Shared by the daemon, the player and the program, so that all three meet at one socket and do
  // not reach a sound server already running for the user. HOME is part of it because ALSA reads
  // .asoundrc from there.
  Environment pulse_environment() const {
    return {{"HOME", home.string()}, {"PULSE_RUNTIME_PATH", run.string()},
            {"PULSE_SERVER", "unix:" + (run / "native").string()}};
  }

  // Separate from the constructor because it uses ASSERT, which needs a function returning void.
  // Such an ASSERT leaves just this function, so each caller asks HasFatalFailure() before going
  // on.
  void start_daemon() {
    // With -n the default startup script is not loaded, leaving the two modules named here.
    // Staying in the foreground keeps the daemon the direct child that Process controls, the idle
    // time of -1 stops it from quitting between recordings, and anonymous access spares the
    // clients a cookie.
    daemon.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                            "--disable-shm=yes", "--log-target=stderr", "--log-level=error", "-L",
                                            "module-native-protocol-unix socket=" + (run / "native").string() +
                                                " auth-anonymous=1",
                                            "-L", "module-null-sink sink_name=mic"},
                   pulse_environment(), dir.path() / "pulse.log");
    // The socket file appearing is the sign that clients can connect. 200 tries of 50 ms allow
    // about ten seconds; after that the daemon's log is shown with the failure.
    for (int i = 0; i < 200 && !fs::exists(run / "native"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(run / "native")) << read_file(dir.path() / "pulse.log");
  }

  // The process is ended before its socket file is removed. A leftover file would make a later
  // start_daemon() believe that the new daemon is ready at once. Removing a file that is already
  // gone is not an error.
  void stop_daemon() {
    daemon.reset();
    fs::remove(run / "native");
  }

  // Plays the sentence into the microphone in real time and returns when it has been played.
  void speak() {
    // Needs a running daemon. The key must be held or locked before this call, since the monitor
    // delivers the sound as it is played and keeps nothing for a recording that starts later.
    Process player({"paplay", "--latency-msec=20", "--device=mic", wav.string()}, pulse_environment());
    EXPECT_EQ(player.wait_for(30s), 0);
  }

  AppOptions options() const {
    Environment environment = pulse_environment();
    environment["SHELL"] = "/bin/bash";
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
    environment["QUORVANE_DATA_DIR"] = data.string();
    environment["QUORVANE_VOICE_MODEL_HUB"] = hub.base_url("ok");
    // The value pairs a model id with its digest. The id must be the one given to the hub and
    // later chosen in the program.
    environment["QUORVANE_VOICE_MODEL_SHA1"] = "tiny.en=" + model_sha1;
    return AppOptions{environment};
  }
};

// Records, in the page, the listening bar's states and texts, level and partial events.
constexpr char kRecorder[] = R"JS(
  window.qv = { bars: [], hints: [], partials: [], levels: 0, shownPartials: [] };
  const ipc = window.__QUORVANE_IPC__;
  ipc.listen("voice://level", () => qv.levels++);
  ipc.listen("voice://partial", (text) => qv.partials.push(text));
  const look = () => {
    const bar = document.querySelector(".voice-bar");
    const status = bar ? bar.dataset.voiceStatus : "hidden";
    if (qv.bars[qv.bars.length - 1] !== status) qv.bars.push(status);
    const hint = bar ? bar.querySelector(".voice-bar-hint").textContent : "";
    if (hint && qv.hints[qv.hints.length - 1] !== hint) qv.hints.push(hint);
    const shown = bar ? bar.querySelector("[data-testid=voice-partial]").textContent : "";
    if (bar && status === "recording" && shown && qv.partials.includes(shown)) qv.shownPartials.push(shown);
  };
  qv.look = look;
  look();
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
)JS";

// An expression ending in || '', so callers put parentheses around it before calling a method on
// it. Without them, .includes() or .split() would apply to the empty string alone. Before the
// terminal exists the expression gives an empty text.
constexpr char kTerminalText[] = "(document.querySelector('.popout-body .xterm-rows') || {}).textContent || ''";

std::string terminal(App& app) { return app.execute(std::string("return ") + kTerminalText).get<std::string>(); }

// Terminal rows break and pad the text, so two copies of the same words can differ in white space;
// comparisons are made without it. The character is taken as unsigned because isspace() is
// undefined for negative values, which UTF-8 bytes can be in a signed char.
std::string without_spaces(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c) != 0; });
  return text;
}

// Opens a pane's own page and gets it ready for keys. Loading the page discards all earlier
// globals, so the recorder goes in after the load. Callers check HasFatalFailure(), as the ASSERTs
// here leave just this function.
void open_pane_page(App& app, const std::string& pane, const std::string& ws) {
  // The colour's # is written as %23, since a bare # would begin the address's fragment and cut
  // the value off.
  app.execute("location.href = arguments[0];",
              Json::array({"index.html?pane=" + pane + "&workspaceId=" + ws + "&name=Nova&kind=claude&accent=%23c792ea"}));
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.popout-body .xterm-rows')"));
  ASSERT_TRUE(app.wait_until("(" + std::string(kTerminalText) + ").includes('claude ready')"));
  app.execute(kRecorder);
  app.execute("document.querySelector('.popout-body .xterm-helper-textarea').focus();");
  // Two kinds of focus are needed: the element inside the page, and the window on the X display,
  // to which real key presses are sent.
  xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});
}

std::string spawn_agent(App& app, const VoiceRoad& road) {
  std::string ws = ok(app, "create_workspace", {{"name", "voice"}, {"repoPath", road.repo.string()}})["id"];
  ok(app, "spawn_pane", {{"paneId", "voice-1"}, {"workspaceId", ws}, {"cmd", "claude"}, {"args", Json::array()},
                         {"cwd", road.repo.string()}, {"rows", 24}, {"cols", 120}, {"agentName", "Nova"},
                         {"secure", false}, {"graphEnabled", false}});
  return ws;
}

// What the stand-in agent shows after "> " on its last prompt line, and after "got:" once Enter is pressed.
std::string prompt_text(const std::string& screen) {
  // The last "> " is searched for because earlier prompts may still be on the screen: "> one
  // got:one> two" gives "two". Without a prompt the result is empty.
  auto at = screen.rfind("> ");
  return at == std::string::npos ? "" : screen.substr(at + 2);
}

// The steps build on each other in one running program. The dictation count is 1 after the hold, 2
// after the tap, and must still be 2 after the attempt without a microphone.
TEST(Voice, HoldingTheKeyDictatesIntoThePaneAndATapLocksUntilTheNextTap) {
  VoiceRoad road;
  road.start_daemon();
  if (testing::Test::HasFatalFailure()) return;
  App app(road.options());
  Json devices = ok(app, "voice_list_input_devices");
  // The name comes from the made-up .asoundrc, so finding it shows that the program reads its
  // devices from that home folder.
  ASSERT_NE(std::find(devices.begin(), devices.end(), Json("quorvane_mic")), devices.end()) << devices.dump();

  // Dictation on, the model downloaded from the hub with progress, before the pane's page loads.
  ok(app, "voice_set_enabled", {{"enabled", true}});
  ok(app, "voice_set_model", {{"id", "tiny.en"}});
  // The listener is in place before the download starts, so that a quick download's events are not
  // missed. The list belongs to this page and has to be read before the pane's page replaces it.
  app.execute(R"JS(
    window.progress = [];
    window.__QUORVANE_IPC__.listen("voice://download-progress", (p) => window.progress.push(p));
  )JS");
  ok(app, "voice_download_model");
  ASSERT_TRUE(app.wait_until("window.progress.length > 0"));
  Json last = app.execute("return window.progress[window.progress.length - 1];");
  EXPECT_EQ(last["downloaded"], last["total"]);
  EXPECT_EQ(ok(app, "voice_model_status"), Json({{"downloaded", true}}));

  std::string ws = spawn_agent(app, road);
  open_pane_page(app, "voice-1", ws);
  if (testing::Test::HasFatalFailure()) return;

  // Hold: the bar listens and shows live words while the sentence plays, then transcribes on release.
  xdotool(app.display(), {"keydown", "Alt_R"});
  // Waiting for a level event means sound is already being captured before the sentence begins, so
  // its first words are not lost.
  ASSERT_TRUE(app.wait_until("qv.levels > 0 && qv.bars.includes('recording')")) << app.execute("return qv;").dump();
  road.speak();
  // The key is still down here. The recorder adds a text to shownPartials when the bar is in its
  // recording state and the text also came as a partial event.
  ASSERT_TRUE(app.wait_until("qv.shownPartials.length > 0")) << app.execute("return qv;").dump();
  app.screenshot("voice-listening");
  xdotool(app.display(), {"keyup", "Alt_R"});
  // The bar was hidden before the key press too, so that state alone proves nothing; having seen
  // "transcribing" makes it the hidden state after the dictation.
  ASSERT_TRUE(app.wait_until("qv.bars[qv.bars.length - 1] === 'hidden' && qv.bars.includes('transcribing')", 30s))
      << app.execute("return qv;").dump();
  EXPECT_EQ(app.execute("return qv.hints;"), Json({"release to insert", "one moment…"}));

  // The text sits on the agent's prompt line, not submitted; Enter submits exactly it. The dictation
  // counted the words of the text it gave the page: all of them reach the prompt line.
  Json stats = ok(app, "voice_get_stats");
  EXPECT_EQ(stats["total_dictations"], 1);
  // The model's weights are random, so the words cannot be known in advance. The test takes the
  // program's own word count and compares the prompt line with that.
  const int words = stats["total_words"].get<int>();
  EXPECT_GT(words, 0);
  // The text after the last "> " is split at white space. filter(Boolean) drops the empty piece
  // that an empty prompt yields, which would otherwise count as one word.
  ASSERT_TRUE(app.wait_until("(" + std::string(kTerminalText) + ").split('> ').pop().trim().split(/\\s+/).filter(Boolean).length === " +
                             std::to_string(words)))
      << words << " words: " << terminal(app);
  std::string typed = without_spaces(prompt_text(terminal(app)));
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(terminal(app).find("got:"), std::string::npos) << "no Enter was sent";
  app.screenshot("voice-inserted");
  xdotool(app.display(), {"key", "Return"});
  // The agent's answer is whole once its next prompt follows it.
  ASSERT_TRUE(app.wait_until("((t) => t.includes('got:') && t.slice(t.indexOf('got:')).includes('> '))(" + std::string(kTerminalText) + ")"));
  std::string screen = terminal(app);
  // Cuts out what stands between "got:" and the next prompt: from "> ab cdgot:ab cd> " it leaves
  // "ab cd", which compares as "abcd" with the text read before Enter.
  std::string got = screen.substr(screen.find("got:") + 4);
  got = got.substr(0, got.rfind("> "));
  EXPECT_EQ(without_spaces(got), typed);

  // Tap: down and up at once locks the recording; the next tap finishes it and its key-up does nothing.
  app.execute("qv.bars = []; qv.hints = []; qv.shownPartials = []; qv.look();");
  xdotool(app.display(), {"key", "Alt_R"});
  ASSERT_TRUE(app.wait_until("qv.bars.includes('locked')")) << app.execute("return qv;").dump();
  road.speak();
  app.screenshot("voice-locked");
  // No key has been down during the sentence, so the bar still showing "locked" proves that the
  // tap, not a held key, keeps the recording going.
  EXPECT_EQ(app.execute("return qv.bars[qv.bars.length - 1];"), "locked");
  xdotool(app.display(), {"key", "Alt_R"});
  ASSERT_TRUE(app.wait_until("qv.bars[qv.bars.length - 1] === 'hidden'", 30s)) << app.execute("return qv;").dump();
  // The recorder adds a state when it differs from the last one, so this is the exact order of
  // changes. The tap's key-down gives "recording" and its quick key-up "locked". Nothing after the
  // last "hidden" means that the second tap's key-up started no new recording.
  EXPECT_EQ(app.execute("return qv.bars;"), Json({"hidden", "recording", "locked", "transcribing", "hidden"}));
  EXPECT_EQ(app.execute("return qv.hints;"), Json({"release to insert", "tap again to finish", "one moment…"}));
  ASSERT_TRUE(app.wait_until("(" + std::string(kTerminalText) + ").split('> ').pop().trim().length > 0"));
  EXPECT_EQ(ok(app, "voice_get_stats")["total_dictations"], 2);

  // No daemon, no microphone: the key starts nothing that lasts and types nothing.
  road.stop_daemon();
  // The second dictation's text is still on the prompt line, so the whole screen is kept for
  // comparison and not just checked for being empty.
  std::string before = terminal(app);
  app.execute("qv.bars = []; qv.look();");
  xdotool(app.display(), {"keydown", "Alt_R"});
  // The bar has to appear and go away again while the key is still held. Asking for "recording" as
  // well keeps the initial hidden state from passing.
  ASSERT_TRUE(app.wait_until("qv.bars.includes('recording') && qv.bars[qv.bars.length - 1] === 'hidden'"))
      << app.execute("return qv;").dump();
  xdotool(app.display(), {"keyup", "Alt_R"});
  // invoke() is used here because the error is the expected answer, and it comes back as an object
  // with "err".
  Json started = app.invoke("voice_start_recording");
  EXPECT_EQ(started, Json({{"err", "no microphone input device found"}}));
  // Nothing may arrive: the screen staying as it was for a while is what is checked, so this wait stays.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(terminal(app), before);
  EXPECT_EQ(ok(app, "voice_get_stats")["total_dictations"], 2);
}


// ---- the main window, behind the sign-in gate

constexpr char kPageHelpers[] = R"JS(
  window.qvSet = (label, value) => {
    const field = document.querySelector(`input[aria-label="${label}"]`);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  window.qvPress = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(text)).click();
  window.qvFocusedText = () => (document.querySelector(".terminal-pane.focused .xterm-rows") || {}).textContent || "";
)JS";

// Signs in against the local identity service; false when this build's content policy keeps the page
// from reaching it.
bool sign_in(App& app, const std::string& url, const std::string& key) {
  // The checks in this function are EXPECTs, since a function returning bool cannot use ASSERT.
  // The result therefore tells whether the service could be reached, and a later step that goes
  // wrong shows as a test failure, not as false.
  app.execute(kPageHelpers);
  constexpr char kReachable[] = R"JS(
    const [url, done] = arguments;
    fetch(url + "/auth/v1/settings").then(() => done(true), () => done(false));
  )JS";
  if (app.execute_async(kReachable, Json::array({url})) != Json(true)) return false;
  const std::string fill = "qvSet('Project URL', " + Json(url).dump() + "), qvSet('Anon key', " + Json(key).dump() + ")";
  // Polling this condition also fills the form: when the field exists, both values are set again
  // on each try until Connect becomes enabled.
  EXPECT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=\"Project URL\"]') && (" + fill +
                             ", [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Connect' && !b.disabled))"));
  app.execute("qvPress('Connect');");
  EXPECT_TRUE(app.wait_until("[...document.querySelectorAll('button')].some((b) => b.textContent.includes('Continue with Google'))"));
  app.execute("qvPress('Continue with Google');");
  EXPECT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Handle]')", 30s));
  app.execute("qvSet('Handle', 'voicetester'); qvPress('Claim handle');");
  EXPECT_TRUE(app.wait_until("!!document.querySelector('.new-workspace-row')", 15s));
  app.execute("qvPress('Skip');");
  return true;
}

// Fills in url and key from the first line the service prints, as port 0 leaves the choice of port
// to the system. The caller's optional keeps the process alive. If no line comes within about ten
// seconds, a failure is recorded and both strings stay as they were.
void start_identity(std::optional<Process>& process, const fs::path& folder, std::string& url, std::string& key) {
  fs::path output = folder / "identity.out";
  process.emplace(std::vector<std::string>{"node", (source_root() / "scripts/fake-identity/server.mjs").string(), "--port", "0"},
                  Environment{}, output);
  for (int i = 0; i < 200; i++) {
    std::string text = read_file(output);
    // Reading waits for the newline because the file may be caught while the line is still being
    // written, and parsing part of it would throw.
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end));
      url = line.at("url");
      key = line.at("anonKey");
      return;
    }
    process->wait_for(50ms);
  }
  ADD_FAILURE() << "the identity service did not start: " << read_file(output);
}

// One program goes through setup, dictation in the main window, an open dialog, the pop-out window
// and a missing microphone. The text of the first dictation stays on the agent's prompt line, and
// the pop-out step relies on that.
TEST(Voice, TheMainWindowIsSetUpInSettingsDictatesIntoTheFocusedPaneAndHoldsOffBehindADialog) {
  VoiceRoad road;
  road.start_daemon();
  if (testing::Test::HasFatalFailure()) return;
  std::string url, key;
  std::optional<Process> identity;
  start_identity(identity, road.dir.path(), url, key);
  // Stands in for the browser: node fetches the sign-in address and follows its redirect to the
  // program. It lies in the folder that options() puts first on PATH and must exist before
  // sign_in() presses the button.
  std::ofstream(road.bin / "xdg-open") << "#!/bin/sh\nexec node -e 'fetch(process.argv[1]).catch(() => {})' \"$1\"\n";
  fs::permissions(road.bin / "xdg-open", fs::perms::owner_all);
  AppOptions options = road.options();
  options.environment["XDG_DATA_HOME"] = (road.home / ".local/share").string();
  options.environment["XDG_CACHE_HOME"] = (road.home / ".cache").string();
  App app(options);
  if (!sign_in(app, url, key)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }

  // The sidebar's checklist opens the Voice tab; dictation is switched on there and tiny.en downloaded.
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[data-action=voice]')"));
  EXPECT_EQ(app.execute("return document.querySelector('[data-action=voice]').textContent;"), "○Set up voice dictation");
  app.execute("document.querySelector('[data-action=voice]').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.voice-settings [aria-label=\"Push-to-talk dictation\"]')"));
  app.execute("document.querySelector('.voice-settings [aria-label=\"Push-to-talk dictation\"]').click();");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.voice-settings button')].some((b) => b.textContent === 'Tiny — fastest')"));
  app.execute("[...document.querySelectorAll('.voice-settings button')].find((b) => b.textContent === 'Tiny — fastest').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.voice-download button')"));
  app.screenshot("voice-settings-before-download");
  app.execute("document.querySelector('.voice-download button').click();");
  // This hint takes the place of the download button's step, so its appearance is used as the sign
  // that the model is ready.
  ASSERT_TRUE(app.wait_until("document.querySelector('.voice-settings').textContent.includes('Hold right Alt while a pane is focused')", 30s))
      << app.execute("return document.querySelector('.voice-settings').textContent;");
  app.screenshot("voice-settings-downloaded");
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.voice-settings')"));
  ASSERT_TRUE(app.wait_until("document.querySelector('[data-action=voice]').textContent === '✓Voice dictation on'"));

  // A workspace with one stand-in agent, whose pane is the focused one.
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
  // Each poll sets the directory again until the name field suggests "repo", the last part of the
  // path. That shows the page has taken the directory in before the workspace is created.
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(road.repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
  app.execute("document.querySelector('[aria-label=\"1 agent\"]').click();");
  app.execute("qvPress('Create workspace');");
  ASSERT_TRUE(app.wait_until("qvFocusedText().includes('claude ready')", 30s));
  app.execute(kRecorder);
  app.execute("document.querySelector('.terminal-pane.focused .xterm-helper-textarea').focus();");
  xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});

  xdotool(app.display(), {"keydown", "Alt_R"});
  ASSERT_TRUE(app.wait_until("qv.levels > 0 && qv.bars.includes('recording')")) << app.execute("return qv;").dump();
  road.speak();
  ASSERT_TRUE(app.wait_until("qv.shownPartials.length > 0")) << app.execute("return qv;").dump();
  app.screenshot("voice-main-listening");
  xdotool(app.display(), {"keyup", "Alt_R"});
  ASSERT_TRUE(app.wait_until("qv.bars[qv.bars.length - 1] === 'hidden' && qv.bars.includes('transcribing')", 30s))
      << app.execute("return qv;").dump();
  ASSERT_TRUE(app.wait_until("qvFocusedText().split('> ').pop().trim().length > 0"));
  EXPECT_EQ(app.execute("return qvFocusedText().includes('got:');"), false) << "no Enter was sent";
  app.screenshot("voice-main-inserted");

  // With a dialog open the key does nothing.
  app.execute("qv.bars = []; qv.look();");
  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[role=dialog]')"));
  xdotool(app.display(), {"keydown", "Alt_R"});
  // There is no event to wait for when nothing should happen, so the key is simply held for a
  // fixed time.
  std::this_thread::sleep_for(700ms);
  xdotool(app.display(), {"keyup", "Alt_R"});
  EXPECT_EQ(app.execute("return qv.bars;"), Json({"hidden"}));
  app.screenshot("voice-main-dialog-blocks");
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('[role=dialog]')"));

  // The pane's pop-out window dictates into its own pane, its bar across the whole window.
  std::string main_handle = app.current_handle();
  // The pop-out shows the same agent, whose prompt line already holds this text. Its length
  // without spaces is the mark that the pop-out's dictation has to exceed: with 20 characters
  // before, at least 21 are needed.
  std::string before_popout = without_spaces(prompt_text(app.execute("return qvFocusedText();").get<std::string>()));
  app.execute("document.querySelector('.terminal-pane.focused [aria-label=\"Open in New Window\"]').click();");
  std::vector<std::string> handles;
  // The assignment inside the condition keeps the latest list, so the checks below see the same
  // handles that ended the loop.
  for (int i = 0; i < 200 && (handles = app.window_handles()).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(handles.size(), 2u);
  // The order of the handles is not relied on; the one that is not the main window is taken.
  app.switch_to(handles[0] == main_handle ? handles[1] : handles[0]);
  ASSERT_TRUE(app.wait_until("(" + std::string(kTerminalText) + ").includes('claude ready')"));
  // The new window has its own globals, so it needs a recorder of its own; the one in the main
  // window stays untouched.
  app.execute(kRecorder);
  // The driver's handle is no X window id, so the window is found by the end of its title. --sync
  // waits until a match exists, and of several ids, printed one per line, the first is kept.
  std::string popout = xdotool(app.display(), {"search", "--sync", "--onlyvisible", "--name", " — claude$"});
  popout = popout.substr(0, popout.find('\n'));
  ASSERT_FALSE(popout.empty());
  app.execute("document.querySelector('.popout-body .xterm-helper-textarea').focus();");
  xdotool(app.display(), {"windowfocus", "--sync", popout});
  xdotool(app.display(), {"keydown", "Alt_R"});
  ASSERT_TRUE(app.wait_until("qv.levels > 0 && qv.bars.includes('recording')")) << app.execute("return qv;").dump();
  EXPECT_EQ(app.execute("return getComputedStyle(document.querySelector('.voice-bar')).left;"), "0px");
  road.speak();
  ASSERT_TRUE(app.wait_until("qv.shownPartials.length > 0")) << app.execute("return qv;").dump();
  app.screenshot("voice-popout-listening");
  xdotool(app.display(), {"keyup", "Alt_R"});
  ASSERT_TRUE(app.wait_until("qv.bars[qv.bars.length - 1] === 'hidden' && qv.bars.includes('transcribing')", 30s))
      << app.execute("return qv;").dump();
  ASSERT_TRUE(app.wait_until("(" + std::string(kTerminalText) + ").split('> ').pop().replace(/\\s/g, '').length > " +
                             std::to_string(before_popout.size())))
      << terminal(app);
  EXPECT_EQ(terminal(app).find("got:"), std::string::npos) << "no Enter was sent";
  // The close is delayed by 50 ms so that this script call can return its answer before its window
  // is gone. The driver is then moved back to the main window, as commands to a closed one would
  // fail.
  app.execute("setTimeout(() => window.__QUORVANE_IPC__.invoke('plugin:window|close'), 50);");
  app.switch_to(main_handle);
  for (int i = 0; i < 200 && app.window_handles().size() > 1; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(app.window_handles().size(), 1u);
  // The main window must have its focused terminal back after the pop-out closes; the next step
  // puts the focus on it.
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.terminal-pane.focused .xterm-helper-textarea')", 15s));

  // No microphone: a failure notice with the back end's text.
  road.stop_daemon();
  app.execute("document.querySelector('.terminal-pane.focused .xterm-helper-textarea').focus();");
  // The pop-out had the keyboard focus on the display last, so it has to be given to the main
  // window again.
  xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});
  xdotool(app.display(), {"keydown", "Alt_R"});
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.qrv-bell-count')")) << app.execute("return qv;").dump();
  xdotool(app.display(), {"keyup", "Alt_R"});
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  // The notice joins the page's own prefix with the error text that voice_start_recording returns
  // when no input device is present, as the first test checks.
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-bell-text')].some((e) => e.textContent === "
                             "'Voice dictation failed: no microphone input device found')"))
      << app.execute("return document.body.innerText;");
  app.screenshot("voice-main-no-microphone");
}

}  // namespace
}  // namespace e2e
