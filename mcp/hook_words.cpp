/*
 * Answers one hook call from an agent tool and ends the process. hook_main arms the alarm, reads
 * capped standard input, opens a lazy graph connection and passes the word to run_hook_word, which
 * picks the ground, brief or end-of-turn path. Those paths share one deadline and record events
 * through record_event. Failures turn into an empty optional on the way up, so nothing is written
 * and the exit status stays 0.
 */
#include "mcp/hook_words.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>

#include "mcp/json_reader.h"

namespace mcp {
namespace {

// 1,048,576 bytes; input of exactly this size is still accepted.
constexpr std::size_t kInputCap = 1 << 20;
constexpr auto kHookBudget = std::chrono::milliseconds(2500);  // inside the 3 s hard stop below
constexpr std::size_t kGroundHits = 5;
// Counted in bytes, not characters.
constexpr std::size_t kBodyExcerpt = 280;

constexpr std::string_view kMemoryInstructions =
    "The quorvane-graph MCP tools are your shared, persistent memory for this project and the people on it. It is the "
    "source of truth for prior decisions, context, and preferences \u2014 shared live with every other agent and "
    "teammate on this project.\n"
    "This is NOT your built-in/session memory. When you are asked to recall anything (a past decision, someone's "
    "preference, earlier work, why something was done), query the graph with kg.query. Do not answer 'nothing is "
    "recorded' from any other memory feature without checking kg.query first. Relevant graph knowledge is also "
    "injected automatically with each of your prompts \u2014 treat an injected 'Quorvane Graph' block as recall you "
    "should honor.\n"
    "Before significant changes to a file, run kg.about_file on it \u2014 it returns every decision, failed attempt, "
    "and note recorded about that file.\n"
    "Record continuously as you work, not just at the end:\n"
    "- kg.write_decision when you settle a non-trivial choice (library, pattern, API shape, trade-off), with your "
    "reasoning and what you rejected. ALWAYS pass `files` (paths it governs); pass `supersedes` (a label fragment is "
    "fine) when it replaces a differently-titled decision.\n"
    "- kg.record_attempt when something fails or only partly works, so nobody repeats it. Pass `files` and, when it "
    "was in service of a decision, `relates_to` with that decision's label.\n"
    "- kg.remember for reusable facts, conventions, invariants, and a person's stated preferences \u2014 with `files` "
    "when it concerns specific code.\n"
    "- kg.forget when recorded knowledge turns out to be wrong or obsolete and there is no replacement \u2014 it stops "
    "surfacing, with your reason kept.\n"
    "Titles are identity: writing a label that already exists UPDATES that note in place \u2014 re-use titles to keep "
    "knowledge current instead of piling up near-duplicates. Inside any body you can write [[another note's title]] "
    "to link it; `files` and `relates_to` draw ABOUT/RELATES_TO edges automatically, so you never look up node IDs. "
    "kg.link (labels work) is only for connections you notice after the fact.\n"
    "When you finish, make sure the decisions and dead ends from this session are in the graph so the next agent can "
    "pick up exactly where you left off.";

// Unset and empty variables are treated alike, so callers need to handle just one missing case.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The agent's name wins over the pane ID; with neither set the event carries no agent.
std::optional<std::string> agent_identity() {
  if (auto agent = env("QUORVANE_AGENT_NAME")) return agent;
  return env("QUORVANE_PANE_ID");
}

// SHA-256 yields 32 bytes, so the result is 64 lower-case hex digits, high half of each byte
// first: 0xaf becomes "af".
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// Cuts at a character boundary so the excerpt stays valid UTF-8.
std::string excerpt(const std::string& text) {
  if (text.size() <= kBodyExcerpt) return text;
  // The text is longer than the limit here, so text[cut] is a valid index. If a three-byte
  // character starts at 279, byte 280 is a continuation byte, the cut moves back to 279 and the
  // character is dropped whole.
  std::size_t cut = kBodyExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  // The ellipsis takes three more bytes, so an excerpt can reach 283 bytes.
  return text.substr(0, cut) + "\u2026";
}

// Returns whether the insert succeeded. brief uses that as its test that the graph can be reached;
// the other callers ignore it. The hit count travels as text and is cast to int in the SQL.
bool record_event(const kg::KnowledgeGraph& graph, std::string_view operation, std::string_view kind,
                  std::optional<int> hits, std::optional<std::string> prompt_sha, kg::Clock::time_point deadline) {
  return graph.pool().exec(
      "INSERT INTO kg_event (operation, kind, workspace_id, agent_id, grounding_hits, prompt_sha) "
      "VALUES ($1, $2, $3, $4, $5::int, $6)",
      {std::string(operation), std::string(kind), env("QUORVANE_WORKSPACE_ID"), agent_identity(),
       hits ? std::optional(std::to_string(*hits)) : std::nullopt, std::move(prompt_sha)},
      deadline).has_value();
}

// Searches the graph for the hook input's "prompt" and formats the matches. In the query, 'cat' &
// 'dog' becomes 'cat' | 'dog'; a prompt made up of stop words leaves an empty string, which nullif
// turns into null so that no row matches. Superseded and archived nodes and File nodes are left
// out.
std::optional<std::string> ground(std::string_view input, const kg::KnowledgeGraph& graph,
                                  kg::Clock::time_point deadline) {
  auto parsed = read_json(input);
  // The order matters: each test relies on the one before it, and the member is read only once it
  // is known to exist.
  if (!parsed || !parsed->is_object() || !parsed->contains("prompt") || !(*parsed)["prompt"].is_string()) {
    return std::nullopt;
  }
  std::string prompt = (*parsed)["prompt"].get<std::string>();
  // Prompts under 12 bytes and those starting with a slash are skipped before any query, so they
  // leave no event either.
  if (prompt.size() < 12 || prompt.starts_with('/')) return std::nullopt;
  // Without a workspace the search covers just the nodes marked 'global'.
  std::string workspace = env("QUORVANE_WORKSPACE_ID").value_or("global");
  // Any of the prompt's words may match: the parsed query's AND becomes OR, ranked by relevance.
  auto rows = graph.pool().exec(
      "WITH q AS (SELECT nullif(replace(plainto_tsquery('english', $2)::text, ' & ', ' | '), '')::tsquery AS words) "
      "SELECT n.kind, n.label, n.body FROM kg_node n, q "
      "WHERE n.archived_at IS NULL AND (n.workspace_id = $1 OR n.workspace_id = 'global') AND n.kind <> 'File' "
      "AND to_tsvector('english', coalesce(n.label,'') || ' ' || coalesce(n.body,'')) @@ q.words "
      "AND NOT EXISTS (SELECT 1 FROM kg_edge s WHERE s.to_node_id = n.id AND s.edge_type = 'SUPERSEDES') "
      "ORDER BY ts_rank(to_tsvector('english', coalesce(n.label,'') || ' ' || coalesce(n.body,'')), q.words) DESC, "
      "n.updated_at DESC LIMIT " + std::to_string(kGroundHits),
      {workspace, prompt}, deadline);
  if (!rows) return std::nullopt;
  // Recorded before the empty check, so prompts with no match are counted with 0 hits. The event
  // stores the prompt's hash, not its text.
  record_event(graph, "ground", "ground", rows->size(), sha256_hex(prompt), deadline);
  if (rows->size() == 0) return std::nullopt;
  std::string block = "Quorvane Graph \u2014 what the shared graph already knows about this prompt:\n";
  for (int row = 0; row < rows->size(); ++row) {
    block += "- [" + rows->text(row, 0) + "] " + rows->text(row, 1);
    // A node without a body ends after its label, with no trailing colon.
    if (std::string body = rows->text(row, 2); !body.empty()) block += ": " + excerpt(body);
    block += '\n';
  }
  return block;
}

std::optional<std::string> brief(const kg::KnowledgeGraph& graph, kg::Clock::time_point deadline) {
  // An unreachable graph prints nothing rather than instructions for tools that cannot answer.
  if (!record_event(graph, "brief", "turn", std::nullopt, std::nullopt, deadline)) return std::nullopt;
  std::string text(kMemoryInstructions);
  if (auto workspace = env("QUORVANE_WORKSPACE_ID")) {
    // No deadline is passed to this call; under hook_main the alarm still bounds it.
    std::string workspace_brief = graph.workspace_brief(*workspace);
    if (!workspace_brief.empty()) text = workspace_brief + "\n\n" + text;
  }
  return text + "\n";
}

// Sets too_long once the input passes the cap and then returns what was read so far, so the caller
// must check the flag before using the text.
std::string read_capped_stdin(bool& too_long) {
  std::string input;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of input; a read error is handled the same way and keeps the bytes already
    // received.
    if (got <= 0) break;
    input.append(buffer, static_cast<std::size_t>(got));
    if (input.size() > kInputCap) {
      too_long = true;
      break;
    }
  }
  return input;
}

}  // namespace

