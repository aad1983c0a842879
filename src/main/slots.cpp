/*
 * Packs a machine's state, a small picture of its screen and the frame number into one save-slot
 * file, and turns such a file back into a running state. Saving builds the whole file in memory
 * and then hands it to the file-replacing call in one piece. Loading reads the file, passes it
 * through a single checking routine and touches the machine after that routine has accepted it.
 * The header's field order is written in one function and read back by fixed offsets in another,
 * so the two must change together. Failures come back as messages for the player, not as
 * exceptions.
 */
#include "main/slots.hpp"

#include <fmt/format.h>
#include <lz4.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/os.hpp"
#include "main/cartridge.hpp"
#include "nes/console.hpp"
#include "nes/state.hpp"

namespace app {

namespace {

// Raise with any change to what follows the magic; files of another format are refused.
constexpr std::uint32_t kSlotFormat = 1;
constexpr std::array<std::uint8_t, 8> kMagic = {'T', 'N', 'D', 'Y', 'S', 'L', 'O', 'T'};
constexpr std::size_t kDigestBytes = SHA256_DIGEST_LENGTH;
constexpr std::size_t kPictureBytes = std::size_t{kSlotPictureWidth} * kSlotPictureHeight * 4;
// magic, format, core layout, image digest, frame, picture width and height, state and packed sizes
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + kDigestBytes + 8 + 2 + 2 + 4 + 4;
// The largest state is about 115 KiB; anything claiming far more is no slot of ours.
constexpr std::size_t kMaxStateBytes = 1024 * 1024;
// Serves twice: as the limit on the packed size a header may claim, and as the basis for how much
// of a file load_slot reads.
constexpr std::size_t kMaxFileBytes = kHeaderBytes + kPictureBytes + kMaxStateBytes + kDigestBytes;

using Digest = std::array<std::uint8_t, kDigestBytes>;

// The digest starts uninitialised because SHA256 fills all 32 bytes, even for empty input.
Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest d;
  SHA256(bytes.data(), bytes.size(), d.data());
  return d;
}

// Appends the value lowest byte first, whatever the host's byte order: a 16-bit 0x1234 becomes
// 0x34, 0x12.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads what put wrote. There is no bounds check, so the caller must already know that `at +
// sizeof(T)` lies within `in`. Each byte is widened to T before the shift, since a 64-bit value
// needs shifts of up to 56.
template <typename T>
T get(std::span<const std::uint8_t> in, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{in[at + i]} << (8 * i));
  return value;
}

// Each 4 x 4 block of the frame averaged into one pixel.
void shrink(std::span<const std::uint8_t, nes::kRgbaBytes> rgba, std::vector<std::uint8_t>& out) {
  for (int y = 0; y < kSlotPictureHeight; ++y) {
    for (int x = 0; x < kSlotPictureWidth; ++x) {
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (int dy = 0; dy < 4; ++dy) {
          for (int dx = 0; dx < 4; ++dx) {
            sum += rgba[static_cast<std::size_t>(((y * 4 + dy) * nes::kScreenWidth + x * 4 + dx) * 4 + c)];
          }
        }
        // Adding 8, half the divisor, rounds to nearest: a sum of 40 gives 48 / 16 = 3 where plain
        // division would give 2. The largest sum, 16 * 255 = 4080, gives 255, so the result fits a
        // byte.
        out.push_back(static_cast<std::uint8_t>((sum + 8) / 16));
      }
    }
  }
}

// `picture` points into the file's bytes and is valid while they live; `state` is unpacked into
// its own storage.
struct Parsed {
  std::uint64_t frame = 0;
  std::span<const std::uint8_t> picture;
  std::vector<std::uint8_t> state;
};

// Every check a slot file must pass, in the order that names the real fault: a short file is
// cut short before it is damaged, and a file of another format is never read past its format.
base::Result<Parsed> parse(std::span<const std::uint8_t> image, std::span<const std::uint8_t> file, int slot) {
  const auto refuse = [slot](std::string_view why) {
    return std::unexpected(fmt::format("Slot {} {}", slot, why));
  };
  // The 16 bytes needed for the magic, the format and the core layout, which are read before the
  // full header is known to be there.
  if (file.size() < kMagic.size() + 8) return refuse("is cut short");
  if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) return refuse("is damaged");
  if (get<std::uint32_t>(file, 8) != kSlotFormat || get<std::uint32_t>(file, 12) != nes::kStateLayout)
    return refuse("was saved by another version of the player");
  if (file.size() < kHeaderBytes) return refuse("is cut short");
  // Offsets follow the order slot_file writes: magic 0, format 8, layout 12, image digest 16,
  // frame 48, width 56, height 58, state size 60, packed size 64; the picture starts at 68.
  const auto width = get<std::uint16_t>(file, 56), height = get<std::uint16_t>(file, 58);
  const auto state_bytes = get<std::uint32_t>(file, 60), packed_bytes = get<std::uint32_t>(file, 64);
  if (width != kSlotPictureWidth || height != kSlotPictureHeight || state_bytes > kMaxStateBytes ||
      packed_bytes > kMaxFileBytes)
    return refuse("is damaged");
  // The sizes were bounded above, so this sum can't wrap. The file must match it exactly, with no
  // trailing bytes.
  const std::size_t total = kHeaderBytes + kPictureBytes + packed_bytes + kDigestBytes;
  if (file.size() < total) return refuse("is cut short");
  if (file.size() > total) return refuse("is damaged");
  const auto body = file.first(total - kDigestBytes);
  const Digest sum = sha256(body);
  if (!std::equal(sum.begin(), sum.end(), file.begin() + static_cast<std::ptrdiff_t>(body.size())))
    return refuse("is damaged");
  // Compared after the file's own digest, so a corrupted image digest is reported as damage and
  // not as another cartridge.
  const Digest cartridge = sha256(image);
  if (!std::equal(cartridge.begin(), cartridge.end(), file.begin() + 16)) return refuse("is from another cartridge");

  Parsed out;
  out.frame = get<std::uint64_t>(file, 48);
  out.picture = file.subspan(kHeaderBytes, kPictureBytes);
  out.state.resize(state_bytes);
  const auto packed = file.subspan(kHeaderBytes + kPictureBytes, packed_bytes);
  const int unpacked = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                           reinterpret_cast<char*>(out.state.data()),
                                           static_cast<int>(packed.size()), static_cast<int>(state_bytes));
  // LZ4 returns a negative number for malformed data, else the bytes written. Fewer than claimed
  // would leave the zeros from resize at the end of the state.
  if (unpacked < 0 || static_cast<std::size_t>(unpacked) != state_bytes) return refuse("is damaged");
  return out;
}

}  // namespace

