#pragma once
// Reading the members of messages from peers (the agent, MCP clients, the function server),
// where any level may be missing or of another type.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace base {

/// Member `name` of `value`, or null when `value` is no object or has no such member.
inline const nlohmann::json& member(const nlohmann::json& value, std::string_view name) {
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

/// Whether `value` is the string `text`.
inline bool is_string_equal(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace base
