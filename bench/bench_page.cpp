// The page's costs in the real program on a private display, each beside a bare reference run in the
// same run:
//   cold_start_ratio          exec to the page answering its first command, over a bare GTK + WebKitGTK
//                             window loading a trivial page
//   terminal_view_ratio       coloured text through one pane's terminal, over the same bytes written into
//                             xterm.js alone in a bare page of the same web view at the same size
//   memory_*_pss_mib          PSS of the program and its web processes with 1 and with 32 agent panes
//                             (4 workspaces of 8) holding 5,000 printed lines each
//   idle_cpu_percent          those 32 agents at rest, CPU of the program and its web processes
//   memory_open_close_drift_percent   PSS change after opening and closing a pane many times
//
// Run plainly it starts Xvfb and WebKitWebDriver; with QUORVANE_BENCH_BARE set, WebKitWebDriver starts it
// again with --automation as the bare window. --short is the quick mode; --only=agents measures the many
// agents alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "local_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::App;
using e2e::AppOptions;
using e2e::Json;

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// ---- the bare window ----------------------------------------------------------------------------------

WebKitWebView* bare_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return bare_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bench_page");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

// A window with a web view and a trivial page; the marker lets the harness see the page as loaded.
int serve_bare() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  bare_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(bare_view, "<html><body>bare<script>window.__QUORVANE_IPC__ = {};</script></body></html>",
                            "http://localhost/");
  gtk_main();
  return 0;
}

// ---- processes ----------------------------------------------------------------------------------------

struct Proc {
  int pid = 0, ppid = 0;
  std::string comm;
  long long cpu_ticks = 0, start_ticks = 0;
};

// The text of a file under /proc, empty when its process has ended meanwhile.
std::string read_proc_file(int pid, const char* name) {
  try {
    return e2e::read_file("/proc/" + std::to_string(pid) + "/" + name);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<Proc> read_proc(int pid) {
  std::string stat = read_proc_file(pid, "stat");
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Proc proc;
  proc.pid = pid;
  proc.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;  // from field 3 (state) on
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 20) return std::nullopt;
  proc.ppid = std::stoi(fields[1]);
  proc.cpu_ticks = std::stoll(fields[11]) + std::stoll(fields[12]);  // utime + stime
  proc.start_ticks = std::stoll(fields[19]);
  return proc;
}

std::vector<Proc> processes() {
  std::vector<Proc> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto proc = read_proc(std::stoi(name))) all.push_back(*proc);
  }
  return all;
}

std::vector<Proc> descendants(int root, const std::vector<Proc>& all) {
  std::set<int> inside{root};
  std::vector<Proc> found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const Proc& proc : all) {
      if (inside.contains(proc.ppid) && !inside.contains(proc.pid)) {
        inside.insert(proc.pid);
        found.push_back(proc);
        grew = true;
      }
    }
  }
  return found;
}

// The process under this one that runs `binary`.
int find_program(const fs::path& binary) {
  const fs::path wanted = fs::weakly_canonical(binary);
  for (int tries = 0; tries < 100; ++tries) {
    for (const Proc& proc : descendants(::getpid(), processes())) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(proc.pid) + "/exe", ec) == wanted) return proc.pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("cannot find the process of " + binary.string());
}

// The program and its web processes; the agents' shells under it are not the page's cost.
std::vector<Proc> page_processes(int program) {
  std::vector<Proc> all = processes();
  std::vector<Proc> tree;
  for (const Proc& proc : all)
    if (proc.pid == program) tree.push_back(proc);
  for (const Proc& proc : descendants(program, all))
    if (proc.comm.starts_with("WebKit")) tree.push_back(proc);
  return tree;
}

// PSS in MiB of the program's own process and of its web processes.
struct Pss {
  double main = 0, web = 0;
  double total() const { return main + web; }
};

