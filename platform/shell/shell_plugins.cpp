// The shell's own page operations: application queries, the opener, shell open, dialogs, the clipboard,
// windows, paths and process restart. Permission checks happen before these run (permissions.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "platform/shell/permissions.h"
#include "platform/shell/shell_internal.h"

namespace platform::detail {
namespace {

using Operation = void (*)(Shell&, Window&, const Json&, const std::shared_ptr<Responder>&);

// The text of an argument, or none when it is missing or not text.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  // Reads one argument by key for nearly every handler below. A value of another type counts as
  // missing, so a number sent as "label" ends in the same rejection as no label at all.
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a JSON true turns the flag on; a missing key, the number 1 and the text "true" all give
// false.
bool flag_arg(const Json& args, std::string_view key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// Takes a window dimension from the page and returns the fallback unless it is a number from 100
// to 16384. For example 99.5 gives the fallback, while 640.9 passes and is cut to 640.
int size_arg(const Json& args, std::string_view key, int fallback) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_number()) return fallback;
  double value = found->get<double>();
  // The range is tested on the double, before the cast, because converting a double that does not
  // fit an int is undefined behaviour.
  return value >= 100 && value <= 16384 ? static_cast<int>(value) : fallback;
}

void reject_missing(const std::shared_ptr<Responder>& responder, std::string_view key) {
  responder->reject("missing required text argument " + std::string(key));
}

// Turns the outcome of a step without a value into the page's answer: null on success, the error's
// message on failure.
void answer(const std::shared_ptr<Responder>& responder, const core::Result<void>& result) {
  if (result) responder->resolve(nullptr);
  else responder->reject(result.error().message);
}

core::Result<void> open_absolute_path(const std::string& path) {
  // The opener takes options too: only an absolute path is sure to be read as a file.
  if (!std::filesystem::path(path).is_absolute()) return core::fail("path must be absolute: " + path);
  return open_externally(path);
}

// ---- app, path ----

void app_version(Shell& shell, Window&, const Json&, const std::shared_ptr<Responder>& responder) {
  responder->resolve(shell.config().version);
}

void app_name(Shell& shell, Window&, const Json&, const std::shared_ptr<Responder>& responder) {
  responder->resolve(shell.config().product_name);
}

void home_dir(Shell&, Window&, const Json&, const std::shared_ptr<Responder>& responder) {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and GLib's own lookup then supplies the folder.
  responder->resolve(home != nullptr && *home != '\0' ? std::string(home) : std::string(g_get_home_dir()));
}

// ---- opener, shell ----

void open_url(Shell&, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto url = text_arg(args, "url");
  if (!url) return reject_missing(responder, "url");
  if (!url_in_opener_scope(*url)) return responder->reject("url not allowed by the opener's scope: " + *url);
  answer(responder, open_externally(*url));
}

void open_path(Shell&, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto path = text_arg(args, "path");
  if (!path) return reject_missing(responder, "path");
  answer(responder, open_absolute_path(*path));
}

// Opens the folder that holds the item, or the item itself when it is a directory; the item is not
// selected in the folder.
void reveal_item(Shell&, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto path = text_arg(args, "path");
  if (!path) return reject_missing(responder, "path");
  std::filesystem::path item(*path);
  std::error_code error;
  // The error_code overload keeps is_directory from throwing; a path that cannot be examined is
  // treated as a file. "/home/u/a.txt" becomes "/home/u", while a bare "a.txt" has an empty
  // parent, which open_absolute_path then rejects.
  std::string folder = std::filesystem::is_directory(item, error) ? item.string() : item.parent_path().string();
  answer(responder, open_absolute_path(folder));
}

// The "path" argument may carry a URL or a file path. Text the opener's scope does not accept is
// tried as a path, so "notes/a.txt" fails there with the message that a path must be absolute.
void shell_open(Shell&, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto path = text_arg(args, "path");
  if (!path) return reject_missing(responder, "path");
  answer(responder, url_in_opener_scope(*path) ? open_externally(*path) : open_absolute_path(*path));
}

// ---- clipboard ----

void write_text(Shell&, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto text = text_arg(args, "text");
  if (!text) return reject_missing(responder, "text");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK copies the text, so the local string may go away when this returns. The explicit length
  // means GTK does not look for a terminator.
  gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
  // Asks for the text to be kept by the desktop's clipboard manager, so that it can outlive this
  // process.
  gtk_clipboard_store(clipboard);
  responder->resolve(nullptr);
}

// ---- dialogs ----

struct DialogCall {
  // Shared ownership keeps the responder alive after the handler has returned, until the user
  // answers the dialog.
  std::shared_ptr<Responder> responder;
  // Read only by on_file_dialog, to choose between an array and a single path.
  bool multiple;
  // Read only by on_message_dialog, to choose between a boolean and null.
  bool question;
};

// Answers the page once the user has finished with the chooser. Accepting gives an array of paths
// when several were allowed, otherwise one path as text. Cancelling or closing the dialog gives
// null rather than a rejection.
void on_file_dialog(GtkDialog* dialog, gint response, gpointer data) {
  // Takes over the object that file_dialog allocated, so it is freed on return. The handler must
  // therefore run only once per dialog, which destroying the dialog below brings about.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* each = files; each != nullptr; each = each->next) {
      // The JSON array stores its own copy of the name, so GTK's string can be freed on the next
      // line. The list nodes are freed separately after the loop.
      paths.push_back(static_cast<char*>(each->data));
      g_free(each->data);
    }
    g_slist_free(files);
    if (call->multiple) result = paths;
    else if (!paths.empty()) result = paths.front();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  call->responder->resolve(result);
}

