// Image formats: the channel orders and types of the API, and the formats that the device supports with the
// pixel-format words of their surfaces.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/formats/pixel_format.h"

namespace quor {

// The API's values less CL_R (0x10B0).
enum class ImageChannelOrder : uint32_t {
  // The enumerators carry no explicit values, so their positions are the encoding: inserting or
  // reordering one would shift all that follow away from the API's constants. R is 0 for CL_R, and
  // ABGR is 19 for 0x10C3.
  R,
  A,
  RG,
  // Being listed here does not make an order usable. RA, ARGB, Rx, RGx, RGBx, DepthStencil and
  // sRGBx have no row in the format table.
  RA,
  RGB,
  RGBA,
  BGRA,
  ARGB,
  Intensity,
  Luminance,
  Rx,
  RGx,
  RGBx,
  // A fill colour for this order is a single float, not four components.
  Depth,
  DepthStencil,
  sRGB,
  sRGBx,
  sRGBA,
  sBGRA,
  ABGR,
};
inline constexpr uint32_t kChannelOrderBase = 0x10B0;
// Must be kept in step with the enumerators by hand. With the base it bounds an API value in one
// unsigned comparison: 0x10C3 less the base is 19 and passes, 0x10C4 gives 20 and fails, and a
// value below the base wraps to a huge number and fails too.
inline constexpr uint32_t kChannelOrderCount = 20;

// The API's values less CL_SNORM_INT8 (0x10D0).
enum class ImageChannelType : uint32_t {
  // Positions are values here as well, so the order must stay that of the API's constants.
  SnormInt8,
  SnormInt16,
  UnormInt8,
  UnormInt16,
  // The three packed types hold a whole pixel in one word, 16 bits for 565 and 555 and 32 bits for
  // 101010, so a pixel's size is not the channel count times a channel's size. The table pairs
  // them with RGB only.
  UnormShort565,
  UnormShort555,
  UnormInt101010,
  // From here to UnsignedInt32 the channels are integers without normalization, and a fill colour
  // for them is four 32-bit integers instead of floats.
  SignedInt8,
  SignedInt16,
  SignedInt32,
  UnsignedInt8,
  UnsignedInt16,
  UnsignedInt32,
  HalfFloat,
  Float,
};
inline constexpr uint32_t kChannelTypeBase = 0x10D0;
// Float is the last at 14, so the API's next constant, 0x10DF, already falls outside. A type added
// to the enum needs this raised with it.
inline constexpr uint32_t kChannelTypeCount = 15;

// The members have no initializers: a default-initialized local holds indeterminate values, while
// empty braces give R with SnormInt8, a real format and not a mark for "none".
struct qcl_image_format {
  ImageChannelOrder order;
  ImageChannelType type;
  // Equal only when both order and type match, so sRGBA and RGBA with the same type are different
  // formats even though they share a format index.
  bool operator==(const qcl_image_format&) const = default;
};

// What a kernel may do with an image of a format: one nibble of a format's usage mask.
enum class ImageAccess : uint32_t { ReadOnly = 1 << 0, WriteOnly = 1 << 1, ReadWrite = 1 << 2 };

// The kinds of memory object; images are 1 to 6.
enum class MemKind : uint32_t {
  // The number of a kind also selects its nibble in a row's usage mask. Nibble 0 is clear in every
  // row, so no format is allowed for a plain buffer.
  Buffer = 0,
  Image2d = 1,
  Image3d = 2,
  Image2dArray = 3,
  Image1d = 4,
  Image1dArray = 5,
  Image1dBuffer = 6,
  // Takes nibble 7, the highest of a 32-bit usage mask, and it is clear in every row. A kind
  // numbered 8 would need a wider mask.
  Pipe = 7,
};

// One supported format. The columns are positional in the table's initializers, so a field that is
// moved or inserted here has to be moved in all the rows too.
struct qcl_image_format_row {
  ImageChannelOrder order;
  ImageChannelType type;
  // Not unique to a row: 0xA4 serves R, A, Depth, Intensity and Luminance with UnormInt16, so the
  // index alone does not give back the API's format.
  uint32_t format_index;  // Of the pixel-format descriptor table.
  // Differs from the creating swizzle only for RGB with UnormShort555 or UnormInt101010, and for
  // the Depth, Intensity and Luminance rows. Using one in place of the other goes unnoticed with
  // the remaining formats.
  uint32_t swizzle_kept;  // Of the second word, which the surface's backing keeps.
  uint32_t swizzle;       // Of the word that creates the surface.
  // The only field besides the order that separates sRGBA from RGBA with UnormInt8: index and
  // swizzles are the same, so dropping it would lose the colour encoding.
  bool srgb;
  // For example, 0x07777070 gives all three accesses to every image kind except Image3d, whose
  // nibble 2 is 0. A nibble of 1 allows reading only, and 6 allows WriteOnly and ReadWrite but not
  // ReadOnly.
  uint32_t usage;  // ImageAccess bits in nibble k for kind k.

