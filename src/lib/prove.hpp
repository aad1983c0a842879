#pragma once
// The headless self-check of the machine pipeline on the built-in demo.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>

#include "base/result.hpp"

namespace lib {

/// Plays the demo for 59 scripted frames and checks the picture, the controller path with a
/// rule, the voxel mesh and tile replacement with its undo. Returns {"cartridge", "changed_pixels",
/// "frame", "mapper", "restored", "sprite_pixels", "tile", "voxel_faces", "x"} or the first failing
/// operation's message, or "Proof failed x=.../.../..., sprites=..., ..." naming every measure.
base::Result<nlohmann::json> prove();

/// The same proof on another image, loaded with the default recipe (for tests of the checks).
base::Result<nlohmann::json> prove(std::span<const std::uint8_t> image);

}  // namespace lib
