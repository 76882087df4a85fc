/*
 * Holds the SQL that builds a version-2 graph in one pass, with the later columns written straight
 * into kg_node instead of added by ALTER. Its last effect on the runtime path is the marker row:
 * ensure_event_schema finds '2' there and skips the renovation, so the timestamps of nodes stay
 * untouched. The File path index is present from the start too, which makes the runtime skip the
 * duplicate merge. The runtime still runs its repeatable DDL on such a database and adds the
 * anchor_key column with its index, which this script does not create.
 */
#include "kg/client/schema.h"

namespace kg {

// The header's extern declaration gives this constant external linkage; without that include a
// namespace-scope const would be private to this source. The view points at a string literal, so
// it stays valid for the whole run of the program. Unlike the runtime DDL, the script has no
// fallback for a server without pgvector, because kg_node itself declares a vector(384) column.
// Statement order follows the references: extensions before kg_node, kg_node before kg_edge,
// kg_org before kg_team and kg_membership. The SQL comments are part of the string and reach psql
// with it.
const std::string_view kSchemaSql = R"sql(-- Quorvane knowledge graph, schema version 2.
-- Runs once, on the first start of an empty graph database. Keep it in step with the runtime DDL of the
-- desktop program, which brings any older graph to the same layout.

-- Embeddings (vector) and random UUIDs (pgcrypto).
CREATE EXTENSION IF NOT EXISTS vector;
CREATE EXTENSION IF NOT EXISTS pgcrypto;

-- One knowledge node: a decision, attempt, note or interface, or a File anchor that knowledge attaches to.
CREATE TABLE IF NOT EXISTS kg_node (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),  -- node id
  kind TEXT NOT NULL,                             -- Decision, Attempt, Note, Interface or File
  label TEXT NOT NULL,                            -- the title; a File node's file path
  body TEXT,                                      -- the full text of the knowledge
  workspace_id TEXT,                              -- scope; "global" means every workspace
  created_by_agent TEXT,                          -- the author agent's name
  created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
  updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),  -- newest change; lists sort by it
  archived_at TIMESTAMPTZ,                        -- set when the node is retired
  outcome TEXT,                                   -- Attempt only: success, failure or partial
  shipped_in TEXT,                                -- Decision only: where it shipped
  org_id TEXT,                                    -- tenant tag
  team_id TEXT,                                   -- team tag
  embedding vector(384)                           -- text embedding, filled in by the desktop program
);
CREATE INDEX IF NOT EXISTS kg_node_org ON kg_node (org_id);                                   -- by tenant
CREATE UNIQUE INDEX IF NOT EXISTS kg_node_file_path ON kg_node (label) WHERE kind = 'File';   -- one File node per path
CREATE INDEX IF NOT EXISTS kg_node_fts ON kg_node USING gin
  (to_tsvector('english', coalesce(label,'') || ' ' || coalesce(body,'')));                  -- full-text search
CREATE INDEX IF NOT EXISTS kg_node_embedding ON kg_node USING hnsw (embedding vector_cosine_ops); -- semantic search
CREATE INDEX IF NOT EXISTS kg_node_kind ON kg_node (kind);                                    -- by kind
CREATE INDEX IF NOT EXISTS kg_node_workspace ON kg_node (workspace_id);                       -- by workspace

-- One typed, directed edge: ABOUT, RELATES_TO or SUPERSEDES.
CREATE TABLE IF NOT EXISTS kg_edge (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  from_node_id UUID NOT NULL REFERENCES kg_node(id) ON DELETE CASCADE,
  to_node_id UUID NOT NULL REFERENCES kg_node(id) ON DELETE CASCADE,
  edge_type TEXT NOT NULL,
  created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
  UNIQUE (from_node_id, to_node_id, edge_type)
);
CREATE INDEX IF NOT EXISTS kg_edge_from ON kg_edge (from_node_id);  -- edges leaving a node
CREATE INDEX IF NOT EXISTS kg_edge_to ON kg_edge (to_node_id);      -- edges arriving at a node

