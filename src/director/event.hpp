#pragma once
// What a Director worker tells the player loop, in order, over its job's channel.
#include <optional>
#include <string>
#include <variant>

#include "director/proposal.hpp"

namespace director {

/// The end of a successful ask: the agent's answer and the turn's proposal, if it made one.
struct Reply {
  std::optional<Proposal> proposal{};
  std::string answer{};
  bool operator==(const Reply&) const = default;
};
/// An ask is about to answer a tool call.
struct Progress {
  std::string text{};
  bool operator==(const Progress&) const = default;
};
/// An apply's live function succeeded.
struct Applied {
  bool operator==(const Applied&) const = default;
};
/// An ask or apply failed, with the message to show.
struct Failed {
  std::string message{};
  bool operator==(const Failed&) const = default;
};

using JobEvent = std::variant<Reply, Progress, Applied, Failed>;

/// Whether `event` ends its job (everything but Progress).
inline bool is_final(const JobEvent& event) {
  return !std::holds_alternative<Progress>(event);
}

}  // namespace director
