// The inner loops of the fast copy, for each thing that can happen to an element.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor {

enum class cobj_copy_class : uint8_t {
  SwapRedAndBlue,
  SetAlpha,
  AddAlpha,
  DropAlpha,
  Copy4,
  Copy1,
  Copy2,
  Copy3,
  Copy6,
  Copy8,
  Copy12,
  Copy16,
};

// A rectangle within one tile.
struct TileRect {
  unsigned x, y, width, height;
};

// Steps and pitches are in bytes, and no pointer need be aligned.
struct cobj_copy_kernels {
  size_t source_bytes;
  size_t destination_bytes;

  void (*run)(uint8_t* destination, const uint8_t* source, size_t count);
  // To a destination with any steps: mirrored or transposed.
  void (*turn)(uint8_t* destination, ptrdiff_t x_step, ptrdiff_t y_step, const uint8_t* source, ptrdiff_t pitch,
               unsigned width, unsigned height);
  void (*tile_from_rows)(uint8_t* tile, const uint8_t* rows, ptrdiff_t pitch, TileRect rect);
  void (*rows_from_tile)(uint8_t* rows, const uint8_t* tile, ptrdiff_t pitch, TileRect rect);
  // `rect` is that of the source. It must fit the destination tile at (x, y).
  void (*piece)(uint8_t* destination, unsigned x, unsigned y, const uint8_t* source, TileRect rect);
};

const cobj_copy_kernels& cobj_copy_kernels_of(cobj_copy_class copy_class);

}  // namespace quor
