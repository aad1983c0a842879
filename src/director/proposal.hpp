#pragma once
// director::Proposal: the one change an agent may suggest in a Director turn. It is only ever
// shown (a summary line and an 8 x 8 icon) until the user applies it, and it is tied to the
// cartridge it was made for by the machine generation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "remix/patch.hpp"

namespace lib {
class Machine;
}

namespace director {

/// Eight rows of eight digits "0" to "3", top row first.
using Icon = std::array<std::string, 8>;

struct Proposal {
  enum class Kind : std::uint8_t { Apply, Reset };

  Kind kind = Kind::Reset;
  std::optional<remix::Patch> patch{};  // for kind Apply only
  std::uint64_t generation = 0;         // the machine generation of the ask that made it

  static Proposal reset(std::uint64_t generation) { return {Kind::Reset, std::nullopt, generation}; }
  static Proposal apply(remix::Patch patch, std::uint64_t generation) {
    return {Kind::Apply, std::move(patch), generation};
  }

  /// One line for the panel, for example "3D / Objects  / Heart / Collect / 30s / Original".
  std::string summary() const;
  /// The motif the patch paints (its own rows, else the built-in art's); nothing for a reset or
  /// art 0 without a motif.
  std::optional<Icon> icon() const;
  /// Whether the proposal can run on `machine` now: "Scene changed" after another cartridge was
  /// loaded, else the remix's own refusal. Changes nothing.
  base::Status validate(const lib::Machine& machine) const;

  bool operator==(const Proposal&) const = default;
};

}  // namespace director