Pss pss_of(int program) {
  Pss pss;
  for (const Proc& proc : page_processes(program)) {
    std::istringstream rollup(read_proc_file(proc.pid, "smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) (proc.pid == program ? pss.main : pss.web) += static_cast<double>(std::stoll(line.substr(4))) / 1024.0;
    }
  }
  return pss;
}

double pss_mib(int program) { return pss_of(program).total(); }

struct Cpu {
  double main = 0, web = 0;  // percent of one core: the program's own process, its web processes
  double total() const { return main + web; }
};

// CPU of the program and its web processes over `span`.
Cpu cpu_use(int program, std::chrono::milliseconds span) {
  auto ticks = [&] {
    std::map<int, long long> by_pid;
    for (const Proc& proc : page_processes(program)) by_pid[proc.pid] = proc.cpu_ticks;
    return by_pid;
  };
  auto before = ticks();
  std::this_thread::sleep_for(span);
  const double scale = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / (static_cast<double>(span.count()) / 1000.0);
  Cpu use;
  for (const auto& [pid, after] : ticks()) {
    const double percent = scale * static_cast<double>(after - (before.contains(pid) ? before[pid] : 0));
    (pid == program ? use.main : use.web) += percent;
  }
  return use;
}

// Waits until the page's processes use less than a twentieth of a core for two seconds, at most `limit`.
// The terminals take a flood's tail at the pace the back end hands it over, well under a full core.
void settle(int program, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;)
    if (cpu_use(program, 2s).total() < 5.0) return;
}

