/*
 * Turns one decoded JSON-RPC message into its response, keeping nothing between messages. The
 * checks run in a fixed order, from envelope to notification, protocol version, capabilities and
 * then method, and the first that fails decides the error code. A tool's own failure takes another
 * path: it is wrapped as an ordinary result, so protocol errors and tool errors stay apart.
 * Successful results share one tail that stamps the server info and the result type.
 */
#include <nlohmann/json.hpp>

#include "mcp/reply.hpp"

#include <string>
#include <utility>

#include "base/json_member.hpp"
#include "base/jsonrpc.hpp"
#include "live/wire.hpp"
#include "mcp/call.hpp"
#include "mcp/catalogue.hpp"

namespace mcp {

namespace {

using base::member;
using base::jsonrpc::ErrorCode;
using base::jsonrpc::error_response;
using nlohmann::json;

constexpr int kTtlMs = 60000;

bool is_tool(const json& name) {
  if (!name.is_string()) return false;
  const std::string& text = name.get_ref<const std::string&>();
  return text == kSearchTool || text == kExecuteTool;
}

json supported_versions() {
  return json::array({kProtocolVersion});
}

// The failure flag is read before the outcome is moved from, and the text is dumped before
// `structured` is moved into the result; swapping either order would send emptied data.
json tool_result(base::Result<json> outcome) {
  const bool failed = !outcome;
  json structured = failed ? json{{"error", std::move(outcome.error())}} : std::move(*outcome);
  json text = {{"type", "text"}, {"text", live::dump(structured)}};
  return json{{"content", json::array({std::move(text)})},
              {"isError", failed},
              {"structuredContent", std::move(structured)}};
}

}  // namespace

const nlohmann::json& server_info() {
  static const json info = {{"name", "tandry-console"}, {"version", "0.1.0"}};
  return info;
}

std::optional<nlohmann::json> reply(nlohmann::json message) {
  // Moving the id out leaves its key in the message with a null value, so the later contains("id")
  // still tells a request from a notification. An explicit null id therefore counts as a request
  // and is answered.
  json id = message.is_object() && message.contains("id") ? std::move(message["id"]) : json(nullptr);
  const json& method_value = member(message, "method");
  if (member(message, "jsonrpc") != "2.0" || !method_value.is_string()) {
    return error_response(std::move(id), ErrorCode::InvalidRequest, "Invalid request");
  }
  // Comes after the envelope check, so a malformed message without an id still gets an error, with
  // a null id.
  if (!message.contains("id")) return std::nullopt;

  const json& params = member(message, "params");
  const json& meta = member(params, "_meta");
  const json& version = member(meta, kVersionKey);
  if (!version.is_string()) return error_response(std::move(id), ErrorCode::InvalidParams, "Missing protocol version");
  if (version.get_ref<const std::string&>() != kProtocolVersion) {
    return error_response(std::move(id), ErrorCode::UnsupportedProtocolVersion, "Unsupported protocol version",
                          {{"requested", version}, {"supported", supported_versions()}});
  }
  if (!member(meta, kCapabilitiesKey).is_object()) {
    return error_response(std::move(id), ErrorCode::InvalidParams, "Missing client capabilities");
  }

  const std::string& method = method_value.get_ref<const std::string&>();
  json result;
  if (method == "tools/list") {
    result = {{"tools", tool_list()}, {"ttlMs", kTtlMs}, {"cacheScope", "public"}};
  } else if (method == "tools/call") {
    const json& name = member(params, "name");
    // Also guarantees that `name` is a string, which get_ref below needs.
    if (!is_tool(name)) return error_response(std::move(id), ErrorCode::InvalidParams, "Unknown tool");
    result = tool_result(call(name.get_ref<const std::string&>(), member(params, "arguments")));
  } else if (method == "server/discover") {
    result = {{"supportedVersions", supported_versions()},
              {"serverInfo", server_info()},
              {"capabilities", {{"tools", json::object()}}},
              {"ttlMs", kTtlMs},
              {"cacheScope", "public"}};
  } else {
    return error_response(std::move(id), ErrorCode::MethodNotFound, "Method not found");
  }
  result["_meta"] = {{kServerInfoKey, server_info()}};
  result["resultType"] = "complete";
  return base::jsonrpc::result_response(std::move(id), std::move(result));
}

}  // namespace mcp
