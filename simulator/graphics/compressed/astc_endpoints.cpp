/*
 * Turns the colour values of one partition into its two endpoints, with 8 bits a channel in the
 * LDR modes and 12 in the HDR ones. decode_endpoints() copies the values into a zero-filled array
 * and passes it to the code for the mode. LDR modes first resolve offsets, where they have them,
 * and the RGB pairs are then put in order. HDR modes gather scattered bits into fields, scale them
 * and finish in hdr(), which clamps, moves the major channel into place and sets alpha. HDR colour
 * modes with their own alpha overwrite it afterwards.
 */
#include "simulator/graphics/compressed/astc_endpoints.h"

#include <algorithm>
#include <array>

#include "cutils/bits.h"

namespace quor::sim::astc {
namespace {

using Values = std::array<int, 8>;

// kHdrOne stands for 1.0: widened by four bits it is 0x7800, which has exponent 15 and mantissa 0.
constexpr int kLdrMax = 0xff, kHdrMax = 0xfff, kHdrOne = 0x780;
constexpr unsigned kAlpha = 3;

Rgba gray(int luminance, int alpha) { return Rgba{luminance, luminance, luminance, alpha}; }
int color_sum(Rgba color) { return color[0] + color[1] + color[2]; }
int bit(int value, unsigned index) { return value >> index & 1; }

Rgba clamped(Rgba color, int highest) {
  for (unsigned i = 0; i <= kAlpha; ++i) color[i] = std::clamp(color[i], 0, highest);
  return color;
}

// ---- LDR

Rgba blue_contracted(Rgba color) {
  return Rgba{(color[0] + color[2]) >> 1, (color[1] + color[2]) >> 1, color[2], color[kAlpha]};
}

// Endpoints that are stored in the wrong order have red and green relative to blue.
Endpoints ordered(Rgba low, Rgba high) {
  // The sums are compared before clamping, so an offset that leaves the range still counts in
  // full. Stored endpoints {200, 100, 40} and {100, 60, 20} have sums 340 and 180, so they swap
  // and contract to a low of {60, 40, 20} and a high of {120, 70, 40}. Alpha swaps with them.
  if (color_sum(high) >= color_sum(low)) return {clamped(low, kLdrMax), clamped(high, kLdrMax)};
  return {clamped(blue_contracted(high), kLdrMax), clamped(blue_contracted(low), kLdrMax)};
}

// Each pair is a base that borrows its top bit, and a signed offset. It becomes the two endpoints' values.
Values add_offsets(Values v) {
  constexpr unsigned kOffsetBits = 6;
  for (size_t i = 0; i < v.size(); i += 2) {
    // The base must be completed first, since the next line adds to it. Values 100 and 133 give
    // the base 50 + 128 = 178; the six low bits of 133 >> 1 are 2, so the second value becomes
    // 180. It can leave 0 to 255, and the users of the pair clamp it.
    v[i] = v[i] >> 1 | (v[i + 1] & 0x80);
    v[i + 1] = v[i] + sign_extend(v[i + 1] >> 1, kOffsetBits);
  }
  return v;
}

Endpoints direct(const Values& v, bool has_alpha) {
  return ordered(Rgba{v[0], v[2], v[4], has_alpha ? v[6] : kLdrMax},
                 Rgba{v[1], v[3], v[5], has_alpha ? v[7] : kLdrMax});
}

// Only the high endpoint can need clamping, because the low one is a stored byte or a base from
// add_offsets(), both within 8 bits.
Endpoints luminance_alpha(const Values& v) { return {gray(v[0], v[2]), clamped(gray(v[1], v[3]), kLdrMax)}; }

// The low colour is the high one times v[3] / 256: 200 with a scale of 128 gives 100. Alpha is not
// scaled.
Endpoints scaled(const Values& v, int low_alpha, int high_alpha) {
  return {Rgba{v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, low_alpha}, Rgba{v[0], v[1], v[2], high_alpha}};
}

// ---- HDR

Endpoints hdr(Rgba low, Rgba high, unsigned major_channel = 0) {
  // The fields were computed with the major channel in red's place, so the two are exchanged here,
  // read from a copy. Differences can leave the 12-bit range in either direction, hence the clamp.
  for (Rgba* color : {&low, &high}) {
    Rgba stored = clamped(*color, kHdrMax);
    *color = stored;
    (*color)[0] = stored[major_channel];
    (*color)[major_channel] = stored[0];
    (*color)[kAlpha] = kHdrOne;
  }
  return {low, high, true, true};
}

// The order of the two values carries one more bit: a descending pair means levels half a step
// inward. Values 10 and 9 give 9 * 16 + 8 = 152 and 10 * 16 - 8 = 152.
Endpoints hdr_luminance_wide(const Values& v) {
  if (v[1] >= v[0]) return hdr(gray(v[0] << 4, 0), gray(v[1] << 4, 0));
  return hdr(gray((v[1] << 4) + 8, 0), gray((v[0] << 4) - 8, 0));
}

// The top bit of v[0] trades precision for reach: the distance between the endpoints counts in
// fours up to 124, or in twos up to 30.
Endpoints hdr_luminance_narrow(const Values& v) {
  bool coarse = bit(v[0], 7);
  int low = coarse ? (v[1] & 0xe0) << 4 | (v[0] & 0x7f) << 2 : (v[1] & 0xf0) << 4 | (v[0] & 0x7f) << 1;
  int step = coarse ? (v[1] & 0x1f) << 2 : (v[1] & 0x0f) << 1;
  return hdr(gray(low, 0), gray(low + step, 0));
}

// The submodes of the HDR colour modes share out a few spare bits among their fields.
struct SpareBit {
  uint8_t submodes;  // One bit for each that has it so.
  uint8_t spare, field, position;
};

template <size_t kCount>
void place_spare_bits(const SpareBit (&placements)[kCount], unsigned submode, const Values& spares, Values& fields) {
  // Bits are merged with OR, so the target positions must still be zero and the fields not yet
  // shifted. A mask of 0x30, for example, applies in submodes 4 and 5.
  for (const SpareBit& placement : placements) {
    if (bit(placement.submodes, submode)) fields[placement.field] |= spares[placement.spare] << placement.position;
  }
}

Endpoints hdr_rgb_scale(const Values& v) {
  enum Field : uint8_t { kRed, kGreen, kBlue, kScale };
  static constexpr SpareBit kPlacements[] = {
      {0x30, 0, kGreen, 6}, {0x3a, 1, kGreen, 5}, {0x30, 2, kBlue, 6}, {0x3a, 3, kBlue, 5}, {0x3d, 6, kScale, 5},
      {0x2d, 5, kScale, 6}, {0x04, 4, kScale, 7}, {0x3b, 4, kRed, 6},  {0x04, 3, kRed, 6},  {0x10, 5, kRed, 7},
      {0x0f, 2, kRed, 7},   {0x05, 1, kRed, 8},   {0x0a, 0, kRed, 8},  {0x05, 0, kRed, 9},  {0x02, 6, kRed, 9},
      {0x01, 3, kRed, 10},  {0x02, 5, kRed, 10}};
  constexpr unsigned kShifts[] = {1, 1, 2, 3, 4, 5};
  constexpr unsigned kAbsoluteSubmode = 5;

  // The four mode bits pack two choices. Code 9 is major channel 2 with submode 1, and code 0xd is
  // major channel 1 with submode 4. Code 0xf has no major channel and stores green and blue
  // directly.
  unsigned code = v[0] >> 6 | bit(v[1], 7) << 2 | bit(v[2], 7) << 3;
  unsigned major = code < 0xc ? code >> 2 : code < 0xf ? code & 3 : 0;
  unsigned submode = code < 0xc ? code & 3 : code < 0xf ? 4 : kAbsoluteSubmode;
  Values f{v[0] & 0x3f, v[1] & 0x1f, v[2] & 0x1f, v[3] & 0x1f};
  place_spare_bits(kPlacements, submode,
                   {bit(v[1], 6), bit(v[1], 5), bit(v[2], 6), bit(v[2], 5), bit(v[3], 7), bit(v[3], 6), bit(v[3], 5)},
                   f);
  // The shift brings red to 12 bits in each submode: 11 bits and a shift of 1 in submode 0, 7 bits
  // and a shift of 5 in submode 5.
  for (int& field : f) field <<= kShifts[submode];

  Rgba high{f[kRed], f[kGreen], f[kBlue], 0};
  if (submode != kAbsoluteSubmode) high = Rgba{f[kRed], f[kRed] - f[kGreen], f[kRed] - f[kBlue], 0};
  // The scale is subtracted from each channel. hdr() raises negative results to 0 and replaces
  // alpha.
  return hdr(high - f[kScale], high, major);
}

Endpoints hdr_rgb(const Values& v) {
  enum Field : uint8_t { kA, kC, kB0, kB1, kD0, kD1 };
  static constexpr SpareBit kPlacements[] = {{0xa4, 0, kA, 9},  {0x08, 2, kA, 9},  {0x50, 4, kA, 9},  {0x50, 5, kA, 10},
                                             {0xa0, 1, kA, 10}, {0xc0, 2, kA, 11}, {0x04, 1, kC, 6},  {0xe8, 3, kC, 6},
                                             {0x20, 2, kC, 7},  {0x5b, 0, kB0, 6}, {0x5b, 1, kB1, 6}, {0x12, 2, kB0, 7},
                                             {0x12, 3, kB1, 7}};
  constexpr unsigned kDifferenceBits[] = {7, 6, 7, 6, 5, 6, 5, 6};
  constexpr unsigned kNoMajorChannel = 3;

  unsigned major = bit(v[4], 7) | bit(v[5], 7) << 1;
  // With no major channel the six values are direct. The last pair gave up its top bits to say so,
  // and is shifted by 5 instead of 4 to reach 12 bits.
  if (major == kNoMajorChannel)
    return hdr(Rgba{v[0] << 4, v[2] << 4, (v[4] & 0x7f) << 5}, Rgba{v[1] << 4, v[3] << 4, (v[5] & 0x7f) << 5});
  unsigned submode = bit(v[1], 7) | bit(v[2], 7) << 1 | bit(v[3], 7) << 2;
  // The differences are sign-extended at the width of the submode, which cuts off the spare bits
  // above them. No placement touches these two fields, so their sign stays intact.
  Values f{v[0] | bit(v[1], 6) << 8,
           v[1] & 0x3f,
           v[2] & 0x3f,
           v[3] & 0x3f,
           int(sign_extend(v[4], kDifferenceBits[submode])),
           int(sign_extend(v[5], kDifferenceBits[submode]))};
  place_spare_bits(kPlacements, submode,
                   {bit(v[2], 6), bit(v[3], 6), bit(v[4], 6), bit(v[5], 6), bit(v[4], 5), bit(v[5], 5)}, f);
  // Submodes 0 and 1 shift by 3, then each further pair by one less, down to 0. Field kA has 9
  // bits in submode 0 and 12 in submode 7, so it reaches 12 in both.
  for (int& field : f) field <<= submode >> 1 ^ 3;

  Rgba high{f[kA], f[kA] - f[kB0], f[kA] - f[kB1], 0};
  return hdr(high - f[kC] - Rgba{0, f[kD0], f[kD1], 0}, high, major);
}

Endpoints hdr_rgba(const Values& v) {
  constexpr unsigned kDirectSubmode = 3;
  unsigned submode = bit(v[6], 7) | bit(v[7], 7) << 1;
  int low = v[6] & 0x7f, high = v[7] & 0x7f;
  if (submode == kDirectSubmode) {
    low <<= 5;
    high <<= 5;
  } else {
    // The top bits of `high` extend `low`, and the rest is a signed step. In submode 0, fields 64
    // and 65 give low = (64 + 128) << 4 = 3072 and high = 3072 + (1 << 4) = 3088.
    unsigned step_bits = 6 - submode, shift = 4 - submode;
    low = (low | high >> step_bits << 7) << shift;
    high = std::clamp<int>(low + (sign_extend(high, step_bits) << shift), 0, kHdrMax);
  }
  // Alpha is stored after this call because hdr_rgb() sets it to kHdrOne.
  Endpoints endpoints = hdr_rgb(v);
  endpoints.low[kAlpha] = low;
  endpoints.high[kAlpha] = high;
  return endpoints;
}

Endpoints hdr_rgb_ldr_alpha(const Values& v) {
  Endpoints endpoints = hdr_rgb(v);
  endpoints.low[kAlpha] = v[6];
  endpoints.high[kAlpha] = v[7];
  // Alpha is an 8-bit value here, so clearing the flag makes the blend widen it as LDR while the
  // colour stays HDR.
  endpoints.alpha_is_hdr = false;
  return endpoints;
}

}  // namespace

Endpoints decode_endpoints(EndpointMode mode, const uint8_t* values) {
  // Values that the mode lacks stay zero, so add_offsets() can run over all eight.
  Values v{};
  std::copy_n(values, value_count(mode), v.begin());
  switch (mode) {
    case EndpointMode::Luminance: return {gray(v[0], kLdrMax), gray(v[1], kLdrMax)};
    case EndpointMode::LuminanceOffset: {
      // The low luminance takes its top two bits from v[1], whose other six are an unsigned
      // distance to the high one.
      int low = v[0] >> 2 | (v[1] & 0xc0);
      return {gray(low, kLdrMax), gray(std::min(low + (v[1] & 0x3f), kLdrMax), kLdrMax)};
    }
    case EndpointMode::HdrLuminanceWide: return hdr_luminance_wide(v);
    case EndpointMode::HdrLuminanceNarrow: return hdr_luminance_narrow(v);
    case EndpointMode::LuminanceAlpha: return luminance_alpha(v);
    case EndpointMode::LuminanceAlphaOffset: return luminance_alpha(add_offsets(v));
    case EndpointMode::RgbScale: return scaled(v, kLdrMax, kLdrMax);
    case EndpointMode::HdrRgbScale: return hdr_rgb_scale(v);
    case EndpointMode::Rgb: return direct(v, false);
    case EndpointMode::RgbOffset: return direct(add_offsets(v), false);
    case EndpointMode::RgbScaleTwoAlphas: return scaled(v, v[4], v[5]);
    case EndpointMode::HdrRgb: return hdr_rgb(v);
    case EndpointMode::Rgba: return direct(v, true);
    case EndpointMode::RgbaOffset: return direct(add_offsets(v), true);
    case EndpointMode::HdrRgbLdrAlpha: return hdr_rgb_ldr_alpha(v);
    default: return hdr_rgba(v);
  }
}

}  // namespace quor::sim::astc