-- The schema version marker: a graph born here is at version 2 and never renovated.
CREATE TABLE IF NOT EXISTS kg_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO kg_meta (key, value) VALUES ('schema_version', '2') ON CONFLICT (key) DO NOTHING;

-- Telemetry: one row per graph tool call, grounding pass or turn end.
CREATE TABLE IF NOT EXISTS kg_event (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  ts TIMESTAMPTZ NOT NULL DEFAULT now(),
  operation TEXT NOT NULL,  -- the tool or step name
  kind TEXT NOT NULL,       -- read, write, ground or turn
  workspace_id TEXT,
  agent_id TEXT,            -- the agent's name, else its pane id
  org_id TEXT,
  team_id TEXT,
  person_id TEXT,
  node_count INT,           -- rows returned or nodes touched
  grounding_hits INT,       -- prior facts a grounding pass surfaced
  latency_ms INT,
  ok BOOLEAN NOT NULL DEFAULT true,
  tokens_in INT,
  tokens_out INT,
  prompt_sha TEXT,          -- digest of a grounded prompt, never the prompt
  error TEXT                -- failure reason when ok is false
);
CREATE INDEX IF NOT EXISTS kg_event_ts ON kg_event (ts);
CREATE INDEX IF NOT EXISTS kg_event_workspace ON kg_event (workspace_id);
CREATE INDEX IF NOT EXISTS kg_event_operation ON kg_event (operation);

-- Account-spend samples.
CREATE TABLE IF NOT EXISTS kg_usage_snapshot (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  ts TIMESTAMPTZ NOT NULL DEFAULT now(),
  source TEXT NOT NULL,         -- claude or codex
  used_minor BIGINT NOT NULL,   -- spend so far, minor units
  limit_minor BIGINT,           -- spend limit, minor units
  currency TEXT NOT NULL,
  exponent INT NOT NULL DEFAULT 2,
  org_id TEXT,
  person_id TEXT
);
CREATE INDEX IF NOT EXISTS kg_usage_snapshot_ts ON kg_usage_snapshot (ts);
CREATE INDEX IF NOT EXISTS kg_usage_snapshot_source ON kg_usage_snapshot (source);

-- Outcomes a team ships, each recorded once per kind and reference.
CREATE TABLE IF NOT EXISTS kg_outcome (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  ts TIMESTAMPTZ NOT NULL DEFAULT now(),
  workspace_id TEXT,
  kind TEXT NOT NULL,    -- merged_pr or closed_task
  ref_id TEXT NOT NULL,  -- the pull request's URL or number, or the task id
  title TEXT,
  org_id TEXT,
  person_id TEXT,
  UNIQUE (kind, ref_id)
);
CREATE INDEX IF NOT EXISTS kg_outcome_ts ON kg_outcome (ts);
CREATE INDEX IF NOT EXISTS kg_outcome_workspace ON kg_outcome (workspace_id);

-- Organisations, teams and memberships mirrored from the identity service.
CREATE TABLE IF NOT EXISTS kg_org (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'explicit',  -- explicit, referral or quorvane-id
  created_by TEXT,                          -- a person id
  created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS kg_team (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  org_id UUID NOT NULL REFERENCES kg_org(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS kg_membership (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  person_id TEXT NOT NULL,
  org_id UUID NOT NULL REFERENCES kg_org(id) ON DELETE CASCADE,
  team_id UUID REFERENCES kg_team(id) ON DELETE SET NULL,
  role TEXT NOT NULL DEFAULT 'member',  -- owner, admin or member
  created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
  UNIQUE (person_id, org_id)
);
CREATE INDEX IF NOT EXISTS kg_event_org ON kg_event (org_id);
CREATE INDEX IF NOT EXISTS kg_team_org ON kg_team (org_id);
CREATE INDEX IF NOT EXISTS kg_membership_person ON kg_membership (person_id);
CREATE INDEX IF NOT EXISTS kg_membership_org ON kg_membership (org_id);
)sql";

}  // namespace kg
