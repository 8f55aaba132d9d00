/*
 * Answers two questions about a format id: which codes a render-target descriptor holds for it,
 * and which four words fill the tile buffer when it is cleared. Both are table lookups by linear
 * search, and an id found in no row yields zeros. For a clear, the id picks a PackRule, the
 * value's components are put in storage order, lane_bits converts each one, and the results are
 * merged into words that are repeated to 128 bits. Two packed float formats bypass the rules. The
 * tables share no data, so a format's descriptor row and its pack rule have to be kept in step by
 * hand.
 */
#include "vulkan/src/resources/clear_colour.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "cutils/small_float.h"
#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

// ---- Render-target formats

struct RtRow {
  std::span<const format_id> ids;
  rt_formats formats;
};

constexpr format_id kRtR4G4[] = {1, 13, 16, 17};
constexpr format_id kRtRgba4[] = {2, 3, 4, 5};
constexpr format_id kRt565[] = {6, 7};
constexpr format_id kRt5551[] = {8, 9};
constexpr format_id kRt1555[] = {10, 11};
constexpr format_id kRtR8[] = {12, 18, 217, 219};
constexpr format_id kRtRg8[] = {19, 25, 218};
constexpr format_id kRtRgb8[] = {26, 32, 33, 39};
constexpr format_id kRtRgba8[] = {40, 46, 47, 53, 54, 60, 61, 62, 226, 227, 228, 229, 230, 231, 232, 233};
constexpr format_id kRtRgb10A2[] = {63, 64, 70};
// The raw groups are split by bytes per pixel: 2 here, then 3, 4, 6, 8, 12 and 16. Packed formats
// such as 148 and 149 sit with the 4-byte ones, whatever their component count.
constexpr format_id kRtRaw16[] = {20, 23, 24, 76, 77, 80, 81, 82};
constexpr format_id kRtRaw24[] = {27, 30, 31, 34, 37, 38};
constexpr format_id kRtRaw32[] = {41, 44, 45, 48, 51, 52, 55,  58,  59,  68,  69, 74,
                                  75, 83, 84, 87, 88, 89, 108, 109, 110, 148, 149};
constexpr format_id kRtRaw48[] = {90, 91, 94, 95, 96};
constexpr format_id kRtRaw64[] = {97, 98, 101, 102, 103, 115, 116, 117};
constexpr format_id kRtRaw96[] = {122, 123, 124};
constexpr format_id kRtRaw128[] = {129, 130, 131};
constexpr format_id kRtYuv10[] = {234, 258};
constexpr format_id kRtYuyv[] = {235, 262};
constexpr format_id kRtYuv237[] = {237};
constexpr format_id kRtNv12[] = {238, 239, 240};
constexpr format_id kRtYuv242[] = {242};
constexpr format_id kRtYuv244[] = {244, 251};
constexpr format_id kRtYuv245[] = {245};
constexpr format_id kRtYuv247[] = {247, 254};
constexpr format_id kRtYuv249[] = {249, 256};
constexpr format_id kRtYuv259[] = {259, 260};
constexpr format_id kRtYuv263[] = {263};

