// A live pane streamed between two programs on this machine, over the local cloud stand-in
// (scripts/local-cloud) on a private PostgreSQL: ada shares one agent pane, brook watches it.
//   stream_latency_p50_ms, stream_latency_p99_ms   a line from the pane's terminal to brook's viewer, at
//                                                  20 lines a second for 30 s (5 s with --short)
//   stream_local_latency_p99_ms                    the same lines on ada's own terminal view
//   stream_throughput_ratio                        brook's viewer over ada's view, rendered bytes a second
//                                                  of 20 MiB of mixed output (2 MiB with --short)
//   stream_delivered_percent, stream_bytes_in_order   what a second viewer of the stream received of it, and
//                                                  whether that holds every byte in order
//   stream_local_view_unshared_mb_s                ada's view of the same output before the pane is shared
//   stream_slow_viewer_pane_rate_percent           ada's view of 100 MiB (8 MiB with --short) while a second
//                                                  viewer reads slowly, over the same without it
//   stream_slow_viewer_page_lag_p99_ms             how late a timer fires on ada's page meanwhile (what any
//                                                  pane's typing waits for), and _alone_ without that viewer
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "local_cloud.h"
#include "local_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::App;
using e2e::Json;

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// Waits for the programs' own steps are generous: on a loaded machine two programs, their web processes,
// the cloud stand-in and PostgreSQL share the cores with whatever else runs.
constexpr auto kStepLimit = 120s;

// A private PostgreSQL in a temporary folder, stopped with the object.
class Postgres {
 public:
  explicit Postgres(const fs::path& state) : state_(state) {
    fs::permissions(state_.parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    run("start");
    if (auto reason = e2e::LocalCloud::unavailable(state_)) throw std::runtime_error("no PostgreSQL: " + *reason);
  }
  ~Postgres() { run("stop"); }
  const fs::path& state() const { return state_; }

 private:
  void run(const std::string& action) {
    std::string command = (e2e::source_root() / "scripts/test-services/postgres").string() + " " + action + " '" +
                          state_.string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
  }
  fs::path state_;
};

// The agent of the shared pane: "lines N" prints N lines stamped with the clock in milliseconds, 20 a
// second; "blob FILE" prints the file and then "flood-done".
constexpr char kAgent[] = R"SH(#!/usr/bin/env bash
printf 'claude ready\n> '
while IFS= read -r line; do
  case "$line" in
    lines\ *)
      for ((i = 0; i < ${line#lines }; i++)); do printf 'L%d %s\n' "$i" "$(date +%s%3N)"; sleep 0.05; done
      printf 'lines-done\n' ;;
    blob\ *) cat "${line#blob }"; printf '\nflood-done\n' ;;
  esac
  printf '> '
done
)SH";

constexpr char kPageHelpers[] = R"JS(
  window.qvButtons = (label, root = document) => [...root.querySelectorAll("button")].filter((b) =>
    !b.disabled && [b.getAttribute("aria-label"), b.getAttribute("title"), b.textContent.trim()].includes(label));
  window.qvClick = (label, root) => { const b = qvButtons(label, root)[0]; if (!b) return false; b.click(); return true; };
  window.qvFriend = (handle) => document.querySelector(`.friend-row[data-handle="${handle}"]`);
  window.qvTab = (label) => { const t = [...document.querySelectorAll("[role=tab]")].find((e) => e.textContent.trim() === label); t?.click(); return !!t; };
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane[data-pane-id]')];
  window.qvText = (cell) => (cell?.querySelector(".xterm-rows") || {}).textContent || "";
)JS";

