/*
 * Runs the GTK main loop with one WebKit view per window and carries calls and events between the
 * pages and the back end. A page message is checked, then served as a shell operation or handed to
 * the dispatch hook, and its answer returns through a responder. Traffic towards a page queues in
 * that window's Outbox, which any thread may fill and only the main thread empties. GTK and WebKit
 * objects belong to the main thread, so other threads reach them through run_on_main. Closing the
 * last window, or quitting, lets the main page save before the loop ends.
 */
#include <glib/gstdio.h>
#include <langinfo.h>
#include <libsoup/soup.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/log.h"
#include "platform/shell/assets.h"
#include "platform/shell/glib_log_bridge.h"
#include "platform/shell/invoke_message.h"
#include "platform/shell/page_library.h"
#include "platform/shell/permissions.h"
#include "platform/shell/shell_internal.h"

namespace platform {
namespace detail {
namespace {

spdlog::logger& shell_log() { return core::log("quorvane_shell"); }

// Script handed to one evaluate call at most; larger backlogs go out in several.
constexpr std::size_t kMaxScriptBytes = 8u << 20;

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call delete_task, so the function and all it captured are freed
  // on the main thread after one run.
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// A byte channel the page created; valid for the page that created it.
class PageChannel final : public ByteChannel {
 public:
  PageChannel(std::uint32_t id, std::weak_ptr<Outbox> outbox, std::uint64_t generation)
      : id_(id), outbox_(std::move(outbox)), generation_(generation) {}
  std::uint32_t id() const override { return id_; }
  bool send(std::span<const std::uint8_t> bytes) override {
    auto outbox = outbox_.lock();
    // After the window has closed, or once the outbox counts another generation, the caller gets
    // false and the bytes are dropped.
    if (!outbox || !outbox->open() || outbox->generation() != generation_) return false;
    outbox->push_channel_message(id_, bytes);
    return true;
  }

 private:
  std::uint32_t id_;
  std::weak_ptr<Outbox> outbox_;
  std::uint64_t generation_;
};

// The WebKit objects one pending call needs; released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Both objects are only lent to the signal handler, so each gets a reference here that the
  // destructor gives back.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would give the same two references back twice.
  PendingReply(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

class ReplyResponder final : public Responder {
 public:
  ReplyResponder(std::shared_ptr<PendingReply> pending, std::weak_ptr<Outbox> outbox)
      : pending_(std::move(pending)), outbox_(std::move(outbox)) {}
  ~ReplyResponder() override { release(); }
  void resolve(const Json& value) override {
    // The exchange lets the first answer win, from whichever thread it comes; later ones do
    // nothing.
    if (!answered_.exchange(true)) answer(encode_reply(value));
  }
  void reject(const std::string& reason) override {
    if (!answered_.exchange(true)) answer(encode_rejection(reason));
  }

 private:
  void answer(std::string text) {
    // Emptying the member leaves nothing for release() to do, so the task holds the last
    // references and drops them on the main thread.
    auto pending = std::exchange(pending_, nullptr);
    run_on_main([pending = std::move(pending), outbox = outbox_, text = std::move(text)] {
      auto window = outbox.lock();
      if (!window || !window->open()) return;  // the window closed: nobody to answer
      JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  }
  // WebKit's objects may only be touched on the main thread.
  void release() {
    // The task's body is empty on purpose: destroying its capture on the main thread is the whole
    // work. This is the path of a call that nobody answered.
    if (pending_) run_on_main([pending = std::move(pending_)] {});
  }

  std::atomic<bool> answered_{false};
  std::shared_ptr<PendingReply> pending_;
  std::weak_ptr<Outbox> outbox_;
};

// ---- GTK and WebKit signal handlers ----

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_page_message(*window, value, reply);
  // TRUE tells WebKit that the answer may come later, through the reference PendingReply took.
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_window_event(*window, WindowEventKind::close_requested);
  // TRUE keeps GTK from destroying the window. The close request has been reported by then,
  // whichever way this goes.
  return window->shell->holds_closing_window(*window) ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_window_event(*window, WindowEventKind::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_window_event(*window, WindowEventKind::unfocused);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_window_destroyed(*window);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->window) gtk_widget_destroy(window->window);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(data)->outbox->start_new_page();
}

bool own_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kSchemeOrigin); }

// Only our own pages load in the view; anything else goes to the system's handler for its kind.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Responses are left to WebKit's default handling; only navigations and new windows are judged
  // here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window is never used, not even for one of our own pages; own windows are
  // made by create_window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri != nullptr && url_in_opener_scope(uri)) {
    if (auto opened = open_externally(uri); !opened) shell_log().warn("cannot open {}: {}", uri, opened.error().message);
  } else {
    shell_log().warn("refused navigation to {}", uri ? uri : "(none)");
  }
  return TRUE;
}

struct AssetCache {
  std::map<std::string, GBytes*, std::less<>> files;  // main thread only
};

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // One cache serves all windows. Its entries are never removed, so each file is decompressed at
  // most once per run.
  static AssetCache cache;
  std::string path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(path);
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file %s in the interface", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto cached = cache.files.find(asset->path);
  if (cached == cache.files.end()) {
    auto content = decompress_asset(*asset);
    if (!content) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, content.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // GLib copies the data here, so the decompressed buffer may go at the end of this block.
    GBytes* bytes = g_bytes_new(content->data(), content->size());
    cached = cache.files.emplace(std::string(asset->path), bytes).first;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(cached->second);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(cached->second)));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell->config().content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes over the headers, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->ensure_started();  // the driver may ask before the loop's first turn
  auto main = shell->find_window("main");
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config().product_name.c_str());
  webkit_application_info_set_version(info, QUORVANE_VERSION_MAJOR, QUORVANE_VERSION_MINOR, QUORVANE_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), shell);
}