// Each row gives the extended flag, the tile code and the write-back code. Raw tile codes step
// with the pixel size rounded up to a power of two, 0x20 for one byte to 0x24 for sixteen, so
// 3-byte and 4-byte pixels share 0x22 and differ only in write-back. Write-back codes repeat
// between plain and extended rows (2 is both kRtRaw24 and kRtYuyv), so a code identifies a layout
// only together with the flag.
constexpr RtRow kRtRows[] = {
    {kRtR4G4, {false, 0x20, 0}},    {kRtRgba4, {false, 4, 0x14}},  {kRt565, {false, 5, 0x15}},
    {kRt5551, {false, 6, 0x1D}},    {kRt1555, {false, 6, 0x1C}},   {kRtR8, {false, 1, 0x10}},
    {kRtRg8, {false, 1, 0x11}},     {kRtRgb8, {false, 1, 0x12}},   {kRtRgba8, {false, 1, 0x13}},
    {kRtRgb10A2, {false, 2, 0x18}}, {kRtRaw16, {false, 0x21, 1}},  {kRtRaw24, {false, 0x22, 2}},
    {kRtRaw32, {false, 0x22, 3}},   {kRtRaw48, {false, 0x23, 4}},  {kRtRaw64, {false, 0x23, 5}},
    {kRtRaw96, {false, 0x24, 6}},   {kRtRaw128, {false, 0x24, 7}}, {kRtYuv10, {true, 3, 8}},
    {kRtYuyv, {true, 1, 2}},        {kRtYuv237, {true, 1, 7}},     {kRtNv12, {true, 1, 6}},
    {kRtYuv242, {true, 1, 4}},      {kRtYuv244, {true, 3, 0x12}},  {kRtYuv245, {true, 3, 0x13}},
    {kRtYuv247, {true, 3, 0x16}},   {kRtYuv249, {true, 3, 0x14}},  {kRtYuv259, {true, 3, 0xA}},
    {kRtYuv263, {true, 1, 1}},
};

// ---- The render-target descriptor's format fields

constexpr size_t kFormatByte = 3;
constexpr uint8_t kExtendedBit = 0x1;
// The largest tile code in the table, 0x24, becomes 0x90 here, so the code still fits the byte.
constexpr unsigned kTileCodeShift = 2;
constexpr size_t kWriteBackByte = 4;
constexpr unsigned kWriteBackShift = 3;
// Covers bits 3 to 7. The largest write-back code, 0x1D, fits the five bits, and the low three
// bits belong to other fields.
constexpr uint8_t kWriteBackMask = 0x1F << kWriteBackShift;
// A byte offset, like kExtendedWord: the 16-bit value takes bytes 6 and 7.
constexpr size_t kOrderWord = 6;
constexpr unsigned kOrderEntryBits = 3;
constexpr uint16_t kOrderMask = 0xFFF;
constexpr size_t kExtendedWord = 10;
// Layout of the extended word: variant in bits 0 to 3, full range in bit 4, colour model in bits 5
// to 8, chroma siting from bit 9, and the extended marker in bit 12.
constexpr uint16_t kVariantMask = 0xF;
constexpr uint16_t kFullRangeBit = 1 << 4;
constexpr unsigned kModelShift = 5;
constexpr unsigned kChromaShift = 9;
constexpr uint16_t kExtendedWordBit = 1 << 12;
// Bits 0 to 11, which include the variant; the code that clears the conversion fields has to
// exclude kVariantMask.
constexpr uint16_t kConversionMask = 0xFFF;

// The colour models that the render target converts from, in its own codes; other models are not converted.
enum class rt_colour_model : uint16_t { none = 0, bt601 = 3, bt709 = 4, bt2020 = 6 };

rt_colour_model model_code(uint8_t model) {
  switch (model) {
    case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709: return rt_colour_model::bt709;
    case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601: return rt_colour_model::bt601;
    case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020: return rt_colour_model::bt2020;
    default: return rt_colour_model::none;
  }
}
// By chroma siting code: the render target's code has the horizontal and the vertical bit swapped.
constexpr uint16_t kChromaCodes[] = {0, 2, 1, 3};
// Works as an index mask because the table's size is a power of two; it keeps any chroma byte
// inside the table.
constexpr uint8_t kChromaSitingMask = std::size(kChromaCodes) - 1;

// Assembles the value low byte first, independent of the host's byte order and of alignment. The
// offset must leave room for a second byte.
uint16_t read16(const rt_descriptor& descriptor, size_t at) {
  return uint16_t(descriptor[at] | descriptor[at + 1] << 8);
}
void write16(rt_descriptor& descriptor, size_t at, uint16_t value) {
  descriptor[at] = uint8_t(value);
  descriptor[at + 1] = uint8_t(value >> 8);
}

