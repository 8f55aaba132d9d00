// The header of an uncompressed true-colour TGA file, as frames are saved: 32-bit pixels, the bottom row first.
#pragma once

#include <cstdint>

namespace quor {

struct [[gnu::packed]] TgaHeader {
  static constexpr uint8_t kTrueColor = 2;

  uint8_t id_length = 0;
  uint8_t color_map_type = 0;
  uint8_t image_type = kTrueColor;
  uint16_t color_map_start = 0, color_map_length = 0;
  uint8_t color_map_bits = 32;
  uint16_t x = 0, y = 0, width, height;
  uint8_t bits_per_pixel = 32;
  uint8_t descriptor = 0;  // The bottom row comes first.
};
static_assert(sizeof(TgaHeader) == 18);

}  // namespace quor
