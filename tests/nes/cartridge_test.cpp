// Header parsing, loading failures, memory layout and copy semantics of nes::Cartridge.
#include "nes/cartridge.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "cart_image.hpp"
#include "nes/console.hpp"

namespace nes {
namespace {

using testing::ImageLayout;
using testing::make_image;

std::vector<std::uint8_t> header_bytes(std::array<std::uint8_t, 12> b, std::size_t body) {
  std::vector<std::uint8_t> image(16 + body, 0);
  image[0] = 'N';
  image[1] = 'E';
  image[2] = 'S';
  image[3] = 0x1A;
  for (std::size_t i = 0; i < b.size(); ++i) image[4 + i] = b[i];
  return image;
}

struct HeaderCase {
  std::array<std::uint8_t, 12> bytes;  // header bytes 4-15
  std::size_t body;
  Header expect;
  std::string_view why;
};

const HeaderCase kHeaders[] = {
    {{1, 1, 0x41, 0x00},
     16384 + 8192,
     {.mapper = 4,
      .prg_rom_bytes = 16384,
      .chr_rom_bytes = 8192,
      .prg_ram_bytes = 8192,
      .mirroring = Mirroring::Vertical},
     "bytes 6=$41, 7=$00 give mapper 4 with vertical mirroring"},
    {{1, 1, 0x10, 0x08, 0x01},
     16384 + 8192,
     {.mapper = 257, .nes2 = true, .prg_rom_bytes = 16384, .chr_rom_bytes = 8192},
     "NES 2.0 bytes 6=$10, 7=$08, 8=$01 give mapper 257"},
    {{2, 0, 0xB2, 0x40},
     32768,
     {.mapper = 0x4B, .prg_rom_bytes = 32768, .prg_ram_bytes = 8192, .chr_ram_bytes = 8192, .battery = true},
     "iNES mapper from both nibbles; battery; CHR RAM when CHR size is 0"},
    {{1, 0, 0x08, 0x00, 4},
     16384,
     {.prg_rom_bytes = 16384,
      .prg_ram_bytes = 32768,
      .chr_ram_bytes = 8192,
      .mirroring = Mirroring::FourScreen},
     "four-screen wins over the mirroring bit; iNES PRG RAM in 8 KiB units"},
    {{1, 0, 0x04, 0x00},
     512 + 16384,
     {.prg_rom_bytes = 16384, .prg_ram_bytes = 8192, .chr_ram_bytes = 8192, .trainer = true},
     "trainer flag"},
    {{(14 << 2) | 1, 2, 0x00, 0x08, 0x35, 0x0F, 0x77, 0x07},
     49152 + 16384,
     {.mapper = 0x500,
      .submapper = 3,
      .nes2 = true,
      .prg_rom_bytes = 49152,
      .chr_rom_bytes = 16384,
      .prg_ram_bytes = 16384,
      .chr_ram_bytes = 8192},
     "NES 2.0 exponent form 2^14*3, submapper, 12-bit mapper, RAM shift counts"},
    {{2, 0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
     32768,
     {.nes2 = true, .prg_rom_bytes = 32768, .chr_ram_bytes = 8192},
     "NES 2.0 without CHR ROM or RAM sizes gets 8 KiB CHR RAM; no PRG RAM announced"},
    {{1, 1, 0x00, 0x08, 0x00, 0x01},
     (256 + 1) * 16384 + 8192,
     {.nes2 = true, .prg_rom_bytes = 257 * 16384, .chr_rom_bytes = 8192},
     "NES 2.0 PRG size high nibble in byte 9"},
};

TEST(CartridgeHeader, MapperNumberFromBytesSixToEight) {
  struct Case {
    std::uint8_t b6, b7, b8;
    std::uint16_t mapper;
    const char* why;
  };
  const Case cases[] = {
      {0x41, 0x00, 0x00, 4, "low nibble from byte 6"},
      {0x10, 0x08, 0x01, 257, "NES 2.0 adds byte 8's low nibble"},
      {0x10, 0x00, 0x01, 1, "byte 8 ignored without NES 2.0"},
      {0x10, 0x0C, 0x01, 1, "0x0C is not the NES 2.0 mark"},
      {0xF0, 0xF0, 0x0F, 255, "byte 7's high nibble"},
      {0xF0, 0xF8, 0xFF, 0xFFF, "twelve bits at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto h = parse_header(header_bytes({1, 1, c.b6, c.b7, c.b8}, 16384 + 8192));
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(h->mapper, c.mapper);
  }
}

TEST(CartridgeHeader, ParsesFields) {
  for (const HeaderCase& c : kHeaders) {
    SCOPED_TRACE(c.why);
    auto h = parse_header(header_bytes(c.bytes, c.body));
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(h->mapper, c.expect.mapper);
    EXPECT_EQ(h->submapper, c.expect.submapper);
    EXPECT_EQ(h->nes2, c.expect.nes2);
    EXPECT_EQ(h->prg_rom_bytes, c.expect.prg_rom_bytes);
    EXPECT_EQ(h->chr_rom_bytes, c.expect.chr_rom_bytes);
    EXPECT_EQ(h->prg_ram_bytes, c.expect.prg_ram_bytes);
    EXPECT_EQ(h->chr_ram_bytes, c.expect.chr_ram_bytes);
    EXPECT_EQ(h->trainer, c.expect.trainer);
    EXPECT_EQ(h->battery, c.expect.battery);
    EXPECT_EQ(h->mirroring, c.expect.mirroring);
  }
}

struct BadImage {
  std::vector<std::uint8_t> image;
  std::string_view message;
  std::string_view why;
};

TEST(CartridgeLoad, RefusesBadImagesWithClearMessages) {
  std::vector<std::uint8_t> wrong_magic = make_image({});
  wrong_magic[3] = 0x1B;
  std::vector<std::uint8_t> short_chr = make_image({.prg_16k = 2, .chr_8k = 1});
  short_chr.resize(short_chr.size() - 1);
  const BadImage cases[] = {
      {{'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "The image is too short for an iNES header",
       "15 bytes"},
      {{}, "The image is too short for an iNES header", "empty"},
      {wrong_magic, "The image is not an iNES cartridge", "NES followed by $1B"},
      {header_bytes({0, 1}, 8192), "The image has no PRG ROM", "zero PRG banks"},
      {short_chr, "The image is shorter than the PRG and CHR sizes its header gives", "CHR one byte short"},
      {header_bytes({2, 0}, 16384), "The image is shorter than the PRG and CHR sizes its header gives",
       "32 KiB PRG announced, 16 KiB present"},
      {header_bytes({1, 0, 0x04}, 16384), "The image is shorter than the PRG and CHR sizes its header gives",
       "trainer announced but missing"},
      {header_bytes({0xFF, 0xFF, 0, 0x08, 0, 0xFF}, 64),
       "The image is shorter than the PRG and CHR sizes its header gives",
       "NES 2.0 exponent 63 overflows no size"},
      {make_image({.mapper = 123}), "Mapper 123 is not supported", "unsupported iNES mapper"},
      {header_bytes({1, 1, 0x10, 0x08, 0x01}, 16384 + 8192), "Mapper 257 is not supported",
       "NES 2.0 mapper above 255"},
  };
  for (const BadImage& c : cases) {
    SCOPED_TRACE(c.why);
    auto cart = Cartridge::load(c.image);
    ASSERT_FALSE(cart.has_value());
    EXPECT_EQ(cart.error(), c.message);
  }
}

TEST(CartridgeLoad, SkipsTrainerAndKeepsExtraBytes) {
  std::vector<std::uint8_t> image = make_image({.prg_16k = 1, .chr_8k = 1, .flags6_low = 0x04});
  image.push_back(0x99);  // trailing bytes past CHR are ignored
  auto cart = Cartridge::load(image);
  ASSERT_TRUE(cart.has_value()) << cart.error();
  EXPECT_TRUE(cart->header().trainer);
  EXPECT_EQ(cart->cpu_read(0x8000, 0), 0);  // bank 0, not the trainer's $EE
  EXPECT_EQ(cart->cpu_read(0xA000, 0), 1);
  EXPECT_EQ(cart->ppu_peek(0x1C00), 7);
  EXPECT_EQ(cart->chr().size(), 8192u);
}

TEST(CartridgeMemory, RomSmallerThanABankRepeatsAcrossIt) {
  // NES 2.0 exponent sizes: 2^8 bytes of PRG and 2^9 bytes of CHR.
  std::vector<std::uint8_t> image = header_bytes({8 << 2, 9 << 2, 0x00, 0x08, 0x00, 0xFF}, 256 + 512);
  for (std::size_t i = 0; i < 256 + 512; ++i) image[16 + i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto cart = Cartridge::load(image);
  ASSERT_TRUE(cart.has_value()) << cart.error();
  EXPECT_EQ(cart->header().prg_rom_bytes, 256u);
  EXPECT_EQ(cart->chr().size(), 512u) << "chr() shows the CHR ROM as loaded, not the padding";
  for (std::uint16_t addr : {0x8000, 0x80FC, 0xC1FC, 0xFFFC, 0xFFFF}) {
    SCOPED_TRACE(addr);
    EXPECT_EQ(cart->cpu_read(addr, 0), image[16 + (addr & 0xFF)]);
  }
  for (std::uint16_t addr : {0x0000, 0x0201, 0x1FFF}) {
    SCOPED_TRACE(addr);
    EXPECT_EQ(cart->ppu_peek(addr), image[16 + 256 + (addr & 0x1FF)]);
  }
}

TEST(CartridgeMemory, NromLayout) {
  auto small = Cartridge::load(make_image({.prg_16k = 1}));
  auto large = Cartridge::load(make_image({.prg_16k = 2}));
  ASSERT_TRUE(small && large);
  struct Read {
    std::uint16_t addr;
    std::uint8_t small, large;
  };
  for (const Read& r : {Read{0x8000, 0, 0}, Read{0xA123, 1, 1}, Read{0xC000, 0, 2}, Read{0xFFFF, 1, 3}}) {
    SCOPED_TRACE(r.addr);
    EXPECT_EQ(small->cpu_read(r.addr, 0x55), r.small) << "16 KiB appears twice";
    EXPECT_EQ(large->cpu_read(r.addr, 0x55), r.large);
  }
  EXPECT_EQ(small->cpu_read(0x5000, 0x55), 0x55) << "nothing at $4020-$5FFF: open bus";
  // PRG RAM is present, zero at power-up, and writable.
  EXPECT_EQ(small->cpu_read(0x6000, 0x55), 0);
  small->cpu_write(0x6000, 0xDE, 10);
  small->cpu_write(0x7FFF, 0xAD, 11);
  EXPECT_EQ(small->cpu_read(0x6000, 0), 0xDE);
  EXPECT_EQ(small->cpu_peek(0x7FFF, 0), 0xAD);
  // PRG ROM cannot be written.
  small->cpu_write(0x8000, 0x42, 12);
  EXPECT_EQ(small->cpu_read(0x8000, 0), 0);
}

TEST(CartridgeMemory, ChrRomIsReadOnlyToThePpuButWritableThroughChr) {
  auto cart = Cartridge::load(make_image({.chr_8k = 1}));
  ASSERT_TRUE(cart);
  EXPECT_EQ(cart->ppu_read(0x0400, 0), 1);
  cart->ppu_write(0x0400, 0x77, 0);
  EXPECT_EQ(cart->ppu_read(0x0400, 0), 1) << "PPU writes to CHR ROM are lost";
  cart->chr()[0x0400] = 0x77;
  EXPECT_EQ(cart->ppu_read(0x0400, 0), 0x77) << "chr() writes show at once";
}

TEST(CartridgeMemory, ChrRamIsWritable) {
  auto cart = Cartridge::load(make_image({.chr_8k = 0}));
  ASSERT_TRUE(cart);
  EXPECT_EQ(cart->chr().size(), 8192u);
  cart->ppu_write(0x1FFF, 0x3C, 0);
  EXPECT_EQ(cart->ppu_read(0x1FFF, 0), 0x3C);
  EXPECT_EQ(cart->chr()[0x1FFF], 0x3C);
}

TEST(CartridgeMemory, NametableMirroring) {
  struct Case {
    std::uint8_t flags6;
    std::array<int, 4> page;  // which physical page $2000, $2400, $2800, $2C00 land on
    std::string_view why;
  };
  const Case cases[] = {
      {0x00, {0, 0, 1, 1}, "horizontal"},
      {0x01, {0, 1, 0, 1}, "vertical"},
      {0x08, {0, 1, 2, 3}, "four-screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto cart = Cartridge::load(make_image({.flags6_low = c.flags6}));
    ASSERT_TRUE(cart);
    // Write a page's marker through each nametable, then read it back through the $3000 mirror.
    for (int nt = 3; nt >= 0; --nt)
      cart->ppu_write(static_cast<std::uint16_t>(0x2000 + nt * 0x400 + 5),
                      static_cast<std::uint8_t>(0x10 + nt), 0);
    for (int nt = 0; nt < 4; ++nt) {
      // The lowest nametable writing a page leaves its marker last (written in reverse).
      int first = 0;
      while (c.page[first] != c.page[nt]) ++first;
      EXPECT_EQ(cart->ppu_read(static_cast<std::uint16_t>(0x2000 + nt * 0x400 + 5), 0), 0x10 + first);
      EXPECT_EQ(cart->ppu_peek(static_cast<std::uint16_t>(0x3000 + nt * 0x400 + 5)), 0x10 + first);
    }
  }
}

TEST(CartridgeCopy, CopiesAreIndependent) {
  auto loaded = Cartridge::load(make_image({.chr_8k = 2}));
  ASSERT_TRUE(loaded);
  Cartridge original = *loaded;
  original.cpu_write(0x6000, 1, 0);
  original.ppu_write(0x2000, 1, 0);
  Cartridge copy = original;
  copy.cpu_write(0x6000, 2, 0);
  copy.ppu_write(0x2000, 2, 0);
  copy.chr()[0] = 0xAB;  // clones the shared CHR ROM
  EXPECT_EQ(original.cpu_read(0x6000, 0), 1);
  EXPECT_EQ(original.ppu_read(0x2000, 0), 1);
  EXPECT_EQ(original.ppu_read(0x0000, 0), 0);
  EXPECT_EQ(std::as_const(original).chr()[0], 0);
  EXPECT_EQ(copy.cpu_read(0x6000, 0), 2);
  EXPECT_EQ(copy.ppu_read(0x2000, 0), 2);
  EXPECT_EQ(copy.ppu_read(0x0000, 0), 0xAB);
  // The original may now write in place: it holds the only reference to its buffer.
  original.chr()[1] = 0xCD;
  EXPECT_EQ(copy.ppu_read(0x0001, 0), 0);
  EXPECT_EQ(original.ppu_read(0x0001, 0), 0xCD);
  // A copy of a copy still reads PRG through the shared bytes.
  Cartridge third = copy;
  copy = Cartridge{};
  EXPECT_EQ(third.cpu_read(0xE000, 0), 3);
  EXPECT_EQ(third.ppu_read(0x0000, 0), 0xAB);
}

TEST(CartridgeView, SpritePatternsMatchPpuPeek) {
  auto cart = Cartridge::load(make_image({.mapper = 4, .prg_16k = 4, .chr_8k = 4}));
  ASSERT_TRUE(cart);
  // Scatter the CHR banks: R2-R5 1 KiB banks, R0/R1 2 KiB, with CHR inversion on.
  const std::uint8_t regs[6] = {8, 14, 3, 29, 17, 22};
  for (int r = 0; r < 6; ++r) {
    cart->cpu_write(0x8000, static_cast<std::uint8_t>(0x80 | r), 0);
    cart->cpu_write(0x8001, regs[r], 0);
  }
  std::array<std::uint8_t, kPatternBytes> patterns{};
  cart->sprite_patterns(patterns);
  for (std::uint16_t addr = 0; addr < kPatternBytes; ++addr) {
    ASSERT_EQ(patterns[addr], cart->ppu_peek(addr)) << addr;
  }
  EXPECT_EQ(patterns[0x0000], 3);
  EXPECT_EQ(patterns[0x1000], 8);
  EXPECT_EQ(patterns[0x1C00], 15);
}

TEST(CartridgeInConsole, LoadErrorsReachTheConsoleCaller) {
  auto console = Console::load(make_image({.mapper = 123}));
  ASSERT_FALSE(console.has_value());
  EXPECT_EQ(console.error(), "Mapper 123 is not supported");
}

TEST(CartridgeInConsole, ChrWritesStayWithTheConsoleWritten) {
  auto loaded = Console::load(make_image({.mapper = 4, .prg_16k = 2, .chr_8k = 2}));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  Console original = *loaded;
  Console copy = original;
  original.chr()[0x10] = 0x5A;
  EXPECT_EQ(std::as_const(copy).chr()[0x10], 0);
  copy.chr()[0x20] = 0xA5;
  EXPECT_EQ(std::as_const(original).chr()[0x20], 0);
  EXPECT_EQ(std::as_const(original).chr()[0x10], 0x5A);
  std::array<std::uint8_t, kPatternBytes> patterns{};
  original.sprite_patterns(patterns);
  EXPECT_EQ(patterns[0x10], 0x5A) << "R0 = 0 maps CHR $0000 at power-up";
  EXPECT_EQ(original.chr().size(), 16384u);
}

TEST(CartridgeDefault, UnloadedCartridgeReadsSafely) {
  Cartridge cart;
  EXPECT_EQ(cart.cpu_read(0xFFFC, 0), 0);
  EXPECT_EQ(cart.ppu_read(0x1FFF, 0), 0);
  EXPECT_FALSE(cart.irq());
}

}  // namespace
}  // namespace nes