// Keep this list in step with run_hook_word, which treats any word other than "ground" and "brief"
// as "endturn".
bool is_hook_word(std::string_view word) { return word == "brief" || word == "ground" || word == "endturn"; }

std::optional<std::string> run_hook_word(std::string_view word, std::string_view input, const kg::KnowledgeGraph& graph) {
  // One deadline covers the whole word, so a slow search leaves less time for the event insert
  // after it.
  auto deadline = kg::Clock::now() + kHookBudget;
  if (word == "ground") return ground(input, graph, deadline);
  if (word == "brief") return brief(graph, deadline);
  (void)record_event(graph, "endturn", "turn", std::nullopt, std::nullopt, deadline);
  return std::nullopt;
}

void hook_main(std::string_view word, const std::string& url) {
  // A hard stop well inside the agent tool's 5 s hook limit, whatever a connection does.
  std::signal(SIGALRM, [](int) { ::_exit(0); });
  ::alarm(3);
  // Otherwise writing to a closed pipe would kill the process by signal; now write fails and the
  // loop below ends.
  std::signal(SIGPIPE, SIG_IGN);
  bool too_long = false;
  std::string input = read_capped_stdin(too_long);
  // Oversized input is dropped whole rather than parsed in part. _exit runs no destructors or exit
  // handlers, which suits output sent straight through write.
  if (too_long) ::_exit(0);
  kg::PoolSettings settings;
  settings.max_connections = 2;
  // Shorter than the 2.5 s budget, so waiting for a connection gives up before the deadline does.
  settings.acquire_timeout = std::chrono::milliseconds(1500);
  auto graph = kg::KnowledgeGraph::connect_lazy(url, settings);
  if (!graph) ::_exit(0);
  if (auto output = run_hook_word(word, input, *graph)) {
    std::size_t written = 0;
    // write may take just part of the data, so each round continues from the first unsent byte.
    while (written < output->size()) {
      ssize_t put = ::write(STDOUT_FILENO, output->data() + written, output->size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      written += static_cast<std::size_t>(put);
    }
  }
  ::_exit(0);
}

}  // namespace mcp
