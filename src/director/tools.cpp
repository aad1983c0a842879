#include "director/tools.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_member.hpp"
#include "lib/pattern.hpp"
#include "lib/rules.hpp"
#include "mcp/catalogue.hpp"
#include "remix/patch.hpp"

namespace director {

using base::is_string_equal;
using base::member;
namespace {

using nlohmann::json;

using mcp::FnId;
using mcp::kExecuteTool;
using mcp::kSearchTool;

// The function `fn_id` names when a turn may see it: only those a window serves, never the
// ones that launch players or run proofs.
std::optional<FnId> turn_function(const json& fn_id) {
  if (!fn_id.is_string()) return std::nullopt;
  const mcp::Function* fn = mcp::function_named(fn_id.get_ref<const std::string&>());
  if (!fn || !mcp::addresses_window(fn->id)) return std::nullopt;
  return fn->id;
}

// Whether the agent may give `fn` the input `name`: one the function takes that is not its scope.
bool agent_input(FnId fn, std::string_view name) {
  return std::ranges::any_of(mcp::function(fn).inputs, [&](const mcp::Takes& t) {
    const mcp::Input& in = mcp::input(t.input);
    return !in.scope && in.name == name;
  });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The agent never supplies the window or the generation, so descriptions stop asking for them.
void drop_scope_inputs(json& description) {
  if (!description.is_string()) return;
  auto& text = description.get_ref<std::string&>();
  replace_all(text, "window,generation,", "");
  replace_all(text, "window,generation", "");
  replace_all(text, "{window}", "{}");
}

base::Result<json> search(const json& params, const ToolRelay& relay) {
  auto found = relay(kSearchTool, member(params, "arguments"));
  if (!found || !found->is_object()) return found;
  const auto results = found->find("results");
  if (results == found->end() || !results->is_array()) return found;
  json kept = json::array();
  for (json& entry : *results) {
    if (!turn_function(member(entry, "fn_id"))) continue;
    if (const auto description = entry.find("description"); description != entry.end()) {
      drop_scope_inputs(*description);
    }
    kept.push_back(std::move(entry));
  }
  *results = std::move(kept);
  return found;
}

using base::fail;

base::Result<json> propose(FnId fn, const json& inputs, TurnState& turn) {
  if (turn.proposal) return fail("One proposal per message");
  if (fn == FnId::LiveReset) {
    turn.proposal = Proposal::reset(turn.generation);
  } else {
    for (const mcp::Takes& t : mcp::function(fn).inputs) {
      const mcp::Input& in = mcp::input(t.input);
      if (t.required && !in.scope && !inputs.contains(in.name)) return fail("Missing " + std::string(in.name));
    }
    auto patch = remix::read_patch_json(inputs["patch"]);
    if (!patch) return fail("Invalid patch fields");
    if (patch->art > lib::kLastArt || patch->rule > lib::kLastRule) return fail("Invalid art or rule");
    turn.proposal = Proposal::apply(std::move(*patch), turn.generation);
  }
  return json{{"requiresPlayerApply", true}, {"status", "proposed"}};
}

base::Result<json> execute(const json& params, TurnState& turn, const ToolRelay& relay) {
  const json& arguments = member(params, "arguments");
  const json& fn_id_value = member(arguments, "fn_id");
  if (!fn_id_value.is_string()) return fail("Missing fn_id");
  const auto& fn_id = fn_id_value.get_ref<const std::string&>();
  const std::optional<FnId> fn = turn_function(fn_id_value);
  const json empty = json::object();
  const bool has_inputs = arguments.contains("inputs");
  const json& inputs = has_inputs ? arguments["inputs"] : empty;
  if (!inputs.is_object()) return fail("Expected inputs");
  for (auto it = inputs.begin(); it != inputs.end(); ++it) {
    if (!fn || !agent_input(*fn, it.key())) return fail("Window and generation are assigned locally. Omit them.");
  }

  if (fn == FnId::LiveInspect || fn == FnId::LiveProbe) {
    auto report =
        relay(kExecuteTool,
              json{{"fn_id", fn_id}, {"inputs", {{"generation", turn.generation}, {"window", turn.window}}}});
    if (!report) return report;
    if (report->is_object()) {
      report->erase("window");
      report->erase("generation");
      report->erase("probe_error");
    }
    turn.inspected = true;
    return report;
  }
  if ((fn == FnId::LiveApply || fn == FnId::LiveReset) && turn.inspected) return propose(*fn, inputs, turn);
  return fail("Inspect before proposing live.apply or live.reset");
}

// Execute as a turn sees it: only the functions a window serves, and of their inputs only those
// that are not their scope (the window and generation are filled in here).
void narrow_execute(json& execute) {
  execute["description"] =
      "Inspect live scene or propose a reversible change for player approval. Scope is automatic.";
  json& properties = execute["inputSchema"]["properties"];
  json names = json::array();
  json inputs = json::object();
  for (const mcp::Function& f : mcp::functions()) {
    if (!mcp::addresses_window(f.id)) continue;
    names.push_back(f.fn_id);
    for (const mcp::Takes& t : f.inputs) {
      const mcp::Input& in = mcp::input(t.input);
      if (!in.scope) inputs[std::string(in.name)] = mcp::input_schema(in.id);
    }
  }
  properties["fn_id"]["enum"] = std::move(names);
  properties["inputs"]["properties"] = std::move(inputs);
}

}  // namespace

base::Result<json> tool_outcome(const json& params, TurnState& turn, const ToolRelay& relay) {
  if (const json& ns = member(params, "namespace"); !ns.is_null()) return fail("Unexpected namespace");
  const json& tool = member(params, "tool");
  if (tool == "search") return search(params, relay);
  if (tool == "execute") return execute(params, turn, relay);
  return fail("Only search and execute are available");
}

std::string progress_text(const json& params) {
  if (member(params, "tool") == "search") return "Searching NES tools";
  const json& fn_id = member(member(params, "arguments"), "fn_id");
  return "MCP  " + (fn_id.is_string() ? fn_id.get<std::string>() : std::string("?"));
}

json tool_reply(const json& id, const base::Result<json>& outcome) {
  // Values come from our own records and the function server, but a string from elsewhere may
  // still hold bytes that are no UTF-8: they are replaced rather than ending the turn.
  std::string text =
      outcome ? outcome->dump(-1, ' ', false, json::error_handler_t::replace) : outcome.error();
  return json{{"id", id},
              {"result",
               {{"contentItems", json::array({{{"text", std::move(text)}, {"type", "inputText"}}})},
                {"success", outcome.has_value()}}}};
}

json dynamic_tools_from(const json& tool_list) {
  json tools = json::array();
  for (const json& description : tool_list) {
    json tool = description;
    tool["type"] = "function";
    const json& name = member(description, "name");
    // Dynamic tool names may not hold a dot: the function server's names lose their prefix.
    if (name.is_string()) {
      std::string short_name = name.get<std::string>();
      constexpr std::string_view kPrefix = "functions.";
      if (short_name.starts_with(kPrefix)) short_name.erase(0, kPrefix.size());
      tool["name"] = std::move(short_name);
    }
    tool["deferLoading"] = false;
    if (name == kExecuteTool) narrow_execute(tool);
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace director
