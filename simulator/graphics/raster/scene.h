#pragma once

#include <deque>

#include "simulator/graphics/raster/primitive.h"

namespace quor::sim {

// All that the tiler has listed for a fragment job, set up and sorted into bins.
class Scene {
 public:
  Scene(const JobEnvironment& environment, GpuMemory& memory, const Framebuffer& framebuffer);

  bool empty() const { return bins_.empty(); }
  // Replaces `primitives` with those that may cover something of a tile, in the order in which they were drawn.
  void find_primitives(const PixelBox& tile, std::vector<const RasterPrimitive*>& primitives) const;

 private:
  static constexpr int kBinSize = 4 * gpu::kTileSize;

  // A run of primitives that one thread sets up.
  struct Batch {
    const Draw* draw;
    gpu::Address listed;
    uint64_t count;
    std::vector<RasterPrimitive> shapes;
    int first_row = INT32_MAX, end_row = 0;  // Of the pixels that they may cover.
  };
  struct BinEntry {
    PixelBox bounds;
    const RasterPrimitive* primitive;
  };

  // Returns the number of primitives.
  uint64_t read_lists(GpuMemory& memory, gpu::Address tiler_context);
  void set_up(GpuMemory& memory, Batch& batch) const;
  void fill_bin_row(int row);

  const Framebuffer& framebuffer_;
  std::deque<Draw> draws_;
  std::vector<Batch> batches_;
  int bin_columns_;
  std::vector<std::vector<BinEntry>> bins_;
};

}  // namespace quor::sim
