#include <iostream>
#include <string_view>
#include <vector>

#include "main/entry.hpp"
#include "mcp/stdio.hpp"

int main(int argc, char** argv) {
  // The function server for MCP clients, on standard input and output, without a window.
  if (argc > 1 && std::string_view(argv[1]) == "--mcp") return mcp::serve_stdio();
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return app::run_player(args, std::cout, std::cerr);
}