// ---- Clear patterns

constexpr format_id kRawIds[] = {13,  16,  17,  20,  23,  24,  27,  30,  31,  34,  37,  38,  41,  44,  45,
                                 48,  51,  52,  55,  58,  59,  68,  69,  74,  75,  76,  77,  80,  81,  82,
                                 83,  84,  87,  88,  89,  90,  91,  94,  95,  96,  97,  98,  101, 102, 103,
                                 108, 109, 110, 115, 116, 117, 122, 123, 124, 129, 130, 131, 148, 149};

// How a component becomes the bits of its lane.
enum class Conversion : uint8_t {
  Unorm,          // Clamped to 0..1, times the lane's scale.
  Srgb,           // Unorm, encoded as sRGB first for R, G and B.
  Snorm,          // Clamped to -1..1, times the lane's scale.
  Uint,           // Clamped to what the lane holds.
  Sint,           // Clamped to what the lane holds, in two's complement.
  SintSymmetric,  // As Sint, without the most negative value.
  Half,           // A half float.
  Raw,            // The value's 32 bits as they are.
};

// A lane must lie within one 32-bit word of the pattern: the packer shifts inside the word that
// holds the first bit and drops what would run past its end.
struct Lane {
  uint8_t component;  // 0 R to 3 A.
  uint8_t shift;      // Of the lane's first bit in the pattern.
  uint8_t width;
  // The lane's value for a component of 1.0. It may be less than the lane's maximum, when the
  // format has fewer bits than the lane. Integer, half and raw conversions ignore it.
  float scale = 0;  // For the normalised conversions.
};

struct PackRule {
  std::span<const format_id> ids;
  Conversion conversion;
  std::array<Lane, 4> lanes;
  // Only this many lanes are read from the front of the array, so the lane helpers can fill in all
  // four for formats with fewer components.
  uint8_t lane_count;
  uint8_t bits;    // Of the pattern before it is repeated to 128: 32, 64 or 128.
  uint8_t repeat;  // The pattern's first bits, repeated over its 32: 8, 16, or 0 for none.
};

constexpr format_id kR4G4[] = {1};
constexpr format_id kRgba4[] = {2, 3, 4, 5};
constexpr format_id k565[] = {6, 7};
constexpr format_id k5551[] = {8, 9, 10, 11};
constexpr format_id kRgb10A2[] = {63, 64, 70};
constexpr format_id kRgb10A2Yuv[] = {234};
constexpr format_id kR8[] = {12, 18};
constexpr format_id kRg8[] = {19, 25};
constexpr format_id kRgb8[] = {26, 32, 33, 39, 217};
constexpr format_id kRgba8[] = {40,  46,  47,  53,  54,  60,  61,  62,  218, 219, 226, 227,
                                228, 229, 230, 231, 232, 233, 235, 237, 238, 239, 240, 242,
                                244, 247, 249, 251, 254, 256, 258, 259, 260, 261, 262, 263};
constexpr format_id kR8Snorm[] = {13};
constexpr format_id kRg8Snorm[] = {20};
constexpr format_id kRgb8Snorm[] = {27, 34};
constexpr format_id kRgba8Snorm[] = {41, 48, 55};
constexpr format_id kR8Uint[] = {16};
constexpr format_id kR8Sint[] = {17};
constexpr format_id kRg8Uint[] = {23};
constexpr format_id kRg8Sint[] = {24};
constexpr format_id kRgb8Uint[] = {30, 37};
constexpr format_id kRgb8Sint[] = {31, 38};
constexpr format_id kRgba8Uint[] = {44, 51, 58};
constexpr format_id kRgba8Sint[] = {45, 52, 59};
constexpr format_id kRgb10A2Uint[] = {68, 74};
constexpr format_id kRgb10A2Sint[] = {69, 75};
constexpr format_id kR16Unorm[] = {76}, kR16Snorm[] = {77}, kR16Uint[] = {80}, kR16Sint[] = {81}, kR16Half[] = {82};
constexpr format_id kRg16Unorm[] = {83}, kRg16Snorm[] = {84}, kRg16Uint[] = {87}, kRg16Sint[] = {88},
                    kRg16Half[] = {89};
