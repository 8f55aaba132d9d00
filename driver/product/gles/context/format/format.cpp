// Finding rows: by GL's enums, and by pixel-format words.
#include "gles/context/format/format.h"

#include <algorithm>

#include "gles/context/limits.h"

namespace quor {
namespace {

using gpu::ChannelKind;
using gpu::ChannelOrder;
using gpu::FormatIndex;
using Word = cobj_pixel_format;

// Starts at 1 because row 0 is the empty one of FormatCode::None. The first match wins, so where
// several rows qualify their order in the table decides. Without a match the result converts to
// false.
template <typename Predicate>
gles_format find_row(Predicate matches) {
  for (unsigned code = 1; code < kFormatCodeCount; ++code) {
    if (matches(gles_format_table()[code])) return static_cast<FormatCode>(code);
  }
  return {};
}

gles_format find_internal(GLenum internal_format, Flags<FormatFlag> required, Flags<FormatFlag> excluded = {}) {
  // GL_NONE is what a row holds when no internal format names it, so a search for it could find
  // such a row.
  if (internal_format == GL_NONE) return {};
  return find_row([&](const gles_format_row& row) {
    return row.internal_format == internal_format && row.flags.has(required) && !row.flags.has_any(excluded);
  });
}

// The sized format that stores an unsized internal format when the pixels come in a given type:
// GL_RGB with GL_UNSIGNED_SHORT_5_6_5 is kept as GL_RGB565.
struct UnsizedFormat {
  GLenum unsized;
  GLenum type;
  GLenum sized;
};

// The first row of a format is what a copy gives it.
constexpr UnsizedFormat kUnsizedFormats[] = {
    {GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8},
    {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA4},
    {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, GL_RGB5_A1},
    {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2},
    {GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB565},
    {GL_RGB, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_EXT},
    {GL_RG, GL_UNSIGNED_BYTE, GL_RG8},
    {GL_RED, GL_UNSIGNED_BYTE, GL_R8},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, GL_LUMINANCE8_ALPHA8_OES},
    {GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_LUMINANCE8_OES},
    {GL_ALPHA, GL_UNSIGNED_BYTE, GL_ALPHA8_OES},
    {GL_SRGB_EXT, GL_UNSIGNED_BYTE, GL_SRGB8},
    {GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE, GL_SRGB8_ALPHA8},
    {GL_BGRA_EXT, GL_UNSIGNED_BYTE, GL_BGRA8_EXT},
    {GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2UI},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT32_OES},
    {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8},
};

const UnsizedFormat* find_unsized(GLenum internal_format, std::optional<GLenum> type = {}) {
  auto found = std::ranges::find_if(kUnsizedFormats, [&](const UnsizedFormat& row) {
    // Without a type the row's own type is compared with itself and so matches, which gives the
    // format's first row: GL_RGBA alone finds GL_RGBA8.
    return row.unsized == internal_format && row.type == type.value_or(row.type);
  });
  return found == std::end(kUnsizedFormats) ? nullptr : found;
}

// The new code changes how later rules treat the image, not only its name. The ten-bit tests in
// gles_check_copy_tex_formats and gles_check_subimage_format look for Rgb10A2, so they pass over
// UnsizedRgb10A2.
gles_format as_unsized(gles_format format) {
  switch (format.code) {
    case FormatCode::Depth16: return FormatCode::UnsizedDepth16;
    case FormatCode::Depth32: return FormatCode::UnsizedDepth32;
    case FormatCode::Depth24Stencil8: return FormatCode::UnsizedDepth24Stencil8;
    case FormatCode::Rgb10A2: return FormatCode::UnsizedRgb10A2;
    default: return format;
  }
}

GLenum linear_base_format(GLenum format) {
  // Rows of sRGB formats carry the linear base format and are told apart by FormatFlag::Srgb, so
  // GL_SRGB_EXT has to become GL_RGB before it is compared with them.
  return format == GL_SRGB_EXT ? GL_RGB : format == GL_SRGB_ALPHA_EXT ? GL_RGBA : format;
}

bool is_known_format(GLenum format) {
  // Compressed rows have GL_NONE as base format and type, so without the first test GL_NONE would
  // count as known. The same holds for is_known_type.
  return format != GL_NONE && find_row([&](auto& row) { return row.base_format == linear_base_format(format); });
}

