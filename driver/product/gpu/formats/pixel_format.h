// The 64-bit word by which every layer, and in its low 22 bits the GPU, names a pixel format.
#pragma once

#include <array>
#include <cstdint>

#include "cutils/bit_field.h"
#include "cutils/result.h"
#include "gpu/formats/format_index.h"

namespace quor::gpu {

// What feeds an output channel: a component (in a swizzle, a channel) or a constant.
enum class Channel : uint8_t { Red, Green, Blue, Alpha, Zero, One };
using ChannelSelection = std::array<Channel, 4>;
inline constexpr ChannelSelection kIdentitySelection{Channel::Red, Channel::Green, Channel::Blue, Channel::Alpha};

// Which components feed red, green, blue and alpha. The first twelve are named for the channels that components 0 to 3
// hold; X is a component that is not read, with alpha one.
enum class ChannelOrder : uint8_t {
  Rgba = 0,
  Grba = 2,
  Bgra = 4,
  Argb = 8,
  Agrb = 10,
  Abgr = 12,
  Rgbx = 16,
  Grbx = 18,
  Bgrx = 20,
  Xrgb = 24,
  Xgrb = 26,
  Xbgr = 28,
  Intensity = 226,       // 0, 0, 0, 0
  Luminance = 227,       // 0, 0, 0, one
  LuminanceAlpha = 228,  // 0, 0, 0, 3
  Alpha = 229,           // zero, zero, zero, 3
  OpaqueBlack = 230,     // To the GPU zero, zero, zero, one. The queries below see four zeros.
  AllZero = 231,
  PairedOutputs = 242,  // In a blend descriptor: the shader writes a second colour.
};

// Named for the channels that components 0 to 2 hold.
enum class YuvOrder : uint8_t { Yuv, Yvu, Uyv, Uvy, Vuy, Vyu };

enum class YuvStandard : uint8_t {
  None = 0,  // The channels are returned as stored.
  Bt601 = 3,
  Bt709 = 4,
  Bt2020 = 6,
  // The same matrices, with the conversion left to the shader.
  RawBt601 = 11,
  RawBt709 = 12,
  RawBt2020 = 14,
  RawUnspecified = 10,
};

// Where a chroma sample lies among the luma samples that share it.
enum class ChromaSiting : uint8_t { Cosited = 0, CenterX = 1, CenterY = 2, Center = 3, Replicated = 7 };

enum class LayoutKind : uint8_t {
  None = 0,
  Tiled = 1,  // Tiles of 16x16 pixels, or of 4x4 compressed blocks.
  Linear = 2,
  LinearEvenField = 6,  // These two are laid out and read like Linear.
  LinearOddField = 7,
  Ofbc = 12,  // Framebuffer compression: a header part and a body part for each plane.
  FixedRate = 13,
};

enum class OfbcSuperblock : uint8_t { Size16x16, Size32x8, Size64x4, Size32x8And64x4 };
enum class CodingUnit : uint8_t { Bits128, Bits192, Bits256 };

// The type of a component, or the constant that a channel reads as.
enum class ChannelKind : uint8_t {
  Zero = 0,
  One = 1,
  Snorm = 2,
  Uint = 3,
  Unorm = 4,
  Sint = 5,
  Fixed = 6,  // Signed 16.16.
  Float = 7,
  TileDithered = 8,  // Both are UNORM with fraction bits, as the tile buffer holds narrow formats.
  TileUndithered = 9,
};

struct cobj_pixel_format : BitWord<cobj_pixel_format, uint64_t> {
  static constexpr BitField<uint32_t> kCode{0, 22};  // What descriptors hold.
  static constexpr BitField<ChannelOrder> kOrder{0, 8};
  static constexpr BitField<YuvOrder> kYuvOrder{0, 3};
  static constexpr BitField<bool> kYuvSwapped{3};
  static constexpr BitField<bool> kYuvFullRange{4};
  static constexpr BitField<YuvStandard> kYuvStandard{5, 4};
  static constexpr BitField<ChromaSiting> kYuvSiting{9, 3};
  static constexpr BitField<uint32_t> kOptions{0, 12};  // The order, or all of the YUV fields.
  static constexpr BitField<FormatIndex> kIndex{12, 8};
  static constexpr BitField<bool> kSrgb{20};
  static constexpr BitField<bool> kAlternate{20};  // ASTC rows: decode as the alternate row does.
  static constexpr BitField<bool> kBigEndian{21};  // Only carried.
  static constexpr BitField<bool> kOfbcContentHints{22};
  static constexpr BitField<LayoutKind> kLayout{23, 4};
  static constexpr BitField<bool> kDepthStencil{27};

