// The Director's side of the in-process function server.
#include <utility>

#include "director/tools.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/reply.hpp"

namespace director {

using nlohmann::json;

base::Result<json> relay_tool(std::string_view tool, json arguments) {
  json message{{"id", 1},
               {"jsonrpc", "2.0"},
               {"method", "tools/call"},
               {"params",
                {{"_meta",
                  {{"io.modelcontextprotocol/clientCapabilities", json::object()},
                   {"io.modelcontextprotocol/clientInfo", {{"name", "director"}, {"version", "1"}}},
                   {"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}},
                 {"arguments", std::move(arguments)},
                 {"name", tool}}}};
  const std::optional<json> response = mcp::reply(std::move(message));
  if (!response) return std::unexpected(std::string("MCP unavailable"));
  const json* result = nullptr;
  if (response->is_object()) {
    if (const auto it = response->find("result"); it != response->end() && it->is_object()) result = &*it;
  }
  if (result) {
    const auto error = result->find("isError");
    const auto content = result->find("structuredContent");
    if (error != result->end() && error->is_boolean() && !error->get<bool>()) {
      return content == result->end() ? json(nullptr) : *content;
    }
    if (content != result->end() && content->is_object()) {
      if (const auto text = content->find("error"); text != content->end() && text->is_string()) {
        return std::unexpected(text->get<std::string>());
      }
    }
  }
  return std::unexpected(std::string("MCP request rejected"));
}

json dynamic_tools() {
  return dynamic_tools_from(mcp::tool_list());
}

}  // namespace director