bool is_known_type(GLenum type) {
  return type != GL_NONE && find_row([&](auto& row) { return row.type == type; });
}

// Compares the two words channel by channel, as the application lays the pixels out. 32-bit floats
// fit a 16-bit float image, but not the reverse. Four normalised bits fit an image of eight only
// when `strict` is false.
bool channels_fit(gles_format image, gles_format client, bool strict) {
  cobj_format_info stored = cobj_format_get_info(gles_format_readback_word(image));
  cobj_format_info given = cobj_format_get_info(gles_format_readback_word(client));
  return std::ranges::equal(stored.channels, given.channels,
                            [&](const cobj_channel_info& to, const cobj_channel_info& from) {
                              // The base formats are equal, so a channel that one side lacks is only a replica on the
                              // other.
                              if (to.width == 0 || from.width == 0) return true;
                              if (to.kind != from.kind) return false;
                              // Integer values are not rescaled, so the widths must be equal: even
                              // eight bits into sixteen are refused.
                              if (to.kind == ChannelKind::Uint || to.kind == ChannelKind::Sint)
                                return from.width == to.width;
                              return from.width >= to.width || (to.kind == ChannelKind::Unorm && !strict);
                            });
}

gles_format loose_match(Word word, bool preferred_only) {
  gles_format format = find_row([&](const gles_format_row& row) {
    // Compressed and shared-exponent rows can be reached by an exact match of the word, but not by
    // this looser one.
    if (row.flags.has(FormatFlag::Compressed) || gles_format_is_rgb9e5(row.word)) return false;
    if (preferred_only && !row.flags.has(FormatFlag::Preferred)) return false;
    // The surface's word takes on the row's channel order before the comparison, so order makes no
    // difference, while the rest of the code must still agree.
    return word.with(Word::kOrder, row.word.order()).code() == row.word.code();
  });
  // The last channel is alpha. As the order was ignored, a surface without alpha may have matched
  // a row that has it, and these two rows are exchanged for their RGB counterparts so that the
  // unused bits are not taken for alpha.
  if (cobj_format_get_info(word).channels.back().width != 0) return format;
  if (format.code == FormatCode::Rgba8) return FormatCode::Rgb8;
  return format.code == FormatCode::Srgb8Alpha8 ? FormatCode::Srgb8 : format;
}

}  // namespace

gles_format gles_sized_internal_format(GLenum internal_format) {
  // The two unsized names count as eight-bit formats here. Other formats must be the internal
  // format of a row.
  if (internal_format == GL_RGB) return FormatCode::Rgb8;
  if (internal_format == GL_RGBA) return FormatCode::Rgba8;
  return find_internal(internal_format, {});
}

gles_format gles_storage_format(GLenum internal_format) {
  // This enum has a row, which serves unsized GL_DEPTH_COMPONENT with GL_UNSIGNED_INT, but it is
  // not accepted as a storage format by itself.
  if (internal_format == GL_DEPTH_COMPONENT32_OES) return {};
  return find_internal(internal_format, FormatFlag::Gles2, FormatFlag::Paletted);
}

gles_format gles_renderable_format(GLenum internal_format) {
  return find_internal(internal_format, FormatFlag::Renderable);
}

gles_format gles_compressed_format(GLenum internal_format) {
  return find_internal(internal_format, FormatFlag::Gles2 | FormatFlag::Compressed);
}

gles_format gles_copy_image_format(GLenum internal_format, bool& was_unsized) {
  const UnsizedFormat* unsized = find_unsized(internal_format);
  // Set from the lookup alone, so it is valid even when no format is returned.
  was_unsized = unsized;
  return find_internal(unsized ? unsized->sized : internal_format, FormatFlag::CopyTarget);
}

// The bits are in the order red, green, blue, alpha. Sizes that are not listed fall through to
// eight-bit RGBA, and `srgb` has no effect on the three 16-bit formats.
gles_format gles_format_from_color_bits(std::array<uint8_t, 4> bits, bool srgb) {
  using Bits = std::array<uint8_t, 4>;
  if (bits == Bits{5, 6, 5, 0}) return FormatCode::Rgb565;
  if (bits == Bits{5, 5, 5, 1}) return FormatCode::Rgb5A1;
  if (bits == Bits{4, 4, 4, 4}) return FormatCode::Rgba4;
  if (bits == Bits{8, 8, 8, 0}) return srgb ? FormatCode::Srgb8 : FormatCode::Rgb8;
  return srgb ? FormatCode::Srgb8Alpha8 : FormatCode::Rgba8;
}

