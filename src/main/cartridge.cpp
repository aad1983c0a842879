#include "main/cartridge.hpp"

#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <system_error>

#include "base/os.hpp"
#include "main/ui.hpp"

#include "lib/demo/demo.hpp"

namespace app {
namespace {

std::string home_folder() {
  if (auto home = base::os::environment("HOME"); home && !home->empty()) return *home;
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

}  // namespace

base::Result<Cartridge> load_cartridge(const std::string& path, const lib::Recipe& recipe) {
  auto file = base::os::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto info = base::os::status(*file);
  if (!info) return std::unexpected(info.error());
  // Only a regular file: a named pipe or a device could stall the window or never end.
  if (!info->regular) return std::unexpected(std::string("Expected a regular NES file"));
  // One byte past the size, so a file that grew since is still seen to be longer.
  auto rom = base::os::read_up_to(*file, kMaxReadBytes, static_cast<std::size_t>(info->size) + 1);
  if (!rom) return std::unexpected(rom.error());

  auto machine = lib::Machine::load(*rom, recipe);
  if (!machine) return std::unexpected(machine.error());
  return Cartridge{std::move(*machine), std::move(*rom), title_of(path)};
}

base::Result<Cartridge> load_demo(const lib::Recipe& recipe) {
  if (auto valid = recipe.validate(); !valid) return std::unexpected(valid.error());
  auto machine = lib::Machine::load_demo();
  if (!machine) return std::unexpected(machine.error());
  // The demo always loads with the default recipe; the launch recipe is applied on top the
  // way a file load would apply it.
  if (recipe.tile && *recipe.tile >= machine->tiles())
    return std::unexpected(std::string("Tile outside CHR ROM"));
  if (recipe.art != 0 || recipe.tile) {
    if (auto replaced = machine->replace(recipe.tile.value_or(0), recipe.art); !replaced)
      return std::unexpected(replaced.error());
  }
  machine->set_rule(recipe.rule);
  machine->set_voxel(recipe.voxel);
  std::vector<std::uint8_t> rom;
  const auto image = lib::demo_image();
  rom.assign(image.begin(), image.end());
  return Cartridge{std::move(*machine), std::move(rom), "Pellomar"};
}

bool is_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string title_of(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  // stem() keeps a name that only starts with a dot whole, and drops only the last extension.
  const std::string stem = p.filename().empty() ? std::string() : p.stem().string();
  const std::string text = valid_utf8(stem);
  return std::string(first_chars(text, 30));
}

std::string clean_title(std::string_view title) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  std::int32_t i = 0;
  int kept = 0;
  while (i < length && kept < 40) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    const bool keep = c == ' ' || c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    if (!keep) continue;
    out.append(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++kept;
  }
  return out;
}

std::string digest_prefix(std::span<const std::uint8_t> image) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(image.data(), image.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::string installed_name(std::span<const std::uint8_t> image, std::string_view title) {
  return clean_title(title) + "-" + digest_prefix(image) + ".nes";
}

std::string library_folder() {
  // Install writes there and the Library chooser opens there. Each system's own place for an
  // application's data; a relative XDG_DATA_HOME is invalid and ignored, as the desktop
  // convention asks.
#if defined(__APPLE__)
  return (std::filesystem::path(home_folder()) / kLibraryPath).string();
#else
  if (auto data = base::os::environment("XDG_DATA_HOME"); data && data->starts_with('/'))
    return (std::filesystem::path(*data) / kLibraryData).string();
  return (std::filesystem::path(home_folder()) / ".local/share" / kLibraryData).string();
#endif
}

std::string data_folder(std::string_view name) {
  return (std::filesystem::path(library_folder()).parent_path() / name).string();
}

base::Status make_library_folder() {
  std::error_code ec;
  std::filesystem::create_directories(library_folder(), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

base::Status install(std::span<const std::uint8_t> image, std::string_view title) {
  if (auto made = make_library_folder(); !made) return made;
  return base::os::write_new_file(
      (std::filesystem::path(library_folder()) / installed_name(image, title)).string(), image);
}

}  // namespace app
