/*
 * Chooses the decoder for a compressed texture block from its pixel format and fills in the
 * block's texels. decode_block() sends ASTC formats through decode_astc_row(), which derives the
 * profile and block size, and splits 16-byte ETC and EAC blocks into their halves. Formats without
 * a decoder, and block sizes that come out empty, raise a data fault.
 */
#include "simulator/graphics/compressed/block_decoder.h"

#include "gpu/formats/format_table.h"
#include "simulator/graphics/compressed/astc.h"
#include "simulator/graphics/compressed/etc.h"
#include "simulator/memory/fault.h"

namespace quor::sim {
namespace {

using namespace gpu;
using enum FormatIndex;
using Format = cobj_pixel_format;

constexpr unsigned kHalfBlock = 8;

void decode_eac_channels(const uint8_t* block, EacKind kind, unsigned count, std::span<Color> texels) {
  // The fill comes first, so channels that the format lacks read as 0 and alpha as 1. Half i of
  // the block is then decoded into channel i.
  std::ranges::fill(texels, Color{0, 0, 0, 1});
  for (unsigned i = 0; i < count; ++i) decode_eac(block + i * kHalfBlock, kind, i, texels);
}

void decode_astc_row(Format format, const uint8_t* block, std::span<Color> texels) {
  // The meaning of the alternate bit depends on the format: sRGB for the LDR ones, a shared
  // exponent for the narrow ones. Other ASTC formats ignore it and use the Hdr profile.
  bool alternate = format.get(Format::kAlternate);
  bool is_narrow = format.index() == Astc2dNarrow || format.index() == Astc3dNarrow;
  AstcProfile profile = AstcProfile::Hdr;
  if (format.index() == Astc2dLdr || format.index() == Astc3dLdr)
    profile = alternate ? AstcProfile::Srgb : AstcProfile::Ldr;
  if (is_narrow && !alternate) profile = AstcProfile::LdrBytes;
  decode_astc(block, block_size_of(format), profile, texels);
  if (!is_narrow || !alternate) return;
  // Packing and unpacking leaves each texel with just the precision that a shared-exponent format
  // can hold.
  for (Color& texel : texels) texel = unpack_shared_exponent(pack_shared_exponent(texel));
}

}  // namespace

BlockSize block_size_of(Format format) {
  Flags<FormatFlag> flags = cobj_format_get_descriptor(format).flags;
  BlockSize size;
  if (flags.has(FormatFlag::Astc2d)) {
    size = {kAstc2dEdges[format.get(Format::kAstc2dWidth)], kAstc2dEdges[format.get(Format::kAstc2dHeight)], 1};
  } else if (flags.has(FormatFlag::Astc3d)) {
    size = {kAstc3dEdges[format.get(Format::kAstc3dWidth)], kAstc3dEdges[format.get(Format::kAstc3dHeight)],
            kAstc3dEdges[format.get(Format::kAstc3dDepth)]};
  }
  // An edge of 0 from the tables makes the count 0, which is how an unknown size is noticed.
  if (size.texel_count() == 0)
    raise_fault(EventCode::DataInvalidFault, "a texture has the unknown block size %u", format.get(Format::kAstcBlock));
  return size;
}

void decode_block(Format format, const uint8_t* block, std::span<Color> texels) {
  if (cobj_format_is_astc(format)) return decode_astc_row(format, block, texels);
  switch (format.index()) {
    case Etc2Rgb8: return decode_etc2_color(block, false, texels);
    case Etc2Rgb8A1: return decode_etc2_color(block, true, texels);
    case Etc2Rgba8:
      // Alpha is in the first half and colour in the second. Both decoders get the same texels,
      // and decode_eac() is pointed at the alpha channel.
      decode_etc2_color(block + kHalfBlock, false, texels);
      return decode_eac(block, EacKind::Alpha8, kAlphaChannel, texels);
    case EacR11Unorm: return decode_eac_channels(block, EacKind::Unsigned11, 1, texels);
    case EacRg11Unorm: return decode_eac_channels(block, EacKind::Unsigned11, 2, texels);
    case EacR11Snorm: return decode_eac_channels(block, EacKind::Signed11, 1, texels);
    case EacRg11Snorm: return decode_eac_channels(block, EacKind::Signed11, 2, texels);
    default:
      raise_fault(EventCode::DataInvalidFault, "this GPU has no decoder for the BC format %u",
                  to_underlying(format.index()));
  }
}

}  // namespace quor::sim