constexpr format_id kRgb16Unorm[] = {90}, kRgb16Snorm[] = {91}, kRgb16Uint[] = {94}, kRgb16Sint[] = {95},
                    kRgb16Half[] = {96};
constexpr format_id kRgba16Unorm[] = {97}, kRgba16Snorm[] = {98}, kRgba16Uint[] = {101}, kRgba16Sint[] = {102},
                    kRgba16Half[] = {103, 266};
constexpr format_id kR32[] = {108, 109, 110};
constexpr format_id kRg32[] = {115, 116, 117};
constexpr format_id kRgb32[] = {122, 123, 124};
constexpr format_id kRgba32[] = {129, 130, 131};

// Lane n takes component n, from the low byte up. Integer rules pass a scale of 0, as nothing
// reads it.
constexpr std::array<Lane, 4> lanes8(float scale) {
  return {Lane{0, 0, 8, scale}, Lane{1, 8, 8, scale}, Lane{2, 16, 8, scale}, Lane{3, 24, 8, scale}};
}
// Alpha has its own scale because its lane is only two bits wide.
constexpr std::array<Lane, 4> lanes10(float scale, float alpha_scale) {
  return {Lane{0, 0, 10, scale}, Lane{1, 10, 10, scale}, Lane{2, 20, 10, scale}, Lane{3, 30, 2, alpha_scale}};
}
constexpr std::array<Lane, 4> lanes16(float scale) {
  return {Lane{0, 0, 16, scale}, Lane{1, 16, 16, scale}, Lane{2, 32, 16, scale}, Lane{3, 48, 16, scale}};
}
constexpr std::array<Lane, 4> lanes32() { return {Lane{0, 0, 32}, Lane{1, 32, 32}, Lane{2, 64, 32}, Lane{3, 96, 32}}; }
constexpr float kUnorm8 = 255, kSnorm8 = 127, kUnorm16 = 65535, kSnorm16 = 32767;

