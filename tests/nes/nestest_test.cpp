// nestest's automated mode: start at $C000 and compare every instruction with the
// golden trace (registers, opcode bytes, cycle count and the PPU position they imply).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "flat_bus.hpp"
#include "nes/cpu.hpp"
#include "rom_file.hpp"

namespace {

std::string rom_folder() {
  if (const char* env = std::getenv("NES_TEST_ROMS")) return env;
  return NES_TEST_ROMS_DEFAULT;
}

// One log line in the golden format, from what the CPU shows before the instruction.
std::string trace_line(const nes::Registers& r, const nes::test::FlatBus& bus, std::uint64_t cycles) {
  const nes::Op& op = nes::kOps[bus.memory[r.pc]];
  int bytes = 1 + nes::operand_bytes(op.mode);
  char hex[16] = {};
  std::string code;
  for (int i = 0; i < 3; ++i) {
    if (i < bytes) {
      std::snprintf(hex, sizeof hex, "%02X ", bus.memory[static_cast<std::uint16_t>(r.pc + i)]);
      code += hex;
    } else {
      code += "   ";
    }
  }
  // Three PPU dots per CPU cycle; the trace starts at dot 0 of scanline 0 with cycle 0.
  std::uint64_t dots = cycles * 3;
  int scanline = static_cast<int>((dots / 341) % 262);
  int dot = static_cast<int>(dots % 341);
  char line[128];
  std::snprintf(line, sizeof line, "%04X  %sA:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3d CYC:%llu", r.pc,
                code.c_str(), r.a, r.x, r.y, r.p, r.s, scanline, dot,
                static_cast<unsigned long long>(cycles));
  return line;
}

// The golden line without the disassembly text, in the same shape as trace_line.
std::string golden_fields(const std::string& line) {
  std::size_t regs = line.find("A:");
  return line.substr(0, 15) + line.substr(regs);
}

TEST(Nestest, TraceMatchesGoldenLogToTheEnd) {
  const std::string dir = rom_folder();
  std::vector<std::uint8_t> image = test_support::read_rom(dir + "/other/nestest.nes");
  std::ifstream log(dir + "/other/nestest.log");
  if (image.size() < 16 + 0x4000 || !log) GTEST_SKIP() << "nestest not found under " << dir;

  nes::test::FlatBus bus;
  bus.read_only_above_8000 = true;
  for (std::size_t i = 0; i < 0x4000; ++i) {
    bus.memory[0x8000 + i] = bus.memory[0xC000 + i] = image[16 + i];
  }
  for (std::size_t i = 0x4000; i < 0x4020; ++i) bus.memory[i] = 0xFF;  // nothing drives I/O here
  nes::Cpu cpu;
  cpu.power();
  cpu.start_at(0xC000);
  cpu.registers().p = 0x24;
  cpu.registers().s = 0xFD;
  bus.cycles = 7;

  std::string golden;
  int line_number = 0;
  while (std::getline(log, golden)) {
    ++line_number;
    if (!golden.empty() && golden.back() == '\r') golden.pop_back();
    std::string ours = trace_line(cpu.registers(), bus, bus.cycles);
    ASSERT_EQ(ours, golden_fields(golden)) << "line " << line_number;
    cpu.step(bus);
  }
  EXPECT_EQ(line_number, 8991);
  EXPECT_EQ(bus.memory[0x0002], 0x00) << "official opcode failure code";
  EXPECT_EQ(bus.memory[0x0003], 0x00) << "unofficial opcode failure code";
}

}  // namespace
