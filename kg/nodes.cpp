/*
 * Turns database result rows into node records and JSON, and holds the ranking, path and UUID
 * helpers used with them. A row goes from read_raw_nodes, which copies the stored text, to
 * into_kg_node, which maps the kind and rewrites the times, and on to to_json. fuse_by_rrf takes
 * and returns raw rows, so it fits between reading and conversion. The functions keep no state
 * between calls.
 */
#include "kg/nodes.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace kg {

namespace {
// A name's position is the value of its NodeKind, because both lookups below cast between index
// and enum: "Note" at index 2 is NodeKind::Note. A new kind needs its name at the matching
// position here.
constexpr std::array<std::string_view, 7> kKindNames = {"Decision", "Attempt", "Note", "Interface",
                                                          "File",     "Person",  "Repo"};
}

NodeKind node_kind_from(std::string_view stored) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == stored) return static_cast<NodeKind>(i);
  }
  return NodeKind::Note;
}

std::string_view node_kind_name(NodeKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string node_cols_prefixed(std::string_view alias) {
  std::string out;
  std::string_view rest = kNodeCols;
  while (!rest.empty()) {
    auto comma = rest.find(", ");
    if (!out.empty()) out += ", ";
    out.append(alias).append(".").append(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return out;
}

core::Result<std::vector<RawNode>> read_raw_nodes(const Rows& rows) {
  // Columns are looked up by name once, before the loop, so the SELECT order is free and a missing
  // column fails even a result without rows.
  QV_TRY(int id, rows.column("id"));
  QV_TRY(int kind, rows.column("kind"));
  QV_TRY(int label, rows.column("label"));
  QV_TRY(int body, rows.column("body"));
  QV_TRY(int workspace, rows.column("workspace_id"));
  QV_TRY(int author, rows.column("created_by_agent"));
  QV_TRY(int created, rows.column("created_at"));
  QV_TRY(int updated, rows.column("updated_at"));
  QV_TRY(int archived, rows.column("archived_at"));
  QV_TRY(int outcome, rows.column("outcome"));
  QV_TRY(int shipped, rows.column("shipped_in"));
  std::vector<RawNode> nodes;
  nodes.reserve(static_cast<std::size_t>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    // These values are positional and must follow RawNode's field order; two swapped columns of
    // the same type would still compile.
    nodes.push_back(RawNode{rows.text(r, id), rows.text(r, kind), rows.text(r, label), rows.optional_text(r, body),
                            rows.optional_text(r, workspace), rows.optional_text(r, author), rows.text(r, created),
                            rows.text(r, updated), rows.optional_text(r, archived), rows.optional_text(r, outcome),
                            rows.optional_text(r, shipped)});
  }
  return nodes;
}

std::string rfc3339_utc(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS[.f...]+00"
  std::string out(text.substr(0, 10));
  out += 'T';
  // Date and clock fill the first 19 characters, so searching from there skips the date's hyphens.
  // The offset is cut off, not applied, so the text must already be in UTC. Text shorter than 11
  // characters makes substr throw.
  auto zone = text.find_first_of("+-", 19);
  std::string_view clock = text.substr(11, (zone == std::string_view::npos ? text.size() : zone) - 11);
  auto dot = clock.find('.');
  out.append(clock.substr(0, dot));
  if (dot != std::string_view::npos) {
    std::string fraction(clock.substr(dot + 1));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) {
      // Trailing zeros are already gone, so ".1234" has 4 digits and pads to ".123400", while
      // ".500000" has shrunk to one digit and becomes ".500". A fraction of zeros alone leaves no
      // point.
      std::size_t width = fraction.size() <= 3 ? 3 : fraction.size() <= 6 ? 6 : 9;
      fraction.resize(width, '0');
      out += '.';
      out += fraction;
    }
  }
  out += 'Z';
  return out;
}

KgNode into_kg_node(RawNode row) {
  auto time = [](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return rfc3339_utc(*value);
  };
  return KgNode{std::move(row.id),         node_kind_from(row.kind),     std::move(row.label),
                std::move(row.body),       std::move(row.workspace_id), std::move(row.created_by_agent),
                rfc3339_utc(row.created_at), rfc3339_utc(row.updated_at), time(row.archived_at),
                std::move(row.outcome),    std::move(row.shipped_in)};
}

nlohmann::ordered_json to_json(const KgNode& node) {
  auto optional = [](const std::optional<std::string>& value) -> nlohmann::ordered_json {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["id"] = node.id;
  json["kind"] = node_kind_name(node.kind);
  json["label"] = node.label;
  json["body"] = optional(node.body);
  json["workspace_id"] = optional(node.workspace_id);
  json["created_by_agent"] = optional(node.created_by_agent);
  json["created_at"] = node.created_at;
  json["updated_at"] = node.updated_at;
  json["archived_at"] = optional(node.archived_at);
  json["outcome"] = optional(node.outcome);
  json["shipped_in"] = optional(node.shipped_in);
  return json;
}

std::vector<RawNode> fuse_by_rrf(std::vector<RawNode> first, std::vector<RawNode> second, std::size_t limit) {
  // With one list empty, the other keeps its order and is cut to the limit; an id repeated in it
  // stays repeated, whereas the scoring below merges repeats.
  if (second.empty()) {
    if (first.size() > limit) first.resize(limit);
    return first;
  }
  if (first.empty()) {
    if (second.size() > limit) second.resize(limit);
    return second;
  }
  std::unordered_map<std::string, RawNode> rows;
  // The second list goes in first so that the first list's row overwrites it. Rows are copied
  // because score_list still reads both lists.
  for (auto& row : second) rows.insert_or_assign(row.id, row);
  for (auto& row : first) rows.insert_or_assign(row.id, row);
  std::unordered_map<std::string, double> scores;
  std::vector<std::string> order;
  auto score_list = [&](const std::vector<RawNode>& list) {
    for (std::size_t rank = 1; rank <= list.size(); ++rank) {
      const std::string& id = list[rank - 1].id;
      auto [entry, inserted] = scores.try_emplace(id, 0.0);
      if (inserted) order.push_back(id);
      // For lists {a, b} and {x, b}, b scores 1/62 + 1/62 = 0.0323 while a and x score 1/61 =
      // 0.0164 each. The stable sort below then leaves a before x, as order recorded them.
      entry->second += 1.0 / (static_cast<double>(rank) + 60.0);
    }
  };
  score_list(first);
  score_list(second);
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::string& a, const std::string& b) { return scores[a] > scores[b]; });
  std::vector<RawNode> fused;
  for (const auto& id : order) {
    if (fused.size() >= limit) break;
    fused.push_back(std::move(rows.at(id)));
  }
  return fused;
}

std::string normalize_path(std::string_view path) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!path.empty() && is_space(path.front())) path.remove_prefix(1);
  while (!path.empty() && is_space(path.back())) path.remove_suffix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.size() >= 2 && path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

core::Result<std::string> parse_uuid(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() == 38 && digits.front() == '{' && digits.back() == '}') digits = digits.substr(1, 36);
  std::string hex;
  for (char c : digits) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return core::fail("invalid UUID '" + std::string(text) + "': invalid character");
    }
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // With 32 hex digits required as well, a 36-character text has exactly four hyphens, one at each
  // checked position, and a 32-character text has none. A misplaced hyphen is therefore also
  // reported as an invalid length.
  bool hyphens_ok = digits.size() == 32 ||
                    (digits.size() == 36 && digits[8] == '-' && digits[13] == '-' && digits[18] == '-' && digits[23] == '-');
  if (hex.size() != 32 || !hyphens_ok) return core::fail("invalid UUID '" + std::string(text) + "': invalid length");
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace kg
