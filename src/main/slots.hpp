#pragma once
// Save slots: the running game's whole console state in one of nine files per cartridge, under
// the application's data folder in States/<first 12 hex digits of the image's SHA-256>/slot-N.state.
// A file holds a header (format, core layout, the image's SHA-256, the frame), a 64 x 60
// picture of the frame, the LZ4-packed state and a SHA-256 of all that; it is written whole to
// a temporary file, flushed and renamed, so a crash leaves the old slot or the new one.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "lib/machine.hpp"

namespace app {

inline constexpr int kFirstSlot = 1;
inline constexpr int kLastSlot = 9;
/// The slot picture's size: the frame shrunk by 4 each way.
inline constexpr int kSlotPictureWidth = 64;
inline constexpr int kSlotPictureHeight = 60;

/// The folder of the slots of the cartridge `image`.
std::string slot_folder(std::span<const std::uint8_t> image);
/// The file of slot `slot` (1 to 9) of `image`.
std::string slot_path(std::span<const std::uint8_t> image, int slot);

/// The slot file's bytes for the machine as it is now.
std::vector<std::uint8_t> slot_file(const lib::Machine& machine, std::span<const std::uint8_t> image);

/// Puts the machine back as a slot file holds it (a jump, see Machine::load_state). Fails with
/// "Slot N is cut short", "Slot N is damaged", "Slot N was saved by another version of the
/// player", "Slot N is from another cartridge" or the core's message; nothing changes then.
base::Status restore_slot(lib::Machine& machine, std::span<const std::uint8_t> image,
                          std::span<const std::uint8_t> file, int slot);

/// The slot picture (64 x 60 RGBA) of a slot file that restore_slot would take; nothing otherwise.
std::optional<std::vector<std::uint8_t>> slot_picture(std::span<const std::uint8_t> image,
                                                      std::span<const std::uint8_t> file);

/// Writes slot `slot`, creating its folder. Fails with the system's text.
base::Status save_slot(const lib::Machine& machine, std::span<const std::uint8_t> image, int slot);
/// Reads slot `slot` and restores it. Fails with "Slot N is empty" when there is no file, the
/// system's text when it cannot be read, or restore_slot's message.
base::Status load_slot(lib::Machine& machine, std::span<const std::uint8_t> image, int slot);

}  // namespace app