// Shows the chooser and returns at once without answering; on_file_dialog sends the answer later,
// so the main loop is never held up by an open dialog.
void file_dialog(Shell&, Window& caller, const Json& args, const std::shared_ptr<Responder>& responder) {
  bool directory = flag_arg(args, "directory");
  bool multiple = flag_arg(args, "multiple");
  std::string title = text_arg(args, "title").value_or(directory ? "Choose a folder" : "Choose a file");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), GTK_WINDOW(caller.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The parentheses around the new expression are needed: g_signal_connect is a macro, and the
  // preprocessor would split the braced list at its commas.
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog), (new DialogCall{responder, multiple, false}));
  gtk_widget_show(dialog);
}

// A question answers true for Yes or OK and false for every other response, including closing the
// dialog. A plain message answers null however it is dismissed.
void on_message_dialog(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (call->question) call->responder->resolve(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
  else call->responder->resolve(nullptr);
}

// Shared by the message, ask and confirm operations, which differ only in their buttons and in
// whether the answer is a boolean. Like file_dialog it returns before the user has answered.
void show_message(Window& caller, const Json& args, const std::shared_ptr<Responder>& responder,
                  GtkButtonsType buttons, bool question) {
  auto message = text_arg(args, "message");
  if (!message) return reject_missing(responder, "message");
  std::string kind = text_arg(args, "kind").value_or("info");
  // An explicit "error" or "warning" wins over the question icon, so an ask with kind "warning"
  // shows the warning icon above its Yes and No buttons. Any other kind falls back to question or
  // info.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                        : question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
  // The text is passed through "%s" because this parameter is a printf format; a message such as
  // "50% done" would otherwise be read as containing a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(caller.window), GTK_DIALOG_MODAL, type, buttons, "%s",
                                             message->c_str());
  if (auto title = text_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog), (new DialogCall{responder, false, question}));
  gtk_widget_show(dialog);
}

void message_dialog(Shell&, Window& caller, const Json& args, const std::shared_ptr<Responder>& responder) {
  show_message(caller, args, responder, GTK_BUTTONS_OK, false);
}

void ask_dialog(Shell&, Window& caller, const Json& args, const std::shared_ptr<Responder>& responder) {
  show_message(caller, args, responder, GTK_BUTTONS_YES_NO, true);
}

void confirm_dialog(Shell&, Window& caller, const Json& args, const std::shared_ptr<Responder>& responder) {
  show_message(caller, args, responder, GTK_BUTTONS_OK_CANCEL, true);
}

// ---- windows ----

