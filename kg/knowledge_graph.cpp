/*
 * Runs the SQL behind each operation on the shared pool and shapes the rows into node records,
 * JSON or text. Node rows pass from Rows through RawNode to KgNode, and subgraph takes its first
 * nodes from list_nodes, the one search that can use an embedder. Main statements pass their
 * errors to the caller, while additions such as nearest nodes, contributors, linked people or
 * shipped stamps are dropped on failure; workspace_brief and record_usage_snapshot return no error
 * at all. The handle holds nothing but the pool pointer, so whatever outlasts a call is in the
 * database.
 */
#include "kg/knowledge_graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "core/log.h"
#include "kg/client/schema.h"
#include "kg/embedder.h"

namespace kg {
namespace {

auto& logger() { return core::log("quorvane_kg::graph"); }

// The subgraph cap lies below the list cap, so the clamp in list_nodes never changes a limit that
// subgraph has already clamped.
constexpr std::int64_t kMaxListLimit = 500;
constexpr std::int64_t kMaxSubgraphLimit = 400;
constexpr std::int64_t kDefaultSubgraphLimit = 200;

// Trims the query and turns an absent or all-whitespace one into none, so a blank query lists the
// nodes in scope instead of matching nothing. "  cache hit " becomes "cache hit".
std::optional<std::string> blank_to_none(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  auto first = query->find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  auto last = query->find_last_not_of(" \t\n\r\f\v");
  return query->substr(first, last - first + 1);
}

// Writes ids as a PostgreSQL array literal: {a,b}, or {} for none. Elements are neither quoted nor
// escaped, so they must be UUIDs, which hold no comma, brace or quote; other text goes through
// text_array.
std::string uuid_array(const std::vector<std::string>& ids) {
  std::string text = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
  return text + "}";
}

// Text arrays travel as one parameter: every element quoted and escaped.
std::string text_array(const std::vector<std::string>& values) {
  // No values give {}, which matches nothing under ANY.
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ',';
    text += '"';
    for (char c : values[i]) {
      // Inside a quoted element the quote and the backslash are special, so a\b is sent as "a\\b".
      // Unescaped, a quote in a path would end its element early.
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

// Takes the rows by value so that each can be moved from, and keeps their order, which is the
// ranking the caller sees.
std::vector<KgNode> convert(std::vector<RawNode> rows) {
  std::vector<KgNode> nodes;
  nodes.reserve(rows.size());
  for (auto& row : rows) nodes.push_back(into_kg_node(std::move(row)));
  return nodes;
}

// Shared by both searches of list_nodes, so $1 must be the workspace and $2 the kind in each, and
// their own values start at $3. A null parameter switches its condition off; the cast gives it a
// type where IS NULL alone gives none.
const std::string kScopeCondition =
    "($1::text IS NULL OR workspace_id = $1 OR workspace_id = 'global') AND ($2::text IS NULL OR kind = $2) "
    "AND archived_at IS NULL";

}  // namespace

core::Result<KnowledgeGraph> KnowledgeGraph::connect_lazy(const std::string& url, PoolSettings settings) {
  QV_TRY(PgUrl parsed, parse_pg_url(url));
  return KnowledgeGraph(Pool::create(std::move(parsed), settings));
}

// The qualified name picks the free function; unqualified, it would find this method itself.
core::Result<> KnowledgeGraph::ensure_event_schema() const { return kg::ensure_event_schema(*pool_); }

// Runs the full-text search first and, given a query and an embedder, a nearest-vector search with
// the same scope and limit, then fuses the two lists. Only the first search can fail the call.
core::Result<std::vector<KgNode>> KnowledgeGraph::list_nodes(const std::optional<std::string>& workspace,
                                                             const std::optional<std::string>& kind,
                                                             const std::optional<std::string>& query,
                                                             std::int64_t limit, const QueryEmbedder& embedder) const {
  // Clamped before either statement is built: 0 and negative limits become 1, and 10000 becomes
  // 500.
  limit = std::clamp<std::int64_t>(limit, 1, kMaxListLimit);
  auto trimmed = blank_to_none(query);
  // With no query $3 is null and the text condition drops out, leaving the newest nodes in scope.
  // Label and body are coalesced because a single null would make the whole concatenation null and
  // hide the node from search.
  std::string text_sql = "SELECT " + std::string(kNodeCols) + " FROM kg_node WHERE " + kScopeCondition +
                         " AND ($3::text IS NULL OR to_tsvector('english', coalesce(label,'') || ' ' || "
                         "coalesce(body,'')) @@ plainto_tsquery('english', $3)) ORDER BY updated_at DESC LIMIT $4";
  QV_TRY(Rows text_rows, pool_->exec(text_sql, {workspace, kind, trimmed, std::to_string(limit)}));
  QV_TRY(std::vector<RawNode> text_nodes, read_raw_nodes(text_rows));
  // Without a query there is nothing to embed. The embedder is tested because calling an empty
  // std::function throws.
  if (!trimmed || !embedder) return convert(std::move(text_nodes));

  auto vector = embedder(*trimmed);
  if (!vector) return convert(std::move(text_nodes));
  // Distances exist only between vectors of equal width, so another width would make the vector
  // statement fail; the full-text result stands alone instead.
  if (vector->size() != kEmbeddingWidth) {
    logger().warn("kg embedder returned unexpected dimensionality; dropping batch");
    return convert(std::move(text_nodes));
  }
  // <=> is pgvector's cosine distance, so the smallest value is the nearest. Nodes without an
  // embedding would have a null distance, sort last and pad the list whenever fewer nodes than the
  // limit have one.
  std::string vector_sql = "SELECT " + std::string(kNodeCols) + " FROM kg_node WHERE embedding IS NOT NULL AND " +
                           kScopeCondition + " ORDER BY embedding <=> $3::vector LIMIT $4";
  std::vector<RawNode> vector_nodes;
  // An error here is not passed on: vector_nodes stays empty and the fusion works from the text
  // matches alone.
  if (auto rows = pool_->exec(vector_sql, {workspace, kind, vector_literal(*vector), std::to_string(limit)})) {
    if (auto read = read_raw_nodes(*rows)) vector_nodes = std::move(read).value();
  }
  return convert(fuse_by_rrf(std::move(text_nodes), std::move(vector_nodes), static_cast<std::size_t>(limit)));
}

// Counts live nodes by kind in one grouped statement, then adds the contributors and the most
// recently changed node. Unlike list_nodes, the scope is the named workspace without 'global', so
// a listing can show nodes that are not counted here.
core::Result<Json> KnowledgeGraph::workspace_stats(const std::optional<std::string>& workspace) const {
  const std::string scope = "($1::text IS NULL OR workspace_id = $1) AND archived_at IS NULL";
  QV_TRY(Rows counts, pool_->exec("SELECT kind, count(*) AS n FROM kg_node WHERE " + scope + " GROUP BY kind", {workspace}));
  std::int64_t total = 0, decisions = 0, attempts = 0, files = 0, notes = 0;
  for (int r = 0; r < counts.size(); ++r) {
    QV_TRY(std::int64_t n, counts.int64(r, 1));
    std::string kind = counts.text(r, 0);
    // The total takes in kinds that have no counter of their own: 3 decisions, 2 files and 1
    // Person give a total of 6, while the counters add up to 5.
    total += n;
    if (kind == "Decision") decisions += n;
    if (kind == "Attempt") attempts += n;
    if (kind == "File") files += n;
    if (kind == "Note" || kind == "Interface") notes += n;
  }
  std::int64_t contributors = 0;
  // Distinct non-empty agents over the authored kinds; File nodes do not count. If the statement
  // fails, contributors stays 0 and the other figures are still returned.
  if (auto authors = pool_->exec("SELECT count(DISTINCT created_by_agent) FROM kg_node WHERE " + scope +
                                     " AND created_by_agent IS NOT NULL AND created_by_agent <> '' "
                                     "AND kind IN ('Decision', 'Attempt', 'Note', 'Interface')",
                                 {workspace})) {
    contributors = authors->int64(0, 0).value_or(0);
  }
  QV_TRY(Rows latest_rows, pool_->exec("SELECT " + std::string(kNodeCols) + " FROM kg_node WHERE " + scope +
                                           " AND kind IN ('Decision', 'Attempt', 'File', 'Note', 'Interface') "
                                           "ORDER BY updated_at DESC LIMIT 1",
                                       {workspace}));
  QV_TRY(std::vector<RawNode> latest, read_raw_nodes(latest_rows));
  Json stats;
  stats["total"] = total;
  stats["decisions"] = decisions;
  stats["attempts"] = attempts;
  stats["files"] = files;
  stats["notes"] = notes;
  stats["contributors"] = contributors;
  // The key is present even when no node of these kinds exists; its value is null then.
  stats["latest"] = latest.empty() ? Json(nullptr) : to_json(into_kg_node(std::move(latest.front())));
  return stats;
}

// Builds the picture in three steps: the newest nodes, the live Person and Repo nodes their edges
// lead to, and the edges among all of them. The limit holds for the first step only, so the answer
// may contain more nodes than were asked for.
core::Result<Json> KnowledgeGraph::subgraph(const std::optional<std::string>& workspace,
                                            std::optional<std::int64_t> limit) const {
  std::int64_t clamped = std::clamp<std::int64_t>(limit.value_or(kDefaultSubgraphLimit), 1, kMaxSubgraphLimit);
  QV_TRY(std::vector<KgNode> nodes, list_nodes(workspace, std::nullopt, std::nullopt, clamped));
  Json answer;
  answer["nodes"] = Json::array();
  answer["edges"] = Json::array();
  // Both arrays already exist, so an empty graph has the same shape as a full one.
  if (nodes.empty()) return answer;
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& node : nodes) {
    ids.push_back(node.id);
    seen.insert(node.id);
  }
  // Follows edges outward only, from a listed node to a Person or Repo. DISTINCT folds a target
  // reached from several nodes into one row. If this step fails, the graph is drawn without these
  // nodes.
  std::string linked_sql = "SELECT DISTINCT " + node_cols_prefixed("n") +
                           " FROM kg_node n JOIN kg_edge e ON e.to_node_id = n.id WHERE e.from_node_id = ANY($1::uuid[]) "
                           "AND n.kind IN ('Person', 'Repo') AND n.archived_at IS NULL";
  if (auto linked_rows = pool_->exec(linked_sql, {uuid_array(ids)})) {
    if (auto linked = read_raw_nodes(*linked_rows)) {
      for (auto& row : *linked) {
        // insert reports false for an id already present, so a Person among the newest nodes is
        // not added twice. ids must grow together with nodes, because the edge statement selects
        // by ids.
        if (!seen.insert(row.id).second) continue;
        ids.push_back(row.id);
        nodes.push_back(into_kg_node(std::move(row)));
      }
    }
  }
  // Both ends must be in ids, or an edge would point at a node that the answer lacks. The array is
  // written anew because ids may have grown since the last statement.
  QV_TRY(Rows edges, pool_->exec("SELECT from_node_id, to_node_id, edge_type FROM kg_edge "
                                 "WHERE from_node_id = ANY($1::uuid[]) AND to_node_id = ANY($1::uuid[])",
                                 {uuid_array(ids)}));
  for (const auto& node : nodes) answer["nodes"].push_back(to_json(node));
  for (int r = 0; r < edges.size(); ++r) {
    answer["edges"].push_back(Json{{"from", edges.text(r, 0)}, {"to", edges.text(r, 1)}, {"edge_type", edges.text(r, 2)}});
  }
  return answer;
}

// One half of the statement takes the edges that leave the node, the other those that reach it.
// UNION ALL keeps duplicates, so an edge from the node to itself appears twice, as 'out' and as
// 'in', and a neighbour joined by two edges appears once for each.
core::Result<Json> KnowledgeGraph::neighbors(const std::string& node_id) const {
  std::string sql = "SELECT " + node_cols_prefixed("n") +
                    ", e.edge_type, 'out' AS direction FROM kg_edge e JOIN kg_node n ON n.id = e.to_node_id "
                    "WHERE e.from_node_id = $1::uuid UNION ALL SELECT " +
                    node_cols_prefixed("n") +
                    ", e.edge_type, 'in' AS direction FROM kg_edge e JOIN kg_node n ON n.id = e.from_node_id "
                    "WHERE e.to_node_id = $1::uuid";
  QV_TRY(Rows rows, pool_->exec(sql, {node_id}));
  QV_TRY(std::vector<RawNode> nodes, read_raw_nodes(rows));
  // Looked up by name because they follow the node columns; a change in the number of those would
  // shift a fixed index.
  QV_TRY(int edge_type, rows.column("edge_type"));
  QV_TRY(int direction, rows.column("direction"));
  Json answer = Json::array();
  // Pairs nodes[r] with row r, which holds only as long as read_raw_nodes gives one node per row
  // in row order.
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    int row = static_cast<int>(r);
    answer.push_back(Json{{"node", to_json(into_kg_node(std::move(nodes[r])))},
                          {"edge_type", rows.text(row, edge_type)},
                          {"direction", rows.text(row, direction)}});
  }
  return answer;
}

// Gathers up to 6 decisions, 5 notes and 6 attempts, newest first, and writes a section for each
// list that has rows. When all three are empty the result is an empty string, so the heading never
// stands alone.
std::string KnowledgeGraph::workspace_brief(const std::string& workspace) const {
  // Starts with a bare column name: each use ends in "n." just before it, so the statement must
  // give kg_node the alias n. A node is superseded when a SUPERSEDES edge points at it.
  const std::string current = "archived_at IS NULL AND NOT EXISTS (SELECT 1 FROM kg_edge s "
                              "WHERE s.to_node_id = n.id AND s.edge_type = 'SUPERSEDES')";
  // A failed statement becomes none, which count reads as 0, so the other two lists are still
  // written. Each statement takes the workspace as its single parameter.
  auto rows_of = [&](const std::string& sql) -> std::optional<Rows> {
    auto rows = pool_->exec(sql, {workspace});
    if (!rows) return std::nullopt;
    return std::move(rows).value();
  };
  // The left joins keep a decision without an ABOUT edge; its files read as an empty string.
  // Grouping by the node folds the row per file into one: a.cpp and b.cpp become "a.cpp, b.cpp".
  auto decisions = rows_of(
      "SELECT n.label, n.body, coalesce(string_agg(DISTINCT f.label, ', '), '') AS files, n.shipped_in "
      "FROM kg_node n LEFT JOIN kg_edge a ON a.from_node_id = n.id AND a.edge_type = 'ABOUT' "
      "LEFT JOIN kg_node f ON f.id = a.to_node_id WHERE n.kind = 'Decision' AND n.workspace_id IN ($1, 'global') AND n." +
      current + " GROUP BY n.id ORDER BY n.updated_at DESC LIMIT 6");
  auto notes = rows_of("SELECT n.label, n.body FROM kg_node n WHERE n.kind IN ('Note', 'Interface') "
                       "AND n.workspace_id IN ($1, 'global') AND n." +
                       current + " ORDER BY n.updated_at DESC LIMIT 5");
  // Attempts come from the workspace alone, without 'global'. IS DISTINCT FROM keeps those with no
  // outcome, which <> would lose because comparing with null gives null; they are printed as
  // "unknown".
  auto attempts = rows_of("SELECT n.label, n.body, n.outcome FROM kg_node n WHERE n.kind = 'Attempt' "
                          "AND n.workspace_id = $1 AND n.archived_at IS NULL AND n.outcome IS DISTINCT FROM 'success' "
                          "ORDER BY n.updated_at DESC LIMIT 6");
  auto count = [](const std::optional<Rows>& rows) { return rows ? rows->size() : 0; };
  if (count(decisions) + count(notes) + count(attempts) == 0) return "";
  std::string text = "Shared knowledge graph. What's already known in this workspace:\n";
  // Expects the label in column 0 and the body in column 1, as the decision and note statements
  // select them.
  auto with_body = [](const Rows& rows, int r) {
    std::string line = rows.text(r, 0);
    if (auto body = rows.optional_text(r, 1); body && !body->empty()) line += ": " + *body;
    return line;
  };
  if (count(decisions) > 0) {
    text += "\nDecisions on record (current \u2014 superseded ones excluded):\n";
    for (int r = 0; r < decisions->size(); ++r) {
      // A line with every part reads "- Use one pool: fewer connections [re pool.cpp] [shipped:
      // Pooling · 12]"; empty parts are left out with their brackets.
      text += "- " + with_body(*decisions, r);
      if (std::string files = decisions->text(r, 2); !files.empty()) text += " [re " + files + "]";
      if (auto shipped = decisions->optional_text(r, 3); shipped && !shipped->empty()) text += " [shipped: " + *shipped + "]";
      text += "\n";
    }
  }
  if (count(notes) > 0) {
    text += "\nConventions & facts on record:\n";
    for (int r = 0; r < notes->size(); ++r) text += "- " + with_body(*notes, r) + "\n";
  }
  if (count(attempts) > 0) {
    text += "\nApproaches already tried (don't repeat these):\n";
    for (int r = 0; r < attempts->size(); ++r) {
      // The bracket opened here is closed in the branch below: "- Retry loop (failed): timed out"
      // with a body, "- Retry loop (failed)" without.
      text += "- " + attempts->text(r, 0) + " (" + attempts->optional_text(r, 2).value_or("unknown");
      if (auto body = attempts->optional_text(r, 1); body && !body->empty()) {
        text += "): " + *body + "\n";
      } else {
        text += ")\n";
      }
    }
  }
  return text;
}

// Computes one start time and filters every statement by it, so all figures begin at the same
// moment. Days below 1 count as 1, and any statement that fails makes the whole summary fail.
core::Result<Json> KnowledgeGraph::insights_summary(std::int64_t days) const {
  days = std::max<std::int64_t>(days, 1);
  // The window must be a time PostgreSQL can hold (it reaches back to 4713 BC): about 2.4 million days.
  constexpr std::int64_t kMaxDays = 2'000'000;
  if (days > kMaxDays) return core::fail("days must be at most " + std::to_string(kMaxDays));
  auto since_point = std::chrono::system_clock::now() - std::chrono::seconds(days * 86400);
  auto since_us = std::chrono::duration_cast<std::chrono::microseconds>(since_point.time_since_epoch()).count();
  std::string since_param = std::to_string(since_us);
  // The parameter is whole microseconds since 1970, while to_timestamp takes seconds. Dividing by
  // 1000000.0 rather than an integer keeps the fraction: 1500000 becomes 1.5.
  const std::string since = "to_timestamp($1::bigint / 1000000.0)";
  QV_TRY(Rows window, pool_->exec("SELECT " + since + "::text", {since_param}));
  // Aggregates without GROUP BY give one row even when no event matches, so row 0 can be read
  // unchecked. The counts are 0 then, but a sum over no rows is null, hence the outer coalesce.
  // Columns are read by position below, so their order matters.
  QV_TRY(Rows events,
         pool_->exec("SELECT count(*) FILTER (WHERE kind = 'ground'), "
                     "coalesce(sum(coalesce(grounding_hits, 0)) FILTER (WHERE kind = 'ground'), 0), "
                     "count(*) FILTER (WHERE kind = 'ground' AND coalesce(grounding_hits, 0) > 0), "
                     "count(*) FILTER (WHERE kind = 'read'), count(*) FILTER (WHERE kind = 'write') "
                     "FROM kg_event WHERE ts >= " + since,
                     {since_param}));
  QV_TRY(Rows outcomes, pool_->exec("SELECT count(*) FROM kg_outcome WHERE ts >= " + since, {since_param}));
  // Sources in name order, so "the first source" is the same on every call.
  QV_TRY(Rows spend, pool_->exec("SELECT source, max(used_minor), min(used_minor), coalesce(max(currency), 'USD'), "
                                 "coalesce(max(exponent), 2) FROM kg_usage_snapshot WHERE ts >= " + since +
                                     " GROUP BY source ORDER BY source",
                                 {since_param}));
  // Minor units of different currencies do not add up: only the first source's currency counts.
  std::int64_t cost = 0;
  for (int r = 0; r < spend.size(); ++r) {
    if (spend.text(r, 3) != spend.text(0, 3) || spend.text(r, 4) != spend.text(0, 4)) continue;
    QV_TRY(std::int64_t high, spend.int64(r, 1));
    QV_TRY(std::int64_t low, spend.int64(r, 2));
    // A source's spend is the distance between its highest and lowest snapshot in the window:
    // 1200, 1350 and 1500 give 300, and a single snapshot gives 0.
    cost += std::max<std::int64_t>(high - low, 0);
  }
  Json summary;
  summary["since"] = rfc3339_utc(window.text(0, 0));
  QV_TRY(std::int64_t ground_passes, events.int64(0, 0));
  QV_TRY(std::int64_t grounding_hits, events.int64(0, 1));
  QV_TRY(std::int64_t grounded, events.int64(0, 2));
  QV_TRY(std::int64_t reads, events.int64(0, 3));
  QV_TRY(std::int64_t writes, events.int64(0, 4));
  QV_TRY(std::int64_t outcome_count, outcomes.int64(0, 0));
  summary["ground_passes"] = ground_passes;
  summary["grounding_hits"] = grounding_hits;
  summary["grounded_passes"] = grounded;
  summary["reads"] = reads;
  summary["writes"] = writes;
  summary["outcomes"] = outcome_count;
  summary["cost_minor"] = cost;
  // With no snapshot in the window there is no row to read, so the statement's own defaults, USD
  // and 2, are repeated here.
  summary["currency"] = spend.size() > 0 ? spend.text(0, 3) : "USD";
  summary["exponent"] = spend.size() > 0 ? spend.int64(0, 4).value_or(2) : 2;
  return summary;
}

// Stores a reading only when used_minor differs from the newest one of the same source, so
// repeated equal readings add no rows. A failed lookup does not stop the insert: a repeated amount
// changes neither the highest nor the lowest value that insights_summary subtracts.
void KnowledgeGraph::record_usage_snapshot(const UsageSnapshot& snapshot) const {
  auto newest = pool_->exec("SELECT used_minor FROM kg_usage_snapshot WHERE source = $1 ORDER BY ts DESC LIMIT 1",
                            {snapshot.source});
  // An unreadable amount reads as -1, which matches no reading of 0 or more, so the new one is
  // stored.
  if (newest && newest->size() > 0 && newest->int64(0, 0).value_or(-1) == snapshot.used_minor) return;
  auto inserted = pool_->exec(
      "INSERT INTO kg_usage_snapshot (source, used_minor, limit_minor, currency, exponent) VALUES ($1, $2, $3, $4, $5)",
      {snapshot.source, std::to_string(snapshot.used_minor),
       snapshot.limit_minor ? std::optional(std::to_string(*snapshot.limit_minor)) : std::nullopt, snapshot.currency,
       std::to_string(snapshot.exponent)});
  if (!inserted) logger().warn("kg_usage_snapshot dropped: {}", inserted.error().message);
}

// Writes organisation, team and membership in that order, so the rows a membership names exist
// before it. The statements are sent one by one, and a failure leaves the earlier ones in place;
// since each is an upsert, calling again with the same request completes the work.
core::Result<> KnowledgeGraph::mirror_membership(const MirrorRequest& request) const {
  QV_TRY_VOID(pool_->exec("INSERT INTO kg_org (id, name, source) VALUES ($1::uuid, $2, 'quorvane-id') "
                          "ON CONFLICT (id) DO UPDATE SET name = excluded.name, source = 'quorvane-id'",
                          {request.org_id, request.org_name}));
  std::optional<std::string> team_id;
  if (request.team) {
    team_id = request.team->first;
    QV_TRY_VOID(pool_->exec("INSERT INTO kg_team (id, org_id, name) VALUES ($1::uuid, $2::uuid, $3) "
                            "ON CONFLICT (id) DO UPDATE SET name = excluded.name, org_id = excluded.org_id",
                            {request.team->first, request.org_id, request.team->second}));
  }
  // One row per person and organisation: a later call replaces team and role, and a request
  // without a team sets team_id to null.
  QV_TRY_VOID(pool_->exec("INSERT INTO kg_membership (person_id, org_id, team_id, role) VALUES ($1, $2::uuid, $3::uuid, $4) "
                          "ON CONFLICT (person_id, org_id) DO UPDATE SET team_id = excluded.team_id, role = excluded.role",
                          {request.person_id, request.org_id, team_id, request.role}));
  return {};
}

// Finds the person's oldest membership. The lease is taken explicitly so that one deadline bounds
// both the wait for a connection and the statement.
core::Result<std::optional<Membership>> KnowledgeGraph::primary_membership(
    const std::string& person_id, std::optional<Clock::time_point> deadline) const {
  QV_TRY(Lease lease, pool_->acquire(deadline));
  QV_TRY(Rows rows, lease->exec("SELECT org_id::text, team_id::text FROM kg_membership WHERE person_id = $1 "
                                "ORDER BY created_at ASC LIMIT 1",
                                {person_id}, deadline));
  // No membership is a success holding none, which callers can tell apart from a failed lookup.
  if (rows.size() == 0) return std::optional<Membership>();
  return std::optional<Membership>(Membership{rows.text(0, 0), rows.optional_text(0, 1)});
}

// Inserts the outcome, then marks the decisions about its changed files as shipped. The pair of
// kind and ref_id identifies an outcome.
core::Result<bool> KnowledgeGraph::record_outcome(const OutcomeReq& request) const {
  QV_TRY(Rows inserted, pool_->exec("INSERT INTO kg_outcome (workspace_id, kind, ref_id, title) VALUES ($1, $2, $3, $4) "
                                    "ON CONFLICT (kind, ref_id) DO NOTHING",
                                    {request.workspace, request.kind, request.ref_id, request.title}));
  // A repeated outcome hits the conflict, affects no row and returns before the stamping, so one
  // outcome stamps decisions at most once.
  if (inserted.affected() == 0) return false;
  if (request.changed_files.empty()) return true;
  // Title "Pooling" and ref_id "12" give "Pooling · 12"; without a title the ref_id stands alone.
  std::string label = request.title && !request.title->empty() ? *request.title + " \u00b7 " + request.ref_id : request.ref_id;
  std::vector<std::string> files;
  // The statement compares paths with File labels for exact equality, so they are normalized
  // first.
  for (const auto& file : request.changed_files) files.push_back(normalize_path(file));
  // Stamps live decisions that no other node supersedes and that have an ABOUT-like edge to one of
  // the files. Requiring shipped_in to be null keeps the first outcome's label when a later one
  // touches the same file.
  auto stamped = pool_->exec(
      "UPDATE kg_node d SET shipped_in = $1 WHERE d.kind = 'Decision' AND d.archived_at IS NULL AND d.shipped_in IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM kg_edge s WHERE s.to_node_id = d.id AND s.edge_type = 'SUPERSEDES') "
      "AND EXISTS (SELECT 1 FROM kg_edge a JOIN kg_node f ON f.id = a.to_node_id AND f.kind = 'File' "
      "WHERE a.from_node_id = d.id AND f.label = ANY($2::text[]))",
      {label, text_array(files)});
  // Only logged, because the outcome itself is already stored and the caller is told so.
  if (!stamped) logger().warn("decision shipped-stamping skipped: {}", stamped.error().message);
  return true;
}

}  // namespace kg
