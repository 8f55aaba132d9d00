#pragma once

#include "simulator/graphics/formats/pixel_codec.h"
#include "simulator/graphics/raster/framebuffer.h"

namespace quor::sim {

// The samples of the tile that a thread works on. Pixels are named by their coordinates in the frame.
class TileBuffer {
 public:
  // Every colour sample has room for the largest tile format.
  using Bytes = std::array<uint8_t, kMaxPixelBytes>;

  explicit TileBuffer(const Framebuffer& framebuffer);

  // Gives every sample the framebuffer's clear values.
  void clear();

  // The samples of a pixel follow each other.
  Bytes* colors(unsigned target, int x, int y) { return &colors_[target * plane_size_ + first_sample(x, y)]; }
  uint32_t* depths(int x, int y) { return &depths_[first_sample(x, y)]; }
  uint8_t* stencils(int x, int y) { return &stencils_[first_sample(x, y)]; }
  Bytes& local_storage(int x, int y) { return local_storage_[pixel(x, y)]; }

 private:
  static constexpr unsigned kPixelCount = gpu::kTileSize * gpu::kTileSize;

  static unsigned pixel(unsigned x, unsigned y) { return y % gpu::kTileSize * gpu::kTileSize + x % gpu::kTileSize; }
  unsigned first_sample(int x, int y) const { return pixel(x, y) * framebuffer_.sample_count; }

  const Framebuffer& framebuffer_;
  unsigned plane_size_;
  std::vector<Bytes> colors_;
  std::vector<uint32_t> depths_;
  std::vector<uint8_t> stencils_;
  std::array<Bytes, kPixelCount> local_storage_;
};

}  // namespace quor::sim
