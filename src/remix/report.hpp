#pragma once
// The scene inspection report: what the observer, Meaning and the remix currently know, as
// one JSON object for agents. It carries ids, boxes, counts, frame numbers, counter values and
// names only: never cartridge data, pictures, memory contents or RAM addresses.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "meaning/meaning.hpp"
#include "observe/observer.hpp"
#include "remix/remix.hpp"

namespace remix {

/// The Machine's part of the report.
struct SceneState {
  std::uint64_t generation = 0;
  std::uint64_t frame = 0;
  bool voxel = false;
  std::uint8_t rule = 0;
};

/// "two_axis", "horizontal_observed", "vertical_observed" or "uncertain" for a player's inputs.
std::string_view movement(const observe::Entity* player);

/// The report's 13 members. Changes nothing.
nlohmann::json inspect(const SceneState& state, const observe::Observer& observer,
                       const meaning::Meaning& meaning, const Remix& remix);

}  // namespace remix
