#pragma once
// mcp::reply: the function server's JSON-RPC entry. Stateless: every request carries the
// protocol version and the client's capabilities in params._meta and is judged on its own.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace mcp {

/// The one protocol version served.
inline constexpr std::string_view kProtocolVersion = "2026-07-28";
/// The params._meta keys of a request.
inline constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";

/// {"name":"tandry-console","version":"0.1.0"}.
const nlohmann::json& server_info();

/// The response to one decoded JSON-RPC message, or nothing for a notification. Methods:
/// tools/list, tools/call and server/discover. Never fails: every problem is an error
/// response, and a tool's own failure a result with isError true. Blocks while the tool runs.
std::optional<nlohmann::json> reply(nlohmann::json message);

}  // namespace mcp
