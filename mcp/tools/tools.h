// The tool layer: one tools/call request in, a text result or one error text out. Every call runs in a
// single transaction on one pooled connection, together with its kg_event row, so a failure leaves
// nothing behind.
#pragma once

#include "core/result.h"
#include "kg/client/pg_pool.h"
#include "mcp/json_reader.h"

namespace mcp::tools {

core::Result<Json> tools_call(const Json& params, kg::Pool& pool);

// Fills workspace_id and agent_id from the pane environment where the caller left them out.
void apply_identity_defaults(Json& arguments);

}  // namespace mcp::tools
