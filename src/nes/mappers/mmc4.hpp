#pragma once
// Mapper 10, MMC4 (FxROM): the MMC2's CHR latches with a 16 KiB PRG bank, latches on whole
// tile rows, and PRG RAM.
#include "nes/mappers/mmc2.hpp"

namespace nes {

using Mmc4 = ChrLatchBoard<true>;

}  // namespace nes
