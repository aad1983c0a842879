#pragma once
// JSON-RPC 2.0 as the function server speaks it: the error codes by name and the one builder
// of error and success responses.
#include <nlohmann/json.hpp>
#include <string_view>

namespace base::jsonrpc {

/// The error codes answered, by what they mean.
enum class ErrorCode : int {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  InternalError = -32603,
  UnsupportedProtocolVersion = -32022,
};

/// {"jsonrpc":"2.0","id":id,"error":{"code","message"[,"data"]}}; `data` is left out when null.
inline nlohmann::json error_response(nlohmann::json id, ErrorCode code, std::string_view message,
                                     nlohmann::json data = nullptr) {
  nlohmann::json error = {{"code", static_cast<int>(code)}, {"message", message}};
  if (!data.is_null()) error["data"] = std::move(data);
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", std::move(error)}};
}

/// {"jsonrpc":"2.0","id":id,"result":result}.
inline nlohmann::json result_response(nlohmann::json id, nlohmann::json result) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

}  // namespace base::jsonrpc
