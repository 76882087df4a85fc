/*
 * Turns accelerator texts into GTK's form and gives the fixed keys of the predefined roles. The
 * conversion strips modifiers from the left, hands what remains to key_name, and writes the
 * modifiers back in one fixed order, whatever order they came in. An unknown modifier or key ends
 * it without a result.
 */
#include "platform/shell/menu.h"

#include <cctype>
#include <map>

namespace platform {
namespace {

std::optional<std::string> key_name(std::string_view key) {
  static const std::map<std::string_view, std::string_view> kPunctuation{
      {",", "comma"}, {".", "period"}, {"/", "slash"}, {";", "semicolon"}, {"=", "equal"},
      {"-", "minus"}, {"[", "bracketleft"}, {"]", "bracketright"}, {"'", "apostrophe"}, {"`", "grave"}};
  // The casts matter: these functions are undefined for a negative char.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  auto found = kPunctuation.find(key);
  if (found != kPunctuation.end()) return std::string(found->second);
  // A lone "f" has already returned as a letter; here "f10" becomes "F10", with the capital that
  // GTK's key names use.
  if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f') &&
      std::isdigit(static_cast<unsigned char>(key[1]))) {
    return "F" + std::string(key.substr(1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  bool command = false, control = false, shift = false, alt = false;
  std::string_view rest = accelerator;
  while (true) {
    std::size_t plus = rest.find('+', 1);  // a trailing "+" key is the key itself
    if (plus == std::string_view::npos) break;
    std::string_view modifier = rest.substr(0, plus);
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Cmd" || modifier == "Command") {
      command = true;
    } else if (modifier == "Ctrl" || modifier == "Control") {
      control = true;
    } else if (modifier == "Shift") {
      shift = true;
    } else if (modifier == "Alt" || modifier == "Option") {
      alt = true;
    } else {
      return std::nullopt;
    }
    // "CmdOrCtrl+Shift+P" is cut at 9 and then at 5, leaving "P"; "CmdOrCtrl+" leaves nothing,
    // which key_name refuses.
    rest.remove_prefix(plus + 1);
  }
  auto key = key_name(rest);
  if (!key) return std::nullopt;
  bool letter = key->size() == 1 && std::isalpha(static_cast<unsigned char>((*key)[0]));
  // "CmdOrCtrl+Q" gains a Shift and "CmdOrCtrl+1" does not. The added Shift also carries command
  // letters past the refusal below, so this step must come first.
  if (command) {
    control = true;
    if (letter) shift = true;
  }
  // Ctrl+letter without Shift or Alt would take bytes the terminals need.
  if (control && letter && !shift && !alt) return std::nullopt;
  std::string out;
  if (control) out += "<Control>";
  if (shift) out += "<Shift>";
  if (alt) out += "<Alt>";
  return out + *key;
}

std::string_view predefined_accelerator(MenuRole role) {
  switch (role) {
    case MenuRole::quit: return "<Control><Shift>q";
    // Undo has no key of its own: Ctrl+Shift+Z is the pane grid's zoom, and text fields undo with Ctrl+Z.
    case MenuRole::undo: return "";
    case MenuRole::redo: return "<Control><Shift>y";
    case MenuRole::cut: return "<Control><Shift>x";
    case MenuRole::copy: return "<Control><Shift>c";
    case MenuRole::paste: return "<Control><Shift>v";
    case MenuRole::select_all: return "<Control><Shift>a";
    case MenuRole::minimize: return "<Control><Shift>m";
    case MenuRole::close_window: return "<Control><Shift>w";
    case MenuRole::hide: return "<Control><Shift>h";
    // Separators, custom items and the remaining roles have no fixed key.
    default: return "";
  }
}

}  // namespace platform