// A scale below the lane's maximum leaves fraction bits under a narrower format's value. 240 is 15
// * 16, so 0.5 in a 4-bit channel gives 120, or 7.5 with four fraction bits. In the same way 992
// is 31 * 32 and 1008 is 63 * 16 for 5 and 6 bits in a 10-bit lane, 1020 is 255 * 4, and an alpha
// scale of 2 puts one alpha bit at the top of its two-bit lane.
constexpr PackRule kPackRules[] = {
    {kR4G4, Conversion::Unorm, lanes8(240), 2, 32, 0},
    {kRgba4, Conversion::Unorm, lanes8(240), 4, 32, 0},
    {k565, Conversion::Unorm, {Lane{0, 0, 10, 992}, Lane{1, 10, 10, 1008}, Lane{2, 20, 10, 992}}, 3, 32, 0},
    {k5551, Conversion::Unorm, lanes10(992, 2), 4, 32, 0},
    {kRgb10A2, Conversion::Unorm, lanes10(1023, 3), 4, 32, 0},
    {kRgb10A2Yuv, Conversion::Unorm, lanes10(1020, 3), 4, 32, 0},
    {kR8, Conversion::Srgb, lanes8(kUnorm8), 1, 32, 0},
    {kRg8, Conversion::Srgb, lanes8(kUnorm8), 2, 32, 0},
    {kRgb8, Conversion::Srgb, lanes8(kUnorm8), 3, 32, 0},
    {kRgba8, Conversion::Srgb, lanes8(kUnorm8), 4, 32, 0},
    {kR8Snorm, Conversion::Snorm, lanes8(kSnorm8), 1, 32, 8},
    {kRg8Snorm, Conversion::Snorm, lanes8(kSnorm8), 2, 32, 16},
    {kRgb8Snorm, Conversion::Snorm, lanes8(kSnorm8), 3, 32, 0},
    {kRgba8Snorm, Conversion::Snorm, lanes8(kSnorm8), 4, 32, 0},
    {kR8Uint, Conversion::Uint, lanes8(0), 1, 32, 8},
    {kR8Sint, Conversion::Sint, lanes8(0), 1, 32, 8},
    {kRg8Uint, Conversion::Uint, lanes8(0), 2, 32, 16},
    {kRg8Sint, Conversion::Sint, lanes8(0), 2, 32, 16},
    {kRgb8Uint, Conversion::Uint, lanes8(0), 3, 32, 0},
    {kRgb8Sint, Conversion::Sint, lanes8(0), 3, 32, 0},
    {kRgba8Uint, Conversion::Uint, lanes8(0), 4, 32, 0},
    {kRgba8Sint, Conversion::Sint, lanes8(0), 4, 32, 0},
    {kRgb10A2Uint, Conversion::Uint, lanes10(0, 0), 4, 32, 0},
    {kRgb10A2Sint, Conversion::SintSymmetric, lanes10(0, 0), 4, 32, 0},
    {kR16Unorm, Conversion::Unorm, lanes16(kUnorm16), 1, 32, 16},
    {kR16Snorm, Conversion::Snorm, lanes16(kSnorm16), 1, 32, 16},
    {kR16Uint, Conversion::Uint, lanes16(0), 1, 32, 16},
    {kR16Sint, Conversion::Sint, lanes16(0), 1, 32, 16},
    {kR16Half, Conversion::Half, lanes16(0), 1, 32, 16},
    {kRg16Unorm, Conversion::Unorm, lanes16(kUnorm16), 2, 32, 0},
    {kRg16Snorm, Conversion::Snorm, lanes16(kSnorm16), 2, 32, 0},
    {kRg16Uint, Conversion::Uint, lanes16(0), 2, 32, 0},
    {kRg16Sint, Conversion::Sint, lanes16(0), 2, 32, 0},
    {kRg16Half, Conversion::Half, lanes16(0), 2, 32, 0},
    {kRgb16Unorm, Conversion::Unorm, lanes16(kUnorm16), 3, 64, 0},
    {kRgb16Snorm, Conversion::Snorm, lanes16(kSnorm16), 3, 64, 0},
    {kRgb16Uint, Conversion::Uint, lanes16(0), 3, 64, 0},
    {kRgb16Sint, Conversion::Sint, lanes16(0), 3, 64, 0},
    // The blue half float fills both halves of the second word.
    {kRgb16Half, Conversion::Half, {Lane{0, 0, 16}, Lane{1, 16, 16}, Lane{2, 32, 16}, Lane{2, 48, 16}}, 4, 64, 0},
    {kRgba16Unorm, Conversion::Unorm, lanes16(kUnorm16), 4, 64, 0},
    {kRgba16Snorm, Conversion::Snorm, lanes16(kSnorm16), 4, 64, 0},
    {kRgba16Uint, Conversion::Uint, lanes16(0), 4, 64, 0},
    {kRgba16Sint, Conversion::Sint, lanes16(0), 4, 64, 0},
    {kRgba16Half, Conversion::Half, lanes16(0), 4, 64, 0},
    {kR32, Conversion::Raw, lanes32(), 1, 32, 0},
    {kRg32, Conversion::Raw, lanes32(), 2, 64, 0},
    {kRgb32, Conversion::Raw, {Lane{0, 0, 32}, Lane{1, 32, 32}, Lane{2, 64, 32}, Lane{2, 96, 32}}, 4, 128, 0},
    {kRgba32, Conversion::Raw, lanes32(), 4, 128, 0},
};

