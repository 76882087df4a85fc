#include "desktop/app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "desktop/app/command_index.h"
#include "desktop/app/data_dir.h"
#include "desktop/app/setup.h"
#include "desktop/app/window_events.h"
#include "desktop/github/github_client.h"
#include "platform/shell/config.h"
#include "platform/shell/shell.h"

namespace desktop {
namespace {

constexpr std::size_t kContextStackBytes = 8u << 20;

// A local trial (scripts/run) starts the program with the services it provides: the identity service, and
// with the local cloud its companion, realtime service and website. The page takes each unless it has
// stored a service of its own.
std::map<std::string, std::string> page_defaults_from_environment() {
  constexpr std::pair<const char*, const char*> kFromEnvironment[] = {
      {"QUORVANE_ID_URL", "idUrl"},
      {"QUORVANE_ID_ANON_KEY", "idAnonKey"},
      {"QUORVANE_COMPANION_URL", "companionUrl"},
      {"QUORVANE_REALTIME_URL", "realtimeUrl"},
      {"QUORVANE_REALTIME_CHECK_URL", "realtimeCheckUrl"},
      {"QUORVANE_WEBSITE_URL", "websiteUrl"},
  };
  std::map<std::string, std::string> defaults;
  for (auto [variable, name] : kFromEnvironment) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') defaults[name] = value;
  }
  return defaults;
}

[[noreturn]] void end_with(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The data directory and desktop.log; when either cannot be had the program runs without a log.
void open_log() {
  std::error_code error;
  std::filesystem::path folder = data_dir();
  std::filesystem::create_directories(folder, error);
  if (error || !core::install_file_logger(folder / "desktop.log", core::log_settings_from_environment())) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("quorvane"));  // records go nowhere
  }
}

// The configuration is built on its own thread with a large stack, as the shell's generated context
// expects; the main thread waits for it.
platform::AppConfig build_context() {
  struct Job {
    core::Result<platform::AppConfig> config = core::fail("not built");
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "app-context");
        static_cast<Job*>(data)->config = platform::build_app_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) end_with(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  if (!job.config) end_with("the generated application context panicked during its creation: " + job.config.error().message);
  return std::move(*job.config);
}

// The program takes no arguments of its own but one flag: "--automation", with which the end-to-end
// tests start it under WebKitWebDriver. The whole list also serves the restart operation.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

void run() {
  open_log();
  core::log("quorvane_desktop_lib::startup").info("starting Quorvane");

  static CommandRegistry registry;
  register_all_commands(registry);
  platform::AppConfig config = build_context();

  unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  static Runtime runtime(cores, 2 * cores);
  static std::unique_ptr<Dispatcher> dispatcher;
  static std::shared_ptr<AppState> state;

  platform::ShellHooks hooks;
  hooks.setup = [](const std::shared_ptr<platform::ShellApp>& app) {
    return run_setup(app, SetupTargets{registry, runtime, dispatcher, state});
  };
  hooks.dispatch = [](platform::Invocation invocation) {
    return dispatcher != nullptr && dispatcher->dispatch(std::move(invocation));
  };
  hooks.window_event = [](const std::shared_ptr<platform::AppHandle>& app, const platform::WindowEvent& event) {
    on_window_event(runtime, state, app, event);
  };
  hooks.menu_event = on_menu_event;

  platform::ShellOptions options;
  options.argv = own_arguments();
  options.automation = std::ranges::find(options.argv, "--automation") != options.argv.end();
  options.page_defaults = page_defaults_from_environment();
  github::configure(github::settings_from_build(QUORVANE_GITHUB_API_HOST, QUORVANE_GITHUB_WEB_HOST,
                                                QUORVANE_ALLOW_LOOPBACK != 0));
  options.page_defaults["githubWebBase"] = github::settings().web_base;
  // Test builds may shorten the pull-request watch's 30 s period, so their tests need not wait it out.
  if (const char* period = std::getenv("QUORVANE_PR_WATCH_PERIOD_MS"); QUORVANE_ALLOW_LOOPBACK != 0 && period != nullptr) {
    options.page_defaults["prWatchPeriodMs"] = period;
  }

  if (auto ran = platform::run_shell(config, std::move(hooks), std::move(options)); !ran) {
    end_with("error while running the application: " + ran.error().message);
  }
  // Nothing runs after the loop: background tasks end with the process.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace desktop
