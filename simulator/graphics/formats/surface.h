// Where the elements of an image lie in memory. An element is a pixel, or a block of a compressed or subsampled format.
#pragma once

#include "gpu/descriptors/ofbc.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {

// One slice of one plane.
struct Surface {
  static constexpr uint8_t kPixelTileLog2 = 4;
  static constexpr uint8_t kCompressedTileLog2 = 2;

  // One plane of a format in the linear or the tiled layout.
  static Surface plain(cobj_pixel_format format, unsigned plane, bool tiled, gpu::Address address, int64_t row_stride);
  // An OFBC surface, as yet without its strides.
  static Surface compressed(gpu::FormatIndex payload, bool wide, bool tiled_headers, gpu::Address headers);

  gpu::Address address = 0;  // For OFBC, of the headers.
  int64_t row_stride = 0;    // From one row of elements, tiles or header squares to the next.
  uint8_t element_size = 0;
  uint8_t tile_log2 = 0;  // The edge of a tile in elements; 0 for a linear surface.

  bool is_ofbc = false;
  uint8_t element_width = 1, element_height = 1;  // In pixels. Only OFBC needs them.
  gpu::OfbcGeometry ofbc;
  // Only for writing OFBC: superblock (x, y) has the payload numbered y * body_stride + x.
  gpu::Address body = 0;
  unsigned body_stride = 0;

  // Not for OFBC.
  int64_t element_offset(uint32_t x, uint32_t y) const {
    if (tile_log2 == 0) return y * row_stride + int64_t{x} * element_size;
    uint32_t inside = low_mask(tile_log2);
    int64_t element = int64_t{x >> tile_log2} << 2 * tile_log2 | spread((x ^ y) & inside) | spread(y & inside) << 1;
    return (y >> tile_log2) * row_stride + element * element_size;
  }

  const uint8_t* readable(GpuMemory& memory, uint32_t x, uint32_t y) const {
    if (is_ofbc) return readable_ofbc(memory, x, y);
    return memory.translate(address + element_offset(x, y), element_size, Access::Read, "texel");
  }
  // An OFBC superblock first gets a payload of its own, with the pixels that it had. Threads may share a superblock.
  uint8_t* writable(GpuMemory& memory, uint32_t x, uint32_t y) const {
    if (is_ofbc) return writable_ofbc(memory, x, y);
    return memory.translate(address + element_offset(x, y), element_size, Access::Write, "render target");
  }

 private:
  struct SuperblockPlace;

  // Bit k becomes bit 2k.
  static uint32_t spread(uint32_t nibble) {
    static constexpr uint8_t kSpread[] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};
    return kSpread[nibble];
  }

  SuperblockPlace place_of(uint32_t x, uint32_t y) const;
  const uint8_t* readable_ofbc(GpuMemory& memory, uint32_t x, uint32_t y) const;
  uint8_t* writable_ofbc(GpuMemory& memory, uint32_t x, uint32_t y) const;
  void move_payload(GpuMemory& memory, const gpu::OfbcHeader& header, uint8_t* payload) const;
};

}  // namespace quor::sim