gboolean start_shell(gpointer data) {
  static_cast<Shell*>(data)->ensure_started();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_main(std::function<void()> task) {
  // Default priority puts tasks ahead of GTK's redraws, and tasks of equal priority run in the
  // order they were added, which keeps messages in sequence. May be called from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

// ---- Outbox ----

void Outbox::push_channel_message(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) {
  // The encoding is done on the caller's thread and before the lock is taken, so a large message
  // does not hold up the others.
  append(Entry{channel_id, encode_base64(bytes)});
}

// Id 0 marks an entry as plain script; flush() tells the two kinds apart by it.
void Outbox::push_script(std::string script) { append(Entry{0, std::move(script)}); }

void Outbox::append(Entry entry) {
  if (!open()) return;
  bool schedule = false;
  {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(entry));
    // Only the push that finds no flush pending schedules one, so a burst of messages costs a
    // single task.
    schedule = !std::exchange(flush_scheduled_, true);
  }
  // The task holds a shared reference, so the outbox outlives its window until the flush has run.
  if (schedule) run_on_main([self = shared_from_this()] { self->flush(); });
}

void Outbox::close() {
  open_.store(false);
  // The view is cleared and read without the lock, because this and flush() both run on the main
  // thread.
  view_ = nullptr;
  std::lock_guard guard(mutex_);
  queue_.clear();
}

void Outbox::flush() {
  std::string script;
  bool more = false;
  {
    std::lock_guard guard(mutex_);
    bool in_batch = false;
    // The size is tested before an entry is added, so one entry always goes out, however large,
    // and the last one may pass the limit.
    while (!queue_.empty() && script.size() < kMaxScriptBytes) {
      Entry& entry = queue_.front();
      if (entry.channel_id != 0) {
        // Neighbouring channel messages share one call: two for channel 3 give
        // deliver([[3,"QQ=="],[3,"Qg=="]]);. Base64 has no quotes or backslashes, so the text
        // needs no escaping.
        script += in_batch ? ",[" : "__QUORVANE_IPC_INTERNAL__.deliver([[";
        script += std::to_string(entry.channel_id);
        script += ",\"";
        script += entry.text;
        script += "\"]";
        in_batch = true;
      } else {
        // An open batch is closed before a script, which keeps events and channel messages in the
        // order they were pushed.
        if (in_batch) script += "]);";
        in_batch = false;
        script += entry.text;
      }
      queue_.pop_front();
    }
    if (in_batch) script += "]);";
    more = !queue_.empty();
    // The flag stays set while entries remain, since the follow-up flush is scheduled below and a
    // push meanwhile must not add a second.
    flush_scheduled_ = more;
  }
  // The rest goes out in a new task, so the main loop can serve other work between two large
  // scripts.
  if (more) run_on_main([self = shared_from_this()] { self->flush(); });
  if (view_ == nullptr || script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      "quorvane://shell", nullptr, nullptr, nullptr);
}

// ---- Shell ----

Shell::Shell(AppConfig config, ShellHooks hooks, ShellOptions options)
    : config_(std::move(config)), hooks_(std::move(hooks)), options_(std::move(options)) {
  // The page's storage (local storage, caches) lives in the user's data and cache folders under the
  // application's identifier, whatever the executable is called.
  std::string data = std::string(g_get_user_data_dir()) + "/" + config_.identifier;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.identifier;
  // The page keeps its sign-in session there: only the user may enter these folders.
  for (const std::string& folder : {data, cache}) {
    g_mkdir_with_parents(folder.c_str(), 0700);
    // Creating a folder leaves the mode of an existing one alone, so the mode is set again for
    // folders from earlier runs.
    g_chmod(folder.c_str(), 0700);
  }
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  webkit_web_context_register_uri_scheme(context_, "app", serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // A scheme of one's own counts as insecure by default, which would close the browser features
  // kept for secure pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

Shell::~Shell() { g_object_unref(context_); }

void Shell::ensure_started() {
  // The flag is set before start() runs, so the idle task and the automation driver can both call
  // this and only the first starts anything.
  if (std::exchange(started_, true)) return;
  if (auto started = start(); !started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().message.c_str());
    std::fflush(stderr);
    // Leaves at once, without running destructors or exit handlers, hence the flush above.
    std::_Exit(101);
  }
}

core::Result<void> Shell::start() {
  for (const WindowConfig& declared : config_.windows) {
    NewWindow wanted{declared.label,     std::string(kSchemeOrigin) + declared.page,
                    declared.title,     declared.width,
                    declared.height,    declared.min_width,
                    declared.min_height, declared.background_rgb};
    QV_TRY_VOID(create_window(wanted));
  }
  // Comes after the declared windows, so a theme change finds their outboxes in place.
  watch_theme();
  // Page calls wait in the main loop's queue while this runs, so none is served before it returns.
  if (hooks_.setup) QV_TRY_VOID(hooks_.setup(shared_from_this()));
  return {};
}

core::Result<std::shared_ptr<Window>> Shell::create_window(const NewWindow& wanted) {
  // The label is the key for lookup, for permissions and for removal, so two windows may not share
  // one.
  if (windows_.contains(wanted.label)) return core::fail("a window labelled " + wanted.label + " already exists");
  auto window = std::make_shared<Window>();
  window->label = wanted.label;
  window->shell = this;

  window->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, "quorvane", nullptr);
  g_signal_connect(window->content, "script-message-with-reply-received::quorvane", G_CALLBACK(detail::on_page_message),
                   window.get());
  // The label and the defaults are written as JSON, so quotes in them cannot break the script.
  // Both constants stand before the library text and are there when it runs.
  std::string source = "const QUORVANE_WINDOW_LABEL = " + dump_json(Json(wanted.label)) + ";\n" +
                       "const QUORVANE_PAGE_DEFAULTS = " + dump_json(Json(options_.page_defaults)) + ";\n" +
                       std::string(kPageLibrary);
  const char* allowed[] = {"app://localhost/*", nullptr};
  // The library goes into the top frame only and before the page's own scripts; embedded frames do
  // not get it.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(window->content, script);
  webkit_user_script_unref(script);

  bool automated = options_.automation;  // pop-outs too, so that tests can drive them
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              window->content, "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("QUORVANE_DEVTOOLS") != nullptr);
  // The colour is packed as 0xRRGGBB: 0x336699 gives 0.2, 0.4 and 0.6. The view shows it until the
  // page has painted.
  GdkRGBA background{((wanted.background_rgb >> 16) & 0xff) / 255.0, ((wanted.background_rgb >> 8) & 0xff) / 255.0,
                     (wanted.background_rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(window->view, &background);
  window->outbox = std::make_shared<Outbox>(window->view);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window->window), wanted.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window->window), wanted.width, wanted.height);
  // Both limits must be above zero for either to apply.
  if (wanted.min_width > 0 && wanted.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

  // The handlers get a bare pointer, which holds because windows_ keeps the Window alive until
  // on_window_destroyed erases it.
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());
  g_signal_connect(window->window, "focus-in-event", G_CALLBACK(on_focus_in), window.get());
  g_signal_connect(window->window, "focus-out-event", G_CALLBACK(on_focus_out), window.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
  connect_file_drops(*window);

  windows_.emplace(wanted.label, window);
  {
    std::lock_guard guard(outboxes_mutex_);
    outboxes_.push_back(window->outbox);
  }
  // Windows opened after the menu was set get it here.
  if (menu_) install_menu(*window);
  gtk_widget_show_all(window->window);
  // Loading comes last, when the script, the handlers and the outbox are all in place for the
  // page's first call.
  webkit_web_view_load_uri(window->view, wanted.url.c_str());
  shell_log().debug("window {} opened at {}", wanted.label, wanted.url);
  return window;
}

std::shared_ptr<Window> Shell::find_window(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void Shell::on_window_destroyed(Window& window) {
  auto keep = find_window(window.label);  // the entry goes below; keep it alive through this call
  // Closing the outbox first stops channels and pending answers from reaching a view that is going
  // away.
  window.outbox->close();
  // WebKit may keep these objects for a while after this, and their handlers would then receive a
  // dead pointer.
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  {
    std::lock_guard guard(outboxes_mutex_);
    std::erase(outboxes_, window.outbox);
  }
  // Reported while the entry is still in the map, so the hook can still find the window by its
  // label.
  on_window_event(window, WindowEventKind::destroyed);
  windows_.erase(window.label);
  // Gives back the reference from creating the manager; the view held one of its own.
  g_object_unref(window.content);
  if (window.accelerators) g_object_unref(window.accelerators);
  window.window = nullptr;
  window.view = nullptr;
  // Without windows there is nothing left to serve.
  if (windows_.empty()) quit();
}

void Shell::on_window_event(Window& window, WindowEventKind kind) {
  if (hooks_.window_event) hooks_.window_event(shared_from_this(), WindowEvent{window.label, kind});
}

bool Shell::holds_closing_window(Window& window) {
  // Only the last window is held open, because its page must still be alive to save. With others
  // open, this one may close at once.
  if (windows_.size() != 1 || !windows_.contains(window.label)) return false;
  quit();
  return true;
}

void Shell::quit() {
  // A second request does not wait for the page again: closing the window twice ends the program
  // at once.
  if (quitting_) return end_loop();
  quitting_ = true;
  auto main = find_window("main");
  // Without a main page there is nobody to ask, so the loop ends directly.
  if (main == nullptr || main->view == nullptr) return end_loop();
  // What the page has not saved yet (workspace layouts, pane output) is lost with the loop; a page that
  // hangs or has no handlers costs at most the limit.
  constexpr guint kSaveLimitMs = 2000;
  constexpr char kSave[] = "return await __QUORVANE_IPC_INTERNAL__.beforeQuit();";
  // The text is run as the body of an async function, so the callback comes only when the page's
  // promise has settled.
  webkit_web_view_call_async_javascript_function(
      main->view, kSave, -1, nullptr, nullptr, "quorvane://shell", nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(value);
        } else {
          shell_log().warn("the page did not save before quitting: {}", error != nullptr ? error->message : "no reason given");
          g_clear_error(&error);
        }
        static_cast<Shell*>(data)->end_loop();
      },
      this);
  // Runs beside the call above, and whichever finishes first ends the loop; the other then finds
  // loop_ended_ set.
  g_timeout_add(kSaveLimitMs, [](gpointer data) -> gboolean {
    static_cast<Shell*>(data)->end_loop();
    return G_SOURCE_REMOVE;
  }, this);
}