gles_format gles_tex_image_format(GLenum internal_format, GLenum format, GLenum type, FormatError& error) {
  bool is_unsized = find_unsized(internal_format);
  // The first lookup asks whether the internal format is unsized at all, this one whether it takes
  // the type. GL_RGB with GL_UNSIGNED_SHORT_4_4_4_4 passes the first and fails the second, which
  // is a Combination error when the table knows both enums.
  const UnsizedFormat* unsized = find_unsized(internal_format, type);
  if (is_unsized && !unsized) {
    error = !is_known_type(type)       ? FormatError::Type
            : !is_known_format(format) ? FormatError::Format
                                       : FormatError::Combination;
    return {};
  }
  gles_format image =
      find_internal(unsized ? unsized->sized : internal_format, FormatFlag::Gles2, FormatFlag::Compressed);
  // Tests the application's enum and not the one that was looked up, so GL_DEPTH_COMPONENT with
  // GL_UNSIGNED_INT still gets its 32-bit row.
  bool accepted = image && internal_format != GL_DEPTH_COMPONENT32_OES;
  // The unsized lookup compared only the type, so this is where `format` is checked: GL_RGBA
  // storage with GL_RGB pixels fails here on the base format.
  error = accepted ? gles_check_subimage_format(image, format, type, true) : FormatError::InternalFormat;
  if (error != FormatError::None) return {};
  return is_unsized ? as_unsized(image) : image;
}

gles_format gles_client_format(GLenum format, GLenum type, bool srgb, FormatError& error) {
  GLenum base_format = srgb ? linear_base_format(format) : format;
  gles_format client = find_row([&](const gles_format_row& row) {
    // Depth24 comes before Depth32 in the table and the first match wins, so it is passed over to
    // keep it from describing the application's 32-bit depth values.
    if (row.type == GL_NONE || row.internal_format == GL_DEPTH_COMPONENT24) return false;
    return row.base_format == base_format && row.type == type && row.flags.has(FormatFlag::Srgb) == srgb;
  });
  // The format is judged before the type, so when both are unknown the error is Format. For an
  // unsized internal format gles_tex_image_format judges the type first.
  if (client)
    error = FormatError::None;
  else
    error = !is_known_format(format) ? FormatError::Format
            : is_known_type(type)    ? FormatError::Combination
                                     : FormatError::Type;
  return client;
}

bool gles_format_type_known(GLenum type, FormatFlag api) {
  return type != GL_NONE &&
         find_row([&](const gles_format_row& row) { return row.type == type && row.flags.has(api); });
}

FormatError gles_check_subimage_format(gles_format image, GLenum format, GLenum type, bool strict) {
  FormatError error;
  gles_format client = gles_client_format(format, type, image.is_srgb(), error);
  if (!client) return error;
  if (client.row().base_format != image.row().base_format) return FormatError::Combination;
  // With equal base formats, the image's own type needs no comparison of channels.
  if (type == image.row().type) return FormatError::None;

  bool fits;
  // Shared-exponent images are not compared by channel, so the clients they accept are named. An
  // Rgb10A2 image takes nothing but its own type, which has returned above. Depth24 is compared
  // strictly whatever the caller asks, so narrower normalised depth does not fit.
  if (image.code == FormatCode::Rgb9E5)
    fits = client.code == FormatCode::Rgb16F || client.code == FormatCode::Rgb32F;
  else if (client.code == FormatCode::Rgb9E5 || image.code == FormatCode::Rgb10A2)
    fits = false;
  else
    fits = channels_fit(image, client, strict || image.code == FormatCode::Depth24);
  return fits ? FormatError::None : FormatError::Combination;
}

