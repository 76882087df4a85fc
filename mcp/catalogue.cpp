/*
 * Builds the JSON object that describes the graph tools to a client. Small helpers each make one
 * property schema, tool() wraps a set of them with a name, a description and the list of required
 * arguments, and tools_catalogue() appends the results to an array. Nothing here runs a tool or
 * checks an argument: the limits and formats are data for the reader of the schema. No state is
 * kept, so each call builds a fresh value.
 */
#include "mcp/catalogue.h"

#include <string_view>

namespace mcp {
namespace {

// With no description the key is left out rather than set to an empty string, so text_property()
// yields just {"type":"string"}.
Json text_property(std::string_view description = {}) {
  Json property{{"type", "string"}};
  if (!description.empty()) property["description"] = description;
  return property;
}

// Extends the text schema, so the value stays a JSON string and "format" merely says what the
// string should look like.
Json uuid_property(std::string_view description = {}) {
  Json property = text_property(description);
  property["format"] = "uuid";
  return property;
}

// Both numbers are advertised in the schema and not applied here: integer_property(10, 50) gives
// type integer, default 10, maximum 50.
Json integer_property(int fallback, int maximum) {
  return Json{{"type", "integer"}, {"default", fallback}, {"maximum", maximum}};
}

// The strings in `required` must be spelled like keys of `properties`; nothing here compares the
// two, so rename an argument in both places.
Json tool(std::string_view name, std::string_view description, Json properties, Json required) {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}};
}

}  // namespace

// Tools are listed in the order they are appended below.
Json tools_catalogue() {
  Json tools = Json::array();
  tools.push_back(tool(
      "kg.write_decision",
      "Record a design or architectural decision in the shared knowledge graph. Call this every time you settle a "
      "non-trivial choice (a library, a pattern, an API shape, a trade-off) so the next agent doesn't re-litigate it. "
      "Include the reasoning and what you rejected.",
      {{"label", text_property("Short title for the decision")},
       {"body", text_property("Full description, rationale, and trade-offs")},
       {"workspace_id", text_property("ID of the workspace making this decision")},
       {"agent_id", text_property("ID of the agent making this decision")},
       {"supersedes", uuid_property("ID of an older decision this replaces")}},
      Json::array({"label", "body"})));
  // Built ahead of the call because the enum has to be added to the plain text schema before it
  // goes into the property list.
  Json outcome = text_property();
  outcome["enum"] = Json::array({"success", "failure", "partial"});
  tools.push_back(tool(
      "kg.record_attempt",
      "Log an approach you tried and how it turned out. Call this whenever something fails or only partly works, so "
      "no other agent burns time repeating it. Say what you tried, why it failed, and what you learned.",
      {{"label", text_property("Short description of what was attempted")},
       {"outcome", outcome},
       {"notes", text_property("What happened, why it failed, what was learned")},
       {"task_node_id", uuid_property("ID of the Task node this attempt was on")},
       {"workspace_id", text_property()},
       {"agent_id", text_property()}},
      Json::array({"label", "outcome"})));
  // Json::array keeps `required` a list even when it holds a single name.
  tools.push_back(tool("kg.claim_file",
                       "Assert that this agent is the primary owner of a file. Quorvane warns if another agent in a "
                       "different workspace also claims the same file.",
                       {{"file_path", text_property("Path to the file (relative or absolute)")},
                        {"workspace_id", text_property()},
                        {"agent_id", text_property()}},
                       Json::array({"file_path"})));
  // The kinds are named in the description and not in an enum, so the schema itself accepts any
  // string as a filter.
  tools.push_back(tool("kg.query",
                       "Semantic full-text search across all knowledge graph nodes. Use this before starting work to "
                       "check what is already known.",
                       {{"query", text_property("Natural language search query")},
                        {"limit", integer_property(10, 50)},
                        {"kind", text_property("Filter by node kind: Decision, File, Attempt, Task, Agent, Workspace, Interface")}},
                       Json::array({"query"})));
  // Depth is advertised as 2 when omitted and 5 at most; the edge types are again description text
  // rather than an enum.
  tools.push_back(tool("kg.related",
                       "Find nodes related to a given node by traversing edges in the knowledge graph. Use this to "
                       "expand from a decision, file, project, or person to everything connected to it.",
                       {{"node_id", uuid_property("Starting node ID")},
                        {"edge_type", text_property("Filter traversal to this edge type: OWNS, WORKS_ON, SUPERSEDES, "
                                                    "DEPENDS_ON, ON, RESULTED_IN, SCOPED_TO, RELATES_TO")},
                        {"depth", integer_property(2, 5)}},
                       Json::array({"node_id"})));
  // `kind` is optional, and its default is told in words since text_property has no way to set a
  // "default" key.
  tools.push_back(tool("kg.remember",
                       "Store a piece of knowledge worth keeping that isn't a decision or a failed attempt: a "
                       "convention, a gotcha, an invariant, a domain fact, an API contract. This is what turns the "
                       "graph into a knowledge base the whole team's agents can draw on.",
                       {{"label", text_property("Short title for the note")},
                        {"body", text_property("The knowledge itself, in full")},
                        {"kind", text_property("Node kind, default Note. Use Interface for an API/type contract.")},
                        {"workspace_id", text_property()},
                        {"agent_id", text_property()}},
                       Json::array({"label", "body"})));
  // All three arguments are required. The two node IDs carry no description, so their schemas hold
  // just a type and a format.
  tools.push_back(tool("kg.link",
                       "Draw an association between two existing nodes so the graph reflects how things relate. E.g. "
                       "link a Decision to the File it governs, or to the Project it belongs to. Get node IDs from "
                       "kg.query.",
                       {{"from_node_id", uuid_property()},
                        {"to_node_id", uuid_property()},
                        {"edge_type", text_property("Relationship: RELATES_TO, DEPENDS_ON, SCOPED_TO, SUPERSEDES, OWNS, ON")}},
                       Json::array({"from_node_id", "to_node_id", "edge_type"})));
  // The array is wrapped under "tools", so callers receive an object and not a bare list.
  return Json{{"tools", std::move(tools)}};
}

}  // namespace mcp
