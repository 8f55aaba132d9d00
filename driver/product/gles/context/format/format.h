// The internal formats of GLES: one table, and the rules that take GL's enums and pixel-format words to its rows.
#pragma once

#include <span>

#include "cobj/layout.h"
#include "gles/context/error.h"

namespace quor {

// A row of the table. Only those that the code singles out have names.
enum class FormatCode : uint8_t {
  None = 0,
  Rgb8 = 1,
  Rgba8 = 2,
  Bgra8 = 3,
  Rgba4 = 4,
  Rgb565 = 5,
  Rgb5A1 = 6,
  Depth16 = 11,
  Depth24 = 12,
  Depth32 = 13,
  Depth24Stencil8 = 14,
  // The same four as unsized internal formats give them, which can be filtered.
  UnsizedDepth16 = 15,
  UnsizedDepth24 = 16,
  UnsizedDepth32 = 17,
  UnsizedDepth24Stencil8 = 18,
  Stencil8 = 19,
  Depth32F = 20,
  Depth32FStencil8 = 21,           // Its stencil lies in a second surface.
  StencilOfDepth32FStencil8 = 22,  // The application's data for that surface.
  Rgb10A2 = 93,
  UnsizedRgb10A2 = 94,
  Rgb16F = 103,
  R32F = 105,
  Rgb32F = 107,
  Srgb8 = 110,
  Srgb8Alpha8 = 111,
  Rgb9E5 = 114,
  WindowRgb8A2 = 140,  // Window surfaces of ten-bit YUV precision; no internal format names it.
  External = 142,      // No row: only the pixel-format word describes the image.
};
inline constexpr unsigned kFormatCodeCount = 141;

enum class FormatFlag : uint32_t {
  Gles1 = 1 << 0,
  Gles1Renderable = 1 << 1,
  Gles2 = 1 << 2,
  Renderable = 1 << 3,  // For renderbuffers.
  ColorTarget = 1 << 4,
  DepthTarget = 1 << 5,
  StencilTarget = 1 << 6,
  Preferred = 1 << 7,  // Of the rows that loosely match a surface.
  Mipmaps = 1 << 8,    // They can be generated.
  Compressed = 1 << 9,
  Paletted = 1 << 10,
  WideIndices = 1 << 11,  // Eight bits for each palette index, not four.
  Color = 1 << 12,
  Depth = 1 << 13,
  Stencil = 1 << 14,
  CopyTarget = 1 << 16,  // For glCopyTexImage2D.
  Unfilterable = 1 << 17,
  Unblendable = 1 << 18,
  Blocks3d = 1 << 19,
  Multisample = 1 << 20,
  Srgb = 1 << 21,
  HasAlpha = 1 << 22,
};
QUOR_FLAG_ENUM(FormatFlag);

struct gles_format_row {
  GLenum internal_format = GL_NONE;
  GLenum base_format = GL_NONE;  // These two are GL_NONE for compressed formats.
  GLenum type = GL_NONE;
  cobj_pixel_format word;  // Of a linear surface.
  Flags<FormatFlag> flags;
  cobj_extent block = {1, 1, 1};
};

// Constant from the library's load, so any thread reads it without a lock, before any context exists too.
std::span<const gles_format_row, kFormatCodeCount> gles_format_table();

// A format, with the word that describes it when it has no row. It converts to false for FormatCode::None.
struct gles_format {
  constexpr gles_format() = default;
  gles_format(FormatCode code) : code(code), word(row().word) {}
  gles_format(FormatCode code, cobj_pixel_format word) : code(code), word(word) {}

  bool is_external() const { return code == FormatCode::External; }
  // The empty row for an external format.
  const gles_format_row& row() const { return gles_format_table()[is_external() ? 0 : to_underlying(code)]; }
  bool has(FormatFlag flag) const { return row().flags.has(flag); }
  bool has_any(Flags<FormatFlag> flags) const { return row().flags.has_any(flags); }
  bool is_yuv() const { return is_external() && cobj_format_is_yuv(word); }
  bool is_srgb() const { return is_external() ? cobj_format_is_alternate_special(word) : has(FormatFlag::Srgb); }
  explicit operator bool() const { return code != FormatCode::None; }
  bool operator==(const gles_format&) const = default;

