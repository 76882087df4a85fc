// quorvane-mcp: the knowledge-graph server agents in panes start. With one hook word (brief, ground,
// endturn) it answers an agent tool's hook; otherwise it serves MCP on its standard streams.
#include <string_view>

#include "mcp/hook_words.h"
#include "mcp/server.h"

int main(int argc, char** argv) {
  std::string url = mcp::graph_url_from_environment();
  if (argc == 2 && mcp::is_hook_word(argv[1])) mcp::hook_main(argv[1], url);
  return mcp::serve(url);
}
