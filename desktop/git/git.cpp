#include "desktop/git/git.h"

#include <filesystem>
#include <string_view>

#include "core/utf8_lossy.h"
#include "core/child_process.h"

namespace git {
namespace {

// Unicode white space, as UTF-8: the ASCII controls and space, then the wider ones.
constexpr std::string_view kWideSpaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ends_with_space(std::string_view text, std::size_t& length) {
  if (text.empty()) return false;
  char last = text.back();
  if (last == ' ' || (last >= '\t' && last <= '\r')) {
    length = 1;
    return true;
  }
  for (auto space : kWideSpaces) {
    if (text.ends_with(space)) {
      length = space.size();
      return true;
    }
  }
  // U+2000 to U+200A
  if (text.size() >= 3 && static_cast<unsigned char>(text[text.size() - 3]) == 0xE2 &&
      static_cast<unsigned char>(text[text.size() - 2]) == 0x80) {
    auto third = static_cast<unsigned char>(text.back());
    if (third >= 0x80 && third <= 0x8A) {
      length = 3;
      return true;
    }
  }
  return false;
}

std::string trim_end(std::string text) {
  std::size_t length = 0;
  while (ends_with_space(text, length)) text.resize(text.size() - length);
  return text;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}


}  // namespace

std::optional<std::string> git(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", folder};
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = core::run_child(argv);
  if (!outcome || !outcome->exited || outcome->exit_status != 0 || !core::is_utf8(outcome->out)) return std::nullopt;
  return trim_end(std::move(outcome->out));
}

std::optional<std::pair<std::string, std::string>> repo_identity(const std::string& folder) {
  if (auto url = git(folder, {"config", "--get", "remote.origin.url"}); url && !url->empty()) {
    std::string id(trim(*url));
    while (!id.empty() && id.back() == '/') id.pop_back();
    while (id.ends_with(".git")) id.resize(id.size() - 4);
    auto cut = id.find_last_of("/:");
    std::string name = cut == std::string::npos ? id : id.substr(cut + 1);
    return std::pair{id, name};
  }
  if (auto top = git(folder, {"rev-parse", "--show-toplevel"}); top && !top->empty()) {
    std::string name = std::filesystem::path(*top).filename().string();
    if (name.empty()) name = *top;
    return std::pair{"path:" + *top, name};
  }
  return std::nullopt;
}

}  // namespace git
