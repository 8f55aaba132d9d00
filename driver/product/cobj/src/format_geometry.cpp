// The elements and tiles of each part of a format, and what they must be aligned to.

#include <algorithm>

#include "cobj/layout.h"
#include "gpu/descriptors/ofbc.h"
#include "gpu/formats/format_table.h"

namespace quor {
namespace {

using gpu::FormatFlag;
using gpu::FormatIndex;
using gpu::LayoutKind;
using Format = cobj_pixel_format;

constexpr unsigned kOfbcHeaderBits = 8 * sizeof(gpu::OfbcHeader);
constexpr unsigned kOfbcBlockEdge = 4;
constexpr unsigned kOfbcBitsOfLargeTiles = 512;
constexpr unsigned kCacheLineLog2 = 6;
constexpr unsigned kOfbcHeaderAlignmentLog2 = 4;
constexpr unsigned kPlaneAlignmentLog2 = 4;
constexpr unsigned kPageAlignmentLog2 = 12;

// Indexed by the numeric value of gpu::CodingUnit, so the rows must keep the order of its
// enumerators. The alignment does not grow with the size: units of 192 bits need 512 bytes, those
// of 128 bits need 1024.
constexpr struct {
  unsigned bits;
  unsigned alignment_log2;
} kCodingUnits[] = {{128, 10}, {192, 9}, {256, 11}};

const gpu::cobj_format_descriptor& row_of(Format format) { return gpu::cobj_format_get_descriptor(format); }
bool is_fixed_rate(Format format) { return format.layout() == LayoutKind::FixedRate; }
// An OFBC plane is a header followed by one body, or by two when double-buffered. With two, parts
// 0 to 2 belong to plane 0 and parts 3 to 5 to plane 1; part 4 is then a body, as 4 % 3 = 1.
unsigned parts_per_plane(Format format) {
  return !format.is_ofbc() ? 1 : format.get(Format::kOfbcDoubleBuffer) ? 3 : 2;
}
unsigned plane_of(Format format, unsigned part) { return part / parts_per_plane(format); }

// A part beyond the planes of the format yields a default plane instead of reading past the table.
gpu::FormatPlane plane_row(Format format, unsigned part) {
  unsigned plane = plane_of(format, part);
  return plane < row_of(format).planes.size() ? row_of(format).planes[plane] : gpu::FormatPlane{};
}

// The first plane has a field of its own, and all later planes share the other one. Field values
// above Bits256 are read as Bits256, which keeps the index inside the table.
const auto& coding_unit_of(Format format, unsigned part) {
  gpu::CodingUnit unit = format.get(part == 0 ? Format::kFixedRateFirstPlane : Format::kFixedRateOtherPlanes);
  return kCodingUnits[to_underlying(std::min(unit, gpu::CodingUnit::Bits256))];
}

// A compressed block holds 4x4 samples of its plane; an interleaved chroma plane has fewer samples than pixels.
gpu::FormatPlane cobj_ofbc_block_table(Format format, unsigned part) {
  gpu::FormatPlane plane = plane_row(format, part);
  // Must come before the division below, which needs the block size of a plane that exists.
  if (plane.bits == 0) return {};
  gpu::PixelPair shift = plane_of(format, part) == 0 ? gpu::PixelPair{} : row_of(format).chroma_shift;
  unsigned width = kOfbcBlockEdge << shift.x;
  unsigned height = kOfbcBlockEdge << shift.y;
  // Scales the bits of the table's block up to the larger one. A plane of 32 bits per pixel gets
  // 4x4 pixels with 512 bits; a chroma plane with 16 bits per 2x2 pixels and a shift of 1, 1 gets
  // 8x8 pixels with 16 * 64 / 4 = 256 bits.
  return {uint8_t(width), uint8_t(height),
          uint16_t(plane.bits * width * height / (plane.block_width * plane.block_height))};
}

// In compressed blocks.
cobj_tile_shift superblock_shift(Format format, unsigned part) {
  // Each pair adds up to 4, so a superblock holds 16 blocks whatever its shape, and its size in
  // bits does not depend on the shape. The default case gives the first plane and the others
  // different shapes.
  switch (format.get(Format::kOfbcSuperblock)) {
    case gpu::OfbcSuperblock::Size16x16: return {2, 2};
    case gpu::OfbcSuperblock::Size32x8: return {3, 1};
    case gpu::OfbcSuperblock::Size64x4: return {4, 0};
    default: return plane_of(format, part) == 0 ? cobj_tile_shift{3, 1} : cobj_tile_shift{4, 0};
  }
}

bool has_large_header_tiles(Format format, unsigned part) {
  // The limit of 512 bits is reached by 4x4 pixels of 32 bits. Larger blocks get header tiles of
  // 4x4 instead of 8x8 superblocks.
  return cobj_ofbc_block_table(format, part).bits <= kOfbcBitsOfLargeTiles;
}

// Header and body must cover the same pixels. With tiled headers, 32-bit pixels and 16x16
// superblocks, a header tile is 8x8 headers of 16x16 pixels, and a body tile is 32x32 blocks of
// 4x4 pixels: 128x128 pixels both times.
cobj_tile_shift ofbc_tile_shift(Format format, unsigned part) {
  uint8_t header_tile = !format.get(Format::kOfbcTiledHeaders) ? 0 : has_large_header_tiles(format, part) ? 3 : 2;
  cobj_tile_shift blocks =
      cobj_format_part_is_header(format, part) ? cobj_tile_shift{} : superblock_shift(format, part);
  return {uint8_t(blocks.x + header_tile), uint8_t(blocks.y + header_tile)};
}

unsigned ofbc_body_alignment_bytes(Format format, unsigned part) {
  if (!format.get(Format::kOfbcTiledHeaders)) return gpu::OfbcGeometry::kPayloadAlignment;
  return has_large_header_tiles(format, part) ? 8 * kKiB : 2 * kKiB;
}

cobj_extent fixed_rate_block(Format format, unsigned part) {
  const gpu::cobj_format_descriptor& row = row_of(format);
  // Outside YUV the area shrinks as components are added: 64 pixels for one component, 32 for two
  // and 16 for more, so that a coding unit holds at most 64 values.
  cobj_extent single = format.get(Format::kFixedRateSquareTiles) ? cobj_extent{8, 8, 1} : cobj_extent{16, 4, 1};
  constexpr cobj_extent kPair{8, 4, 1};
  if (!row.flags.has(FormatFlag::Yuv))
    return row.component_count == 1 ? single : row.component_count == 2 ? kPair : cobj_extent{4, 4, 1};
  cobj_extent samples = row.plane_count == 2 && part == 1 ? kPair : single;
  return {samples.width << row.chroma_shift.x, samples.height << row.chroma_shift.y, 1};
}

cobj_extent shifted(cobj_extent extent, cobj_tile_shift shift) {
  return {extent.width << shift.x, extent.height << shift.y, extent.depth};
}

}  // namespace

bool cobj_format_part_is_header(Format format, unsigned part) {
  return format.is_ofbc() && part % parts_per_plane(format) == 0;
}
bool cobj_format_part_is_body(Format format, unsigned part) {
  return format.is_ofbc() && part % parts_per_plane(format) != 0;
}

// The result is in pixels. The ASTC edges come from fields of the format itself and are handled
// first, before the layout is considered.
cobj_extent cobj_format_get_part_block(Format format, unsigned part) {
  if (row_of(format).flags.has(FormatFlag::Astc3d)) {
    return {gpu::kAstc3dEdges[format.get(Format::kAstc3dWidth)], gpu::kAstc3dEdges[format.get(Format::kAstc3dHeight)],
            gpu::kAstc3dEdges[format.get(Format::kAstc3dDepth)]};
  }
  if (row_of(format).flags.has(FormatFlag::Astc2d)) {
    return {gpu::kAstc2dEdges[format.get(Format::kAstc2dWidth)], gpu::kAstc2dEdges[format.get(Format::kAstc2dHeight)],
            1};
  }
  if (is_fixed_rate(format)) return fixed_rate_block(format, part);
  gpu::FormatPlane plane = format.is_ofbc() ? cobj_ofbc_block_table(format, part) : plane_row(format, part);
  cobj_extent block{plane.block_width, plane.block_height, 1};
  // One header describes a whole superblock, so its block is that large: 4 << 2 = 16 pixels each
  // way for Size16x16.
  return cobj_format_part_is_header(format, part) ? shifted(block, superblock_shift(format, part)) : block;
}

unsigned cobj_format_get_plane_bits(Format format, unsigned part) {
  if (row_of(format).flags.empty()) return 0;
  if (is_fixed_rate(format)) return coding_unit_of(format, part).bits;
  if (!format.is_ofbc()) return plane_row(format, part).bits;
  return cobj_format_part_is_header(format, part) ? kOfbcHeaderBits : cobj_ofbc_block_table(format, part).bits;
}

// Counts elements, not pixels. A tile of a block-compressed format has 4x4 blocks, which for
// blocks of 4x4 pixels again makes 16x16 pixels.
cobj_tile_shift cobj_format_get_tile_shift(Format format, unsigned part) {
  switch (format.layout()) {
    case LayoutKind::Tiled:
      return row_of(format).flags.has(FormatFlag::BlockCompressed) ? cobj_tile_shift{2, 2} : cobj_tile_shift{4, 4};
    case LayoutKind::FixedRate:
      return format.get(Format::kFixedRateSquareTiles) ? cobj_tile_shift{3, 3} : cobj_tile_shift{4, 2};
    case LayoutKind::Ofbc: return ofbc_tile_shift(format, part);
    default: return {0, 0};
  }
}

cobj_extent cobj_format_get_part_tile(Format format, unsigned part) {
  return shifted(cobj_format_get_part_block(format, part), cobj_format_get_tile_shift(format, part));
}

// Also stores the size of the tile in pixels. A tiled plane of 32-bit pixels gives 32 << 8 = 8192
// bits. Only bodies are padded, and the alignment is multiplied by 8 because it is in bytes.
unsigned cobj_format_get_tile_bits(Format format, unsigned part, cobj_extent& tile) {
  tile = cobj_format_get_part_tile(format, part);
  cobj_tile_shift shift = cobj_format_get_tile_shift(format, part);
  unsigned bits = cobj_format_get_plane_bits(format, part) << (shift.x + shift.y);
  return cobj_format_part_is_body(format, part) ? align_up(bits, 8 * ofbc_body_alignment_bytes(format, part)) : bits;
}

unsigned cobj_format_get_tile_bytes(Format format, unsigned part, cobj_extent& tile) {
  unsigned bits = cobj_format_get_tile_bits(format, part, tile);
  return cobj_bits_to_whole_bytes(bits, tile) / 8;
}

// Widens the block until its bits fill whole bytes, using the smallest power of two that does so.
// 10 bits have one trailing zero, so the factor is 8 >> 1 = 4 and gives 40 bits for four times the
// width. Multiples of 8, including 0, keep a factor of 1. Callers must go on with the changed
// block.
unsigned cobj_bits_to_whole_bytes(unsigned bits, cobj_extent& block) {
  unsigned factor = 8 >> std::min(std::countr_zero(bits), 3);
  block.width *= factor;
  return bits * factor;
}

// Returns a log2. The use makes no difference to fixed-rate and OFBC parts; what an OFBC body
// needs at its start comes from cobj_format_get_part_alignment.
unsigned cobj_format_get_alignment(Format format, unsigned part, AlignmentUse use) {
  if (is_fixed_rate(format)) return coding_unit_of(format, part).alignment_log2;
  if (format.is_ofbc()) return cobj_format_part_is_header(format, part) ? kOfbcHeaderAlignmentLog2 : 0;

  const gpu::cobj_format_descriptor& row = row_of(format);
  unsigned bits = plane_row(format, part).bits;
  if (use == AlignmentUse::Sampling) return bits % 8 ? 0 : row.plane_count == 1 ? kCacheLineLog2 : kPlaneAlignmentLog2;

  unsigned component_bits = row.flags.has(FormatFlag::UniformComponents) ? row.components[0].width() : 0;
  // Pixels whose size is no power of two fall back to their components: three 32-bit components
  // make 96 bits and are aligned to 4 bytes. For shader access, four 8-bit components need 1 byte,
  // while for rendering the 32-bit pixel needs 4.
  bool by_component = component_bits >= 8 && (use == AlignmentUse::ShaderAccess || !std::has_single_bit(bits));
  return floor_log2((by_component ? component_bits : std::has_single_bit(bits) ? bits : 0) / 8);
}

// Concerns the start of a part and not its rows; cobj_layout_get_alignment adds it to the base
// alone.
unsigned cobj_format_get_part_alignment(Format format, unsigned part) {
  if (!format.is_ofbc()) return 0;
  if (cobj_format_part_is_header(format, part)) return kOfbcHeaderAlignmentLog2;
  return format.get(Format::kOfbcTiledHeaders) ? kPageAlignmentLog2 : kCacheLineLog2;
}

// An engaged 0 means that the part must be filled with zeros, so callers have to test for a value
// and not for a nonzero one.
std::optional<uint8_t> cobj_format_part_needs_clear(Format format, unsigned part) {
  return cobj_format_part_is_header(format, part) ? std::optional<uint8_t>(0) : std::nullopt;
}

cobj_extent cobj_format_get_pitch_align(Format format) {
  return {row_of(format).pitch_alignment.x, row_of(format).pitch_alignment.y, 1};
}
cobj_extent cobj_format_get_size_align(Format format) {
  return {row_of(format).size_alignment.x, row_of(format).size_alignment.y, 1};
}

unsigned cobj_format_get_extra_bytes(Format format) {
  if (format.is_ofbc()) return 0;
  switch (format.index()) {
    case FormatIndex::Yuyv10:
    case FormatIndex::Vyuy10: return 8;
    case FormatIndex::Yuv422TwoPlane10: return 6;
    case FormatIndex::Yuv420TwoPlane10: return 12;
    default: return 0;
  }
}

}  // namespace quor
