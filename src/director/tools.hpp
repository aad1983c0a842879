#pragma once
// The agent's two dynamic tools during a Director turn, "search" and "execute": how they are
// declared, and the rules by which each call is served. Calls reach the function server
// in-process; the window and the generation are always filled in here, never by the agent, and
// live.apply or live.reset only ever become the turn's proposal.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "director/event.hpp"
#include "director/proposal.hpp"

namespace base::os {
class Descriptor;
}

namespace director {

/// What one turn knows about its scope and has decided so far.
struct TurnState {
  std::uint32_t window = 0;      // this process's window number
  std::uint64_t generation = 0;  // the machine generation given to the ask
  bool inspected = false;        // a live.inspect or live.probe succeeded in this turn
  std::optional<Proposal> proposal{};
};

/// One in-process call of the function server: tool name ("functions.search" or
/// "functions.execute") and its arguments -> the tool's value or its error text.
using ToolRelay = std::function<base::Result<nlohmann::json>(std::string_view tool, nlohmann::json arguments)>;

/// relay_tool as a ToolRelay.
base::Result<nlohmann::json> relay_tool(std::string_view tool, nlohmann::json arguments);

/// The outcome of the tool call whose `params` are given: a value for the agent, or the error
/// text it is told. May set turn.inspected and make turn.proposal; never contacts the window for
/// live.apply or live.reset.
base::Result<nlohmann::json> tool_outcome(const nlohmann::json& params, TurnState& turn,
                                          const ToolRelay& relay = relay_tool);

/// The progress line shown while a call with these `params` is answered.
std::string progress_text(const nlohmann::json& params);

/// The reply to the call whose id is `id`: {id, result: {contentItems: [{text, type}], success}}.
nlohmann::json tool_reply(const nlohmann::json& id, const base::Result<nlohmann::json>& outcome);

/// Serves one tool call of the current turn: decides its outcome, sends the progress text on
/// `events` (a closed channel is no failure), and writes the reply to the child's `input`.
/// Fails only when the reply cannot be written.
base::Status serve_tool_call(const nlohmann::json& request, TurnState& turn, base::Sender<JobEvent>& events,
                             const base::os::Descriptor& input, const ToolRelay& relay = relay_tool);

/// The tool declarations given to the agent's thread: the function server's two tools renamed
/// "search" and "execute", with execute narrowed to the four live functions and a patch.
nlohmann::json dynamic_tools();

/// dynamic_tools built from a given pair of tool descriptions (the function server's tool_list).
nlohmann::json dynamic_tools_from(const nlohmann::json& tool_list);

}  // namespace director