double boot_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Seconds from the exec of `pid` until now.
double since_exec(int pid) {
  auto proc = read_proc(pid);
  require(proc.has_value(), "the process ended");
  return boot_seconds() - static_cast<double>(proc->start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ---- the program's fixtures ---------------------------------------------------------------------------

// A home whose login shell finds the stand-in agent under the tools' names, and a git repository.
struct Home {
  e2e::TempDir dir;
  fs::path home = dir.path() / "home", bin = dir.path() / "bin", repo = dir.path() / "repo",
           data = dir.path() / "data";

  Home() {
    for (const fs::path& p : {home, bin, repo, data}) fs::create_directories(p);
    const fs::path agent = fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "agents" / "interactive-agent";
    for (const char* kind : {"claude", "codex", "opencode", "pi"}) fs::create_symlink(agent, bin / kind);
    std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
    const std::string git = "git -C '" + repo.string() + "' -c user.email=b@b -c user.name=b ";
    std::ofstream(repo / "README") << "bench\n";
    require(std::system((git + "init -q -b main && " + git + "add README && " + git + "commit -qm init").c_str()) == 0,
            "cannot make the repository");
  }

  AppOptions options() const {
    AppOptions options;
    options.environment = {{"HOME", home.string()},
                           {"SHELL", "/bin/bash"},
                           {"PATH", bin.string() + ":" + std::getenv("PATH")},
                           {"QUORVANE_DATA_DIR", data.string()},
                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                           {"XDG_CACHE_HOME", (home / ".cache").string()}};
    return options;
  }
};

// The answer of a command the benchmark cannot go on without; a refusal ends the run.
Json answer_of(App& app, const std::string& cmd, const Json& args = Json::object()) {
  Json answer = app.invoke(cmd, args);
  require(answer.contains("ok"), cmd + ": " + answer.dump());
  return answer["ok"];
}

// The stand-in's flood: `bytes` of coloured lines, then "flood-done".
std::string flood_command(long bytes) { return "flood " + std::to_string(bytes) + "\r"; }

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int value = 0, bits = -6;
  for (unsigned char c : bytes) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(digits[(value >> bits) & 0x3f]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(digits[((value << 8) >> (bits + 8)) & 0x3f]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

void type_to(App& app, const std::string& pane, const std::string& text) {
  answer_of(app, "send_input", {{"paneId", pane}, {"data", base64(text)}});
}

// ---- cold start ---------------------------------------------------------------------------------------

// Seconds from the exec of the window's process to the first answer of its page.
double cold_start(AppOptions options, bool program) {
  App app(options);
  if (program) answer_of(app, "list_panes");
  else app.execute("return 1;");
  return since_exec(find_program(options.binary));
}

// ---- terminal view ------------------------------------------------------------------------------------

constexpr char kFloodInPane[] = R"JS(
  const [pane, command, done] = arguments;
  const rows = document.querySelector(".popout-body .xterm-rows");
  const start = performance.now();
  new MutationObserver((_, observer) => {
    if (!rows.textContent.includes("flood-done")) return;
    observer.disconnect();
    const screen = document.querySelector(".popout-body .xterm-screen").getBoundingClientRect();
    const style = getComputedStyle(rows);
    done({ ms: performance.now() - start, width: screen.width, height: screen.height,
           font: style.fontFamily, size: style.fontSize, lineHeight: style.lineHeight });
  }).observe(rows, { childList: true, subtree: true, characterData: true });
  window.__QUORVANE_IPC__.invoke("send_input", { paneId: pane, data: btoa(command) });
)JS";

// Replaces the page with a bare one holding only xterm.js, writes the stand-in's flood into a terminal
// of the pane's size through the write callback, and times it to "flood-done" on the rows.
constexpr char kFloodInBarePage[] = R"JS(
  const [bytes, rowsCount, cols, font, size, css, done] = arguments;
  document.open();
  document.write("<!doctype html><html><head><style>" + css + "</style></head><body style='margin:0'><div id='t'></div></body></html>");
  document.close();
  const term = new Terminal({ rows: rowsCount, cols, fontFamily: font, fontSize: parseFloat(size), lineHeight: 1.2, scrollback: 500 });
  term.open(document.getElementById("t"));
  const row = "\x1b[32mok\x1b[0m src/main.ts:42 \x1b[1;34mbuilt\x1b[0m in 12 ms \x1b[2m(cache hit)\x1b[0m " + "0".repeat(120) + "\r\n";
  const chunk = row.repeat(Math.ceil(65536 / row.length));
  const rows = document.querySelector(".xterm-rows");
  let start = 0;
  new MutationObserver((_, observer) => {
    if (!rows.textContent.includes("flood-done")) return;
    observer.disconnect();
    done({ ms: performance.now() - start });
  }).observe(rows, { childList: true, subtree: true, characterData: true });
  let sent = 0, pending = 0;
  const pump = () => {
    while (pending < 4 && sent < bytes) {
      const piece = chunk.slice(0, Math.min(chunk.length, bytes - sent));
      sent += piece.length;
      pending += 1;
      term.write(piece, () => { pending -= 1; pump(); });
    }
    if (sent >= bytes && pending === 0 && !pump.ended) {
      pump.ended = true;
      term.write("\r\nflood-done\r\n");
    }
  };
  requestAnimationFrame(() => { start = performance.now(); pump(); });
)JS";

// The same flood into a fresh terminal of each renderer in the bare page, timed to the frame after the
// last write was parsed (the WebGL renderer has no rows to watch). A renderer that cannot start is missing.
constexpr char kRenderers[] = R"JS(
  const [bytes, rowsCount, cols, font, size, done] = arguments;
  const row = "\x1b[32mok\x1b[0m src/main.ts:42 \x1b[1;34mbuilt\x1b[0m in 12 ms \x1b[2m(cache hit)\x1b[0m " + "0".repeat(120) + "\r\n";
  const chunk = row.repeat(Math.ceil(65536 / row.length));
  const flood = (term) => new Promise((resolve) => {
    let sent = 0, pending = 0, ended = false;
    const start = performance.now();
    const pump = () => {
      while (pending < 4 && sent < bytes) {
        const piece = chunk.slice(0, Math.min(chunk.length, bytes - sent));
        sent += piece.length;
        pending += 1;
        term.write(piece, () => { pending -= 1; pump(); });
      }
      if (sent >= bytes && pending === 0 && !ended) {
        ended = true;
        term.write("\r\nflood-done\r\n", () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start))));
      }
    };
    pump();
  });
  const renderers = {
    dom: () => null,
    webgl: () => new WebglAddon.WebglAddon(),
  };
  (async () => {
    const out = {};
    for (const [name, make] of Object.entries(renderers)) {
      const host = document.createElement("div");
      document.body.replaceChildren(host);
      const term = new Terminal({ rows: rowsCount, cols, fontFamily: font, fontSize: parseFloat(size), lineHeight: 1.2, scrollback: 500 });
      term.open(host);
      try {
        const addon = make();
        if (addon) term.loadAddon(addon);
        out[name] = bytes / 1e6 / ((await flood(term)) / 1000);
      } catch (error) {
        out[name] = String(error);
      }
      term.dispose();
    }
    done(out);
  })();
)JS";

