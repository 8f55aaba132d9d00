/*
 * Answers questions about image formats from small tables: how many bytes a texel takes, whether
 * an order and a channel type may go together, and which pixel format the GPU gets. The size and
 * the check work on the format alone. The pixel format needs a row, so qcl_image_format_find comes
 * first and its null result must be handled before qcl_image_pixel_format.
 */
#include "cl/image_formats.h"

#include <algorithm>

namespace quor {
namespace {

// Indexed by the numeric value of the channel order, so the entries must stay in the order of the
// enumerators.
constexpr std::array<uint8_t, kChannelOrderCount> kChannels = {1, 1, 2, 2, 3, 4, 4, 4, 1, 1,
                                                               1, 2, 3, 1, 2, 3, 4, 4, 4, 4};
// Bytes of one channel, or of the whole texel for the packed types, indexed by the numeric value
// of the channel type.
constexpr std::array<uint8_t, kChannelTypeCount> kChannelBytes = {1, 2, 1, 2, 2, 2, 4, 1, 2, 4, 1, 2, 4, 2, 4};

bool is_one_of(ImageChannelType type, std::initializer_list<ImageChannelType> types) {
  return std::ranges::find(types, type) != types.end();
}

}  // namespace

uint32_t qcl_image_element_size(qcl_image_format format) {
  const uint32_t channel_bytes = kChannelBytes[static_cast<uint32_t>(format.type)];
  // The three-channel orders of other types than 8-bit ones are packed into one word.
  const bool packed = (format.order == ImageChannelOrder::RGB || format.order == ImageChannelOrder::RGBx ||
                       format.order == ImageChannelOrder::sRGB) &&
                      format.type != ImageChannelType::UnormInt8;
  // An RGB texel of UnormShort565 is thus 2 bytes rather than 2 * 3 = 6, while RGB of UnormInt8 is
  // 1 * 3 = 3.
  return packed ? channel_bytes : channel_bytes * kChannels[static_cast<uint32_t>(format.order)];
}

bool qcl_image_check_format(qcl_image_format format) {
  using enum ImageChannelType;
  switch (format.order) {
    case ImageChannelOrder::RGB:
    case ImageChannelOrder::RGBx:
      return is_one_of(format.type, {UnormInt8, UnormShort565, UnormShort555, UnormInt101010});
    case ImageChannelOrder::BGRA:
    case ImageChannelOrder::ARGB: return is_one_of(format.type, {SnormInt8, UnormInt8, SignedInt8, UnsignedInt8});
    case ImageChannelOrder::Intensity:
    case ImageChannelOrder::Luminance:
      return is_one_of(format.type, {SnormInt8, SnormInt16, UnormInt8, UnormInt16, HalfFloat, Float});
    case ImageChannelOrder::sRGB:
    case ImageChannelOrder::sRGBA:
    case ImageChannelOrder::sBGRA:
    case ImageChannelOrder::ABGR: return format.type == UnormInt8;
    // Orders without a rule here pass with every type, so a true result does not promise a row in
    // the table.
    default: return true;
  }
}

const qcl_image_format_row* qcl_image_format_find(qcl_image_format format) {
  auto row = std::ranges::find_if(qcl_image_format_table, [&](const qcl_image_format_row& candidate) {
    return candidate.order == format.order && candidate.type == format.type;
  });
  // The result points into the table itself, so the caller does not free it.
  return row == qcl_image_format_table.end() ? nullptr : &*row;
}

cobj_pixel_format qcl_image_pixel_format(const qcl_image_format_row& row, bool kept) {
  // Starting from zero bits leaves the fields that are not set below at zero.
  return cobj_pixel_format::from_bits(0)
      .set(cobj_pixel_format::kLayout, gpu::LayoutKind::Linear)
      .set(cobj_pixel_format::kSrgb, row.srgb)
      .set(cobj_pixel_format::kIndex, static_cast<gpu::FormatIndex>(row.format_index))
      .set(cobj_pixel_format::kOptions, kept ? row.swizzle_kept : row.swizzle);
}

}  // namespace quor
