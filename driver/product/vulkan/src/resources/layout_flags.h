// How an image plane is laid out beyond its format: zero for an uncompressed image, else the options of OFBC.
#pragma once

#include <cstdint>

#include "cutils/flags.h"

namespace quor::vulkan {

enum class LayoutFlag : uint32_t {
  Ofbc = 0x1,
  Split = 0x2,
  Superblock32x8 = 0x4,
  Sparse = 0x8,
  YuvTransform = 0x10,
  AlignedExtentPublished = 0x20,
  TiledHeaders = 0x40,
  Superblock64x4 = 0x100,
  DoubleBuffer = 0x200,
  ContentHints = 0x400,
  SuperblockMixed = 0x800,  // 32x8 for the first plane, 64x4 for the others.
  Superblock16x16 = 0x1000,
  SolidColour = 0x2000,
  ExtraOption = 0x4000,
};
QUOR_FLAG_ENUM(LayoutFlag);
using layout_flags = Flags<LayoutFlag>;

// The layout kinds that the back-end asks for; what the pixel-format word calls them is layout_word_kind's.
enum class LayoutType : uint8_t { Linear = 0, Tiled = 1, Ofbc = 2 };

}  // namespace quor::vulkan
