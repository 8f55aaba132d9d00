// Restricts a fragment job to the parts of the frame that the application has declared damaged.
#pragma once

#include <span>

#include "cframe/buffers.h"
#include "cmem/batch.h"
#include "gpu/descriptors/job.h"

namespace quor {

struct cframe_tile_map {
  uint8_t* bits = nullptr;  // In GPU memory; null for no restriction.
  uint32_t stride = 0;
};

// A map of the cells that meet one of the boxes.
Result cframe_tile_map_build(uint32_t width, uint32_t height, std::span<const cframe_box> boxes, cmem_gpu_batch& pool,
                             cframe_tile_map& map);
void cframe_tile_map_attach(const cframe_tile_map& map, gpu::FragmentJob& job);

}  // namespace quor