// Watches the rows of the terminal `selector` names: when each stamped line first shows, how long after
// its stamp; when "flood-done" first shows; and when the rows last changed. A new watch ends the last one,
// whose scans would otherwise slow the page under measurement.
constexpr char kWatch[] = R"JS(
  const [selector] = arguments;
  const rows = document.querySelector(selector + " .xterm-rows");
  // An end still on the screen from an earlier run counts only once it has scrolled away.
  const watch = { seen: new Set(), latencies: [], doneAt: 0, lastAt: 0, armed: !rows.textContent.includes("flood-done") };
  window.qvWatch = watch;
  window.qvWatchObserver?.disconnect();
  const scan = () => {
    const now = Date.now();
    watch.lastAt = now;
    const text = rows.textContent;
    for (const match of text.matchAll(/L(\d+) (\d{13})/g)) {
      if (watch.seen.has(match[1])) continue;
      watch.seen.add(match[1]);
      watch.latencies.push(now - Number(match[2]));
    }
    const ended = text.includes("flood-done");
    if (!watch.doneAt && watch.armed && ended) watch.doneAt = now;
    watch.armed ||= !ended;
  };
  window.qvWatchObserver = new MutationObserver(scan);
  window.qvWatchObserver.observe(rows, { childList: true, subtree: true, characterData: true });
)JS";

Json answer_of(App& app, const std::string& cmd, const Json& args = Json::object()) {
  Json reply = app.invoke(cmd, args);
  require(reply.contains("ok"), cmd + ": " + reply.dump());
  return reply["ok"];
}

std::string base64(const std::string& text) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

void type_to(App& app, const std::string& pane, const std::string& text) {
  answer_of(app, "send_input", {{"paneId", pane}, {"data", base64(text)}});
}

// Mixed output: coloured build lines, plain log lines with numbers, cursor moves and wide characters.
std::string mixed_output(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    switch (i % 4) {
      case 0: out += "\x1b[32mok\x1b[0m src/module_" + std::to_string(i) + ".ts \x1b[1;34mbuilt\x1b[0m in 12 ms\n"; break;
      case 1: out += "2026-12-27T02:00:00Z INFO request " + std::to_string(i * 7919) + " served in 3 ms from cache\n"; break;
      case 2: out += "\x1b[2K\r\x1b[33m⠋\x1b[0m compiling " + std::string(40, static_cast<char>('a' + i % 26)) + "\n"; break;
      default: out += "表示 ✓ テスト " + std::to_string(i) + " passed\n"; break;
    }
  }
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();  // no torn character
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

double percentile(std::vector<double> values, double share) {
  require(!values.empty(), "percentile of no samples");
  std::sort(values.begin(), values.end());
  std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
  return values[at];
}

std::vector<double> latencies(App& app) {
  std::vector<double> out;
  for (const Json& each : app.execute("return window.qvWatch.latencies;")) out.push_back(each.get<double>());
  return out;
}

struct Pair {
  e2e::TempDir dir;
  std::optional<Postgres> postgres;
  std::optional<e2e::LocalCloud> cloud;
  std::optional<e2e::Person> ada_home, brook_home;
  std::unique_ptr<App> ada, brook;
  std::string pane;       // ada's shared pane
  std::string stream_id;  // the observe session

  void start() {
    postgres.emplace(dir.path() / "pg");
    cloud.emplace(dir.path(), postgres->state());
    ada_home.emplace(*cloud, "ada");
    brook_home.emplace(*cloud, "brook");
    fs::remove(ada_home->bin / "claude");
    std::ofstream(ada_home->bin / "claude") << kAgent;
    fs::permissions(ada_home->bin / "claude", fs::perms::owner_all);
    ada = sign_in(*ada_home, "ada");
    brook = sign_in(*brook_home, "brook");
    cloud->query("insert into public.friendships (requester, addressee, status, responded_at) "
                 "select a.id, b.id, 'accepted', now() from public.profiles a, public.profiles b "
                 "where a.handle = 'ada' and b.handle = 'brook'");
    open_workspace(*ada, ada_home->repo);
    pane = ada->execute("return qvPanes()[0].dataset.paneId;");
  }

  std::unique_ptr<App> sign_in(const e2e::Person& person, const std::string& handle) {
    auto app = std::make_unique<App>(person.options());
    e2e::sign_in_at_gate(*app, cloud->url(), cloud->anon_key(), handle);
    app->execute(kPageHelpers);
    require(app->wait_until("!!document.querySelector('.new-workspace-row')", kStepLimit), handle + " did not reach the cockpit");
    return app;
  }