void Shell::end_loop() {
  if (loop_ended_) return;
  loop_ended_ = true;
  gtk_main_quit();
}

void Shell::on_page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Made before any check, so that every refusal below reaches the page as a rejected call instead
  // of silence.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto responder = std::make_shared<ReplyResponder>(pending, window.outbox);
  // Calls from anything but our own pages never reach the back end.
  if (!own_page(webkit_web_view_get_uri(window.view))) {
    responder->reject("calls are served only to the program's own pages");
    return;
  }
  if (!jsc_value_is_string(value)) {
    responder->reject("malformed invoke message: not text");
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = parse_invoke_message(text);
  // The parsed message holds its own copies, so the text can go before the result is looked at.
  g_free(text);
  if (!message) {
    responder->reject(message.error().message);
    return;
  }
  serve_page_call(window, std::move(*message), std::move(responder));
}

void Shell::serve_page_call(Window& window, InvokeMessage message, std::shared_ptr<Responder> responder) {
  constexpr std::string_view kPluginPrefix = "plugin:";
  if (message.command.starts_with(kPluginPrefix)) {
    std::string operation = message.command.substr(kPluginPrefix.size());
    // The label comes from the window that received the message, not from the message, so a page
    // cannot claim another's rights.
    if (!operation_allowed(window.label, operation)) {
      responder->reject(operation + " not allowed for the window " + window.label);
      return;
    }
    serve_shell_operation(*this, window, operation, message.args, responder);
    return;
  }
  // The resolver may outlive the window, so it holds the outbox weakly and gives no channel once
  // that is gone.
  std::weak_ptr<Outbox> outbox = window.outbox;
  Invocation invocation{message.command, std::move(message.args), window.label, shared_from_this(), responder,
                        [this, outbox](const Json& reference) -> std::shared_ptr<ByteChannel> {
                          auto live = outbox.lock();
                          return live ? resolve_channel(live, reference) : nullptr;
                        }};
  // The name is copied first because the invocation is moved away below, and the rejection still
  // needs it.
  std::string command = invocation.command;
  if (!hooks_.dispatch || !hooks_.dispatch(std::move(invocation))) {
    responder->reject("Command " + command + " not found");
  }
}

