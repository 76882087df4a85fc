/*
 * Argument decoding and row reading for the tools live here. Decoding is layered: the required
 * readers call the optional ones, which go through one lookup, so absence and null are judged in a
 * single place and faults share one wording. Row reading turns a result set into Node records and
 * maps the stored kind to a display name on the way. Every fault is returned as a core::Result
 * error.
 */
#include "mcp/tools/tool.h"

#include <array>
#include <cctype>

namespace mcp::tools {
namespace {

std::string field(std::string_view name) { return "`" + std::string(name) + "`"; }

// Accepts 32 bare digits or the 36-character hyphenated form and returns the lower-case hyphenated
// one. The loop stops at the first bad character, which normally leaves fewer than 32 digits:
// "not-a-uuid" stops at once with none. The length test is still needed, because 32 good digits
// followed by a stray character would otherwise pass.
core::Result<std::string> parse_uuid(const std::string& text) {
  std::string hex;
  bool hyphenated = text.size() == 36;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen_slot = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_slot) {
      if (c != '-') break;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 32 || (text.size() != 36 && text.size() != 32)) {
    return core::fail("invalid UUID \"" + text + "\": expected 32 hexadecimal digits, as in 8-4-4-4-12",
                      core::ErrorKind::invalid);
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

// The result keeps a pointer to `arguments`, so the object must outlive it. The tools copy what
// they need out of Args before they return their closure.
core::Result<Args> Args::of(const Json& arguments, std::string_view record) {
  if (!arguments.is_object()) {
    return core::fail("invalid type: " + describe_found(arguments) + ", expected struct " + std::string(record),
                      core::ErrorKind::invalid);
  }
  return Args(arguments);
}

// Null is treated like an absent member, so a required field sent as null is reported as missing.
const Json* Args::find(std::string_view name) const {
  auto member = object_->find(name);
  if (member == object_->end() || member->is_null()) return nullptr;
  return &*member;
}

core::Result<std::optional<std::string>> Args::optional_text(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    return core::fail("invalid type: " + describe_found(*value) + ", expected a string for " + field(name),
                      core::ErrorKind::invalid);
  }
  return value->get<std::string>();
}

core::Result<std::string> Args::text(std::string_view name) const {
  QV_TRY(auto value, optional_text(name));
  if (!value) return core::fail("missing field " + field(name), core::ErrorKind::invalid);
  return *value;
}

core::Result<std::optional<std::string>> Args::optional_uuid(std::string_view name) const {
  QV_TRY(auto value, optional_text(name));
  if (!value) return std::nullopt;
  auto parsed = parse_uuid(*value);
  if (!parsed) return core::fail(parsed.error().message + " for " + field(name), core::ErrorKind::invalid);
  return *parsed;
}

core::Result<std::string> Args::uuid(std::string_view name) const {
  QV_TRY(auto value, optional_uuid(name));
  if (!value) return core::fail("missing field " + field(name), core::ErrorKind::invalid);
  return *value;
}

core::Result<std::optional<std::int64_t>> Args::optional_integer(std::string_view name, std::int64_t min,
                                                                 std::int64_t max, std::string_view type_name) const {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  auto wrong = [&](std::string_view what) {
    return core::fail(std::string(what) + describe_found(*value) + ", expected " + std::string(type_name) + " for " +
                          field(name),
                      core::ErrorKind::invalid);
  };
  // Unsigned values are compared before they are narrowed, since one above INT64_MAX would not fit
  // the signed type. The callers pass negative minimums, so only the upper bound matters here.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) return wrong("invalid value: ");
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number < min || number > max) return wrong("invalid value: ");
    return number;
  }
  return wrong("invalid type: ");
}

// The match is case-sensitive, so a stored "note" reads as Decision. The returned view points into
// the static table or a literal, never into `stored`, and so outlives a temporary argument.
std::string_view kind_name(std::string_view stored) {
  static constexpr std::array<std::string_view, 10> kKinds = {"Agent", "Workspace", "Task",    "Decision", "File",
                                                              "Interface", "Attempt", "Person", "Project",  "Note"};
  for (std::string_view kind : kKinds) {
    if (kind == stored) return kind;
  }
  return "Decision";
}

core::Result<std::vector<Node>> read_nodes(const kg::Rows& rows) {
  // Columns are found by name once, ahead of the loop, so the reader does not rely on their order
  // in the statement.
  QV_TRY(int id, rows.column("id"));
  QV_TRY(int kind, rows.column("kind"));
  QV_TRY(int label, rows.column("label"));
  QV_TRY(int body, rows.column("body"));
  QV_TRY(int workspace, rows.column("workspace_id"));
  QV_TRY(int agent, rows.column("created_by_agent"));
  QV_TRY(int created, rows.column("created_at"));
  std::vector<Node> nodes;
  nodes.reserve(static_cast<std::size_t>(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    nodes.push_back(Node{rows.text(row, id), std::string(kind_name(rows.text(row, kind))), rows.text(row, label),
                         rows.optional_text(row, body), rows.optional_text(row, workspace),
                         rows.optional_text(row, agent), rows.text(row, created)});
  }
  return nodes;
}

// An empty result becomes an error, which makes the surrounding transaction roll back. Rows after
// the first are ignored.
core::Result<Node> read_one_node(const kg::Rows& rows) {
  QV_TRY(auto nodes, read_nodes(rows));
  if (nodes.empty()) return core::fail("no rows returned by a query that expected to return at least one row");
  return nodes.front();
}

}  // namespace mcp::tools