  static void open_workspace(App& app, const fs::path& repo) {
    app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
    app.execute("document.querySelector('.new-workspace-row').click();");
    require(app.wait_until("!!document.querySelector('input[aria-label=Directory]')", kStepLimit), "no new-workspace dialog");
    const std::string fill = "(() => { const f = document.querySelector('input[aria-label=Directory]');"
                             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, " +
                             Json(repo.string()).dump() + "); f.dispatchEvent(new Event('input', { bubbles: true })); })()";
    require(app.wait_until("(" + fill + ", document.querySelector('input[aria-label=Name]').placeholder === 'repo')", kStepLimit),
            "the dialog did not take the folder");
    app.execute("document.querySelector('[aria-label=\"1 agent\"]').click();"
                "[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Create workspace')).click();");
    require(app.wait_until("qvPanes().length === 1 && qvText(qvPanes()[0]).includes('claude ready')", kStepLimit),
            "the agent did not start");
  }

  // Brook asks to watch, ada shares: brook's viewer shows ada's pane.
  void watch_live() {
    require(brook->execute("return qvTab('Friends');") == Json(true), "no Friends tab");
    require(brook->wait_until("!!qvFriend('ada') && qvButtons('View their agents', qvFriend('ada')).length > 0", kStepLimit),
            "brook does not see ada online with an agent");
    brook->execute("qvClick('View their agents', qvFriend('ada'));");
    require(ada->wait_until("qvClick('Share live')", kStepLimit), "ada got no request to watch");
    require(brook->wait_until("!!document.querySelector('.remote-pane .xterm-rows')", kStepLimit), "brook's viewer did not open");
    std::string viewer = brook->execute("return document.querySelector('.remote-pane').closest('[data-pane-id]')?.dataset.paneId || '';");
    // The observe pane is "observe:" + session + ":pane".
    require(viewer.starts_with("observe:") && viewer.ends_with(":pane"), "unexpected viewer pane id " + viewer);
    stream_id = viewer.substr(8, viewer.size() - 8 - 5);
    // The viewer's attach clears its screen once more: let that pass before anything is measured.
    std::this_thread::sleep_for(2s);
  }

  std::string local_selector() const { return "[data-pane-id=\"" + pane + "\"]"; }
};

void latency(Pair& pair, bool short_mode) {
  const int lines = short_mode ? 100 : 600;
  pair.brook->execute(kWatch, Json::array({".remote-pane"}));
  pair.ada->execute(kWatch, Json::array({pair.local_selector()}));
  type_to(*pair.ada, pair.pane, "lines " + std::to_string(lines) + "\r");
  require(pair.ada->wait_until("qvText(qvPanes()[0]).includes('lines-done')", std::chrono::seconds(lines / 20) + kStepLimit),
          "the " + std::to_string(lines) + " stamped lines did not end on ada's view");
  pair.brook->wait_until("qvText(document.querySelector('.remote-pane')).includes('lines-done')", 30s);
  std::vector<double> viewer = latencies(*pair.brook), local = latencies(*pair.ada);
  std::fprintf(stderr, "bench_stream: %zu of %d lines seen by the viewer, %zu locally\n", viewer.size(), lines, local.size());
  require(!viewer.empty(), "brook's viewer showed none of the " + std::to_string(lines) + " stamped lines");
  require(!local.empty(), "ada's view showed none of the " + std::to_string(lines) + " stamped lines");
  std::printf("stream_latency_p50_ms: %.1f ms\n", percentile(viewer, 0.50));
  std::printf("stream_latency_p99_ms: %.1f ms\n", percentile(viewer, 0.99));
  std::printf("stream_local_latency_p99_ms: %.1f ms\n", percentile(local, 0.99));
  std::printf("stream_lines_seen_percent: %.1f %%\n", 100.0 * static_cast<double>(viewer.size()) / lines);
}

// The bytes the pane's terminal sends for `text`: the line discipline turns each newline into CR LF.
std::string through_terminal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string access_token(App& app) {
  return app.execute(R"JS(
    const key = Object.keys(localStorage).find((k) => /^sb-.*-auth-token$/.test(k));
    return key ? JSON.parse(localStorage.getItem(key)).access_token : "";
  )JS");
}