  static constexpr BitField<uint8_t> kAstc2dWidth{28, 3};  // See cobj_astc_block_code_2d.
  static constexpr BitField<uint8_t> kAstc2dHeight{31, 3};
  static constexpr BitField<uint8_t> kAstc3dWidth{28, 2};  // See cobj_astc_block_code_3d.
  static constexpr BitField<uint8_t> kAstc3dHeight{30, 2};
  static constexpr BitField<uint8_t> kAstc3dDepth{32, 2};
  static constexpr BitField<uint8_t> kAstcBlock{28, 6};  // All of either kind.

  static constexpr BitField<bool> kOfbcSparse{28};
  static constexpr BitField<bool> kOfbcColorTransform{29};
  static constexpr BitField<bool> kOfbcSplit{30};
  static constexpr BitField<bool> kOfbcTiledHeaders{31};
  static constexpr BitField<OfbcSuperblock> kOfbcSuperblock{32, 3};
  static constexpr BitField<bool> kOfbcDoubleBuffer{35};  // Two bodies for each plane.
  static constexpr BitField<bool> kOfbcExtra{36};

  static constexpr BitField<CodingUnit> kFixedRateFirstPlane{28, 4};
  static constexpr BitField<CodingUnit> kFixedRateOtherPlanes{32, 4};
  static constexpr BitField<bool> kFixedRateSquareTiles{36};

  static constexpr BitField<uint8_t> kInterpretation{38, 3};  // Surfaces are copied and sampled only among equals.

  // Without a layout this is a bare format code.
  static constexpr cobj_pixel_format make(FormatIndex index, ChannelOrder order = ChannelOrder::Rgba,
                                          LayoutKind layout = LayoutKind::None) {
    return cobj_pixel_format().set(kIndex, index).set(kOrder, order).set(kLayout, layout);
  }

