#include "nes/mappers/banks.hpp"

namespace nes {

void Banks::mirror(Mirroring m) {
  if (four_screen) m = Mirroring::FourScreen;
  switch (m) {
    case Mirroring::Horizontal:
      nt = {0x000, 0x000, 0x400, 0x400};
      break;
    case Mirroring::Vertical:
      nt = {0x000, 0x400, 0x000, 0x400};
      break;
    case Mirroring::SingleLower:
      nt = {0x000, 0x000, 0x000, 0x000};
      break;
    case Mirroring::SingleUpper:
      nt = {0x400, 0x400, 0x400, 0x400};
      break;
    case Mirroring::FourScreen:
      nt = {0x000, 0x400, 0x800, 0xC00};
      break;
  }
}

}  // namespace nes