// 20 MiB of mixed output in a file (2 MiB short).
struct Blob {
  fs::path path;
  std::string text;
};

Blob write_blob(const Pair& pair, bool short_mode) {
  Blob blob{pair.dir.path() / "blob.txt", mixed_output((short_mode ? 2u : 20u) << 20)};
  std::ofstream(blob.path, std::ios::binary) << blob.text;
  return blob;
}

struct Flood {
  double started = 0;   // ada's clock when the command was typed
  double local_ms = 0;  // until the end showed on ada's view
};

std::chrono::seconds flood_limit(bool short_mode) { return std::chrono::seconds(short_mode ? 300 : 900); }

// Prints the file in ada's pane and waits for its end on ada's own view.
Flood flood(Pair& pair, const Blob& blob, bool short_mode) {
  pair.ada->execute(kWatch, Json::array({pair.local_selector()}));
  Flood out;
  out.started = pair.ada->execute("return Date.now();").get<double>();
  type_to(*pair.ada, pair.pane, "blob " + blob.path.string() + "\r");
  const auto limit = flood_limit(short_mode);
  require(pair.ada->wait_until("window.qvWatch.doneAt > 0", limit), "the " + std::to_string(blob.text.size() >> 20) +
          " MiB of output did not end on ada's view within " + std::to_string(limit.count()) + " s");
  out.local_ms = pair.ada->execute("return window.qvWatch.doneAt;").get<double>() - out.started;
  return out;
}

double mb_per_s(std::size_t bytes, double ms) { return static_cast<double>(bytes) / 1e6 / (ms / 1000.0); }

// The same flood before the pane is shared: what streaming costs the owner's own view.
void unshared(Pair& pair, const Blob& blob, bool short_mode) {
  std::printf("stream_local_view_unshared_mb_s: %.1f MB/s\n", mb_per_s(blob.text.size(), flood(pair, blob, short_mode).local_ms));
}

// A second viewer of the stream, signed in as brook (stream_tap.mjs), writing what it gets to `out`.
std::unique_ptr<e2e::Process> start_tap(Pair& pair, const fs::path& out, const std::string& mode) {
  const fs::path log = out.string() + ".log";
  const std::string& url = pair.cloud->realtime_url();
  auto tap = std::make_unique<e2e::Process>(
      std::vector<std::string>{"node", (e2e::source_root() / "bench/stream_tap.mjs").string(), pair.cloud->companion_url(),
                               url.substr(url.rfind(':') + 1), pair.cloud->realtime_check_url(), pair.stream_id, out.string(), mode},
      e2e::Environment{{"QUORVANE_ACCESS_TOKEN", access_token(*pair.brook)}}, log);
  for (int i = 0; i < 3000 && e2e::read_file(log).find("attached") == std::string::npos; ++i) tap->wait_for(20ms);
  require(e2e::read_file(log).find("attached") != std::string::npos, "a second viewer did not attach: " + e2e::read_file(log));
  return tap;
}

