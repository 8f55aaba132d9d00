// Where the pixels of an image lie in memory. All of it is pure computation.
//
// An image has one memory part for each plane; in the OFBC layout each plane has a header part and one or two bodies.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>

#include "cutils/flags.h"
#include "gpu/formats/pixel_format.h"

namespace quor {

inline constexpr unsigned kMaxImageParts = 4;

// A size, or a position.
struct cobj_extent {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;

  bool operator==(const cobj_extent&) const = default;
};

struct cobj_region {
  uint32_t x = 0, y = 0, z = 0;
  uint32_t width = 1, height = 1, depth = 1;

  static constexpr cobj_region at(cobj_extent origin, cobj_extent size) {
    return {origin.width, origin.height, origin.depth, size.width, size.height, size.depth};
  }
  constexpr cobj_extent origin() const { return {x, y, z}; }
  constexpr cobj_extent size() const { return {width, height, depth}; }
  constexpr bool lies_within(cobj_extent extent) const {
    return uint64_t{x} + width <= extent.width && uint64_t{y} + height <= extent.height &&
           uint64_t{z} + depth <= extent.depth;
  }
  bool operator==(const cobj_region&) const = default;
};

constexpr bool cobj_extent_is_zero(cobj_extent extent) { return extent == cobj_extent{}; }
constexpr bool cobj_extent_equal(cobj_extent a, cobj_extent b) { return a == b; }
constexpr unsigned cobj_extent_mip_levels(cobj_extent extent) {
  return std::bit_width(extent.width | extent.height | extent.depth);
}
constexpr cobj_extent cobj_extent_add(cobj_extent a, cobj_extent b) {
  return {a.width + b.width, a.height + b.height, a.depth + b.depth};
}
constexpr cobj_extent cobj_extent_sub(cobj_extent a, cobj_extent b) {
  return {a.width - b.width, a.height - b.height, a.depth - b.depth};
}
// True when nothing remains. A block component of 0 divides to 0.
bool cobj_extent_div_block(cobj_extent extent, cobj_extent block, cobj_extent& quotient, cobj_extent& remainder);
cobj_extent cobj_extent_div_block_round_up(cobj_extent extent, cobj_extent block);

// What an image is for, as far as that shapes its memory.
enum class SurfaceUsage : uint32_t {
  Texture = 0x1,
  CpuAccess = 0x2,
  ShaderAccess = 0x4,  // Attributes, buffers and image loads and stores.
  RenderTarget = 0x8,
  DepthStencilTarget = 0x10,  // Rows are aligned to 64 bytes.
  Display = 0x20,
  PageAligned = 0x40,
  AlignedHeaderRows = 0x80,  // For OFBC.
  CrcPrefix = 0x100,         // 64 bytes lie before the CRC buffer.
};
QUOR_FLAG_ENUM(SurfaceUsage);

enum class AlignmentUse { Sampling, Rendering, ShaderAccess };

// ---- The geometry of a format

bool cobj_format_part_is_header(cobj_pixel_format format, unsigned part);
bool cobj_format_part_is_body(cobj_pixel_format format, unsigned part);
inline bool cobj_format_is_not_ofbc(cobj_pixel_format format) { return !format.is_ofbc(); }

// The pixels and the bits of one element: a pixel, a compressed block, a superblock's header or a coding unit.
cobj_extent cobj_format_get_part_block(cobj_pixel_format format, unsigned part);
unsigned cobj_format_get_plane_bits(cobj_pixel_format format, unsigned part);
// The same in bytes, for the formats whose elements are whole bytes.
inline unsigned cobj_format_get_plane_bytes(cobj_pixel_format format, unsigned part) {
  return cobj_format_get_plane_bits(format, part) / CHAR_BIT;
}

// The size of a tile in elements, as powers of two. In a linear layout the tile is the element.
struct cobj_tile_shift {
  uint8_t x, y;
};
cobj_tile_shift cobj_format_get_tile_shift(cobj_pixel_format format, unsigned part);
// In pixels.
cobj_extent cobj_format_get_part_tile(cobj_pixel_format format, unsigned part);
unsigned cobj_format_get_tile_bits(cobj_pixel_format format, unsigned part, cobj_extent& tile);
// A tile that is not whole bytes is widened until it is.
unsigned cobj_format_get_tile_bytes(cobj_pixel_format format, unsigned part, cobj_extent& tile);

// Both are powers of two, in bytes.
unsigned cobj_format_get_alignment(cobj_pixel_format format, unsigned part, AlignmentUse use);
unsigned cobj_format_get_part_alignment(cobj_pixel_format format, unsigned part);

// The byte that the part must be filled with before the GPU may read it, if any.
std::optional<uint8_t> cobj_format_part_needs_clear(cobj_pixel_format format, unsigned part);
cobj_extent cobj_format_get_pitch_align(cobj_pixel_format format);
cobj_extent cobj_format_get_size_align(cobj_pixel_format format);
// How far the texture unit may read past the last texel.
unsigned cobj_format_get_extra_bytes(cobj_pixel_format format);

// The smallest multiple of `bits` that is whole bytes. The block's width grows by the same factor.
unsigned cobj_bits_to_whole_bytes(unsigned bits, cobj_extent& block);

// A region whose first element is at address A occupies the bytes from A - before up to A + after.
struct cobj_byte_span {
  uint64_t before, after;
};
cobj_byte_span cobj_region_byte_span(int64_t row_step, int64_t slice_step, unsigned element_bits, cobj_extent elements);

// ---- The layout of one part

struct cobj_alignment {
  uint8_t base_log2 = 0;  // Of the part's start, and of its slice stride.
  uint8_t row_log2 = 0;
};

struct cobj_alignment_pairs {
  cobj_alignment required;   // What the GPU needs.
  cobj_alignment preferred;  // What the driver gives its own allocations.
};

enum class AlignmentChoice { Required, Preferred };

struct cobj_layout {
  uint32_t tile_bits = 0;
  cobj_extent tile;
  cobj_alignment_pairs alignment;
  cobj_extent pitch_alignment{1, 1, 1};  // Both in pixels.
  cobj_extent size_alignment{1, 1, 1};
  uint32_t extra_bytes = 0;
};

// Tile (x, y, z) lies at offset + z * slice_stride + y * row_stride + x * the bytes of a tile.
struct cobj_strides {
  int64_t row_stride = 0;  // 0 for a single row of tiles, as is the slice stride for a single slice.
  int64_t slice_stride = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // Not 0 only for negative strides.
};

enum class StrideChange : uint8_t { Row = 1 << 0, Slice = 1 << 1, Size = 1 << 2 };
QUOR_FLAG_ENUM(StrideChange);

cobj_alignment_pairs cobj_layout_get_alignment(cobj_pixel_format format, unsigned part, Flags<SurfaceUsage> usage);
cobj_layout cobj_layout_compute(cobj_pixel_format format, Flags<SurfaceUsage> usage, unsigned part);
// `strides` comes in with what the caller asks for, 0 for no wish. The result says what had to be raised.
Flags<StrideChange> cobj_layout_compute_strides(const cobj_layout& layout, cobj_extent extent, AlignmentChoice choice,
                                                cobj_strides& strides);

// One 64-bit signature for each tile of 16x16 pixels.
cobj_strides cobj_crc_buffer_layout(cobj_extent extent);

}  // namespace quor
