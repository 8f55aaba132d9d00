// Restricts a fragment job to the tiles that matter: a bitmap in GPU memory with one bit for each square of
// gpu::kTileMapCellSize pixels. The map is built from the boxes that the frame queues (the whole frame after a size
// change), and then loses every square that no damage box meets.
#pragma once

#include <span>

#include "cframe/buffers.h"
#include "cmem/array.h"
#include "cmem/batch.h"
#include "gpu/descriptors/job.h"

namespace quor {

struct cframe_tile_map {
  cframe_tile_map() = default;  // Must be given a heap before it queues a box.
  explicit cframe_tile_map(cmem_heap& heap) : queued(heap) {}

  uint8_t* bits = nullptr;  // In GPU memory of one batch; null for none.
  uint16_t rows = 0;
  uint16_t stride = 0;  // Bytes from a row to the next.
  bool enabled = false;
  bool dirty = false;  // The bits changed since they were last made visible to the GPU.
  bool built = false;
  cmem_array<cframe_box> queued;  // In pixels, their ends exclusive.
};

// Queues the whole frame when the size changes the map's shape, or when there is no map yet. Gives the number of
// queued boxes.
size_t cframe_tile_map_set_size(cframe_tile_map& map, uint32_t width, uint32_t height);
// The number of queued boxes, or 0 when the queue cannot grow.
size_t cframe_tile_map_queue(cframe_tile_map& map, const cframe_box& box);
// Forgets the queue, and that the bits were built.
void cframe_tile_map_reset(cframe_tile_map& map);
// Forgets the bits too.
void cframe_tile_map_clear(cframe_tile_map& map);
void cframe_tile_map_enable(cframe_tile_map& map);
void cframe_tile_map_disable(cframe_tile_map& map);

// New bits, from `pool`, with the squares that the queued boxes meet; the queue is emptied. OutOfMemory leaves the map
// without bits.
Result cframe_tile_map_build(uint32_t width, uint32_t height, cframe_tile_map& map, cmem_gpu_batch& pool);
// Builds the map when it is not built, and clears the squares that none of the boxes meets. Enables the map when
// that cleared anything.
Result cframe_tile_map_apply_damage(uint32_t width, uint32_t height, cframe_tile_map& map, cmem_gpu_batch& pool,
                                    std::span<const cframe_box> damage);
// What a fragment job points at: the bits of an enabled map that is built, or none.
struct cframe_tile_map_bits {
  const uint8_t* bits = nullptr;
  uint16_t stride = 0;
};
cframe_tile_map_bits cframe_tile_map_bits_of(const cframe_tile_map& map);
// Without bits the job renders every tile.
void cframe_tile_map_attach(gpu::FragmentJob& job, const cframe_tile_map_bits& map);
// Makes changed bits of an enabled map visible to the GPU.
void cframe_tile_map_sync(cframe_tile_map& map, cmem_gpu_batch& pool);

}  // namespace quor