void throughput(Pair& pair, const Blob& blob, bool short_mode) {
  const fs::path tapped = pair.dir.path() / "tapped.bin";
  auto tap = start_tap(pair, tapped, "");

  pair.brook->execute(kWatch, Json::array({".remote-pane"}));
  const auto [started, local_ms] = flood(pair, blob, short_mode);
  // The owner drops what the connection cannot take: the viewer may never see the end. It is done when
  // the end shows or its rows have been still for 3 s.
  require(pair.brook->wait_until("window.qvWatch.doneAt > 0 || (window.qvWatch.lastAt > 0 && Date.now() - window.qvWatch.lastAt > 3000)",
                                 flood_limit(short_mode)),
          "brook's viewer showed none of the output");
  Json viewer = pair.brook->execute("return window.qvWatch;");
  const double viewer_ms = (viewer["doneAt"].get<double>() > 0 ? viewer["doneAt"] : viewer["lastAt"]).get<double>() - started;
  // The second viewer's last messages: until its file has not grown for a second, 30 s at most.
  std::uintmax_t tapped_size = 0;
  for (int still = 0, tries = 0; still < 10 && tries < 300; ++tries) {
    tap->wait_for(100ms);
    std::error_code ec;
    const std::uintmax_t now = fs::file_size(tapped, ec);
    still = !ec && now == tapped_size ? still + 1 : 0;
    tapped_size = ec ? 0 : now;
  }
  tap->stop();
  const std::string expected = through_terminal(blob.text);
  const std::string received = e2e::read_file(tapped);
  const bool whole = received.find(expected) != std::string::npos;
  const double delivered = std::min(1.0, static_cast<double>(received.size()) / static_cast<double>(expected.size()));
  const double local_rate = mb_per_s(blob.text.size(), local_ms);
  const double viewer_rate = delivered * mb_per_s(blob.text.size(), viewer_ms);
  std::printf("stream_local_view_mb_s: %.1f MB/s\n", local_rate);
  std::printf("stream_viewer_mb_s: %.1f MB/s\n", viewer_rate);
  std::printf("stream_throughput_ratio: %.2f ratio\n", viewer_rate / local_rate);
  std::printf("stream_delivered_percent: %.1f %%\n", 100.0 * delivered);
  std::printf("stream_bytes_in_order: %d bool\n", whole ? 1 : 0);
}

// How late a 50 ms timer fires on the page: what any pane's typing waits for while the output runs.
constexpr char kLag[] = R"JS(
  window.qvLag?.stop();
  const lag = { samples: [], timer: 0, last: performance.now() };
  const tick = () => {
    const now = performance.now();
    lag.samples.push(Math.max(0, now - lag.last - 50));
    lag.last = now;
    lag.timer = setTimeout(tick, 50);
  };
  lag.stop = () => clearTimeout(lag.timer);
  lag.timer = setTimeout(tick, 50);
  window.qvLag = lag;
)JS";

struct Run {
  double mb_s = 0, lag_p99_ms = 0;
};

Run flood_sampling_lag(Pair& pair, const Blob& blob, bool short_mode) {
  pair.ada->execute(kLag);
  const double local_ms = flood(pair, blob, short_mode).local_ms;
  std::vector<double> lags;
  for (const Json& each : pair.ada->execute("window.qvLag.stop(); return window.qvLag.samples;")) lags.push_back(each.get<double>());
  require(!lags.empty(), "no timer fired on ada's page during the output");
  return {mb_per_s(blob.text.size(), local_ms), percentile(lags, 0.99)};
}

// 100 MiB (8 MiB short) with brook's viewer alone and then with a second viewer that cannot keep up.
void slow_viewer(Pair& pair, bool short_mode) {
  Blob blob{pair.dir.path() / "big.txt", mixed_output((short_mode ? 8u : 100u) << 20)};
  std::ofstream(blob.path, std::ios::binary) << blob.text;
  const Run alone = flood_sampling_lag(pair, blob, short_mode);
  auto tap = start_tap(pair, pair.dir.path() / "slow.bin", "slow");
  const Run slowed = flood_sampling_lag(pair, blob, short_mode);
  tap->stop();
  std::printf("stream_slow_viewer_pane_mb_s: %.1f MB/s\n", slowed.mb_s);
  std::printf("stream_slow_viewer_pane_rate_percent: %.1f %%\n", 100.0 * slowed.mb_s / alone.mb_s);
  std::printf("stream_slow_viewer_page_lag_p99_ms: %.1f ms\n", slowed.lag_p99_ms);
  std::printf("stream_slow_viewer_page_lag_p99_alone_ms: %.1f ms\n", alone.lag_p99_ms);
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = false;
  for (int i = 1; i < argc; ++i) short_mode = short_mode || std::strcmp(argv[i], "--short") == 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    Pair pair;
    pair.start();
    const Blob blob = write_blob(pair, short_mode);
    unshared(pair, blob, short_mode);
    pair.watch_live();
    latency(pair, short_mode);
    throughput(pair, blob, short_mode);
    slow_viewer(pair, short_mode);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_stream: %s\n", failure.what());
    return 1;
  }
}
