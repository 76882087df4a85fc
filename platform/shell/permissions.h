// Which window may call which shell operation. Windows are selected by label: "main" is the main window,
// "pane-*" the pop-out pane windows. A window whose label no set names may call nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `operation` is "<plugin>|<operation>", e.g. "dialog|open".
bool operation_allowed(std::string_view window_label, std::string_view operation);

// The opener's scope: mailto:, tel:, http:// and https:// addresses only.
bool url_in_opener_scope(std::string_view url);

// The address a new window may show: a path of our own pages ("index.html?pane=1" becomes
// "app://localhost/index.html?pane=1") or an address of our own scheme as it stands; none for any
// other scheme or a host-relative address.
std::optional<std::string> own_page_address(std::string_view url);

}  // namespace platform
