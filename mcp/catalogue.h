// The seven graph tools as tools/list advertises them. Agents show these texts to their models, so
// they are product text: they say when to call each tool.
#pragma once

#include "mcp/json_reader.h"

namespace mcp {

Json tools_catalogue();

}  // namespace mcp