  // Expects a single access bit; with several combined, one match would be enough for true.
  bool allows(MemKind kind, ImageAccess access) const {
    // The shift binds tighter than the mask, so the kind's nibble comes down to the low bits
    // first, and the access bit then discards the nibbles of higher kinds. For 0x07777070, Image3d
    // shifts by 8 to 0x77770, whose low nibble is 0, so the answer is false; Image2d shifts by 4
    // to 0x777707, and ReadWrite finds bit 2 set. The largest shift is 28, for Pipe, which stays
    // within the 32 bits.
    return usage >> (4 * static_cast<uint32_t>(kind)) & static_cast<uint32_t>(access);
  }
};

// Each pair of order and type appears once, and the application is given supported formats in this
// order, so moving rows changes what it sees. The count must match the rows: too many do not
// compile, but too few leave zeroed rows at the end, which read as R with SnormInt8 and allow
// nothing.
inline constexpr std::array<qcl_image_format_row, 71> qcl_image_format_table = {{
    {ImageChannelOrder::RGBA, ImageChannelType::UnormInt8, 0xBB, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::UnormInt16, 0xBC, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::SignedInt8, 0xDB, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::SignedInt16, 0xDC, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::SignedInt32, 0xDD, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::UnsignedInt8, 0x9B, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::UnsignedInt16, 0x9C, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::UnsignedInt32, 0x9D, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::HalfFloat, 0xDF, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::Float, 0xBF, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::BGRA, ImageChannelType::UnormInt8, 0xBB, 0x004, 0x004, false, 0x07777770},
    {ImageChannelOrder::RGB, ImageChannelType::UnormInt8, 0xB3, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RGB, ImageChannelType::UnormShort565, 0x40, 0x014, 0x014, false, 0x07777770},
    {ImageChannelOrder::RGB, ImageChannelType::UnormShort555, 0x41, 0x004, 0x014, false, 0x07777770},
    {ImageChannelOrder::RGB, ImageChannelType::UnormInt101010, 0x43, 0x004, 0x014, false, 0x07777770},
    {ImageChannelOrder::sRGBA, ImageChannelType::UnormInt8, 0xBB, 0x000, 0x000, true, 0x01111110},
    {ImageChannelOrder::sBGRA, ImageChannelType::UnormInt8, 0xBB, 0x004, 0x004, true, 0x01111110},
    {ImageChannelOrder::sRGB, ImageChannelType::UnormInt8, 0xB3, 0x010, 0x010, true, 0x01111110},
    {ImageChannelOrder::ABGR, ImageChannelType::UnormInt8, 0xBB, 0x00C, 0x00C, false, 0x07777770},
    {ImageChannelOrder::Depth, ImageChannelType::UnormInt16, 0xA4, 0x000, 0x010, false, 0x07777070},
    {ImageChannelOrder::Depth, ImageChannelType::Float, 0xA7, 0x000, 0x010, false, 0x07777070},
    {ImageChannelOrder::R, ImageChannelType::SnormInt8, 0x63, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::SnormInt16, 0x64, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::SnormInt8, 0x6B, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::SnormInt16, 0x6C, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::SnormInt8, 0x7B, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::RGBA, ImageChannelType::SnormInt16, 0x7C, 0x000, 0x000, false, 0x07777770},
    {ImageChannelOrder::A, ImageChannelType::SnormInt8, 0x63, 0x008, 0x008, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::SnormInt16, 0x64, 0x008, 0x008, false, 0x06666660},
    {ImageChannelOrder::R, ImageChannelType::UnormInt8, 0xA3, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::UnormInt16, 0xA4, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::SignedInt8, 0xC3, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::SignedInt16, 0xC4, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::SignedInt32, 0xC5, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::UnsignedInt8, 0x83, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::UnsignedInt16, 0x84, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::UnsignedInt32, 0x85, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::HalfFloat, 0xC7, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::R, ImageChannelType::Float, 0xA7, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::A, ImageChannelType::UnormInt8, 0x1A, 0x000, 0x000, false, 0x01111110},
    {ImageChannelOrder::A, ImageChannelType::UnormInt16, 0xA4, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::SignedInt8, 0xC3, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::SignedInt16, 0xC4, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::SignedInt32, 0xC5, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::UnsignedInt8, 0x83, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::UnsignedInt16, 0x84, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::UnsignedInt32, 0x85, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::HalfFloat, 0xC7, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::A, ImageChannelType::Float, 0xA7, 0x00C, 0x00C, false, 0x06666660},
    {ImageChannelOrder::RG, ImageChannelType::UnormInt8, 0xAB, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::UnormInt16, 0xAC, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::SignedInt8, 0xCB, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::SignedInt16, 0xCC, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::SignedInt32, 0xCD, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::UnsignedInt8, 0x8B, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::UnsignedInt16, 0x8C, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::UnsignedInt32, 0x8D, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::HalfFloat, 0xCF, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::RG, ImageChannelType::Float, 0xAF, 0x010, 0x010, false, 0x07777770},
    {ImageChannelOrder::Intensity, ImageChannelType::UnormInt8, 0xA3, 0x000, 0x0E2, false, 0x07777770},
    {ImageChannelOrder::Intensity, ImageChannelType::UnormInt16, 0xA4, 0x000, 0x0E2, false, 0x07777770},
    {ImageChannelOrder::Intensity, ImageChannelType::SnormInt8, 0x63, 0x000, 0x0E2, false, 0x07777770},
    {ImageChannelOrder::Intensity, ImageChannelType::SnormInt16, 0x64, 0x000, 0x0E2, false, 0x07777770},
    {ImageChannelOrder::Intensity, ImageChannelType::HalfFloat, 0xC7, 0x000, 0x0E2, false, 0x07777770},
    {ImageChannelOrder::Intensity, ImageChannelType::Float, 0xA7, 0x000, 0x0E2, false, 0x07777770},
    {ImageChannelOrder::Luminance, ImageChannelType::UnormInt8, 0xA3, 0x000, 0x0E3, false, 0x07777770},
    {ImageChannelOrder::Luminance, ImageChannelType::UnormInt16, 0xA4, 0x000, 0x0E3, false, 0x07777770},
    {ImageChannelOrder::Luminance, ImageChannelType::SnormInt8, 0x63, 0x000, 0x0E3, false, 0x07777770},
    {ImageChannelOrder::Luminance, ImageChannelType::SnormInt16, 0x64, 0x000, 0x0E3, false, 0x07777770},
    {ImageChannelOrder::Luminance, ImageChannelType::HalfFloat, 0xC7, 0x000, 0x0E3, false, 0x07777770},
    {ImageChannelOrder::Luminance, ImageChannelType::Float, 0xA7, 0x000, 0x0E3, false, 0x07777770},
}};

// Bytes of one pixel.
uint32_t qcl_image_element_size(qcl_image_format format);
// Whether the API allows the combination at all.
bool qcl_image_check_format(qcl_image_format format);
// The row of a format, or null when the device does not support it.
const qcl_image_format_row* qcl_image_format_find(qcl_image_format format);
// The word that creates the surface of a row, or with `kept` the second word of its backing.
cobj_pixel_format qcl_image_pixel_format(const qcl_image_format_row& row, bool kept = false);

}  // namespace quor
