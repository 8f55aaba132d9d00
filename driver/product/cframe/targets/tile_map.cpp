/*
 * Turns boxes of pixels into a bitmap of squares and hands it to a fragment job. Boxes wait in the
 * queue until cframe_tile_map_apply_damage finds the map not built and has cframe_tile_map_build
 * draw them into fresh pool memory; the damage then only takes squares away. Three flags link the
 * steps: `built` says that the bits match a finished build, `enabled` lets jobs and the sync use
 * them, and `dirty` marks bits still to be synced.
 */
#include "cframe/targets/tile_map.h"

#include <algorithm>
#include <vector>

#include "cmem/linear.h"
#include "cpom/pool_context.h"

namespace quor {
namespace {

constexpr uint32_t kCell = gpu::kTileMapCellSize;
constexpr uint32_t kStrideAlignment = 64;
constexpr uint32_t kCellsInByte = 8;
constexpr size_t kFirstQueueCapacity = 10;

uint32_t columns_of(uint32_t width) { return div_round_up(width, kCell); }
uint32_t rows_of(uint32_t height) { return div_round_up(height, kCell); }
// One bit a square, padded to 64 bytes: 70 columns need 9 bytes and take 64, 513 need 65 and take
// 128.
uint32_t stride_of(uint32_t width) { return align_up(div_round_up(columns_of(width), kCellsInByte), kStrideAlignment); }

// The squares that the part of a box within the frame meets, in squares.
cframe_box cells_of(const cframe_box& box, uint32_t width, uint32_t height) {
  cframe_box inside = box.intersected({0, 0, width, height});
  if (inside.empty()) return {};
  // Starts round down and the exclusive ends round up, so a square that is only partly met counts.
  return {inside.x0 / kCell, inside.y0 / kCell, div_round_up(inside.x1, kCell), div_round_up(inside.y1, kCell)};
}

void set_cells(uint8_t* row, uint32_t first, uint32_t end) {
  // The lowest bit comes first: square 10 is bit 2 of byte 1.
  for (uint32_t cell = first; cell < end; ++cell) row[cell / kCellsInByte] |= 1 << cell % kCellsInByte;
}

// Says whether there were any.
bool clear_cells(uint8_t* row, uint32_t first, uint32_t end) {
  for (uint32_t cell = first; cell < end; ++cell) row[cell / kCellsInByte] &= ~(1 << cell % kCellsInByte);
  // Tells whether the range held squares, not whether their bits were set. A range with `first`
  // past `end` is left alone.
  return first < end;
}

}  // namespace

size_t cframe_tile_map_set_size(cframe_tile_map& map, uint32_t width, uint32_t height) {
  bool keeps_shape = map.bits ? map.rows == rows_of(height) && map.stride == stride_of(width) : !width || !height;
  if (keeps_shape) return map.queued.size();
  cframe_tile_map_reset(map);
  return cframe_tile_map_queue(map, {0, 0, width, height});
}

size_t cframe_tile_map_queue(cframe_tile_map& map, const cframe_box& box) {
  // A successful push leaves at least one box, so 0 can only mean failure.
  if (failed(map.queued.reserve(kFirstQueueCapacity)) || failed(map.queued.push_back(box))) return 0;
  return map.queued.size();
}

void cframe_tile_map_reset(cframe_tile_map& map) {
  // The bits, rows and stride stay, so that cframe_tile_map_set_size can still compare shapes.
  map.built = false;
  map.queued.clear();
}

void cframe_tile_map_clear(cframe_tile_map& map) {
  map.bits = nullptr;
  map.rows = map.stride = 0;
  map.enabled = map.dirty = map.built = false;
  map.queued.clear();
}

void cframe_tile_map_enable(cframe_tile_map& map) { map.enabled = true; }
void cframe_tile_map_disable(cframe_tile_map& map) { map.enabled = false; }

Result cframe_tile_map_build(uint32_t width, uint32_t height, cframe_tile_map& map, cmem_gpu_batch& pool) {
  size_t rows = rows_of(height), stride = stride_of(width);
  map.bits = gles_pool_alloc<uint8_t>(pool, rows * stride);
  // The queue survives this failure, so a later build can still draw its boxes.
  if (!map.bits) {
    map.rows = map.stride = 0;
    return Result::OutOfMemory;
  }
  map.rows = rows;
  map.stride = stride;
  // set_cells only adds bits, so the memory must start at zero.
  std::fill_n(map.bits, rows * stride, 0);
  for (const cframe_box& box : map.queued) {
    cframe_box cells = cells_of(box, width, height);
    for (uint32_t row = cells.y0; row < cells.y1; ++row) set_cells(map.bits + row * stride, cells.x0, cells.x1);
  }
  map.dirty = true;
  map.queued.clear();
  map.built = true;
  return Result::Ok;
}

Result cframe_tile_map_apply_damage(uint32_t width, uint32_t height, cframe_tile_map& map, cmem_gpu_batch& pool,
                                    std::span<const cframe_box> damage) {
  if (damage.empty() || (!map.enabled && map.queued.empty()) || !width || !height) return Result::Ok;
  if (!map.built) TRY(cframe_tile_map_build(width, height, map, pool));

  std::vector<cframe_box> cells;
  for (const cframe_box& box : damage) {
    if (cframe_box meets = cells_of(box, width, height); !meets.empty()) cells.push_back(meets);
  }
  // The sweep below needs ascending starts. With spans 0-2 and 5-7 of 10 columns it clears 2-5 and
  // 7-10; taking 5-7 first would clear 0-5 and lose the other span.
  std::ranges::sort(cells, {}, [](const cframe_box& box) { return std::pair(box.x0, box.x1); });
  // Within each row, the squares between the spans of the boxes that lie across it are cleared.
  uint32_t columns = columns_of(width);
  bool cleared = false;
  for (uint32_t row = 0; row < map.rows; ++row) {
    uint8_t* bits = map.bits + row * map.stride;
    uint32_t covered_to = 0;
    for (const cframe_box& box : cells) {
      if (row < box.y0 || row >= box.y1) continue;
      cleared |= clear_cells(bits, covered_to, box.x0);
      covered_to = std::max(covered_to, box.x1);
    }
    // A row that no box crosses is cleared whole, since `covered_to` is still 0.
    cleared |= clear_cells(bits, covered_to, columns);
  }
  if (cleared) map.enabled = map.dirty = true;
  return Result::Ok;
}

cframe_tile_map_bits cframe_tile_map_bits_of(const cframe_tile_map& map) {
  // After a reset the old pointer remains, so `enabled` alone is not enough.
  if (!map.enabled || !map.built) return {};
  return {map.bits, map.stride};
}

void cframe_tile_map_attach(gpu::FragmentJob& job, const cframe_tile_map_bits& map) {
  job.bounds.set(gpu::TileBounds::kUseTileMap, map.bits != nullptr);
  job.tile_map = gpu_address_of(map.bits);
  job.tile_map_stride = map.stride;
}

void cframe_tile_map_sync(cframe_tile_map& map, cmem_gpu_batch& pool) {
  // `enabled` is tested first, so a disabled map keeps its `dirty` mark until a sync after it is
  // enabled.
  if (!map.enabled || !std::exchange(map.dirty, false)) return;
  cmem_gpu_batch_sync_to_gpu(pool);
}

}  // namespace quor