std::shared_ptr<ByteChannel> Shell::resolve_channel(const std::shared_ptr<Outbox>& outbox, const Json& reference) {
  auto id = parse_channel_reference(reference);
  if (!id) return nullptr;
  // The channel is tied to the generation read at this moment; when the outbox moves on to
  // another, send() returns false.
  return std::make_shared<PageChannel>(*id, outbox, outbox->generation());
}

void Shell::emit(const std::string& event, const Json& payload) noexcept {
  try {
    std::string script = "__QUORVANE_IPC_INTERNAL__.event(" + dump_json(Json(event)) + "," + dump_json(payload) + ");";
    std::vector<std::shared_ptr<Outbox>> targets;
    {
      std::lock_guard guard(outboxes_mutex_);
      // The list is copied so that no push happens under this lock; each push takes the outbox's
      // own lock.
      targets = outboxes_;
    }
    for (const auto& outbox : targets) outbox->push_script(script);
  } catch (const std::exception& fault) {
    shell_log().warn("event {} dropped: {}", event, fault.what());
  }
}

void Shell::emit_to(Window& window, const std::string& event, const Json& payload) {
  // Builds the same script as emit(), but for one window, and lets exceptions through to the
  // caller.
  window.outbox->push_script("__QUORVANE_IPC_INTERNAL__.event(" + dump_json(Json(event)) + "," + dump_json(payload) +
                             ");");
}