void terminal_view(App& app, const Home& home, long bytes) {
  const std::string ws = answer_of(app, "create_workspace", {{"name", "view"}, {"repoPath", home.repo.string()}})["id"];
  answer_of(app, "spawn_pane", {{"paneId", "view-1"}, {"workspaceId", ws}, {"cmd", "claude"}, {"args", Json::array()},
                         {"cwd", home.repo.string()}, {"rows", 40}, {"cols", 160}, {"agentName", "Nova"},
                         {"secure", false}, {"graphEnabled", false}});
  app.execute("location.href = arguments[0];",
              Json::array({"index.html?pane=view-1&workspaceId=" + ws + "&name=Nova&kind=claude&accent=%23c792ea"}));
  require(app.wait_until("((document.querySelector('.popout-body .xterm-rows') || {}).textContent || '').includes('claude ready')"),
          "the pane page did not show the agent");
  Json shown = app.execute_async(kFloodInPane, Json::array({"view-1", flood_command(bytes)}));
  Json size;
  for (const Json& pane : answer_of(app, "list_panes"))
    if (pane.value("id", "") == "view-1") size = pane;
  const double program_rate = static_cast<double>(bytes) / 1e6 / (shown["ms"].get<double>() / 1000.0);

  const fs::path xterm = fs::path(QUORVANE_SOURCE_DIR) / "desktop" / "ui" / "node_modules" / "@xterm" / "xterm";
  // The library is part of the script: the program's content policy forbids evaluating text.
  const std::string script = e2e::read_file(xterm / "lib" / "xterm.js") + "\n" + kFloodInBarePage;
  Json bare = app.execute_async(script, Json::array({bytes, size.value("rows", 40), size.value("cols", 160), shown["font"],
                                                     shown["size"], e2e::read_file(xterm / "css" / "xterm.css")}));
  const double bare_rate = static_cast<double>(bytes) / 1e6 / (bare["ms"].get<double>() / 1000.0);
  std::printf("terminal_view_program_mb_s: %.1f MB/s\n", program_rate);
  std::printf("terminal_view_bare_mb_s: %.1f MB/s\n", bare_rate);
  std::printf("terminal_view_ratio: %.2f ratio\n", program_rate / bare_rate);

  const fs::path webgl = fs::path(QUORVANE_SOURCE_DIR) / "desktop" / "ui" / "node_modules" / "@xterm" / "addon-webgl";
  Json rates = app.execute_async(e2e::read_file(webgl / "lib" / "addon-webgl.js") + "\n" + kRenderers,
                                 Json::array({bytes, size.value("rows", 40), size.value("cols", 160), shown["font"], shown["size"]}));
  for (const auto& [name, rate] : rates.items()) {
    if (rate.is_number()) std::printf("terminal_renderer_%s_mb_s: %.1f MB/s\n", name.c_str(), rate.get<double>());
    else std::fprintf(stderr, "bench_page: the %s renderer is missing here: %s\n", name.c_str(), rate.dump().c_str());
  }
}

// ---- many agents --------------------------------------------------------------------------------------

constexpr char kPageHelpers[] = R"JS(
  window.qvSet = (label, value) => {
    const field = document.querySelector(`input[aria-label="${label}"]`);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  window.qvPress = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(text)).click();
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane')];
  window.qvText = (cell) => (cell.querySelector(".xterm-rows") || {}).textContent || "";
)JS";