// The folder depends on the image's bytes, not on its path or title, so a renamed cartridge file
// still finds its slots.
std::string slot_folder(std::span<const std::uint8_t> image) {
  return (std::filesystem::path(data_folder("States")) / digest_prefix(image)).string();
}

std::string slot_path(std::span<const std::uint8_t> image, int slot) {
  return (std::filesystem::path(slot_folder(image)) / fmt::format("slot-{}.state", slot)).string();
}

std::vector<std::uint8_t> slot_file(const lib::Machine& machine, std::span<const std::uint8_t> image) {
  const std::vector<std::uint8_t> state = machine.save_state();
  // With a destination of LZ4_compressBound bytes, compression succeeds even when the data doesn't
  // shrink; the buffer is cut to the real size afterwards.
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(state.size()))));
  const int packed_bytes = LZ4_compress_default(reinterpret_cast<const char*>(state.data()),
                                                reinterpret_cast<char*>(packed.data()),
                                                static_cast<int>(state.size()), static_cast<int>(packed.size()));
  packed.resize(static_cast<std::size_t>(std::max(packed_bytes, 0)));

  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + kPictureBytes + packed.size() + kDigestBytes);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put<std::uint32_t>(out, kSlotFormat);
  put<std::uint32_t>(out, nes::kStateLayout);
  const Digest cartridge = sha256(image);
  out.insert(out.end(), cartridge.begin(), cartridge.end());
  put<std::uint64_t>(out, machine.frame());
  put<std::uint16_t>(out, kSlotPictureWidth);
  put<std::uint16_t>(out, kSlotPictureHeight);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(state.size()));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(packed.size()));
  // The game's own picture, without a remix's painting: the slot holds the game.
  shrink(machine.console().view().rgba, out);
  out.insert(out.end(), packed.begin(), packed.end());
  // Has to come last: the digest covers every byte before it, header and picture included.
  const Digest sum = sha256(out);
  out.insert(out.end(), sum.begin(), sum.end());
  return out;
}

base::Status restore_slot(lib::Machine& machine, std::span<const std::uint8_t> image,
                          std::span<const std::uint8_t> file, int slot) {
  // Parsing finishes before load_state is called, so a refused file leaves the machine as it was.
  auto parsed = parse(image, file, slot);
  if (!parsed) return std::unexpected(parsed.error());
  return machine.load_state(parsed->state, parsed->frame);
}

std::optional<std::vector<std::uint8_t>> slot_picture(std::span<const std::uint8_t> image,
                                                      std::span<const std::uint8_t> file) {
  // The slot number only appears in error texts, which are dropped here, so 0 will do. The full
  // check still runs, so a file that parse refuses yields no picture.
  auto parsed = parse(image, file, 0);
  if (!parsed) return std::nullopt;
  return std::vector<std::uint8_t>(parsed->picture.begin(), parsed->picture.end());
}

base::Status save_slot(const lib::Machine& machine, std::span<const std::uint8_t> image, int slot) {
  std::error_code ec;
  std::filesystem::create_directories(slot_folder(image), ec);
  if (ec) return std::unexpected(ec.message());
  const std::vector<std::uint8_t> file = slot_file(machine, image);
  return base::os::replace_file(slot_path(image, slot),
                                std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

base::Status load_slot(lib::Machine& machine, std::span<const std::uint8_t> image, int slot) {
  const std::string path = slot_path(image, slot);
  std::error_code ec;
  // Only a definite "not there" counts as empty. If the lookup itself fails, the code goes on and
  // lets the open report the reason.
  if (!std::filesystem::exists(path, ec) && !ec) return std::unexpected(fmt::format("Slot {} is empty", slot));
  auto fd = base::os::open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto info = base::os::status(*fd);
  if (!info) return std::unexpected(info.error());
  if (!info->regular) return std::unexpected(fmt::format("Slot {} is damaged", slot));
  // One byte past the largest slot, so that a longer file is seen to be too long.
  auto file = base::os::read_up_to(*fd, kMaxFileBytes + 1, static_cast<std::size_t>(info->size) + 1);
  if (!file) return std::unexpected(file.error());
  return restore_slot(machine, image, *file, slot);
}

}  // namespace app
