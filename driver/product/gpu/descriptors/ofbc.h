// The OFBC layout. An image is cut into superblocks, and each has a 16-byte header that says where its pixels are.
#pragma once

#include "gpu/descriptors/common.h"
#include "gpu/formats/pixel_format.h"

namespace quor::gpu {

struct OfbcHeader {
  // From the slice's first header to the payload: the superblock's pixels (or YUV blocks), row by row, uncompressed.
  // With 0 there is no payload and every pixel is `solid_pixel`, so zeroed headers are an image of zeros.
  int32_t payload_offset = 0;
  uint32_t reserved = 0;
  uint8_t solid_pixel[8] = {};
};
static_assert(sizeof(OfbcHeader) == 16);

struct OfbcGeometry {
  static constexpr unsigned kSuperblockPixels = 256;
  static constexpr unsigned kPayloadAlignment = 128;

  bool wide = false;  // Superblocks of 32x8, not 16x16.
  bool tiled_headers = false;
  unsigned bits_per_pixel = 0;

  constexpr unsigned superblock_width() const { return wide ? 32 : 16; }
  constexpr unsigned superblock_height() const { return kSuperblockPixels / superblock_width(); }
  constexpr unsigned payload_size() const {
    return align_up(kSuperblockPixels * bits_per_pixel / 8, kPayloadAlignment);
  }
  // Tiled headers lie in squares with this edge, row by row within a square.
  constexpr unsigned header_tile_edge() const { return !tiled_headers ? 1 : bits_per_pixel <= 32 ? 8 : 4; }

  // Where the header of a superblock is, given the bytes from one row of header squares to the next.
  constexpr int64_t header_offset(unsigned column, unsigned row, int64_t row_stride) const {
    unsigned edge = header_tile_edge();
    unsigned in_row = column / edge * edge * edge + row % edge * edge + column % edge;
    return row / edge * row_stride + int64_t{in_row} * int64_t{sizeof(OfbcHeader)};
  }
};

// The row that describes the payload of a format that the GPU is given in the OFBC layout.
constexpr FormatIndex ofbc_payload_format(FormatIndex index) {
  using enum FormatIndex;
  if (index == Yuv420TwoPlane8) return Yuv420Packed8;
  if (index == Yuv422TwoPlane8) return Yuyv8;
  if (index == Yuv420TwoPlane10 || index == Yuv420TwoPlane16) return Yuv420Packed10;
  if (index == Yuv422TwoPlane10 || index == Yuv422TwoPlane16) return Yuyv10;
  return index;
}

}  // namespace quor::gpu
