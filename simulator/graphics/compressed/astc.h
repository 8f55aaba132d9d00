#pragma once

#include "simulator/graphics/compressed/block_decoder.h"

namespace quor::sim {

enum class AstcProfile {
  Ldr,
  LdrBytes,  // Only the top eight bits of each result.
  Srgb,      // The same, from endpoints that are widened as sRGB asks.
  Hdr,
};

// Decodes the 16 bytes of a block. One that is illegal in the profile gives magenta.
void decode_astc(const uint8_t* block, BlockSize size, AstcProfile profile, std::span<Color> texels);

}  // namespace quor::sim