// A workspace on the repository through the dialog, with `agents` agents shown in its grid.
void create_workspace(App& app, const fs::path& repo, int agents) {
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  require(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"), "no new-workspace dialog");
  require(app.wait_until("(qvSet('Directory', " + Json(repo.string()).dump() +
                         "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"),
          "the dialog did not take the folder");
  app.execute("document.querySelector(arguments[0]).click();",
              Json::array({"[aria-label=\"" + std::to_string(agents) + (agents == 1 ? " agent" : " agents") + "\"]"}));
  app.execute("qvPress('Create workspace');");
  require(app.wait_until("qvPanes().length === " + std::to_string(agents) +
                             " && qvPanes().every((c) => qvText(c).includes('claude ready'))",
                         90s),
          "the workspace's agents did not start");
}

// Every pane prints `lines` lines of the stand-in's coloured flood into its scrollback.
void fill_scrollback(App& app, int program, int lines, std::chrono::seconds settle_limit) {
  for (const Json& pane : answer_of(app, "list_panes")) type_to(app, pane["id"], flood_command(lines * 190L));
  settle(program, settle_limit);
}

void press_until(App& app, const std::string& keys, const std::string& condition) {
  app.execute("const p = document.querySelector('[data-visible=\"true\"] .terminal-pane.focused') || qvPanes()[0];"
              "p.querySelector('.xterm-helper-textarea').focus();");
  app.press_keys(keys);
  require(app.wait_until(condition, 60s), "no " + keys + ": " + condition);
}

void many_agents(bool short_mode) {
  Home home;
  e2e::LocalIdentity identity(home.dir.path());
  AppOptions options = home.options();
  App app(options);
  if (!identity.reachable_from(app)) {
    std::fprintf(stderr, "bench_page: this build's content policy keeps the page from its identity service; "
                         "no figures for many agents\n");
    return;
  }
  identity.sign_in(app, "benchmarker");
  app.execute(kPageHelpers);
  require(app.wait_until("!!document.querySelector('.new-workspace-row')", 30s), "no cockpit after signing in");
  const int program = find_program(options.binary);
  constexpr int kLines = 5000;
  // Settling ends as soon as the page is quiet; the limit only bounds a page that never is. A short one
  // would measure the terminals still parsing the scrollback as idle cost.
  const std::chrono::seconds settle_limit = short_mode ? 120s : 180s;

  create_workspace(app, home.repo, 1);
  fill_scrollback(app, program, kLines, settle_limit);
  std::printf("memory_1_agent_pss_mib: %.1f MiB\n", pss_mib(program));
  press_until(app, "ctrl+shift+alt+k", "document.querySelectorAll('.terminal-pane').length === 0");

  for (int workspace = 0; workspace < 4; ++workspace) create_workspace(app, home.repo, 8);
  fill_scrollback(app, program, kLines, settle_limit);
  std::printf("memory_panes_mounted: %d count\n", app.execute("return document.querySelectorAll('.terminal-pane').length;").get<int>());
  const Pss many = pss_of(program);
  std::printf("memory_32_agents_pss_mib: %.1f MiB\n", many.total());

  const Cpu idle = cpu_use(program, short_mode ? 10s : 60s);
  std::printf("idle_cpu_percent: %.2f %%\nidle_cpu_main_process_percent: %.2f %%\nidle_cpu_web_processes_percent: %.2f %%\n",
              idle.total(), idle.main, idle.web);

  const int cycles = short_mode ? 4 : 100;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    press_until(app, "ctrl+shift+alt+d", "qvPanes().length === 9");
    press_until(app, "ctrl+shift+alt+k", "qvPanes().length === 8");
  }
  settle(program, settle_limit);
  std::printf("memory_open_close_cycles: %d count\n", cycles);
  const Pss after = pss_of(program);
  std::printf("memory_open_close_drift_percent: %.1f %%\n", 100.0 * (after.total() - many.total()) / many.total());
  std::printf("memory_open_close_drift_main_process_mib: %.1f MiB\nmemory_open_close_drift_web_processes_mib: %.1f MiB\n",
              after.main - many.main, after.web - many.web);
}

int measure(bool short_mode, const std::string& only) {
  if (only == "agents") {
    many_agents(short_mode);
    return 0;
  }
  AppOptions bare;
  bare.binary = fs::read_symlink("/proc/self/exe");
  bare.environment["QUORVANE_BENCH_BARE"] = "1";
  const double bare_seconds = cold_start(bare, false);
  Home home;
  const double program_seconds = cold_start(home.options(), true);
  std::printf("cold_start_bare_ms: %.0f ms\ncold_start_program_ms: %.0f ms\ncold_start_ratio: %.2f ratio\n",
              bare_seconds * 1000, program_seconds * 1000, program_seconds / bare_seconds);
  {
    App app(home.options());
    terminal_view(app, home, (short_mode ? 4L : 40L) * 1024 * 1024);
  }
  many_agents(short_mode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QUORVANE_BENCH_BARE") != nullptr) return serve_bare();
  bool short_mode = false;
  std::string only;  // "--only=agents" runs the many agents' part alone
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") short_mode = true;
    else if (arg.starts_with("--only=")) only = arg.substr(7);
  }
  if (!only.empty() && only != "agents") {
    std::fprintf(stderr, "bench_page: unknown part %s (known: agents)\n", only.c_str());
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured: a run takes minutes
  try {
    return measure(short_mode, only);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_page: %s\n", failure.what());
    return 1;
  }
}
