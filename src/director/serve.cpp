// Serving a tool call writes to the app-server child, so it stands on the provider.
#include "base/json_member.hpp"
#include "director/tools.hpp"
#include "provider/transport.hpp"

namespace director {

using base::is_string_equal;
using base::member;

using nlohmann::json;

base::Status serve_tool_call(const json& request, TurnState& turn, base::Sender<JobEvent>& events,
                             const base::os::Descriptor& input, const ToolRelay& relay) {
  const json& params = member(request, "params");
  const base::Result<json> outcome = tool_outcome(params, turn, relay);
  (void)events.send(Progress{progress_text(params)});  // nobody listening is no failure
  return provider::write_message(input, tool_reply(member(request, "id"), outcome));
}

}  // namespace director