std::optional<std::vector<std::uint8_t>> Shell::clipboard_image_png() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK runs the main loop while it waits for the clipboard's owner, so other handlers and tasks
  // can run before this returns.
  GdkPixbuf* image = gtk_clipboard_wait_for_image(clipboard);
  if (image == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    shell_log().warn("cannot encode the clipboard image: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // The buffer belongs to GLib's allocator, so the bytes are copied out and it is freed with
  // g_free.
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  return png;
}

void Shell::watch_theme() {
  // The plus turns the lambda into a plain function pointer, which the callback cast needs.
  auto changed = +[](GObject*, GParamSpec*, gpointer data) {
    static_cast<Shell*>(data)->emit("shell://theme-changed", system_theme());
  };
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
}

std::string system_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Either sign is enough: the preference flag, or a theme name such as "Adwaita-dark". The name
  // may be null.
  bool dark = prefer_dark || (name != nullptr && g_str_has_suffix(name, "-dark"));
  g_free(name);
  return dark ? "dark" : "light";
}

}  // namespace detail

// Window titles and the text of the pages are UTF-8 whatever the caller's locale: GDK converts titles
// for the older window properties through the locale's character set, which in the C locale has no
// em dash. The rest of the caller's locale stays as it is.
namespace {
void use_utf8_character_set() {
  std::setlocale(LC_ALL, "");
  // The query needs the caller's locale in force, so it follows the call above. A Latin-1 locale
  // changes only its character type; its dates and numbers stay.
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  // Otherwise GTK would set the locale again during its initialisation and undo the choice above;
  // for the same reason this must run before gtk_init_check.
  gtk_disable_setlocale();
}
}  // namespace

core::Result<void> run_shell(const AppConfig& config, ShellHooks hooks, ShellOptions options) {
  // Comes first, so that what GTK reports while it starts already goes to the logger.
  install_glib_log_bridge();
  use_utf8_character_set();
  if (!gtk_init_check(nullptr, nullptr)) return core::fail("cannot open the display");
  auto shell = std::make_shared<detail::Shell>(config, std::move(hooks), std::move(options));
  // Starting from inside the loop lets a quit during setup work, since gtk_main_quit needs a
  // running loop. The bare pointer holds because the local reference lasts until gtk_main returns.
  g_idle_add(detail::start_shell, shell.get());
  gtk_main();
  return {};
}

}  // namespace platform
