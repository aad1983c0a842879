#pragma once
// The Director chat's entries and the prompt an ask sends of them: all the panel needs of the
// Director in its header, so that a change to the job does not rebuild the panel's users.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace director {

/// Earlier chat entries that travel with a request.
inline constexpr std::size_t kHistoryEntries = 3;

/// One earlier request and the answer it got (empty when it failed or was cancelled).
struct Exchange {
  std::string request;
  std::string answer;
};

/// The text an ask sends: the last three of `chat` as context, then the request.
std::string prompt(std::span<const Exchange> chat, std::string_view request);

}  // namespace director
