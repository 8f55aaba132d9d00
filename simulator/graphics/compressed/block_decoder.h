// The block-compressed formats.
#pragma once

#include <array>
#include <span>

#include "gpu/formats/pixel_format.h"
#include "simulator/graphics/formats/texel.h"

namespace quor::sim {

struct BlockSize {
  unsigned width = 4, height = 4, depth = 1;

  unsigned texel_count() const { return width * height * depth; }
};

// `format` includes the size of an ASTC block. Faults for a size that does not exist.
BlockSize block_size_of(cobj_pixel_format format);

// Gives the components of a block's texels, row by row and then slice by slice. sRGB values stay encoded.
void decode_block(cobj_pixel_format format, const uint8_t* block, std::span<Color> texels);

}  // namespace quor::sim
