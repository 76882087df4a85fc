/*
 * Decides by text comparison which shell operations a window may call, which addresses the opener
 * takes, and which address a new window may show. The operation check looks at the window's label
 * first and then in one fixed table; the two address checks judge by how the text begins. No state
 * is kept, and an unlisted operation is refused.
 */
#include "platform/shell/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace platform {
namespace {

enum class Allowed { every_window, main_only };

struct OperationRule {
  std::string_view operation;
  Allowed allowed;
};

// The shell operations the page library offers; anything not listed is refused everywhere.
constexpr std::array kRules{
    OperationRule{"app|version", Allowed::every_window},
    OperationRule{"app|name", Allowed::every_window},
    OperationRule{"path|home_dir", Allowed::every_window},
    OperationRule{"window|theme", Allowed::every_window},
    OperationRule{"clipboard|write_text", Allowed::every_window},
    OperationRule{"opener|open_url", Allowed::every_window},
    OperationRule{"opener|open_path", Allowed::every_window},
    OperationRule{"opener|reveal_item_in_dir", Allowed::every_window},
    OperationRule{"window|close", Allowed::every_window},
    OperationRule{"window|minimize", Allowed::every_window},
    OperationRule{"window|set_title", Allowed::every_window},
    OperationRule{"window|maximize", Allowed::main_only},
    OperationRule{"window|set_focus", Allowed::main_only},
    OperationRule{"window|create", Allowed::main_only},
    OperationRule{"dialog|open", Allowed::main_only},
    OperationRule{"dialog|message", Allowed::main_only},
    OperationRule{"dialog|ask", Allowed::main_only},
    OperationRule{"dialog|confirm", Allowed::main_only},
    OperationRule{"shell|open", Allowed::main_only},
    OperationRule{"updater|check", Allowed::main_only},
    OperationRule{"updater|download", Allowed::main_only},
    OperationRule{"updater|install", Allowed::main_only},
    OperationRule{"updater|download_and_install", Allowed::main_only},
    OperationRule{"process|restart", Allowed::main_only},
};

}  // namespace

bool operation_allowed(std::string_view window_label, std::string_view operation) {
  // Labels are compared with their case, so "Main" is neither the main window nor a pane.
  bool main = window_label == "main";
  bool pane = window_label.starts_with("pane-");
  if (!main && !pane) return false;
  // The match is exact: "dialog|open " with a trailing blank finds no rule and is refused.
  auto rule = std::ranges::find(kRules, operation, &OperationRule::operation);
  if (rule == kRules.end()) return false;
  return rule->allowed == Allowed::every_window || main;
}

bool url_in_opener_scope(std::string_view url) {
  std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.starts_with("mailto:") || lower.starts_with("tel:") || lower.starts_with("http://") ||
         lower.starts_with("https://");
}

std::optional<std::string> own_page_address(std::string_view url) {
  constexpr std::string_view kOrigin = "app://localhost/";
  if (url.starts_with(kOrigin)) return std::string(url);
  // These forms can name a host without any colon, so the scheme test below would let them by. The
  // test must also run before the leading slashes are stripped.
  if (url.starts_with("//") || url.starts_with("\\")) return std::nullopt;
  // A colon before any "/", "?" or "#" starts a scheme of its own.
  std::size_t end = url.find_first_of(":/?#");
  if (end != std::string_view::npos && url[end] == ':') return std::nullopt;
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kOrigin) + std::string(url);
}

}  // namespace platform