// Tries weaker and weaker matches: the exact word, then two packed formats in either of their
// indices, then a match that ignores channel order. What is left becomes external and keeps its
// word, as do planar words, which skip the search.
gles_format gles_format_from_surface_format(Word word, bool loose) {
  const gles_format external(FormatCode::External, word);
  if (cobj_format_is_yuv(word)) return external;
  if (gles_format exact = find_row([&](auto& row) { return row.word.code() == word.code(); })) return exact;
  // An sRGB word must not take these shortcuts, since the rows they give are linear and the
  // encoding would be lost.
  if (!word.get(Word::kSrgb)) {
    if (word.index() == FormatIndex::Rgb5A1 || word.index() == FormatIndex::A1Bgr5) return FormatCode::Rgb5A1;
    if (word.index() == FormatIndex::Rgb10A2Unorm || word.index() == FormatIndex::A2Bgr10Unorm)
      return FormatCode::Rgb10A2;
  }
  // `loose` arrives as preferred_only, so setting it narrows the choice of rows.
  gles_format format = loose_match(word, loose);
  return format ? format : external;
}

// Depth that lies alone in memory is described as a single normalised channel of the same width.
// channels_fit relies on this: 16-bit depth for a Depth32 image is compared as 16 bits against 32,
// and so fits only when not strict.
Word gles_format_readback_word(gles_format format) {
  auto linear = [](FormatIndex index, ChannelOrder order) { return Word::make(index, order, gpu::LayoutKind::Linear); };
  switch (format.code) {
    case FormatCode::Depth16:
    case FormatCode::UnsizedDepth16: return linear(FormatIndex::R16Unorm, ChannelOrder::Rgbx);
    case FormatCode::Depth32:
    case FormatCode::UnsizedDepth32: return linear(FormatIndex::R32Unorm, ChannelOrder::Rgbx);
    case FormatCode::Depth24Stencil8:
    case FormatCode::UnsizedDepth24Stencil8: return linear(FormatIndex::S8Z24, ChannelOrder::Rgba);
    case FormatCode::Stencil8: return linear(FormatIndex::R8Uint, ChannelOrder::Luminance);
    case FormatCode::Depth32FStencil8: return linear(FormatIndex::Z32FloatS8X24, ChannelOrder::Rgba);
    default: return format.row().word;
  }
}

void gles_format_set_kind(Word& word, gpu::LayoutKind kind) {
  word.set(Word::kLayout, kind).set(Word::kOfbcContentHints, false).set(Word::kDepthStencil, false);
  switch (word.index()) {
    case FormatIndex::Rgb565: word.set(Word::kOrder, ChannelOrder::Bgrx); break;
    // The index changes here as well as the order, so gles_format_from_surface_format has to take
    // A1Bgr5 back to Rgb5A1. Keep the two in step.
    case FormatIndex::Rgb5A1: word.set(Word::kIndex, FormatIndex::A1Bgr5).set(Word::kOrder, ChannelOrder::Rgba); break;
    case FormatIndex::Rgba4Unorm: word.set(Word::kOrder, ChannelOrder::Abgr); break;
    default: break;
  }
}

Word gles_format_surface_word(gles_format format, gpu::LayoutKind layout) {
  Word word = format.word;
  gles_format_set_kind(word, layout);
  // This must follow gles_format_set_kind, which clears the bit.
  word.set(Word::kDepthStencil, format.has_any(FormatFlag::Depth | FormatFlag::Stencil));
  if (!cobj_format_is_astc(word)) return word;
  cobj_extent block = format.row().block;
  // The block's size goes into separate fields for flat and for 3D blocks, each with its own
  // encoding, and only the 3D ones have a depth. The sizes come from the row, not from the word.
  if (!format.has(FormatFlag::Blocks3d)) {
    word.set(Word::kAstc2dWidth, gpu::cobj_astc_block_code_2d(block.width));
    return word.set(Word::kAstc2dHeight, gpu::cobj_astc_block_code_2d(block.height));
  }
  word.set(Word::kAstc3dWidth, gpu::cobj_astc_block_code_3d(block.width));
  word.set(Word::kAstc3dHeight, gpu::cobj_astc_block_code_3d(block.height));
  return word.set(Word::kAstc3dDepth, gpu::cobj_astc_block_code_3d(block.depth));
}

Word gles_format_storage_word(gles_format format) {
  // A block already holds neighbouring texels.
  bool has_blocks = format.row().block.width > 1;
  // A format without blocks, GL_RGBA8 for one, is tiled, while one whose blocks are 4 texels wide
  // is linear.
  return gles_format_surface_word(format, has_blocks ? gpu::LayoutKind::Linear : gpu::LayoutKind::Tiled);
}

