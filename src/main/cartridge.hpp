#pragma once
// Cartridges from local files: loading from a path with its display title, the library
// folder, and installing a copy there under a name taken from the title and the content.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lib/machine.hpp"
#include "lib/recipe.hpp"

namespace app {

/// A loaded cartridge: the machine, the image it came from and its display title.
struct Cartridge {
  lib::Machine machine;
  std::vector<std::uint8_t> rom;
  std::string title;
};

/// Most bytes ever read from a cartridge file: 8 MiB plus one, so a larger file is refused
/// by the machine as too large without being read further.
inline constexpr std::size_t kMaxReadBytes = 8388609;

/// Reads a cartridge file and loads it with `recipe`. Fails with the system's error text,
/// "Expected a regular NES file" or the machine's message.
base::Result<Cartridge> load_cartridge(const std::string& path, const lib::Recipe& recipe);

/// The built-in demo "Pellomar" with `recipe` applied as a file cartridge's would be.
/// Fails when the program was built without the demo, or with the recipe's message.
base::Result<Cartridge> load_demo(const lib::Recipe& recipe);

/// The display title of a path: the file name without its last extension (a leading dot
/// starts no extension), invalid UTF-8 replaced, cut to 30 characters; empty without a name.
std::string title_of(std::string_view path);

/// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

/// Whether `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

/// Letters and digits of any script, spaces, hyphens and underscores of `title`, in order,
/// at most 40 of them.
std::string clean_title(std::string_view title);

/// First 12 hex digits (lower case) of the image's SHA-256.
std::string digest_prefix(std::span<const std::uint8_t> image);

/// "{clean title}-{digest prefix}.nes".
std::string installed_name(std::span<const std::uint8_t> image, std::string_view title);

/// Where the library folder is under the home folder on macOS.
inline constexpr std::string_view kLibraryPath = "Library/Application Support/TandryGames/Cartridges";
/// Where it is under the desktop's data folder elsewhere ($XDG_DATA_HOME, else ~/.local/share).
inline constexpr std::string_view kLibraryData = "TandryGames/Cartridges";

/// The library folder: HOME + kLibraryPath on macOS; elsewhere kLibraryData under
/// $XDG_DATA_HOME when that is an absolute path, else under HOME/.local/share. The temporary
/// folder stands in for an unset HOME.
std::string library_folder();

/// The folder `name` beside the library folder, in the application's data folder.
std::string data_folder(std::string_view name);

/// Creates the library folder and its parents; fails with the system's error text.
base::Status make_library_folder();

/// Copies the image into the library folder, never over an existing file. Fails with the
/// system's error text; a partly written copy is removed.
base::Status install(std::span<const std::uint8_t> image, std::string_view title);

}  // namespace app
