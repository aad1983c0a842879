#include "nes/mappers/boards.hpp"

#include <array>

namespace nes {
namespace {

struct BoardRow {
  std::uint16_t mapper;
  Board (*make)();
};

template <typename B>
Board make() {
  return B{};
}

constexpr std::array<BoardRow, 12> kBoards = {{
    {0, &make<Nrom>},
    {1, &make<Mmc1>},
    {2, &make<Uxrom>},
    {3, &make<Cnrom>},
    {4, &make<Mmc3>},
    {7, &make<Axrom>},
    {9, &make<Mmc2>},
    {10, &make<Mmc4>},
    {11, &make<ColorDreams>},
    {66, &make<Gxrom>},
    {71, &make<Camerica>},
    {206, &make<Namco108>},
}};

}  // namespace

std::optional<Board> make_board(std::uint16_t mapper) {
  for (const BoardRow& row : kBoards) {
    if (row.mapper == mapper) return row.make();
  }
  return std::nullopt;
}

}  // namespace nes
