// The questions that images, views, copies and clears ask of a format id, and the pixel-format words built from one.
// All are pure functions of their arguments and the format table; none takes a lock or fails.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/formats/pixel_format.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/layout_flags.h"

namespace quor::vulkan {

// ---- The record

uint32_t format_view_word(format_id id);
bool format_is_special(format_id id);  // Has depth or stencil.
bool format_has_class(format_id id, FormatClass flag);
bool format_linear_colour_attachment(format_id id);  // Whether the optimal tiling can be rendered to.
// Bytes of one element or compressed block of a plane of the id's linear layout; 0 for a plane that it lacks.
unsigned format_plane_bytes(format_id id, unsigned plane);
unsigned format_plane_bits(format_id id, unsigned plane);

// ---- Size and copy classes

// The id whose copies a copy of this format may use; 0 for one that cannot be copied as a whole.
format_id format_copy_class(format_id id);
// Whether a view of one format may read an image of the other.
bool format_view_compatible(format_id a, format_id b);
// Whether an uncompressed view may read the blocks of a compressed image: they must be of one size.
bool format_block_view_compatible(format_id image, format_id view);
unsigned format_component_bits(format_id id);
bool format_has_srgb_twin(format_id id);
enum class ComponentClass : uint8_t { Other = 0, SignedInteger = 1, UnsignedInteger = 2 };
ComponentClass format_component_class(format_id id);

// ---- Planes and blocks

// The planes of an image of the id: one for any OFBC layout.
unsigned format_aspect_class(format_id id, const layout_flags* flags = nullptr);
bool format_is_packed_ycbcr(format_id id);
// The single-plane id by which one plane of a multi-planar id is read; 0 for any other id or plane.
format_id format_plane_format_id(format_id id, unsigned plane);
// The plane that an aspect of VK_IMAGE_ASPECT_PLANE_1_BIT or _2_BIT names; 0 for every other aspect.
unsigned aspect_plane_index(uint32_t aspect);
// In pixels of plane 0.
struct block_extent {
  uint32_t width = 0, height = 0, depth = 0;
  bool operator==(const block_extent&) const = default;
};
block_extent format_block_extent(format_id id, unsigned plane = 0);
// ASTC ids only; a 2D block has depth 0.
block_extent format_astc_block_dims(format_id id);
uint8_t astc_block_code(block_extent block);

// ---- Codes

gpu::LayoutKind layout_word_kind(LayoutType type);
// The multisample code of a sample count, and back. Two samples are served with four.
uint8_t sample_count_to_code(unsigned samples);
uint8_t sample_code_check(uint8_t code);
unsigned sample_code_to_count(uint8_t code);

// ---- Pixel-format words

enum class AstcDecode : uint8_t { Default = 0, Unorm8 = 1, SharedExponent = 2 };
// The word by which an image of the id is laid out in memory.
cobj_pixel_format format_surface_word(format_id id, LayoutType type, layout_flags flags = {},
                                      AstcDecode decode = AstcDecode::Default);
struct ofbc_plane_bits {
  unsigned header = 0, body = 0;
};
ofbc_plane_bits format_ofbc_plane_bits(format_id id, unsigned plane, layout_flags flags);
struct ofbc_block_dims {
  block_extent header, body;
};
ofbc_block_dims format_ofbc_block_dims(format_id id, unsigned plane, layout_flags flags);
// The interleave block of a plane, as powers of two: 4 x 4 for the tiled layout (2 x 2 for block-compressed
// formats), 0 for linear words and for the first plane of OFBC words.
struct tile_block {
  uint8_t width_log2 = 0, height_log2 = 0;
};
tile_block format_tile_block(format_id id, LayoutType type, unsigned plane);
uint64_t format_ofbc_header_count(uint64_t bytes, format_id id, layout_flags flags);

// Words that read texels as raw integers or floats. `fewer_than_four` tells that the fourth channel reads as one.
struct raw_word {
  uint32_t word = 0;
  bool fewer_than_four = false;
};
raw_word format_raw_int_word(unsigned component_bits_log2, unsigned components, bool is_unsigned);
uint32_t format_float_word(unsigned size_code, unsigned components);
uint32_t uint32_view_word(unsigned components);
inline constexpr uint32_t kStencil8ViewWord = 0x5F0E7;
inline constexpr uint32_t kDepth24SurfaceWord = 0x5E000;

// The view word for one aspect: the stencil of VK_FORMAT_D24_UNORM_S8_UINT is read as R8_UINT from its fourth byte.
struct aspect_word {
  uint32_t word = 0;
  unsigned byte_offset = 0;
};
aspect_word format_aspect_view_word(format_id id, uint32_t aspect);
// The word by which a view samples the id, and the component mapping that goes with it: a YCbCr format's own.
struct sampling_word {
  uint32_t word = 0;
  std::array<uint8_t, 4> mapping{};
};
sampling_word format_sampling_word(format_id id, uint32_t aspect, std::array<uint8_t, 4> mapping);
void format_word_to_alternate(uint32_t& word, AstcDecode mode);

}  // namespace quor::vulkan
