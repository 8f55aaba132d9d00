// The partition of an ASTC texel, written from the published description for the decoder tests to compare against.
#pragma once

#include <cstdint>

namespace quor::sim {

// The partition of a texel as the standard's reference code finds it, seed by seed.
inline unsigned reference_partition(uint32_t seed, unsigned count, unsigned x, unsigned y, unsigned z, bool is_small) {
  if (is_small) {
    x <<= 1;
    y <<= 1;
    z <<= 1;
  }
  seed += (count - 1) * 1024;
  uint32_t random = seed;
  random ^= random >> 15;
  random -= random << 17;
  random += random << 7;
  random += random << 4;
  random ^= random >> 5;
  random += random << 16;
  random ^= random >> 7;
  random ^= random >> 3;
  random ^= random << 6;
  random ^= random >> 17;
  unsigned seeds[12];
  for (unsigned i = 0; i < 8; ++i) seeds[i] = random >> 4 * i & 0xf;
  for (unsigned i = 8; i < 12; ++i) seeds[i] = (random >> (4 * i - 14) | random << (46 - 4 * i)) & 0xf;
  for (unsigned& value : seeds) value *= value;
  unsigned sh1 = seed & 1 ? (seed & 2 ? 4 : 5) : (count == 3 ? 6 : 5);
  unsigned sh2 = seed & 1 ? (count == 3 ? 6 : 5) : (seed & 2 ? 4 : 5);
  unsigned sh3 = seed & 0x10 ? sh1 : sh2;
  for (unsigned i = 0; i < 8; ++i) seeds[i] >>= i % 2 ? sh2 : sh1;
  for (unsigned i = 8; i < 12; ++i) seeds[i] >>= sh3;
  unsigned a = (seeds[0] * x + seeds[1] * y + seeds[10] * z + (random >> 14)) & 0x3f;
  unsigned b = (seeds[2] * x + seeds[3] * y + seeds[11] * z + (random >> 10)) & 0x3f;
  unsigned c = count < 3 ? 0 : (seeds[4] * x + seeds[5] * y + seeds[8] * z + (random >> 6)) & 0x3f;
  unsigned d = count < 4 ? 0 : (seeds[6] * x + seeds[7] * y + seeds[9] * z + (random >> 2)) & 0x3f;
  if (a >= b && a >= c && a >= d) return 0;
  if (b >= c && b >= d) return 1;
  return c >= d ? 2 : 3;
}

}  // namespace quor::sim