// This id and the next have no row in kPackRules, so they must be handled before the rule lookup,
// which would give them a zero pattern.
constexpr format_id kB10G11R11 = 148;
constexpr format_id kE5B9G9R9 = 149;
// Raw formats stored with red and blue swapped, and those stored as A, B, G, R.
constexpr format_id kSwapRedBlue[] = {34, 37, 38, 48, 51, 52, 68, 69};
// None of the ids in these two lists has an Srgb rule. That matters because lane_bits takes slot 3
// for alpha, which no longer holds once the components are reversed.
constexpr format_id kReversed[] = {55, 58, 59};

bool contains(std::span<const format_id> ids, format_id id) { return std::ranges::find(ids, id) != ids.end(); }

// The pointer is into the static table and stays valid; null means that the id has no rule.
const PackRule* rule_of(format_id id) {
  for (const PackRule& rule : kPackRules) {
    if (contains(rule.ids, id)) return &rule;
  }
  return nullptr;
}

// Rounds to nearest, ties to even, whatever the thread's mode.
class nearest_rounding {
 public:
  // The mode is touched only when it differs from nearest, so the usual case costs one read. The
  // destructor tests the same saved value and undoes exactly what was done here.
  nearest_rounding() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~nearest_rounding() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
  }
  // A copy would restore the saved mode a second time, at the end of its own lifetime.
  nearest_rounding(const nearest_rounding&) = delete;

 private:
  int saved_;
};

float srgb_encode(float value) {
  constexpr float kLinearEnd = 0.0031308f;
  constexpr float kLinearSlope = 12.92f;
  const float exponent = std::bit_cast<float>(0x3ED55476u);  // Close to 1 / 2.4.
  // Written as a negated comparison so that NaN also ends here, along with zero and negative
  // values.
  if (!(value > 0)) return 0;
  value = std::min(value, 1.0f);
  if (value <= kLinearEnd) return kLinearSlope * value;
  // For example, 0.5 encodes to about 0.7354, which the 8-bit scale turns into 187.5 and a little
  // more, so 188.
  return std::fma(1.055f, std::pow(value, exponent), -0.055f);
}

// Returns the lane's bits at position 0, for the caller to shift into place. The component indexes
// the value after in_storage_order, so it names a slot and not necessarily the original channel.
uint64_t lane_bits(Conversion conversion, const Lane& lane, const VkClearColorValue& value, unsigned component) {
  // A shift by 64 would be undefined, hence the separate case. The rules' widest lane is 32 bits.
  const uint64_t mask = lane.width == 64 ? ~uint64_t{0} : (uint64_t{1} << lane.width) - 1;
  const int64_t max_signed = (int64_t{1} << (lane.width - 1)) - 1;
  switch (conversion) {
    case Conversion::Srgb:
      // Alpha is not encoded: slot 3 falls through to the linear conversion.
      if (component < 3) return uint64_t(std::nearbyint(srgb_encode(value.float32[component]) * lane.scale)) & mask;
      [[fallthrough]];
    case Conversion::Unorm:
      return uint64_t(std::nearbyint(std::clamp(value.float32[component], 0.0f, 1.0f) * lane.scale)) & mask;
    case Conversion::Snorm:
      // Goes through a signed integer because converting a negative float straight to unsigned is
      // undefined. The mask then leaves two's complement: -1.0 in an 8-bit lane is -127, stored as
      // 0x81.
      return uint64_t(int64_t(std::nearbyint(std::clamp(value.float32[component], -1.0f, 1.0f) * lane.scale))) & mask;
    // Saturates instead of wrapping: 300 in an 8-bit lane becomes 255, not 44.
    case Conversion::Uint: return std::min<uint64_t>(value.uint32[component], mask);
    case Conversion::Sint:
      // In an 8-bit lane -200 is clamped to -128 and stored as 0x80.
      return uint64_t(std::clamp<int64_t>(value.int32[component], -max_signed - 1, max_signed)) & mask;
    case Conversion::SintSymmetric:
      // In a 10-bit lane -600 becomes -511, stored as 0x201; in the 2-bit alpha lane -2 becomes
      // -1, stored as binary 11.
      return uint64_t(std::clamp<int64_t>(value.int32[component], -max_signed, max_signed)) & mask;
    case Conversion::Half: return stdlibp_vexa_hard_f32_to_f16(value.float32[component]);
    case Conversion::Raw: return value.uint32[component];
  }
  return 0;
}