bool safe_label(std::string_view label) {
  // The prefix is five characters long, so a bare "pane-" is refused and "pane-7" is the shortest
  // kind accepted. The prefix also keeps a page from claiming the label "main", which close_window
  // gives wider rights.
  if (label.size() <= 5 || label.size() > 128 || !label.starts_with("pane-")) return false;
  for (char c : label) {
    // The GLib test covers ASCII only and ignores the locale, so accented letters, spaces and
    // slashes are refused.
    bool ok = g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

void create_window(Shell& shell, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto label = text_arg(args, "label");
  auto url = text_arg(args, "url");
  if (!label) return reject_missing(responder, "label");
  if (!url) return reject_missing(responder, "url");
  if (!safe_label(*label)) return responder->reject("a new window's label must be \"pane-\" and a pane id: " + *label);
  // Windows show only our own pages.
  auto address = own_page_address(*url);
  if (!address) return responder->reject("a window may only show the program's pages");
  NewWindow wanted{*label, *address, text_arg(args, "title").value_or("Quorvane"), size_arg(args, "width", 900),
                  size_arg(args, "height", 600), 0, 0, 0x071122};
  auto created = shell.create_window(wanted);
  if (!created) return responder->reject(created.error().message);
  responder->resolve(nullptr);
}

void close_window(Shell& shell, Window& caller, const Json& args, const std::shared_ptr<Responder>& responder) {
  // Without a label the window closes itself. The main window may name any window, and other
  // windows only their own label.
  std::string label = text_arg(args, "label").value_or(caller.label);
  if (label != caller.label && caller.label != "main") return responder->reject("a pane window may close only itself");
  auto target = shell.find_window(label);
  if (!target) return responder->reject("no window labelled " + label);
  // Answer first: closing the caller ends its page.
  responder->resolve(nullptr);
  gtk_window_close(GTK_WINDOW(target->window));
}

// The label is required here, unlike in close_window, and any window may bring another one
// forward.
void set_focus(Shell& shell, Window&, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto label = text_arg(args, "label");
  if (!label) return reject_missing(responder, "label");
  auto target = shell.find_window(*label);
  if (!target) return responder->reject("no window labelled " + *label);
  gtk_window_present(GTK_WINDOW(target->window));
  responder->resolve(nullptr);
}

// Acts on the calling window only; a "label" argument has no effect here, nor in minimize and
// maximize.
void set_title(Shell&, Window& caller, const Json& args, const std::shared_ptr<Responder>& responder) {
  auto title = text_arg(args, "title");
  if (!title) return reject_missing(responder, "title");
  gtk_window_set_title(GTK_WINDOW(caller.window), title->c_str());
  responder->resolve(nullptr);
}

void minimize(Shell&, Window& caller, const Json&, const std::shared_ptr<Responder>& responder) {
  gtk_window_iconify(GTK_WINDOW(caller.window));
  responder->resolve(nullptr);
}

void maximize(Shell&, Window& caller, const Json&, const std::shared_ptr<Responder>& responder) {
  gtk_window_maximize(GTK_WINDOW(caller.window));
  responder->resolve(nullptr);
}

void theme(Shell&, Window&, const Json&, const std::shared_ptr<Responder>& responder) {
  responder->resolve(system_theme());
}

// ---- process ----

void restart(Shell& shell, Window&, const Json&, const std::shared_ptr<Responder>& responder) {
  std::vector<std::string> arguments = shell.options().argv;
  if (arguments.empty()) arguments.push_back("quorvane-desktop");
  std::vector<char*> argv;
  // These pointers refer to the strings in arguments, which must stay unchanged and alive until
  // execv. The null added after the loop is the end mark execv requires.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // /proc/self/exe itself would start the old program again once an update has been renamed over it;
  // its target names the file in place, with the kernel's " (deleted)" mark after a replacement.
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) program = "/proc/self/exe";
  // Drops the ten characters of the kernel's mark: "/opt/q/quorvane-desktop (deleted)" becomes
  // "/opt/q/quorvane-desktop", where the new file now lies.
  if (program.ends_with(" (deleted)")) program.resize(program.size() - std::string_view(" (deleted)").size());
  // On success execv does not return and the page gets no answer; the rejection below is reached
  // only on failure, while errno still holds the reason.
  execv(program.c_str(), argv.data());
  responder->reject(std::string("cannot restart: ") + std::strerror(errno));
}

struct NamedOperation {
  std::string_view name;
  Operation run;
};

// An operation can be called only if it is listed here, and its name must match exactly, group and
// bar included.
constexpr NamedOperation kOperations[] = {
    {"app|version", app_version},
    {"app|name", app_name},
    {"path|home_dir", home_dir},
    {"opener|open_url", open_url},
    {"opener|open_path", open_path},
    {"opener|reveal_item_in_dir", reveal_item},
    {"shell|open", shell_open},
    {"clipboard|write_text", write_text},
    {"dialog|open", file_dialog},
    {"dialog|message", message_dialog},
    {"dialog|ask", ask_dialog},
    {"dialog|confirm", confirm_dialog},
    {"window|create", create_window},
    {"window|close", close_window},
    {"window|set_focus", set_focus},
    {"window|set_title", set_title},
    {"window|minimize", minimize},
    {"window|maximize", maximize},
    {"window|theme", theme},
    {"process|restart", restart},
};

}  // namespace

// Updater operations are split off by prefix before the table is searched, so an unknown
// "updater|" name is rejected on the updater's thread instead of here.
void serve_shell_operation(Shell& shell, Window& caller, const std::string& operation, const Json& args,
                           const std::shared_ptr<Responder>& responder) {
  if (operation.starts_with("updater|")) return serve_updater_operation(shell, operation, responder);
  for (const NamedOperation& each : kOperations) {
    if (each.name == operation) return each.run(shell, caller, args, responder);
  }
  responder->reject("unknown shell operation " + operation);
}

// Starts xdg-open without waiting for it, so success means only that the process was launched, not
// that the target opened. The target is one argv entry and no shell is involved, so spaces and
// quotes in it need no escaping.
core::Result<void> open_externally(const std::string& target) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string message = std::string("cannot start xdg-open: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    // The message was copied into a string above because the GError has already been freed here.
    return core::fail(message);
  }
  core::log("quorvane_shell::opener").debug("opened {}", target);
  return {};
}

}  // namespace platform::detail
