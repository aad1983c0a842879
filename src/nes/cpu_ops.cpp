// Checks on the opcode table (the table itself is constexpr in cpu_ops.hpp).
#include "cpu_ops.hpp"

#include <algorithm>

namespace nes {
namespace {

constexpr int count_pattern(Pattern p) {
  return static_cast<int>(
      std::count_if(kOps.begin(), kOps.end(), [p](const Op& op) { return op.pattern == p; }));
}
static_assert(count_pattern(Pattern::Jam) == 12, "twelve opcodes jam the 6502");
static_assert(count_pattern(Pattern::Branch) == 8, "eight branches");
static_assert(kOps[0xA9].name == "LDA" && kOps[0xA9].mode == Mode::Immediate);
static_assert(kOps[0xEB].name == "SBC", "$EB is the unofficial SBC #");

}  // namespace
}  // namespace nes