// Moves the components as 32-bit words, so the same code serves float, signed and unsigned clear
// values without changing a bit. Other ids get an unchanged copy.
VkClearColorValue in_storage_order(format_id id, const VkClearColorValue& value) {
  VkClearColorValue ordered = value;
  if (contains(kSwapRedBlue, id)) std::swap(ordered.uint32[0], ordered.uint32[2]);
  if (contains(kReversed, id)) std::ranges::reverse(ordered.uint32);
  return ordered;
}

// The standard shared-exponent encoding: 9 mantissa bits, exponent bias 15.
uint32_t shared_exponent(const VkClearColorValue& value) {
  // The largest value the encoding holds: mantissa 511 times a step of 128 at exponent 31.
  constexpr float kLargest = 65408;
  constexpr int kBias = 15;
  constexpr int kMantissaBits = 9;
  constexpr float kMantissaLimit = 1 << kMantissaBits;
  std::array<float, 3> rgb{};
  for (unsigned component = 0; component < 3; ++component)
    rgb[component] = value.float32[component] > 0 ? std::min(value.float32[component], kLargest) : 0.0f;
  const float largest = std::max({rgb[0], rgb[1], rgb[2]});
  if (largest == 0) return 0;
  // The exponent puts the largest component's mantissa in 256 to 511. For 1.0 it is 16 and the
  // step is 1/256, so the mantissa is 256 and white packs as 0x84020100. Values under 2^-15 use
  // exponent 0 and lose mantissa bits instead.
  int exponent = std::ilogb(largest) >= -kBias ? std::ilogb(largest) + kBias + 1 : 0;
  float step = std::ldexp(1.0f, exponent - kBias - kMantissaBits);
  // Rounding can carry the largest mantissa to 512, which needs a tenth bit. With 1.999 the first
  // step gives 512, so the exponent goes from 16 to 17 and the mantissa becomes 256. The cap at
  // kLargest keeps this from pushing the exponent beyond its five bits.
  if (std::floor(largest / step + 0.5f) == kMantissaLimit) step = std::ldexp(1.0f, ++exponent - kBias - kMantissaBits);
  uint32_t pattern = uint32_t(exponent) << (3 * kMantissaBits);
  for (unsigned component = 0; component < 3; ++component)
    pattern |= uint32_t(std::floor(rgb[component] / step + 0.5f)) << (kMantissaBits * component);
  return pattern;
}

clear_pattern repeat_32(uint32_t word) { return {word, word, word, word}; }

}  // namespace

rt_formats format_rt_formats(format_id id) {
  for (const RtRow& row : kRtRows) {
    if (contains(row.ids, id)) return row.formats;
  }
  return {};
}

