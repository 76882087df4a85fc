// The shell's GTK side, shared by its translation units; nothing outside platform/ includes this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/invoke_message.h"
#include "platform/shell/shell.h"

namespace platform::detail {

inline constexpr std::string_view kSchemeOrigin = "app://localhost/";

// Runs `task` on the main thread from any thread, after everything queued before it.
void run_on_main(std::function<void()> task);

// Everything the back end sends to one page, in the order it was sent: channel messages and events.
// Producers on any thread append; the main thread turns each batch into one script.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(WebKitWebView* view) : view_(view) {}

  void push_channel_message(std::uint32_t channel_id, std::span<const std::uint8_t> bytes);
  void push_script(std::string script);

  bool open() const { return open_.load(); }
  // Each page load starts a new generation; channels of an earlier page stop accepting messages.
  std::uint64_t generation() const { return generation_.load(); }
  void start_new_page() { generation_.fetch_add(1); }
  // Main thread: the window is gone; nothing more is delivered.
  void close();

 private:
  struct Entry {
    std::uint32_t channel_id = 0;  // 0: `text` is a script
    std::string text;              // script, or the message in Base64
  };
  void append(Entry entry);
  void flush();  // main thread

  std::mutex mutex_;
  std::deque<Entry> queue_;      // guarded by mutex_
  bool flush_scheduled_ = false;  // guarded by mutex_
  std::atomic<bool> open_{true};
  std::atomic<std::uint64_t> generation_{0};
  WebKitWebView* view_;  // main thread only; null once closed
};

class Shell;

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* menu = nullptr;  // the application menu, popped up by F10
  GtkAccelGroup* accelerators = nullptr;
  std::shared_ptr<Outbox> outbox;
  Shell* shell = nullptr;
  struct {
    bool active = false;      // a file drag is over the view
    bool dropping = false;    // its drop is waiting for the paths
    bool leave_pending = false;
    int x = 0, y = 0;
  } drag;
};

struct NewWindow {
  std::string label;
  std::string url;  // app://localhost/...
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::uint32_t background_rgb = 0x071122;
};

class Shell final : public ShellApp, public std::enable_shared_from_this<Shell> {
 public:
  Shell(AppConfig config, ShellHooks hooks, ShellOptions options);
  ~Shell() override;

  // Main thread, inside the loop: the configured windows, then the setup step; once, whoever asks
  // first (the loop's start or the test driver wanting the main view). A failed setup ends the process.
  void ensure_started();

  // AppHandle / ShellApp
  void emit(const std::string& event, const Json& payload) noexcept override;
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override;
  core::Result<void> set_menu(const MenuBar& menu) override;

  // Main thread.
  core::Result<std::shared_ptr<Window>> create_window(const NewWindow& wanted);
  std::shared_ptr<Window> find_window(std::string_view label) const;
  void emit_to(Window& window, const std::string& event, const Json& payload);
  void on_window_destroyed(Window& window);
  void on_window_event(Window& window, WindowEventKind kind);
  void on_page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_menu_item(Window& window, const MenuItem& item);
  // True when closing the window is the end of the program: it stays until the page has saved.
  bool holds_closing_window(Window& window);
  // Lets the main page save (its before-quit handlers) for at most a moment, then ends the loop. A
  // second request while the page saves ends it at once.
  void quit();

  const AppConfig& config() const { return config_; }
  const ShellOptions& options() const { return options_; }

 private:
  core::Result<void> start();
  void serve_page_call(Window& window, InvokeMessage message, std::shared_ptr<Responder> responder);
  void serve_operation(Window& window, const std::string& operation, const Json& args,
                       const std::shared_ptr<Responder>& responder);
  void install_menu(Window& window);
  void watch_theme();
  void end_loop();
  std::shared_ptr<ByteChannel> resolve_channel(const std::shared_ptr<Outbox>& outbox, const Json& reference);

  AppConfig config_;
  ShellHooks hooks_;
  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;  // main thread only
  std::optional<MenuBar> menu_;                                         // main thread only
  bool started_ = false;                                                // main thread only
  bool quitting_ = false;                                               // main thread only
  bool loop_ended_ = false;                                             // main thread only

  mutable std::mutex outboxes_mutex_;
  std::vector<std::shared_ptr<Outbox>> outboxes_;  // guarded by outboxes_mutex_; emit reads it from any thread
};

// The shell's page operations ("plugin:<plugin>|<operation>"), answered on the main thread.
void serve_shell_operation(Shell& shell, Window& caller, const std::string& operation, const Json& args,
                           const std::shared_ptr<Responder>& responder);

// The updater's operations ("updater|check" ...), each on a thread of its own.
void serve_updater_operation(Shell& shell, const std::string& operation, const std::shared_ptr<Responder>& responder);

// Hands a URL or path to the desktop's opener (xdg-open). Fails when it cannot be started.
core::Result<void> open_externally(const std::string& target);

// Current system appearance: "dark" or "light".
std::string system_theme();

// File drops onto a view become shell drag events for its page.
void connect_file_drops(Window& window);

}  // namespace platform::detail