  constexpr FormatIndex index() const { return get(kIndex); }
  constexpr ChannelOrder order() const { return get(kOrder); }
  constexpr LayoutKind layout() const { return get(kLayout); }
  constexpr uint32_t code() const { return get(kCode); }
  constexpr bool is_ofbc() const { return layout() == LayoutKind::Ofbc; }
  // The same pixels in another layout: the format's code and whether it holds depth or stencil, without the fields of
  // its own layout. Those of a compressed framebuffer or fixed-rate layout describe parts whose sizes are not a
  // pixel's.
  constexpr cobj_pixel_format in_layout(LayoutKind other) const {
    return from_bits(code()).set(kLayout, other).set(kDepthStencil, get(kDepthStencil));
  }
  constexpr explicit operator bool() const { return bits != 0; }
};
static_assert(sizeof(cobj_pixel_format) == 8);

constexpr uint32_t format_code(FormatIndex index, ChannelOrder order = ChannelOrder::Rgba) {
  return cobj_pixel_format::make(index, order).code();
}

// Rows 99 to 223 are vectors of equal components, and their index is computed.
enum class VectorType : uint8_t {
  Snorm8 = 99,
  Snorm16,
  Snorm32,
  Uint8 = 131,
  Uint16,
  Uint32,
  Unorm8 = 163,
  Unorm16,
  Unorm32,
  Float32 = 167,
  Sint8 = 195,
  Sint16,
  Sint32,
  Float16 = 199,
};
inline constexpr unsigned kVectorRowStep = 8;
constexpr FormatIndex vector_format(VectorType type, unsigned components) {
  return static_cast<FormatIndex>(to_underlying(type) + kVectorRowStep * (components - 1));
}

// The edge of an ASTC block in texels, from its code and back. An unknown one gives 0.
inline constexpr uint8_t kAstc2dEdges[] = {4, 5, 6, 0, 8, 0, 10, 12};
inline constexpr uint8_t kAstc3dEdges[] = {4, 5, 6, 3};
uint8_t cobj_astc_block_code_2d(unsigned edge);
uint8_t cobj_astc_block_code_3d(unsigned edge);

// Where an output channel lies in a pixel. A constant channel has only its kind.
struct cobj_channel_info {
  uint8_t unit = 0;
  uint8_t offset = 0;  // Bits into the unit.
  uint8_t width = 0;   // Significant and extra bits.
  uint8_t extra_bits = 0;
  ChannelKind kind = ChannelKind::Zero;
  constexpr bool operator==(const cobj_channel_info&) const = default;
};

struct cobj_format_info {
  uint8_t units_per_pixel = 0;  // 0 when pixels cannot be addressed in whole units.
  uint8_t log2_unit_bits = 0;
  std::array<cobj_channel_info, 4> channels;  // Red, green, blue, alpha; or Y, U, V, alpha.
};

// The components that feed the four channels, by the word's channel order or YUV order.
ChannelSelection cobj_format_get_selection(cobj_pixel_format format);
cobj_format_info cobj_format_get_info(cobj_pixel_format format);

unsigned cobj_format_get_component_count(cobj_pixel_format format);
// The number of memory parts: the planes, each counted two or three times in the OFBC layout.
unsigned cobj_format_get_plane_count(cobj_pixel_format format);
struct ChromaShift {
  uint8_t x, y;
};
ChromaShift cobj_format_get_chroma_shift(cobj_pixel_format format);

bool cobj_format_is_yuv(cobj_pixel_format format);
bool cobj_format_is_astc(cobj_pixel_format format);
// Block-compressed, or in a compressed layout.
bool cobj_format_is_compressed(cobj_pixel_format format);
bool cobj_format_is_shared_exponent(cobj_pixel_format format);
// Whether the colour is stored sRGB-encoded.
bool cobj_format_is_alternate_special(cobj_pixel_format format);
// Whether the word may name a surface.
bool cobj_format_is_valid(cobj_pixel_format format);

// Rewrites to a related format. Each fails with BadInput, leaving the word alone, when there is none.
Result cobj_format_map_depth(cobj_pixel_format& format);
Result cobj_format_map_stencil(cobj_pixel_format& format);
Result cobj_format_to_depth_stencil_as_color(cobj_pixel_format& format);
Result cobj_format_to_plain_yuv(cobj_pixel_format& format);
Result cobj_format_to_alternate(cobj_pixel_format& format);        // ASTC, decoded to shared-exponent floats.
Result cobj_format_to_alternate_plain(cobj_pixel_format& format);  // ASTC, decoded to 8 bits.

constexpr bool cobj_format_equal(cobj_pixel_format a, cobj_pixel_format b) { return a == b; }
// Equal but for the layout kind.
bool cobj_format_compatible(cobj_pixel_format a, cobj_pixel_format b);
// Equal but for the channel order.
bool cobj_format_equal_ignoring_low_byte(cobj_pixel_format a, cobj_pixel_format b);
// Whether the two read the same stored bits as the same components.
bool cobj_format_same_data(cobj_pixel_format a, cobj_pixel_format b);

// The 22-bit code that the GPU is given for the format.
uint32_t cobj_format_canonical(cobj_pixel_format format);

}  // namespace quor::gpu

namespace quor {
using gpu::cobj_channel_info;
using gpu::cobj_format_info;
using gpu::cobj_pixel_format;
}  // namespace quor