// For id 20, tile code 0x21 puts 0x84 in byte 3 and write-back code 1 puts 8 in the upper bits of
// byte 4. The component order is written even for an id with no render-target row. Returns the
// same descriptor it was given.
rt_descriptor& rt_descriptor_set_format(rt_descriptor& descriptor, format_id id, const rt_conversion* conversion) {
  const rt_formats formats = format_rt_formats(id);
  uint8_t& format_byte = descriptor[kFormatByte];
  format_byte =
      uint8_t((format_byte & kExtendedBit) | (formats.extended ? kExtendedBit : 0) | formats.tile << kTileCodeShift);
  descriptor[kWriteBackByte] =
      uint8_t((descriptor[kWriteBackByte] & ~kWriteBackMask) | (formats.write_back << kWriteBackShift));
  const format_record& record = format_record_of(id);
  // Clears the old twelve order bits before the new ones are ORed in, and keeps the top four.
  // Entries of 0, 1, 2, 3 would give 0x688.
  uint16_t order = read16(descriptor, kOrderWord) & ~kOrderMask;
  for (unsigned entry = 0; entry < 4; ++entry)
    order |= uint16_t(record.storage_order[entry] << (kOrderEntryBits * entry));
  write16(descriptor, kOrderWord, order);
  if (formats.extended) {
    uint16_t word = read16(descriptor, kExtendedWord);
    word = uint16_t((word & ~kVariantMask) | (record.view_word & kVariantMask) | kExtendedWordBit);
    // Without a conversion, bits 4 to 11 keep what the caller had there. With one they are cleared
    // first, so nothing of an earlier conversion remains. Full-range BT.709 with chroma code 1
    // gives 0x10, 0x80 and 0x400, or 0x1490 with the extended marker and a zero variant.
    if (conversion) {
      word &= ~(kConversionMask & ~kVariantMask);
      if (conversion->range == VK_SAMPLER_YCBCR_RANGE_ITU_FULL) word |= kFullRangeBit;
      word |= uint16_t(static_cast<uint16_t>(model_code(conversion->model)) << kModelShift);
      word |= uint16_t(kChromaCodes[conversion->chroma & kChromaSitingMask] << kChromaShift);
    }
    write16(descriptor, kExtendedWord, word);
  }
  return descriptor;
}

// The list matches the rows with tile codes 0x20 to 0x24 except for id 1, which shares 0x20 but is
// packed as a scaled Unorm value.
bool format_clear_is_raw(format_id id) { return contains(kRawIds, id); }

clear_pattern clear_colour_pack(format_id id, const VkClearColorValue& value) {
  // Must be a named object made before any conversion: it holds the mode until the function
  // returns, on each path.
  const nearest_rounding rounding;
  // Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31. Blue reaches the top bit, so it is
  // made unsigned before the shift.
  if (id == kB10G11R11)
    return repeat_32(cutils_f32_to_uf11(value.float32[0]) | cutils_f32_to_uf11(value.float32[1]) << 11 |
                     uint32_t(cutils_f32_to_uf10(value.float32[2])) << 22);
  if (id == kE5B9G9R9) return repeat_32(shared_exponent(value));
  const PackRule* rule = rule_of(id);
  if (!rule) return {};
  const bool srgb = format_has_class(id, FormatClass::Srgb);
  // The 8-bit rules are shared by linear and sRGB formats; the format's class decides whether the
  // encoding is applied.
  const Conversion conversion = rule->conversion == Conversion::Srgb && !srgb ? Conversion::Unorm : rule->conversion;
  const VkClearColorValue ordered = in_storage_order(id, value);
  std::array<uint32_t, 4> words{};
  for (unsigned index = 0; index < rule->lane_count; ++index) {
    const Lane& lane = rule->lanes[index];
    const uint64_t bits = lane_bits(conversion, lane, ordered, lane.component);
    words[lane.shift / 32] |= uint32_t(bits << (lane.shift % 32));
  }
  if (rule->repeat) {
    // ORing the word into itself fills it upwards: with repeat 8, 0xAB becomes 0xABAB, then
    // 0xABABABAB, and the last shift by 24 changes nothing. With repeat 16 there is one pass.
    for (unsigned shift = rule->repeat; shift < 32; shift += rule->repeat) words[0] |= words[0] << shift;
  }
  if (rule->bits == 32) return repeat_32(words[0]);
  if (rule->bits == 64) return {words[0], words[1], words[0], words[1]};
  return words;
}

}  // namespace quor::vulkan