Word gles_default_surface_format(bool depth) {
  if (!depth) return gles_format_surface_word(FormatCode::Rgb8, gpu::LayoutKind::Linear);
  // This word does not pass through gles_format_surface_word, so the depth bit is set by hand.
  return Word::make(FormatIndex::Z16, ChannelOrder::Rgbx, gpu::LayoutKind::Linear).set(Word::kDepthStencil, true);
}

// `stored` is a copy, so the changes made here do not reach the surface's own word.
Word gles_format_sampling_word(gles_format format, Word stored, bool stencil, GLenum astc_decode_precision) {
  bool has_depth = format.has(FormatFlag::Depth);
  // Stencil is sampled when asked for, or when the format has nothing else. If depth is packed
  // with it, the word must first be mapped to the stencil part.
  if (format.has(FormatFlag::Stencil) && (stencil || !has_depth)) {
    if (has_depth) cobj_format_map_stencil(stored);
    return stored.set(Word::kOrder, ChannelOrder::Grbx);
  }
  if (has_depth) {
    if (format.has(FormatFlag::Stencil)) cobj_format_map_depth(stored);
    // Filterable depth is read as luminance, which repeats it in red, green and blue. Unfilterable
    // depth stays in red.
    return stored.set(Word::kOrder,
                      format.has(FormatFlag::Unfilterable) ? ChannelOrder::Rgbx : ChannelOrder::Luminance);
  }
  // The decode precision applies to linear ASTC only. A precision other than the two below leaves
  // the word as it is.
  if (!cobj_format_is_astc(stored) || format.is_srgb()) return stored;
  if (astc_decode_precision == GL_RGB9_E5) cobj_format_to_alternate(stored);
  if (astc_decode_precision == GL_RGBA8) cobj_format_to_alternate_plain(stored);
  return stored;
}

bool gles_format_is_color_renderable(gles_format format) {
  // An external format that is not planar has the empty row, so it is not renderable.
  if (!format.is_yuv()) return format.has(FormatFlag::ColorTarget);
  FormatIndex index = format.word.index();
  if (index == FormatIndex::Yuv420Packed10 || index == FormatIndex::Yuyv10) return format.word.is_ofbc();
  // The ranges rest on the order of the FormatIndex enumerators: one inserted between their ends
  // becomes renderable too.
  return index == FormatIndex::Yuv420Packed8 || index == FormatIndex::Yuva420Block10 ||
         (index >= FormatIndex::Yuv8 && index <= FormatIndex::Yuv10A2) ||
         (index >= FormatIndex::Yuv16 && index <= FormatIndex::Yuv420TwoPlane10In16);
}

// Zero samples means no multisampling, which suits any format, while one sample is kept for
// integer formats and Stencil8. Above that, float colour stops at 4. A float depth format has no
// red channel, so its class is None and that limit does not touch it.
bool gles_format_supports_samples(gles_format format, int samples) {
  constexpr int kMaxFloatSamples = 4;
  if (samples == 0) return true;
  ComponentClass color = gles_format_channel_class(format, FormatComponent::Red);
  if (samples == 1) return is_integer(color) || format.code == FormatCode::Stencil8;
  return format.has(FormatFlag::Multisample) && (color != ComponentClass::Float || samples <= kMaxFloatSamples);
}

bool gles_choose_sample_count(gles_context& ctx, gles_format format, GLsizei& samples) {
  if (samples < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeSamples);
  if (samples == 0 || samples > gles_limits::kSamples)
    return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadSampleCount);
  int chosen = 0;
  for (int count : gles_limits::kSampleCounts) {
    // A later count replaces an earlier one, so kSampleCounts has to run from high to low for the
    // smallest sufficient count to win. With 4 and then 2 in the list, a request for 2 ends at 2,
    // and one for 3 at 4.
    if (count >= samples && gles_format_supports_samples(format, count)) chosen = count;
  }
  // The request was within the general limit but this format cannot meet it, as with float colour
  // and more than 4 samples. That is GL_INVALID_OPERATION, not GL_INVALID_VALUE, and `samples`
  // keeps the caller's value.
  if (chosen == 0) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::BadSampleCount);
  samples = chosen;
  return true;
}

}  // namespace quor
