/*
 * Turns eight-byte ETC2 colour and EAC blocks into 16 texels. Both entry points load the block as
 * one big-endian word, so that bit 63 is the top bit of its first byte, and take their fields from
 * that word. The colour path picks one of five ways from the differential bit and from sums that
 * leave their range. The halves, T and H ways share a loop that reads a two-bit index per texel,
 * while planar interpolates instead. decode_etc2_color sets all four components and decode_eac
 * just one, so separate alpha has to be decoded after the colour.
 */
#include "simulator/graphics/compressed/etc.h"

#include <array>

namespace quor::sim {
namespace {

using Rgb = int __attribute__((vector_size(16)));

constexpr unsigned kEdge = 4, kTexelCount = kEdge * kEdge;
constexpr int kByteMax = 255;

constexpr BitField<bool> kFlipped{32}, kDifferential{33};
constexpr BitField<uint8_t> kModifierRow[] = {{37, 3}, {34, 3}};
constexpr int kModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
constexpr int kDistances[] = {3, 6, 11, 16, 23, 32, 41, 64};
constexpr unsigned kTransparentIndex = 2;

constexpr BitField<uint8_t> kEacBase{56, 8}, kEacMultiplier{52, 4}, kEacModifierRow{48, 4};
constexpr unsigned kEacIndexBits = 3;
// Indices 4 to 7 have the complements of these.
constexpr int kEacModifiers[16][4] = {{-3, -6, -9, -15}, {-3, -7, -10, -13}, {-2, -5, -8, -13}, {-2, -4, -6, -13},
                                      {-3, -6, -8, -12}, {-3, -7, -9, -11},  {-4, -7, -8, -11}, {-3, -5, -8, -11},
                                      {-2, -6, -8, -10}, {-2, -5, -8, -10},  {-2, -4, -8, -10}, {-2, -5, -7, -10},
                                      {-3, -4, -7, -10}, {-1, -2, -3, -10},  {-4, -6, -8, -9},  {-3, -5, -7, -9}};

// A number whose bits are scattered over the block, as runs from the highest bit to the lowest, most significant first.
struct Run {
  // The default has a width of 0 - 1 + 1 = 0, so unused runs add no bits to the number.
  uint8_t high = 0, low = 1;
};
using Scattered = std::array<Run, 3>;
using ScatteredColor = std::array<Scattered, 3>;

// clang-format off
constexpr ScatteredColor kIndividualColors[] = {{{{{{63, 60}}}, {{{55, 52}}}, {{{47, 44}}}}}, {{{{{59, 56}}}, {{{51, 48}}}, {{{43, 40}}}}}};
constexpr ScatteredColor kDifferentialBase{{{{{63, 59}}}, {{{55, 51}}}, {{{47, 43}}}}};
constexpr ScatteredColor kDifferentialStep{{{{{58, 56}}}, {{{50, 48}}}, {{{42, 40}}}}};
// From here to the planar tables, the runs skip the bits that push a differential sum out of
// range. The first red here leaves out bits 61 to 63 and 58, which hold no part of either colour.
constexpr ScatteredColor kTColors[] = {{{{{{60, 59}, {57, 56}}}, {{{55, 52}}}, {{{51, 48}}}}}, {{{{{47, 44}}}, {{{43, 40}}}, {{{39, 36}}}}}};
constexpr Scattered kTDistance{{{35, 34}, {32, 32}}};
constexpr ScatteredColor kHColors[] = {{{{{{62, 59}}}, {{{58, 56}, {52, 52}}}, {{{51, 51}, {49, 47}}}}}, {{{{{46, 43}}}, {{{42, 39}}}, {{{38, 35}}}}}};
constexpr Scattered kHDistanceHigh{{{34, 34}, {32, 32}}};
constexpr ScatteredColor kPlanarOrigin{{{{{62, 57}}}, {{{56, 56}, {54, 49}}}, {{{48, 48}, {44, 43}, {41, 39}}}}};
constexpr ScatteredColor kPlanarRight{{{{{38, 34}, {32, 32}}}, {{{31, 25}}}, {{{24, 19}}}}};
constexpr ScatteredColor kPlanarBelow{{{{{18, 13}}}, {{{12, 6}}}, {{{5, 0}}}}};
// clang-format on
constexpr unsigned kBaseBits = 5, kStepBits = 3;

uint64_t load_big_endian(const uint8_t* block) { return __builtin_bswap64(load_unaligned<uint64_t>(block)); }

int gather(uint64_t word, const Scattered& runs) {
  int value = 0;
  for (Run run : runs) value = value << (run.high - run.low + 1) | extract_bits(word, run.low, run.high - run.low + 1);
  return value;
}

// Fills the low bits with a copy of the top ones, so that the largest value becomes 255: with 5
// bits, 18 gives 144 | 4 = 148. Needs a width from 4 to 8, or a shift count would be negative.
int widen(int value, unsigned width) { return value << (8 - width) | value >> (2 * width - 8); }

Rgb gather_color(uint64_t word, const ScatteredColor& channels) {
  Rgb color{};
  for (unsigned i = 0; i < channels.size(); ++i) {
    // Gathering from a word of ones gives as many ones as the channel has bits, so the tables need
    // not list widths.
    unsigned width = std::popcount(unsigned(gather(~uint64_t{0}, channels[i])));
    color[i] = widen(gather(word, channels[i]), width);
  }
  return color;
}

Color opaque(Rgb color) {
  // Modifiers, distances and interpolation can carry a channel out of range, so the clamp comes
  // after them.
  auto channel = [&](unsigned i) { return float(std::clamp(color[i], 0, kByteMax)) / kByteMax; };
  return Color{channel(0), channel(1), channel(2), 1};
}

// Indices are stored column by column.
unsigned column_order(unsigned texel) { return texel % kEdge * kEdge + texel / kEdge; }

// `color_of(texel, index)` is asked for the texels that are not transparent.
template <typename ColorOf>
void paint(uint64_t word, bool has_holes, std::span<Color> texels, ColorOf color_of) {
  for (unsigned texel = 0; texel < kTexelCount; ++texel) {
    // The low index bits are bits 0 to 15 and the high ones 16 to 31. Texel 1 is in the second
    // column, so its index comes from bits 20 and 4.
    unsigned bit = column_order(texel);
    unsigned index = (word >> (kTexelCount + bit) & 1) << 1 | (word >> bit & 1);
    texels[texel] = has_holes && index == kTransparentIndex ? Color{} : opaque(color_of(texel, index));
  }
}

void decode_halves(uint64_t word, const std::array<Rgb, 2>& bases, bool has_holes, std::span<Color> texels) {
  paint(word, has_holes, texels, [&](unsigned texel, unsigned index) {
    unsigned half = (kFlipped.decode(word) ? texel / kEdge : texel % kEdge) / 2;
    // With the row {2, 8}, indices 0 to 3 add 2, 8, -2 and -8. With holes, index 0 adds nothing
    // and index 2 never gets here.
    int modifier = has_holes && index == 0 ? 0 : kModifiers[kModifierRow[half].decode(word)][index % 2];
    return bases[half] + (index / 2 ? -modifier : modifier);
  });
}

void decode_t_mode(uint64_t word, bool has_holes, std::span<Color> texels) {
  Rgb first = gather_color(word, kTColors[0]), second = gather_color(word, kTColors[1]);
  int distance = kDistances[gather(word, kTDistance)];
  const Rgb colors[] = {first, second + distance, second, second - distance};
  paint(word, has_holes, texels, [&](unsigned, unsigned index) { return colors[index]; });
}

void decode_h_mode(uint64_t word, bool has_holes, std::span<Color> texels) {
  Rgb first = gather_color(word, kHColors[0]), second = gather_color(word, kHColors[1]);
  // The order of the two colours carries the lowest bit of the distance's index. Widening keeps
  // the order, so the widened colours compare as the stored ones do.
  bool descending = std::array{first[0], first[1], first[2]} >= std::array{second[0], second[1], second[2]};
  int distance = kDistances[gather(word, kHDistanceHigh) << 1 | descending];
  const Rgb colors[] = {first + distance, first - distance, second + distance, second - distance};
  paint(word, has_holes, texels, [&](unsigned, unsigned index) { return colors[index]; });
}

void decode_planar(uint64_t word, std::span<Color> texels) {
  Rgb origin = gather_color(word, kPlanarOrigin), right = gather_color(word, kPlanarRight),
      below = gather_color(word, kPlanarBelow);
  for (int texel = 0; texel < int{kTexelCount}; ++texel) {
    int x = texel % kEdge, y = texel / kEdge;
    // The three colours belong to the corner, to x = 4 and to y = 4, so the last two lie just
    // outside the block. From 0 to 255 across, x = 3 gives (765 + 2) >> 2 = 191.
    texels[texel] = opaque((x * (right - origin) + y * (below - origin) + 4 * origin + 2) >> 2);
  }
}

}  // namespace

void decode_etc2_color(const uint8_t* block, bool punch_through, std::span<Color> texels) {
  uint64_t word = load_big_endian(block);
  // With punch-through a clear differential bit means holes, not individual colours, so it must
  // not lead here.
  if (!punch_through && !kDifferential.decode(word)) {
    return decode_halves(word, {gather_color(word, kIndividualColors[0]), gather_color(word, kIndividualColors[1])},
                         false, texels);
  }
  // The first channel whose second colour would be out of range chooses another mode.
  bool has_holes = !kDifferential.decode(word);
  Rgb second{};
  for (unsigned i = 0; i < kDifferentialBase.size(); ++i) {
    int value = gather(word, kDifferentialBase[i]) + sign_extend(gather(word, kDifferentialStep[i]), kStepBits);
    // Nonzero for sums below 0 as well as above 31: 30 + 3 = 33 gives 1, and 2 - 4 = -2 gives -1.
    if (value >> kBaseBits)
      return i == 0   ? decode_t_mode(word, has_holes, texels)
             : i == 1 ? decode_h_mode(word, has_holes, texels)
                      : decode_planar(word, texels);
    second[i] = widen(value, kBaseBits);
  }
  decode_halves(word, {gather_color(word, kDifferentialBase), second}, has_holes, texels);
}

void decode_eac(const uint8_t* block, EacKind kind, unsigned component, std::span<Color> texels) {
  constexpr int kToElevenBits = 8, kUnsignedMax = 2047, kSignedMax = 1023;
  uint64_t word = load_big_endian(block);
  int base = kEacBase.decode(word), step = kEacMultiplier.decode(word), lowest = 0, highest = kByteMax;
  if (kind != EacKind::Alpha8) {
    bool is_signed = kind == EacKind::Signed11;
    // A signed base of -128 counts as -127, so the bases reach equally far on both sides of zero.
    base = is_signed ? std::max<int>(static_cast<int8_t>(base), -INT8_MAX) * kToElevenBits
                     : base * kToElevenBits + kToElevenBits / 2;
    // A multiplier of 0 still gives steps of 1 here, whereas with Alpha8 it makes all texels equal
    // to the base.
    step = std::max(step * kToElevenBits, 1);
    highest = is_signed ? kSignedMax : kUnsignedMax;
    lowest = is_signed ? -highest : 0;
  }
  for (unsigned texel = 0; texel < kTexelCount; ++texel) {
    // The first texel has the highest index bits, 45 to 47.
    unsigned index = extract_bits(word, (kTexelCount - 1 - column_order(texel)) * kEacIndexBits, kEacIndexBits);
    int modifier = kEacModifiers[kEacModifierRow.decode(word)][index % 4];
    // With base 100, step 2 and modifier row 0, index 3 gives 100 - 15 * 2 = 70, and index 7 gives
    // 100 + 14 * 2 = 128, as ~-15 is 14.
    texels[texel][component] =
        float(std::clamp(base + (index / 4 ? ~modifier : modifier) * step, lowest, highest)) / highest;
  }
}

}  // namespace quor::sim
