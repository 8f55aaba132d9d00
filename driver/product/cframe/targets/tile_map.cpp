#include "cframe/targets/tile_map.h"

#include "cpom/pool_context.h"

namespace quor {
namespace {

constexpr uint32_t kStrideAlignment = 64;
constexpr uint32_t kCellsInByte = 8;

}  // namespace

Result cframe_tile_map_build(uint32_t width, uint32_t height, std::span<const cframe_box> boxes, cmem_gpu_batch& pool,
                             cframe_tile_map& map) {
  constexpr uint32_t kCell = gpu::kTileMapCellSize;
  map.stride = align_up(div_round_up(width, kCell * kCellsInByte), kStrideAlignment);
  size_t size = size_t{map.stride} * div_round_up(height, kCell);
  map.bits = gles_pool_alloc<uint8_t>(pool, size);
  if (!map.bits) return Result::OutOfMemory;
  std::fill_n(map.bits, size, 0);

  for (cframe_box box : boxes) {
    box = box.intersected({0, 0, width, height});
    if (box.empty()) continue;
    for (uint32_t row = box.y0 / kCell; row * kCell < box.y1; ++row) {
      for (uint32_t column = box.x0 / kCell; column * kCell < box.x1; ++column) {
        map.bits[row * map.stride + column / kCellsInByte] |= 1 << column % kCellsInByte;
      }
    }
  }
  return Result::Ok;
}

void cframe_tile_map_attach(const cframe_tile_map& map, gpu::FragmentJob& job) {
  job.bounds.set(gpu::TileBounds::kUseTileMap, map.bits != nullptr);
  job.tile_map = gpu_address_of(map.bits);
  job.tile_map_stride = map.stride;
}

}  // namespace quor
