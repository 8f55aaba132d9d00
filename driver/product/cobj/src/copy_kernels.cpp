/*
 * Supplies the inner loops of the copy, generated from small operation types that give the element
 * sizes on both sides and an `apply` for one element. The templates run, turn, move_rect and piece
 * walk over elements in different layouts and leave the change to the operation. kKernels
 * instantiates them for each operation, and cobj_copy_kernels_of picks a set by its class. Nothing
 * here checks bounds: rectangles must lie within their tile.
 */
#include "cobj/src/copy_kernels.h"

#include <algorithm>

#include "cobj/src/tiling.h"
#include "cutils/bits.h"

namespace quor {
namespace {

constexpr uint32_t kAlphaByte = 0xFF000000;
constexpr uint32_t kGreenAndAlphaBytes = 0xFF00FF00;
constexpr unsigned kBlockEdge = 4;

template <size_t kBytes>
struct Copy {
  static constexpr size_t kSource = kBytes, kDestination = kBytes;
  static void apply(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, kBytes); }
};

// Green and alpha stay, and turning the other two bytes by 16 bits swaps them: 0xAABBCCDD becomes
// 0xAADDCCBB.
struct SwapRedAndBlue : Copy<4> {
  static void apply(uint8_t* to, const uint8_t* from) {
    auto pixel = load_unaligned<uint32_t>(from);
    store_unaligned(to, (pixel & kGreenAndAlphaBytes) | std::rotl(pixel & ~kGreenAndAlphaBytes, 16));
  }
};

struct SetAlpha : Copy<4> {
  static void apply(uint8_t* to, const uint8_t* from) {
    store_unaligned(to, load_unaligned<uint32_t>(from) | kAlphaByte);
  }
};

// Reads two bytes and then the third, not four at once, so the last pixel of a buffer is not read
// past its end. Bytes 11 22 33 give 0xFF332211.
struct AddAlpha {
  static constexpr size_t kSource = 3, kDestination = 4;
  static void apply(uint8_t* to, const uint8_t* from) {
    store_unaligned(to, load_unaligned<uint16_t>(from) | from[2] << 16 | kAlphaByte);
  }
};

// Inherits the copy of 3 bytes but steps 4 in the source, which skips the last byte of each pixel.
struct DropAlpha : Copy<3> {
  static constexpr size_t kSource = 4;
};

// True just for Copy itself. Types derived from it change the bytes or the step and must go
// through `apply`.
template <typename Operation>
constexpr bool kIsPlainCopy = std::is_same_v<Operation, Copy<Operation::kSource>>;

template <typename Operation>
void run(uint8_t* destination, const uint8_t* source, size_t count) {
  if constexpr (kIsPlainCopy<Operation>) {
    // Copes with overlapping ranges, which the loop below does not promise.
    std::memmove(destination, source, count * Operation::kSource);
  } else {
    for (size_t i = 0; i < count; ++i)
      Operation::apply(destination + i * Operation::kDestination, source + i * Operation::kSource);
  }
}

// In bands of a few rows, so that a transposed destination is written a cache line at a time.
template <typename Operation>
void turn(uint8_t* destination, ptrdiff_t x_step, ptrdiff_t y_step, const uint8_t* source, ptrdiff_t pitch,
          unsigned width, unsigned height) {
  constexpr ptrdiff_t kBand = 8;
  // Signed counters keep x * x_step right when a step is negative. `destination` is where source
  // element (0, 0) lands; with an x_step of -4, the next one goes 4 bytes before it.
  for (ptrdiff_t top = 0; top < height; top += kBand) {
    for (ptrdiff_t x = 0; x < width; ++x) {
      for (ptrdiff_t y = top; y < std::min<ptrdiff_t>(top + kBand, height); ++y) {
        Operation::apply(destination + x * x_step + y * y_step, source + y * pitch + x * Operation::kSource);
      }
    }
  }
}

// Moves two rows of four 4-byte elements with two vector shuffles. Rows 0 and 1 of a block are its first half.
template <bool kToTile, bool kLowerHalf>
[[gnu::always_inline]] inline void shuffle_half_block(uint8_t* half, uint8_t* rows, ptrdiff_t pitch) {
  using Vector = uint32_t __attribute__((vector_size(16)));
  // A block's 16 elements lie in four groups of four: top left, top right, bottom right, bottom
  // left. In the lower half the right group therefore comes first.
  uint8_t* left = half + (kLowerHalf ? sizeof(Vector) : 0);
  uint8_t* right = half + (kLowerHalf ? 0 : sizeof(Vector));
  auto first = load_unaligned<Vector>(kToTile ? rows : left);
  auto second = load_unaligned<Vector>(kToTile ? rows + pitch : right);
  if constexpr (kToTile) {
    // Each group runs along its first row and back along the second: (0,0), (1,0), (1,1), (0,1).
    // Indices from 4 up select from the second row, so 5, 4 is its start reversed. This order must
    // agree with tile_position, which the other paths use for the same tiles.
    store_unaligned(left, __builtin_shufflevector(first, second, 0, 1, 5, 4));
    store_unaligned(right, __builtin_shufflevector(first, second, 2, 3, 7, 6));
  } else {
    store_unaligned(rows, __builtin_shufflevector(first, second, 0, 1, 4, 5));
    store_unaligned(rows + pitch, __builtin_shufflevector(first, second, 3, 2, 7, 6));
  }
}

// `tile` and `row` keep their roles in both directions; kToTile decides which one is read and so
// which element size applies to each.
template <typename Operation, bool kToTile>
[[gnu::always_inline]] inline void move_element(uint8_t* tile, unsigned position, uint8_t* row, unsigned column) {
  if constexpr (kToTile)
    Operation::apply(tile + position * Operation::kDestination, row + column * Operation::kSource);
  else
    Operation::apply(row + column * Operation::kDestination, tile + position * Operation::kSource);
}

// A block of 4x4 elements is contiguous in its tile, and all its positions are known when compiling.
template <typename Operation, bool kToTile>
[[gnu::always_inline]] inline void move_block(uint8_t* block, uint8_t* rows, ptrdiff_t pitch) {
  if constexpr (std::is_same_v<Operation, Copy<4>>) {
    shuffle_half_block<kToTile, false>(block, rows, pitch);
    // The lower half begins 8 elements, or 32 bytes, into the block.
    shuffle_half_block<kToTile, true>(block + 2 * kBlockEdge * Operation::kSource, rows + 2 * pitch, pitch);
  } else {
#pragma GCC unroll 16
    for (unsigned element = 0; element < kBlockEdge * kBlockEdge; ++element) {
      unsigned x = element % kBlockEdge, y = element / kBlockEdge;
      move_element<Operation, kToTile>(block, tile_position(x, y), rows + y * pitch, x);
    }
  }
}

template <typename Operation, bool kToTile>
void move_rect(uint8_t* tile, uint8_t* rows, ptrdiff_t pitch, TileRect rect) {
  constexpr size_t kTileBytes = kToTile ? Operation::kDestination : Operation::kSource;
  constexpr size_t kRowBytes = kToTile ? Operation::kSource : Operation::kDestination;
  // The OR has a low bit set if one of the four has it: x = 4 and width = 6 give 6, and 6 % 4 is
  // not 0. A single misaligned value sends the whole rectangle to the loop by elements.
  bool is_whole_blocks = (rect.x | rect.y | rect.width | rect.height) % kBlockEdge == 0;
  for (unsigned y = 0; is_whole_blocks && y < rect.height; y += kBlockEdge) {
    for (unsigned x = 0; x < rect.width; x += kBlockEdge) {
      // The position of a block's first corner is where its contiguous elements begin.
      move_block<Operation, kToTile>(tile + tile_position(rect.x + x, rect.y + y) * kTileBytes,
                                     rows + y * pitch + x * kRowBytes, pitch);
    }
  }
  for (unsigned y = 0; !is_whole_blocks && y < rect.height; ++y) {
    for (unsigned x = 0; x < rect.width; ++x) {
      move_element<Operation, kToTile>(tile, tile_position(rect.x + x, rect.y + y), rows + y * pitch, x);
    }
  }
}

template <typename Operation>
void tile_from_rows(uint8_t* tile, const uint8_t* rows, ptrdiff_t pitch, TileRect rect) {
  // The cast is sound because with kToTile set the rows are just read.
  move_rect<Operation, true>(tile, const_cast<uint8_t*>(rows), pitch, rect);
}

template <typename Operation>
void rows_from_tile(uint8_t* rows, const uint8_t* tile, ptrdiff_t pitch, TileRect rect) {
  // A whole tile is put in order first, so that each row of the destination is written in one go.
  if (rect.width == kTileEdge && rect.height == kTileEdge) {
    uint8_t ordered[kTileEdge][kTileEdge * Operation::kDestination];
    // A rectangle within a tile that has the tile's full size starts at (0, 0), so the origin can
    // be written as zero.
    move_rect<Operation, false>(const_cast<uint8_t*>(tile), &ordered[0][0], sizeof ordered[0],
                                {0, 0, kTileEdge, kTileEdge});
    for (ptrdiff_t y = 0; y < kTileEdge; ++y) std::memcpy(rows + y * pitch, ordered[y], sizeof ordered[y]);
    return;
  }
  move_rect<Operation, false>(const_cast<uint8_t*>(tile), rows, pitch, rect);
}

template <typename Operation>
void piece(uint8_t* destination, unsigned to_x, unsigned to_y, const uint8_t* source, TileRect rect) {
  // Within a tile, the area reaches this product just when both sides are full. Source and
  // destination then have the same element order, and the tile can be handled as one run without
  // computing positions.
  if (rect.width * rect.height == kTileEdge * kTileEdge)
    return run<Operation>(destination, source, kTileEdge * kTileEdge);
  for (unsigned y = 0; y < rect.height; ++y) {
    for (unsigned x = 0; x < rect.width; ++x) {
      Operation::apply(destination + tile_position(to_x + x, to_y + y) * Operation::kDestination,
                       source + tile_position(rect.x + x, rect.y + y) * Operation::kSource);
    }
  }
}

template <typename... Operation>
constexpr cobj_copy_kernels kKernels[] = {{Operation::kSource, Operation::kDestination, run<Operation>, turn<Operation>,
                                           tile_from_rows<Operation>, rows_from_tile<Operation>, piece<Operation>}...};

}  // namespace

const cobj_copy_kernels& cobj_copy_kernels_of(cobj_copy_class copy_class) {
  // Indexed by the enum's value, so this list must keep the order of cobj_copy_class. A new
  // operation goes to the same place in both.
  return kKernels<SwapRedAndBlue, SetAlpha, AddAlpha, DropAlpha, Copy<4>, Copy<1>, Copy<2>, Copy<3>, Copy<6>, Copy<8>,
                  Copy<12>, Copy<16>>[to_underlying(copy_class)];
}

}  // namespace quor
