#include "lib/demo/demo.hpp"

#include <cstddef>

// Written by tandry_embed from the assembled pellomar.nes.
extern const std::uint8_t kPellomarImage[];
extern const std::size_t kPellomarImage_size;

namespace lib {

std::span<const std::uint8_t> demo_image() {
  return {kPellomarImage, kPellomarImage_size};
}

}  // namespace lib