  FormatCode code = FormatCode::None;
  cobj_pixel_format word;
};

inline constexpr Flags<FormatFlag> kAnyTarget =
    FormatFlag::ColorTarget | FormatFlag::DepthTarget | FormatFlag::StencilTarget;

// ---- From GL's enums. Each gives no format for what its kind of call does not accept.

// Texture buffers, image units and internal-format queries.
gles_format gles_sized_internal_format(GLenum internal_format);
gles_format gles_storage_format(GLenum internal_format);
gles_format gles_renderable_format(GLenum internal_format);
gles_format gles_compressed_format(GLenum internal_format);
// For glCopyTexImage2D.
gles_format gles_copy_image_format(GLenum internal_format, bool& was_unsized);
// The colour buffer of a config.
gles_format gles_format_from_color_bits(std::array<uint8_t, 4> bits, bool srgb);

enum class FormatError : uint8_t { None, InternalFormat, Format, Type, Combination };

gles_format gles_tex_image_format(GLenum internal_format, GLenum format, GLenum type, FormatError& error);
// The row that describes the application's pixels. `srgb` is that of the image which they go to or come from.
gles_format gles_client_format(GLenum format, GLenum type, bool srgb, FormatError& error);
// Whether such pixels may be written into an image. `strict` refuses normalised data with fewer bits than the image.
FormatError gles_check_subimage_format(gles_format image, GLenum format, GLenum type, bool strict);
// Whether some format that carries `api` (FormatFlag::Gles1 or FormatFlag::Gles2) takes pixels of this type.
bool gles_format_type_known(GLenum type, FormatFlag api);

// ---- To and from pixel-format words

// FormatCode::External when no row matches. `loose` passes over the rows that are not preferred.
gles_format gles_format_from_surface_format(cobj_pixel_format word, bool loose = false);
// Of the application's pixels, where depth and stencil are not packed as the GPU packs them.
cobj_pixel_format gles_format_readback_word(gles_format format);
cobj_pixel_format gles_format_surface_word(gles_format format, gpu::LayoutKind layout);
// Rewrites the word of a row for a surface of another layout kind. The options of the compressed layouts and the depth
// bit are cleared, the fields above them kept; the 16-bit formats that the GPU stores in one channel order only take
// that order.
void gles_format_set_kind(cobj_pixel_format& word, gpu::LayoutKind kind);
// Of the surfaces that textures and renderbuffers allocate.
cobj_pixel_format gles_format_storage_word(gles_format format);
// Of the one-texel surfaces that stand in for incomplete textures: a 16-bit depth format for those that compare depth,
// else GL_RGB8. Linear, as the texel is never read.
cobj_pixel_format gles_default_surface_format(bool depth);
// The word through which a surface of the word `stored` is sampled.
cobj_pixel_format gles_format_sampling_word(gles_format format, cobj_pixel_format stored, bool stencil,
                                            GLenum astc_decode_precision);

inline bool gles_format_is_rgb9e5(cobj_pixel_format word) { return word.index() == gpu::FormatIndex::Rgb9E5; }
// Whether the GPU can write pixels of the format.
bool gles_format_is_color_renderable(gles_format format);

// ---- Channels

enum class FormatComponent : uint8_t { Red, Green, Blue, Alpha, Depth, Stencil };
enum class ComponentClass : uint8_t { None, Unorm, Snorm, Float, Uint, Sint };

// The bits of one of the word's four channels (0 red, 1 green, 2 blue, 3 alpha): 0 for a channel that the word lacks
// and for planar formats, and the mantissa's for the three of the shared-exponent format.
unsigned gles_format_channel_bits(cobj_pixel_format word, unsigned channel);
// As the size queries report it: 0 for a component that the format lacks.
unsigned gles_format_component_bits(gles_format format, FormatComponent component);
ComponentClass gles_format_channel_class(gles_format format, FormatComponent component);
// Of the first component that the format has.
ComponentClass gles_format_component_class(gles_format format);
GLenum gles_component_class_enum(ComponentClass component_class);
constexpr bool is_integer(ComponentClass kind) { return kind == ComponentClass::Uint || kind == ComponentClass::Sint; }

// The rules of glCopyTex*. False after raising an error.
bool gles_check_copy_tex_formats(gles_context& ctx, gles_format source, gles_format destination, bool sizes_may_differ);

// ---- Samples

bool gles_format_supports_samples(gles_format format, int samples);
// Rounds up to a count that the format supports. False after raising an error.
bool gles_choose_sample_count(gles_context& ctx, gles_format format, GLsizei& samples);

// ---- Pixels in the application's memory

struct gles_pixel_store_state {
  GLint row_length = 0;
  GLint skip_rows = 0;
  GLint skip_pixels = 0;
  GLint image_height = 0;
  GLint skip_images = 0;
  GLint alignment = 4;
};

// All in bytes. For a compressed format a pixel is a block.
struct gles_pixel_layout {
  uint64_t first_pixel = 0;
  uint64_t pixel_size = 0;
  uint64_t row_stride = 0;
  uint64_t image_stride = 0;
  uint64_t length = 0;  // From the first pixel to the end of the last.
  cobj_pixel_format word;

  uint64_t end() const { return first_pixel + length; }
};

// BadInput when the pixels would reach beyond 4 GiB.
Result gles_pixel_layout_compute(gles_pixel_layout& layout, gles_format format, cobj_extent size,
                                 const gles_pixel_store_state& store);
uint64_t gles_compressed_image_size(gles_format format, cobj_extent size);
// The bytes of one element of the format's type, to which an offset into a pixel buffer must be aligned.
unsigned gles_format_type_size(gles_format format);

}  // namespace quor
