// Strides and sizes.

#include "cobj/layout.h"

#include <algorithm>
#include <cstdlib>

namespace quor {
namespace {

using enum SurfaceUsage;

constexpr uint8_t kCacheLineLog2 = 6;
constexpr uint32_t kOfbcRowGroup = 16;
// Usages that bring in the alignment of the part itself and the preference for whole cache lines.
constexpr Flags<SurfaceUsage> kGpuUsage{Texture, ShaderAccess, RenderTarget, DepthStencilTarget, AlignedHeaderRows};

uint8_t at_least_cache_line(uint8_t alignment_log2, bool condition) {
  return condition ? std::max(alignment_log2, kCacheLineLog2) : alignment_log2;
}

// The first usage that applies decides alone: a texture that is also a render target gets the
// alignment for sampling.
uint8_t alignment_for_usage(cobj_pixel_format format, unsigned part, Flags<SurfaceUsage> usage) {
  if (usage.has(Texture)) return cobj_format_get_alignment(format, part, AlignmentUse::Sampling);
  if (usage.has_any(RenderTarget | DepthStencilTarget))
    return cobj_format_get_alignment(format, part, AlignmentUse::Rendering);
  return usage.has(ShaderAccess) ? cobj_format_get_alignment(format, part, AlignmentUse::ShaderAccess) : 0;
}

// Makes `alignment` a multiple of `value`.
void combine(uint32_t& alignment, uint32_t value) {
  // A value of 0 asks for nothing. 16 combined with 32 becomes 32, and 16 with 4 stays 16. If
  // neither divides the other the product is taken, which need not be the least common multiple:
  // 12 and 8 give 96.
  if (value == 0 || alignment % value == 0) return;
  alignment = value % alignment == 0 ? value : alignment * value;
}

void combine(cobj_extent& alignment, cobj_extent value) {
  combine(alignment.width, value.width);
  combine(alignment.height, value.height);
}

// A body has as many superblocks in a row as its headers have after their padding.
void align_ofbc_rows(cobj_layout& layout, cobj_pixel_format format, Flags<SurfaceUsage> usage, unsigned part) {
  if (usage.has(AlignedHeaderRows)) {
    // A body asks about part 0 instead, so that both end up with the same pitch.
    unsigned header_part = cobj_format_part_is_header(format, part) ? part : 0;
    cobj_extent tile;
    uint32_t header_bytes = cobj_format_get_tile_bytes(format, header_part, tile);
    uint32_t row_alignment = 1u << cobj_layout_get_alignment(format, header_part, usage).required.row_log2;
    // Turns an alignment in bytes into one in pixels. If a header tile 16 pixels wide took 16
    // bytes and rows needed 64, the pitch would be a multiple of 16 * 64 / 16 = 64 pixels, or four
    // headers.
    if (header_bytes < row_alignment) combine(layout.pitch_alignment.width, tile.width * row_alignment / header_bytes);
  }
  combine(layout.pitch_alignment.height, kOfbcRowGroup);
}

// Pads first and counts afterwards: a width of 100 with a padding of 64 and 16-pixel tiles becomes
// 128, or 8 tiles. The depth is not padded.
cobj_extent count_tiles(cobj_extent extent, cobj_extent padding, cobj_extent tile) {
  cobj_extent padded{align_up(extent.width, padding.width), align_up(extent.height, padding.height), extent.depth};
  return cobj_extent_div_block_round_up(padded, tile);
}

// True when the stride had to be raised.
bool settle_stride(int64_t& stride, uint64_t needed, uint32_t count, unsigned alignment_log2) {
  // A single row or slice needs no stride, so 0 may stay 0.
  if (count <= 1 && stride == 0) return false;
  // The caller's stride is a minimum and its sign is kept. With 120 bytes needed and an alignment
  // of 64, -100 becomes -128 and counts as raised, as does a 0 that had to be replaced.
  int64_t magnitude = align_up<int64_t>(std::max<int64_t>(needed, std::abs(stride)), int64_t{1} << alignment_log2);
  bool raised = magnitude != std::abs(stride);
  stride = stride < 0 ? -magnitude : magnitude;
  return raised;
}

// Without the maximum, a count of 0 would wrap to 2^32 - 1 steps.
uint32_t steps_between(uint32_t count) { return std::max(count, 1u) - 1; }

}  // namespace

bool cobj_extent_div_block(cobj_extent extent, cobj_extent block, cobj_extent& quotient, cobj_extent& remainder) {
  for (auto axis : {&cobj_extent::width, &cobj_extent::height, &cobj_extent::depth}) {
    // A block edge of 0 gives a quotient of 0 and leaves the whole extent as the remainder, so the
    // result is false unless that extent is 0 as well.
    quotient.*axis = block.*axis ? extent.*axis / block.*axis : 0;
    remainder.*axis = extent.*axis - quotient.*axis * block.*axis;
  }
  return cobj_extent_is_zero(remainder);
}

cobj_extent cobj_extent_div_block_round_up(cobj_extent extent, cobj_extent block) {
  for (auto axis : {&cobj_extent::width, &cobj_extent::height, &cobj_extent::depth}) {
    extent.*axis = block.*axis ? div_round_up<uint64_t>(extent.*axis, block.*axis) : 0;
  }
  return extent;
}

cobj_byte_span cobj_region_byte_span(int64_t row_step, int64_t slice_step, unsigned element_bits,
                                     cobj_extent elements) {
  // The span is measured from the first element. With 3 rows of 100 bytes and a step of -128, 256
  // bytes lie before it and 100 after; a step of 128 gives 0 and 356.
  cobj_byte_span span{0, div_round_up<uint64_t>(uint64_t{element_bits} * elements.width, 8)};
  (row_step < 0 ? span.before : span.after) += std::abs(row_step) * steps_between(elements.height);
  (slice_step < 0 ? span.before : span.after) += std::abs(slice_step) * steps_between(elements.depth);
  return span;
}

cobj_alignment_pairs cobj_layout_get_alignment(cobj_pixel_format format, unsigned part, Flags<SurfaceUsage> usage) {
  bool is_header = cobj_format_part_is_header(format, part);
  bool gpu_uses_it = usage.has_any(kGpuUsage);
  // In OFBC the wish for aligned rows concerns the headers; a body takes no part in it.
  bool aligns_rows = format.is_ofbc() ? usage.has(AlignedHeaderRows) && is_header : usage.has(DepthStencilTarget);
  uint8_t row = at_least_cache_line(alignment_for_usage(format, part, usage), aligns_rows);

  // The base is at least as strict as the rows, and every later step can only raise it.
  uint8_t base = gpu_uses_it ? std::max<uint8_t>(row, cobj_format_get_part_alignment(format, part)) : row;
  // The texture unit takes the low bits of these addresses as flags.
  bool has_flag_bits = usage.has(Texture) && (cobj_format_is_astc(format) || is_header);
  base = at_least_cache_line(base, has_flag_bits || usage.has(ShaderAccess));
  return {{base, row},
          {at_least_cache_line(base, gpu_uses_it), at_least_cache_line(row, gpu_uses_it && !format.is_ofbc())}};
}

cobj_layout cobj_layout_compute(cobj_pixel_format format, Flags<SurfaceUsage> usage, unsigned part) {
  cobj_layout layout;
  layout.alignment = cobj_layout_get_alignment(format, part, usage);
  // Sets the tile as well, which cobj_layout_compute_strides needs for all its counts.
  layout.tile_bits = cobj_format_get_tile_bits(format, part, layout.tile);
  if (usage.has(RenderTarget)) combine(layout.pitch_alignment, cobj_format_get_pitch_align(format));
  if (usage.has(Texture)) {
    combine(layout.size_alignment, cobj_format_get_size_align(format));
    layout.extra_bytes = cobj_format_get_extra_bytes(format);
  }
  if (format.is_ofbc()) align_ofbc_rows(layout, format, usage, part);
  return layout;
}

// The strides and the size are both input and output: given values are kept if they suffice and
// raised otherwise, and the flags tell which ones changed. The offset is overwritten. For 100x3
// linear pixels of 32 bits with rows aligned to 64 bytes and no padding, a row stride of 0 becomes
// 448 and the size 400 + 2 * 448 = 1296.
Flags<StrideChange> cobj_layout_compute_strides(const cobj_layout& layout, cobj_extent extent, AlignmentChoice choice,
                                                cobj_strides& strides) {
  cobj_alignment alignment =
      choice == AlignmentChoice::Required ? layout.alignment.required : layout.alignment.preferred;
  cobj_extent tiles = count_tiles(extent, layout.pitch_alignment, layout.tile);
  uint64_t row_bytes = div_round_up<uint64_t>(uint64_t{layout.tile_bits} * tiles.width, 8);
  Flags<StrideChange> changes;
  changes.set(StrideChange::Row, settle_stride(strides.row_stride, row_bytes, tiles.height, alignment.row_log2));
  // Reads the row stride, so the rows must be settled first. The last row counts with its own
  // bytes, not with a full stride.
  uint64_t slice_bytes = row_bytes + steps_between(tiles.height) * std::abs(strides.row_stride);
  changes.set(StrideChange::Slice, settle_stride(strides.slice_stride, slice_bytes, tiles.depth, alignment.base_log2));

  cobj_extent stored = count_tiles(extent, layout.size_alignment, layout.tile);
  // Whatever the pitch alignment adds to the last row is rendered too.
  stored = {std::max(stored.width, tiles.width), std::max(stored.height, tiles.height), stored.depth};
  cobj_byte_span span = cobj_region_byte_span(strides.row_stride, strides.slice_stride, layout.tile_bits, stored);
  // With negative strides the first row is not at the lowest address, so the offset leaves room
  // for what comes before it.
  strides.offset = align_up(span.before, uint64_t{1} << alignment.base_log2);
  uint64_t size = strides.offset + span.after + layout.extra_bytes;
  changes.set(StrideChange::Size, strides.size < size);
  strides.size = std::max(strides.size, size);
  return changes;
}

// Each 16x16 pixels take 64 bits, in rows and columns padded to 32 pixels. An image of 100x50 is
// padded to 128x64, which makes 4 rows of 8 entries, 64 bytes each.
cobj_strides cobj_crc_buffer_layout(cobj_extent extent) {
  constexpr cobj_alignment kAlignment{kCacheLineLog2, kCacheLineLog2};
  constexpr cobj_extent kPadding{32, 32, 1};
  constexpr cobj_layout kLayout{64, {16, 16, 1}, {kAlignment, kAlignment}, kPadding, kPadding};
  cobj_strides strides;
  cobj_layout_compute_strides(kLayout, extent, AlignmentChoice::Preferred, strides);
  // The last row ends with its own data: 32x32 pixels give 64 + 16 = 80 bytes, which become 128
  // here.
  strides.size = align_up(strides.size, uint64_t{1} << kCacheLineLog2);
  return strides;
}

}  // namespace quor
