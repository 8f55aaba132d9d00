#pragma once

#include "simulator/graphics/formats/subsampled.h"
#include "simulator/graphics/formats/surface.h"
#include "simulator/graphics/fragment/tile_buffer.h"

namespace quor::sim {

// Stores finished tiles in the targets' memory. Narrow formats are rounded to the nearest: their dither pattern is
// flat.
class WriteBack {
 public:
  explicit WriteBack(const Framebuffer& framebuffer);

  bool writes_clean_tiles() const;
  // A clean tile is one that nothing was drawn to.
  void store(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, bool is_clean) const;

 private:
  // Where the samples of one target go.
  struct Destination {
    std::vector<Surface> slices;  // One for each sample if they are layered.
    gpu::SampleWriteMode mode;
    bool samples_in_row = false;
    bool takes_clean_tiles;
  };
  struct ColorStore {
    unsigned target;
    Destination destination;
    gpu::FormatIndex row;
    gpu::ChannelSelection order;
    std::optional<SubsampledImage> yuv;
  };
  // The bits of an element of up to 64 bits that a depth or stencil value takes. The others are left alone.
  struct AspectStore {
    Destination destination;
    BitField<uint32_t> depth, stencil;
    bool depth_is_float = false;
  };

  void add_color_store(unsigned target);
  void add_aspect_store(gpu::FormatIndex row, bool is_depth, bool with_stencil);
  Destination describe(Surface first, int64_t slice_stride, gpu::SampleWriteMode mode, bool takes_clean_tiles) const;

  template <typename Store>
  void for_each_element(GpuMemory& memory, const Destination& destination, const PixelBox& box, Store store) const;
  Color resolve(const ColorStore& store, const TileBuffer::Bytes* samples, unsigned sample) const;
  // Updates the tile's signature, if the target has them. Returns whether memory is known to hold the tile already.
  bool sign(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, unsigned target) const;
  void store_color(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, const ColorStore& store) const;
  void store_aspect(GpuMemory& memory, TileBuffer& tile, const PixelBox& box, const AspectStore& store) const;

  const Framebuffer& framebuffer_;
  std::vector<ColorStore> colors_;
  std::vector<AspectStore> aspects_;
};

}  // namespace quor::sim
