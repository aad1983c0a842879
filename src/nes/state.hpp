#pragma once
// The console's state as plain bytes: every member that decides what the console does next,
// written one by one as fixed-width little-endian fields, so the bytes never hold a pointer
// or a compiler's padding. What the image fixes (header, PRG ROM, CHR ROM) is not written;
// the bytes fit only a console loaded from the same image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace nes {

class Console;

/// The layout of the bytes. Raise it whenever a member is added, removed or changes meaning,
/// so bytes of an older layout are refused rather than read wrongly.
inline constexpr std::uint32_t kStateLayout = 13;

/// Whether the state carries the finished frame's palette indices (61,440 bytes). Without
/// them a restored console shows the old picture until it runs its next frame.
enum class Picture : std::uint8_t { Without = 0, With = 1 };

/// Bytes of the state of `console`; the same for every console of one image.
std::size_t state_size(const Console& console, Picture picture);

/// Writes the state into `out`, which holds exactly state_size(console, picture) bytes.
/// Allocates nothing.
void save_state(const Console& console, Picture picture, std::span<std::uint8_t> out);

/// Puts saved bytes back into `console`, which was loaded from the same image. Fails with
/// "The saved state does not fit this cartridge" when their size, board or values cannot be
/// this cartridge's; the console is then unchanged. The RGBA picture is made again from the
/// restored indices when the bytes carry them.
base::Status load_state(Console& console, std::span<const std::uint8_t> bytes);

}  // namespace nes
