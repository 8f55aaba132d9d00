// A second ASTC decoder, written from the published format description without looking at the simulator's, decodes
// many blocks of every footprint in the LDR, byte, sRGB and HDR profiles; every texel must come out the same from both.
#include <gmock/gmock.h>

#include <array>
#include <bit>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simulator/graphics/compressed/astc.h"
#include "simulator/graphics/tests/astc_partition.h"

namespace quor::sim {
namespace {

constexpr int kBlockBytes = 16, kBlockBits = 128;
using Bytes = std::array<uint8_t, kBlockBytes>;
using Rgba = std::array<int, 4>;

// Stands for every texel of an illegal block, and for texels with HDR endpoints in a profile other
// than HDR.
const std::array<float, 4> kMagenta = {1, 0, 1, 1};

// Bit 0 is the lowest bit of the first byte and bit 127 the highest of the last.
int bit_at(const Bytes& block, int index) { return block[index / 8] >> (index % 8) & 1; }

// The bit at `low` becomes the lowest of the result, so a field may straddle bytes: 9 bits from 0
// take all of byte 0 and put the lowest bit of byte 1 on top.
int field(const Bytes& block, int low, int count) {
  int value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 1 | bit_at(block, low + i);
  return value;
}

// ---- Integer sequences

struct Levels {
  // A count of levels is a power of two, or three or five times one. At most one of trits and
  // quints is 1.
  int trits = 0, quints = 0, bits = 0;
};

// 48 levels are 3 * 16, so one trit and 4 bits; 20 are 5 * 4, so one quint and 2 bits; 32 are 5
// bits.
Levels levels_of(int count) {
  Levels levels;
  if (count % 3 == 0) {
    levels.trits = 1;
    count /= 3;
  } else if (count % 5 == 0) {
    levels.quints = 1;
    count /= 5;
  }
  while (count > 1) {
    count /= 2;
    ++levels.bits;
  }
  return levels;
}

// Five trits share 8 bits and three quints share 7, rounded up for a partial group. Four values of
// 12 levels take 4 * 2 low bits and (32 + 4) / 5 = 7 packed ones, 15 in all.
int sequence_bits(int count, int values) {
  Levels levels = levels_of(count);
  return values * levels.bits + (levels.trits ? (8 * values + 4) / 5 : 0) + (levels.quints ? (7 * values + 2) / 3 : 0);
}

// Splits 8 packed bits into five digits from 0 to 2. The two highest digits are settled first, and
// what remains is squeezed into the five bits of c for the other three. For example, 0x1c has the
// mark for two top digits of 2 and leaves c at 0, giving {0, 0, 0, 2, 2}.
std::array<int, 5> unpack_trits(int t) {
  int c, t4, t3, t2, t1, t0;
  if ((t >> 2 & 7) == 7) {
    c = (t >> 5 & 7) << 2 | (t & 3);
    t4 = t3 = 2;
  } else {
    c = t & 0x1f;
    if ((t >> 5 & 3) == 3) {
      t4 = 2;
      t3 = t >> 7 & 1;
    } else {
      t4 = t >> 7 & 1;
      t3 = t >> 5 & 3;
    }
  }
  if ((c & 3) == 3) {
    t2 = 2;
    t1 = c >> 4 & 1;
    // The upper bit masks out the lower one, so the digit is 2 at most and never 3.
    t0 = (c >> 3 & 1) << 1 | ((c >> 2 & 1) & ~(c >> 3) & 1);
  } else if ((c >> 2 & 3) == 3) {
    t2 = 2;
    t1 = 2;
    t0 = c & 3;
  } else {
    t2 = c >> 4 & 1;
    t1 = c >> 2 & 3;
    t0 = (c >> 1 & 1) << 1 | ((c & 1) & ~(c >> 1) & 1);
  }
  return {t0, t1, t2, t3, t4};
}

// Splits 7 packed bits into three digits from 0 to 4. For example, 6 has bits 1 and 2 set and bits
// 5 and 6 clear, which marks both low digits as 4 and gives {4, 4, 0}; 127 takes the other path
// and gives {1, 3, 4}.
std::array<int, 3> unpack_quints(int q) {
  int q0, q1, q2;
  if ((q >> 1 & 3) == 3 && (q >> 5 & 3) == 0) {
    int q0bit = q & 1;
    q2 = q0bit << 2 | ((q >> 4 & 1) & ~q0bit & 1) << 1 | ((q >> 3 & 1) & ~q0bit & 1);
    q1 = q0 = 4;
  } else {
    int c;
    if ((q >> 1 & 3) == 3) {
      q2 = 4;
      c = (q >> 3 & 3) << 3 | (~(q >> 5) & 3) << 1 | (q & 1);
    } else {
      q2 = q >> 5 & 3;
      c = q & 0x1f;
    }
    if ((c & 7) == 5) {
      q1 = 4;
      q0 = c >> 3 & 3;
    } else {
      q1 = c >> 3 & 3;
      q0 = c & 7;
    }
  }
  return {q0, q1, q2};
}

// Reads `values` numbers of `count` levels from a stream of `length` bits; bits past its end read as zero.
template <typename BitOf>
std::vector<int> read_sequence(BitOf bit_of, int length, int count, int values) {
  Levels levels = levels_of(count);
  int position = 0;
  auto take = [&](int width) {
    int value = 0;
    for (int i = 0; i < width; ++i, ++position) value |= (position < length ? bit_of(position) : 0) << i;
    return value;
  };
  std::vector<int> out;
  // Whole groups are decoded even when fewer values are left. Four values in trits decode a group
  // of five, whose missing bits read as zero, and the resize at the end drops the fifth.
  while (int(out.size()) < values) {
    if (levels.trits || levels.quints) {
      // A group of five trits or three quints: each number's low bits, then a share of the packed digits.
      constexpr int kTritBits[] = {2, 2, 1, 2, 1}, kQuintBits[] = {3, 2, 2};
      // The shares add up to the 8 bits of a trit group or the 7 bits of a quint group.
      std::span<const int> packed_bits = levels.trits ? std::span<const int>(kTritBits) : kQuintBits;
      int low[5], packed = 0, shift = 0;
      for (size_t i = 0; i < packed_bits.size(); ++i) {
        low[i] = take(levels.bits);
        packed |= take(packed_bits[i]) << shift;
        shift += packed_bits[i];
      }
      std::array<int, 5> digits{};
      if (levels.trits) {
        digits = unpack_trits(packed);
      } else {
        std::ranges::copy(unpack_quints(packed), digits.begin());
      }
      // The digit goes above the low bits: a trit of 2 over the low bits 01 is 2 * 4 + 1 = 9.
      for (size_t i = 0; i < packed_bits.size(); ++i) out.push_back(digits[i] << levels.bits | low[i]);
    } else {
      out.push_back(take(levels.bits));
    }
  }
  out.resize(values);
  return out;
}

// The bits of the low part repeated to fill `width` bits.
int replicate(int value, int bits, int width) {
  int out = 0;
  // The value 101 in 3 bits, widened to 8, is placed at shifts 5, 2 and -1, which gives 10110110.
  // `bits` must be at least 1, or the shift would never fall.
  for (int shift = width - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? value << shift : value >> -shift;
  return out;
}

// Maps a stored number to 0 to 255. With trits or quints the order is not that of the stored
// numbers: the lowest bit mirrors the result. Of 6 levels, 4 has digit 2 and gives 2 * 204 >> 2 =
// 102, while 5 has the same digit with the low bit set and gives 153, which is 255 - 102.
int unquantize_color(int value, int count) {
  Levels levels = levels_of(count);
  if (!levels.trits && !levels.quints) return replicate(value, levels.bits, 8);
  // m holds the plain low bits and d the trit or quint above them.
  int m = value & ((1 << levels.bits) - 1), d = value >> levels.bits;
  int a = m & 1 ? 0x1ff : 0, high = m >> 1, b = 0, c = 0;
  if (levels.trits) {
    // c spreads the digit over the range, and b repeats the remaining low bits in the gaps.
    switch (levels.bits) {
      case 1: c = 204; break;
      // `high` is a single bit here, so the product is either 0 or the whole pattern.
      case 2: b = high * 0x116, c = 93; break;
      case 3: b = high << 7 | high << 2 | high, c = 44; break;
      case 4: b = high << 6 | high, c = 22; break;
      case 5: b = high << 5 | high >> 2, c = 11; break;
      case 6: b = high << 4 | high >> 4, c = 5; break;
    }
  } else {
    switch (levels.bits) {
      case 1: c = 113; break;
      case 2: b = high * 0x10c, c = 54; break;
      case 3: b = high << 7 | high << 1 | high >> 1, c = 26; break;
      case 4: b = high << 6 | high >> 1, c = 13; break;
      case 5: b = high << 5 | high >> 3, c = 6; break;
    }
  }
  // The flip by a must come after the sum, since it mirrors digit and bits together.
  int t = (d * c + b) ^ a;
  return (a & 0x80) | t >> 2;
}

// Maps a stored number to a weight from 0 to 64, with the same mirroring by the lowest bit as for
// colours. Of 12 levels, 4 gives 23 >> 2 = 5 and 5 gives 59, and the two add up to 64.
int unquantize_weight(int value, int count) {
  Levels levels = levels_of(count);
  int t;
  if (!levels.trits && !levels.quints) {
    t = replicate(value, levels.bits, 6);
  } else if (levels.bits == 0) {
    // A digit without low bits has nothing to mirror, so its weights come from a table in rising
    // order.
    t = levels.trits ? std::array{0, 32, 63}[value] : std::array{0, 16, 32, 47, 63}[value];
  } else {
    int m = value & ((1 << levels.bits) - 1), d = value >> levels.bits;
    int a = m & 1 ? 0x7f : 0, high = m >> 1, b = 0, c = 0;
    if (levels.trits) {
      if (levels.bits == 1) c = 50;
      if (levels.bits == 2) b = high * 0x45, c = 23;
      if (levels.bits == 3) b = high << 5 | high, c = 11;
    } else {
      if (levels.bits == 1) c = 28;
      if (levels.bits == 2) b = high * 0x42, c = 13;
    }
    t = (d * c + b) ^ a;
    t = (a & 0x20) | t >> 2;
  }
  // Skips 33 so that the largest weight, 63, becomes 64 and reaches the high endpoint exactly.
  return t > 32 ? t + 1 : t;
}

// ---- Block modes

struct Grid {
  // Edges count weights, not texels, and the grid may be smaller than the block. With two planes
  // every grid point has two weights.
  int width, height, depth;
  // The number of values that a weight can take, not a number of bits.
  int levels;
  bool dual_plane;
};

// Unpacks the 11 bits of a two-dimensional mode, or returns nothing for a reserved one. In mode
// 0x42 the lowest bits are 2, a is 2 and b is 0, so the grid is 4 by 4, and r is 4, which means 4
// levels. The mark of a void extent, 0x1fc, counts as reserved here, so callers must look for it
// first.
std::optional<Grid> block_mode_2d(int mode) {
  // Both ends are included: bits(6, 5) is a number of two bits.
  auto bits = [&](int high, int low) { return mode >> low & ((1 << (high - low + 1)) - 1); };
  int a = bits(6, 5), b = bits(8, 7), h = bits(9, 9), d = bits(10, 10);
  int r, w, ht;
  if (bits(1, 0)) {
    r = bits(1, 0) << 1 | bits(4, 4);
    switch (bits(3, 2)) {
      case 0: w = b + 4, ht = a + 2; break;
      case 1: w = b + 8, ht = a + 2; break;
      case 2: w = a + 2, ht = b + 8; break;
      default:
        // Bit 8 chooses between the two shapes here, which leaves bit 7 alone to size an edge.
        if (bits(8, 8)) {
          w = bits(7, 7) + 2, ht = a + 2;
        } else {
          w = a + 2, ht = bits(7, 7) + 6;
        }
    }
  } else {
    r = bits(3, 2) << 1 | bits(4, 4);
    if (bits(3, 0) == 0) return std::nullopt;
    switch (b) {
      case 0: w = 12, ht = a + 2; break;
      case 1: w = a + 2, ht = 12; break;
      case 2:
        w = a + 6, ht = bits(10, 9) + 6;
        // Bits 9 and 10 have just served as the height, so they must not also choose the upper
        // levels or a second plane.
        h = d = 0;
        break;
      default:
        if (a == 0) {
          w = 6, ht = 10;
        } else if (a == 1) {
          w = 10, ht = 6;
        } else {
          return std::nullopt;
        }
    }
  }
  if (r < 2) return std::nullopt;
  // The first row, for h = 0, stops at 8 levels; the second goes from 10 to 32.
  constexpr int kLevels[2][8] = {{0, 0, 2, 3, 4, 5, 6, 8}, {0, 0, 10, 12, 16, 20, 24, 32}};
  return Grid{w, ht, 1, kLevels[h][r], bool(d)};
}

// As in two dimensions, but with a third edge. Edges go from 2 to 5, or one edge is 6 in the
// layouts whose two lowest bits are zero.
std::optional<Grid> block_mode_3d(int mode) {
  auto bits = [&](int high, int low) { return mode >> low & ((1 << (high - low + 1)) - 1); };
  int a = bits(6, 5), b = bits(8, 7), c = bits(3, 2), h = bits(9, 9), d = bits(10, 10);
  int r;
  Grid grid{};
  if (bits(1, 0)) {
    r = bits(1, 0) << 1 | bits(4, 4);
    grid = {a + 2, b + 2, c + 2};
  } else {
    r = c << 1 | bits(4, 4);
    if (bits(3, 0) == 0) return std::nullopt;
    // These bits size an edge in the first three cases, which therefore clear h and d.
    int high_b = bits(10, 9);
    switch (b) {
      case 0: grid = {6, high_b + 2, a + 2}, h = d = 0; break;
      case 1: grid = {a + 2, 6, high_b + 2}, h = d = 0; break;
      case 2: grid = {a + 2, high_b + 2, 6}, h = d = 0; break;
      default:
        if (a == 3) return std::nullopt;
        // One edge is 6 and the others 2: a = 1 gives 2 by 6 by 2.
        grid = {a == 0 ? 6 : 2, a == 1 ? 6 : 2, a == 2 ? 6 : 2};
    }
  }
  if (r < 2) return std::nullopt;
  constexpr int kLevels[2][8] = {{0, 0, 2, 3, 4, 5, 6, 8}, {0, 0, 10, 12, 16, 20, 24, 32}};
  // Must follow the assignments above, which replace the whole grid and so reset both of these
  // members.
  grid.levels = kLevels[h][r];
  grid.dual_plane = d;
  return grid;
}

// ---- Endpoints

// HDR channels hold 12-bit values.
struct Endpoints {
  // LDR channels run from 0 to 255. The two flags are apart because mode 14 joins an HDR colour
  // with an LDR alpha.
  Rgba low, high;
  bool color_is_hdr = false, alpha_is_hdr = false;
};

// Averages red and green with blue: (100, 50, 20) becomes (60, 35, 20). Alpha stays.
Rgba blue_contract(Rgba c) { return {(c[0] + c[2]) >> 1, (c[1] + c[2]) >> 1, c[2], c[3]}; }

// Moves the top bit of a to the top of b, and makes a signed offset from -32 to 31 of the rest of
// a. With a = 0xc0 and b = 0x10, b becomes 0x88 and a becomes -32. b goes first because it needs
// the old a.
void transfer_bits(int& a, int& b) {
  b = b >> 1 | (a & 0x80);
  a = a >> 1 & 0x3f;
  if (a & 0x20) a -= 0x40;
}

Rgba clamped(Rgba c) {
  for (int& value : c) value = std::clamp(value, 0, 255);
  return c;
}

// In 12 bits 0x780 is the HDR code of 1: widened to 0x7800 it has exponent 15 and mantissa 0,
// which from_logarithmic turns into the half 0x3c00.
constexpr int kHdrOne = 0x780, kHdrMax = 0xfff;

// The value must have no bits above `bits`: in 5 bits 0x1f is -1 and 0x0f is 15.
int sign_extend(int value, int bits) { return value & 1 << (bits - 1) ? value - (1 << bits) : value; }
int hdr_clamp(int value) { return std::clamp(value, 0, kHdrMax); }

Endpoints hdr_luminance_large(const std::vector<int>& v) {
  int y0 = v[0] << 4, y1 = v[1] << 4;
  // Values in falling order select codes between the usual steps of 16: (20, 10) gives 168 and
  // 312, each half a step inward.
  if (v[1] < v[0]) y0 = (v[1] << 4) + 8, y1 = (v[0] << 4) - 8;
  return {{y0, y0, y0, kHdrOne}, {y1, y1, y1, kHdrOne}, true, true};
}

Endpoints hdr_luminance_small(const std::vector<int>& v) {
  int y0, d;
  // The top bit trades precision for reach: with it the offset goes up to 124 in steps of 4,
  // without it up to 30 in steps of 2.
  if (v[0] & 0x80) {
    y0 = (v[1] & 0xe0) << 4 | (v[0] & 0x7f) << 2;
    d = (v[1] & 0x1f) << 2;
  } else {
    y0 = (v[1] & 0xf0) << 4 | (v[0] & 0x7f) << 1;
    d = (v[1] & 0x0f) << 1;
  }
  int y1 = std::min(y0 + d, kHdrMax);
  return {{y0, y0, y0, kHdrOne}, {y1, y1, y1, kHdrOne}, true, true};
}

// The formulas put the dominant channel first; this swaps it into its place. A major of 0 changes
// nothing.
Rgba major_first(Rgba color, int major) {
  if (major == 1) std::swap(color[0], color[1]);
  if (major == 2) std::swap(color[0], color[2]);
  return color;
}

Endpoints hdr_rgb_scale(const std::vector<int>& v) {
  int code = (v[0] & 0xc0) >> 6 | (v[1] & 0x80) >> 5 | (v[2] & 0x80) >> 4, major, mode;
  // The two upper bits of the code name the major channel unless both are set. 0110 is major 1 in
  // mode 2, 1101 is major 1 in mode 4, and 1111 is major 0 in mode 5.
  if ((code & 0xc) != 0xc) {
    major = code >> 2, mode = code & 3;
  } else if (code != 0xf) {
    major = code & 3, mode = 4;
  } else {
    major = 0, mode = 5;
  }
  int red = v[0] & 0x3f, green = v[1] & 0x1f, blue = v[2] & 0x1f, scale = v[3] & 0x1f;
  // Seven loose bits whose owner and position depend on the mode.
  int x0 = v[1] >> 6 & 1, x1 = v[1] >> 5 & 1, x2 = v[2] >> 6 & 1, x3 = v[2] >> 5 & 1, x4 = v[3] >> 7 & 1,
      x5 = v[3] >> 6 & 1, x6 = v[3] >> 5 & 1;
  // One bit per mode, so each mask below lists the modes in which its line applies: 0x30 stands
  // for modes 4 and 5.
  int ohm = 1 << mode;
  if (ohm & 0x30) green |= x0 << 6;
  if (ohm & 0x3a) green |= x1 << 5;
  if (ohm & 0x30) blue |= x2 << 6;
  if (ohm & 0x3a) blue |= x3 << 5;
  if (ohm & 0x3d) scale |= x6 << 5;
  if (ohm & 0x2d) scale |= x5 << 6;
  if (ohm & 0x04) scale |= x4 << 7;
  if (ohm & 0x3b) red |= x4 << 6;
  if (ohm & 0x04) red |= x3 << 6;
  if (ohm & 0x10) red |= x5 << 7;
  if (ohm & 0x0f) red |= x2 << 7;
  if (ohm & 0x05) red |= x1 << 8;
  if (ohm & 0x0a) red |= x0 << 8;
  if (ohm & 0x05) red |= x0 << 9;
  if (ohm & 0x02) red |= x6 << 9;
  if (ohm & 0x01) red |= x3 << 10;
  if (ohm & 0x02) red |= x5 << 10;
  // Brings red to 12 bits in each mode: it has 11 bits in mode 0, shifted by 1, and 7 bits in mode
  // 5, shifted by 5.
  int shift = std::array{1, 1, 2, 3, 4, 5}[mode];
  red <<= shift, green <<= shift, blue <<= shift, scale <<= shift;
  // Except in mode 5, green and blue are stored as their distance below red.
  if (mode != 5) green = red - green, blue = red - blue;
  Rgba high = major_first({red, green, blue, 0}, major);
  // The same scale is taken from all three channels, so it does not matter that they are already
  // swapped. Results below zero are clamped next.
  Rgba low{high[0] - scale, high[1] - scale, high[2] - scale};
  for (Rgba* color : {&low, &high}) {
    for (int& value : *color) value = hdr_clamp(value);
    (*color)[3] = kHdrOne;
  }
  return {low, high, true, true};
}

Endpoints hdr_rgb(const std::vector<int>& v) {
  int major = (v[4] & 0x80) >> 7 | (v[5] & 0x80) >> 6;
  // Major 3 does not name a channel: the six values are then the endpoints themselves, with 7 bits
  // for blue and 8 for the others.
  if (major == 3) {
    return {{v[0] << 4, v[2] << 4, (v[4] & 0x7f) << 5, kHdrOne},
            {v[1] << 4, v[3] << 4, (v[5] & 0x7f) << 5, kHdrOne},
            true,
            true};
  }
  int mode = (v[1] & 0x80) >> 7 | (v[2] & 0x80) >> 6 | (v[3] & 0x80) >> 5;
  // a starts with 9 bits, the ninth being bit 6 of v[1]; the loose bits below extend it in most
  // modes.
  int a = v[0] | (v[1] & 0x40) << 2, b0 = v[2] & 0x3f, b1 = v[3] & 0x3f, c = v[1] & 0x3f;
  int d0 = v[4] & 0x7f, d1 = v[5] & 0x7f;
  int x0 = v[2] >> 6 & 1, x1 = v[3] >> 6 & 1, x2 = v[4] >> 6 & 1, x3 = v[5] >> 6 & 1, x4 = v[4] >> 5 & 1,
      x5 = v[5] >> 5 & 1;
  // Works as in hdr_rgb_scale, with one bit for each of eight modes.
  int ohm = 1 << mode;
  if (ohm & 0xa4) a |= x0 << 9;
  if (ohm & 0x08) a |= x2 << 9;
  if (ohm & 0x50) a |= x4 << 9;
  if (ohm & 0x50) a |= x5 << 10;
  if (ohm & 0xa0) a |= x1 << 10;
  if (ohm & 0xc0) a |= x2 << 11;
  if (ohm & 0x04) c |= x1 << 6;
  if (ohm & 0xe8) c |= x3 << 6;
  if (ohm & 0x20) c |= x2 << 7;
  if (ohm & 0x5b) b0 |= x0 << 6, b1 |= x1 << 6;
  if (ohm & 0x12) b0 |= x2 << 7, b1 |= x3 << 7;
  // The bits of d0 and d1 above this width have served as x2 to x5, so they are cut off before the
  // sign is extended.
  int d_bits = std::array{7, 6, 7, 6, 5, 6, 5, 6}[mode];
  d0 = sign_extend(d0 & ((1 << d_bits) - 1), d_bits);
  d1 = sign_extend(d1 & ((1 << d_bits) - 1), d_bits);
  // Modes 0 and 1 shift by 3, modes 6 and 7 by 0, which brings a to 12 bits each time.
  int shift = (mode >> 1) ^ 3;
  // The d values can be negative, so they are multiplied rather than shifted.
  a <<= shift, b0 <<= shift, b1 <<= shift, c <<= shift, d0 *= 1 << shift, d1 *= 1 << shift;
  Rgba high = major_first({hdr_clamp(a), hdr_clamp(a - b0), hdr_clamp(a - b1), kHdrOne}, major);
  // The low endpoint lies c below the high one in every channel, and d0 and d1 correct the two
  // minor channels.
  Rgba low = major_first({hdr_clamp(a - c), hdr_clamp(a - b0 - c - d0), hdr_clamp(a - b1 - c - d1), kHdrOne}, major);
  return {low, high, true, true};
}

// Replaces the alpha that hdr_rgb set. In mode 3 both values stand for themselves; otherwise the
// second is a signed offset from the first.
Endpoints hdr_alpha(Endpoints e, const std::vector<int>& v) {
  int mode = (v[6] >> 7 & 1) | (v[7] >> 6 & 2), a0 = v[6] & 0x7f, a1 = v[7] & 0x7f;
  if (mode == 3) {
    a0 <<= 5, a1 <<= 5;
  } else {
    // a0 takes its upper bits from a1, so this must come before a1 is cut down to its offset.
    a0 |= (a1 << (mode + 1)) & 0x780;
    a1 &= 0x3f >> mode;
    // The exclusive or and the subtraction extend the sign: in mode 0, 0x3f becomes 0x1f and then
    // -1.
    a1 ^= 0x20 >> mode;
    a1 -= 0x20 >> mode;
    a0 <<= 4 - mode;
    a1 *= 1 << (4 - mode);
    a1 = hdr_clamp(a1 + a0);
  }
  e.low[3] = a0;
  e.high[3] = a1;
  return e;
}

Endpoints decode_endpoints(int mode, std::vector<int> v) {
  // Missing values become 0, so that the cases can name any of the eight.
  v.resize(8);
  Endpoints e;
  switch (mode) {
    case 0: e = {{v[0], v[0], v[0], 255}, {v[1], v[1], v[1], 255}}; break;
    case 1: {
      // Base and offset share the second value: 0x80 and 0x45 give 0x20 | 0x40 = 96 and 96 + 5 =
      // 101.
      int l0 = v[0] >> 2 | (v[1] & 0xc0), l1 = std::min(l0 + (v[1] & 0x3f), 255);
      e = {{l0, l0, l0, 255}, {l1, l1, l1, 255}};
      break;
    }
    case 4: e = {{v[0], v[0], v[0], v[2]}, {v[1], v[1], v[1], v[3]}}; break;
    case 5:
      transfer_bits(v[1], v[0]);
      transfer_bits(v[3], v[2]);
      e = {{v[0], v[0], v[0], v[2]}, {v[0] + v[1], v[0] + v[1], v[0] + v[1], v[2] + v[3]}};
      break;
    // The fourth value scales the high endpoint to get the low one, so 128 halves it.
    case 6: e = {{v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, 255}, {v[0], v[1], v[2], 255}}; break;
    case 8:
    case 12: {
      int a0 = mode == 12 ? v[6] : 255, a1 = mode == 12 ? v[7] : 255;
      // The order of the two sums is itself a flag: when the second is smaller, the endpoints
      // change places, alpha too, and are blue-contracted.
      if (v[1] + v[3] + v[5] >= v[0] + v[2] + v[4]) {
        e = {{v[0], v[2], v[4], a0}, {v[1], v[3], v[5], a1}};
      } else {
        e = {blue_contract({v[1], v[3], v[5], a1}), blue_contract({v[0], v[2], v[4], a0})};
      }
      break;
    }
    case 9:
    case 13: {
      // The offsets must be made signed before their sum is tested below.
      transfer_bits(v[1], v[0]);
      transfer_bits(v[3], v[2]);
      transfer_bits(v[5], v[4]);
      int a0 = 255, a1 = 255;
      if (mode == 13) {
        transfer_bits(v[7], v[6]);
        a0 = v[6];
        a1 = v[6] + v[7];
      }
      Rgba base{v[0], v[2], v[4], a0}, moved{v[0] + v[1], v[2] + v[3], v[4] + v[5], a1};
      // Here the sign of the summed offsets is the flag for the swap and the contraction.
      if (v[1] + v[3] + v[5] >= 0) {
        e = {base, moved};
      } else {
        e = {blue_contract(moved), blue_contract(base)};
      }
      break;
    }
    case 10: e = {{v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, v[4]}, {v[0], v[1], v[2], v[5]}}; break;
    // HDR modes return from here, because the clamp to 255 at the end would ruin their 12-bit
    // values.
    case 2: return hdr_luminance_large(v);
    case 3: return hdr_luminance_small(v);
    case 7: return hdr_rgb_scale(v);
    case 11: return hdr_rgb(v);
    case 14: {
      Endpoints with_alpha = hdr_rgb(v);
      with_alpha.low[3] = v[6];
      with_alpha.high[3] = v[7];
      // Alpha is an 8-bit value in this mode, so it has to be widened and converted like an LDR
      // channel.
      with_alpha.alpha_is_hdr = false;
      return with_alpha;
    }
    case 15: return hdr_alpha(hdr_rgb(v), v);
  }
  // Offsets can lead below 0 or above 255. The clamp waits until after the blue contraction, which
  // works on the raw sums.
  e.low = clamped(e.low);
  e.high = clamped(e.high);
  return e;
}

// ---- Blocks

// The HDR profile decodes to halves. Its LDR results are left unrounded by the simulator, so they are compared within
// a half's precision.
enum class Profile { Ldr, LdrBytes, Srgb, Hdr };

struct Footprint {
  int width, height, depth;
  int texels() const { return width * height * depth; }
};

// What one block decodes to, with labels for the paths it took, which the test counts. The texels
// must stay declared first, since the initial size of rounded_channels is taken from them.
struct Decoded {
  std::vector<std::array<float, 4>> texels;
  std::vector<std::string> features;
  // For each texel, the channels that an HDR decode gives as halves rounded from sixteen-bit fractions.
  std::vector<uint8_t> rounded_channels = std::vector<uint8_t>(texels.size());
};

constexpr uint8_t kAllChannels = 0xf;

float half_to_float(int half) { return float(std::bit_cast<_Float16>(static_cast<uint16_t>(half))); }

// An interpolated HDR value: its top five bits are an exponent, the rest a mantissa made nearly logarithmic.
float from_logarithmic(int value) {
  int exponent = value >> 11, mantissa = value & 0x7ff;
  // Three straight pieces that meet at 512, where both sides give 1536, and at 1536, where both
  // give 5632. The largest mantissa, 2047, gives 8187, which is 1023 after the shift and just
  // fills a half's mantissa.
  int linear = mantissa < 512 ? 3 * mantissa : mantissa >= 1536 ? 5 * mantissa - 2048 : 4 * mantissa - 512;
  // 0x7bff is the largest finite half, so interpolation cannot yield infinity.
  return half_to_float(std::min((exponent << 10) + (linear >> 3), 0x7bff));
}

float unorm16(int value, Profile profile) {
  if (profile == Profile::LdrBytes || profile == Profile::Srgb) return float(value >> 8) / 255;
  // Dividing by 65536 would keep 0xffff just below 1, so that value is set apart; 0x8000 is
  // exactly 0.5.
  float fraction = value == 0xffff ? 1.0f : float(value) / 65536;
  return profile == Profile::Hdr ? float(static_cast<_Float16>(fraction)) : fraction;
}

Decoded error_block(Footprint size, std::string why) { return {std::vector(size.texels(), kMagenta), {why}}; }

Decoded void_extent(const Bytes& block, Footprint size, Profile profile) {
  bool is_3d = size.depth > 1;
  bool is_hdr = bit_at(block, 9);
  // HDR colours are an error in all other profiles, whatever the rest of the block says.
  if (is_hdr && profile != Profile::Hdr) return error_block(size, "HDR void extent");
  if (!is_3d && field(block, 10, 2) != 3) return error_block(size, "void extent, reserved bits");
  // The coordinates end at bit 63 either way: four of 13 bits from bit 12, or six of 9 bits from
  // bit 10. The colour fills the upper half of the block.
  int width = is_3d ? 9 : 13, first = is_3d ? 10 : 12, axes = is_3d ? 3 : 2, all_ones = (1 << width) - 1;
  bool everywhere = true;
  for (int i = 0; i < 2 * axes; ++i) everywhere &= field(block, first + i * width, width) == all_ones;
  // Coordinates of all ones mean no particular extent. They have to skip this check, as their low
  // and high ends are equal.
  for (int axis = 0; axis < axes && !everywhere; ++axis) {
    int low = field(block, first + 2 * axis * width, width), high = field(block, first + (2 * axis + 1) * width, width);
    if (low >= high) return error_block(size, "void extent, empty extent");
  }
  std::array<float, 4> color;
  for (int i = 0; i < 4; ++i) {
    int value = field(block, 64 + 16 * i, 16);
    color[i] = is_hdr ? half_to_float(value) : unorm16(value, profile);
  }
  Decoded out{std::vector(size.texels(), color), {is_hdr ? "HDR void extent decoded" : "void extent"}};
  // An LDR colour is rounded to halves in this profile, so the comparison needs its tolerance.
  if (!is_hdr && profile == Profile::Hdr) std::ranges::fill(out.rounded_channels, kAllChannels);
  return out;
}

// The weight of one texel in one plane, from the grid stretched over the block.
int infill(const std::vector<int>& weights, const Grid& grid, Footprint size, int x, int y, int z, int plane) {
  auto place = [](int texel, int block_edge, int grid_edge) {
    if (block_edge == 1) return 0;
    // Gives a position in sixteenths of a grid step. For a block edge of 8 and a grid edge of 5
    // the scale is 1028 / 7 = 146, and texel 7 lands at (146 * 7 * 4 + 32) >> 6 = 64, exactly on
    // the last grid point. An edge of 1 returned above, as it would divide by zero.
    int scale = (1024 + block_edge / 2) / (block_edge - 1);
    return (scale * texel * (grid_edge - 1) + 32) >> 6;
  };
  int gs = place(x, size.width, grid.width), gt = place(y, size.height, grid.height);
  int gr = place(z, size.depth, grid.depth);
  int js = gs >> 4, fs = gs & 15, jt = gt >> 4, ft = gt & 15, jr = gr >> 4, fr = gr & 15;
  int planes = grid.dual_plane ? 2 : 1;
  auto at = [&](int index) {
    // The weights of two planes alternate, one pair per grid point.
    size_t slot = size_t(index) * planes + plane;
    // On the last row or column a neighbour may lie past the end. Its fraction is 0 there, so the
    // value does not count.
    return slot < weights.size() ? weights[slot] : 0;
  };
  int n = grid.width, nm = grid.width * grid.height;
  int v0 = js + jt * n + jr * nm;
  if (size.depth == 1) {
    // The four shares add up to 16: fractions of 8 and 8 give 4 to each corner.
    int w11 = (fs * ft + 8) >> 4, w10 = ft - w11, w01 = fs - w11, w00 = 16 - fs - ft + w11;
    return (at(v0) * w00 + at(v0 + 1) * w01 + at(v0 + n) * w10 + at(v0 + n + 1) * w11 + 8) >> 4;
  }
  int s1, s2, w0, w1, w2, w3;
  // In three dimensions four corners count instead of eight. They lie on a path from the near
  // corner to the far one that steps along the axis with the largest fraction first. Fractions of
  // 12, 8 and 4 along x, y and z step in that order, and each corner gets a share of 4.
  if (fs > ft && ft > fr) {
    s1 = 1, s2 = n + 1, w0 = 16 - fs, w1 = fs - ft, w2 = ft - fr, w3 = fr;
  } else if (ft >= fs && fs > fr) {
    s1 = n, s2 = n + 1, w0 = 16 - ft, w1 = ft - fs, w2 = fs - fr, w3 = fr;
  } else if (fs > fr && fr >= ft) {
    s1 = 1, s2 = nm + 1, w0 = 16 - fs, w1 = fs - fr, w2 = fr - ft, w3 = ft;
  } else if (fr >= fs && fs > ft) {
    s1 = nm, s2 = nm + 1, w0 = 16 - fr, w1 = fr - fs, w2 = fs - ft, w3 = ft;
  } else if (ft > fr && fr >= fs) {
    s1 = n, s2 = nm + n, w0 = 16 - ft, w1 = ft - fr, w2 = fr - fs, w3 = fs;
  } else {
    s1 = nm, s2 = nm + n, w0 = 16 - fr, w1 = fr - ft, w2 = ft - fs, w3 = fs;
  }
  return (at(v0) * w0 + at(v0 + s1) * w1 + at(v0 + s2) * w2 + at(v0 + nm + n + 1) * w3 + 8) >> 4;
}

Decoded reference_decode(const Bytes& block, Footprint size, Profile profile) {
  // Must come before the block mode is read, as both mode functions take this mark for a reserved
  // mode.
  if (field(block, 0, 9) == 0x1fc) return void_extent(block, size, profile);
  bool is_3d = size.depth > 1;
  std::optional<Grid> grid = is_3d ? block_mode_3d(field(block, 0, 11)) : block_mode_2d(field(block, 0, 11));
  if (!grid) return error_block(size, "reserved block mode");
  if (grid->width > size.width || grid->height > size.height || grid->depth > size.depth)
    return error_block(size, "grid larger than the block");
  int weight_count = grid->width * grid->height * grid->depth * (grid->dual_plane ? 2 : 1);
  if (weight_count > 64) return error_block(size, "too many weights");
  int weight_bits = sequence_bits(grid->levels, weight_count);
  if (weight_bits < 24 || weight_bits > 96) return error_block(size, "weight bits out of bounds");
  int partitions = field(block, 11, 2) + 1;
  if (partitions == 4 && grid->dual_plane) return error_block(size, "four partitions of two planes");

  Decoded out;
  // Weights fill the block from the top down and colours start at the bottom. below_weights is the
  // end of the room left for colours and falls as further fields are taken from it. The 17 bits
  // are 11 of mode, 2 of partition count and 4 of endpoint mode.
  int below_weights = kBlockBits - weight_bits, color_start = 17;
  std::vector<int> modes(partitions, field(block, 13, 4));
  if (partitions > 1) {
    // Several partitions add a seed of 10 bits and a selector of 2 to the 17 bits.
    color_start = 29;
    int selector = field(block, 23, 2);
    modes.assign(partitions, field(block, 25, 4));
    if (selector) {
      // Each partition needs one class bit and two mode bits, and four of them sit at bit 25
      // already: 2, 5 or 8 bits remain for 2, 3 or 4 partitions.
      int extra = 3 * partitions - 4;
      below_weights -= extra;
      int encoded = field(block, 25, 4) | field(block, below_weights, extra) << 4;
      for (int i = 0; i < partitions; ++i) {
        // The selector gives the lower of two neighbouring classes and the partition's bit adds
        // one: selector 2 with the bit set is class 2, modes 8 to 11.
        int high = (selector - 1 + (encoded >> i & 1)) << 2;
        modes[i] = high | (encoded >> (partitions + 2 * i) & 3);
      }
      out.features.push_back("endpoint modes of several classes");
    }
  }
  int second_plane = 0;
  if (grid->dual_plane) {
    // The channel number of the second plane lies below the extra mode bits, so this has to follow
    // their subtraction.
    below_weights -= 2;
    second_plane = field(block, below_weights, 2);
  }
  int value_count = 0;
  // The class of a mode, its upper two bits, means 2, 4, 6 or 8 values.
  for (int mode : modes) value_count += 2 * ((mode >> 2) + 1);
  if (value_count > 18) return error_block(size, "too many colour values");
  constexpr int kColorLevels[] = {256, 192, 160, 128, 96, 80, 64, 48, 40, 32, 24, 20, 16, 12, 10, 8, 6};
  int color_levels = 0;
  // The block does not store the number of colour levels: it is the largest that fits. This relies
  // on the falling order of the table.
  for (int levels : kColorLevels) {
    if (color_start + sequence_bits(levels, value_count) <= below_weights) {
      color_levels = levels;
      break;
    }
  }
  if (!color_levels) return error_block(size, "no room for the colours");

  std::vector<int> colors = read_sequence([&](int i) { return bit_at(block, color_start + i); },
                                          sequence_bits(color_levels, value_count), color_levels, value_count);
  // Weights are read backwards from bit 127, so their first bit is the highest of the block.
  std::vector<int> weights =
      read_sequence([&](int i) { return bit_at(block, kBlockBits - 1 - i); }, weight_bits, grid->levels, weight_count);
  for (int& value : colors) value = unquantize_color(value, color_levels);
  for (int& value : weights) value = unquantize_weight(value, grid->levels);

  std::vector<Endpoints> endpoints;
  // Each partition takes its values from where the one before it stopped.
  for (int i = 0, next = 0; i < partitions; next += 2 * ((modes[i++] >> 2) + 1)) {
    endpoints.push_back(decode_endpoints(
        modes[i], std::vector(colors.begin() + next, colors.begin() + next + 2 * ((modes[i] >> 2) + 1))));
    out.features.push_back("endpoint mode " + std::to_string(modes[i]));
  }
  out.features.push_back(std::to_string(partitions) + " partitions");
  if (grid->dual_plane) out.features.push_back("two planes");
  if (grid->width * grid->height * grid->depth < size.texels()) out.features.push_back("smaller grid");
  Levels weight_kind = levels_of(grid->levels), color_kind = levels_of(color_levels);
  if (weight_kind.trits || weight_kind.quints)
    out.features.push_back(weight_kind.trits ? "weight trits" : "weight quints");
  if (color_kind.trits || color_kind.quints)
    out.features.push_back(color_kind.trits ? "colour trits" : "colour quints");

  for (int z = 0; z < size.depth; ++z) {
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // The seed is read only when there are several partitions, since its bits belong to other
        // fields otherwise. Blocks of fewer than 31 texels, such as 6 by 5, use doubled
        // coordinates.
        int partition =
            partitions == 1 ? 0 : reference_partition(field(block, 13, 10), partitions, x, y, z, size.texels() < 31);
        const Endpoints& e = endpoints[partition];
        // Only the texels of this partition turn magenta; other partitions of the block may still
        // be LDR.
        if (e.color_is_hdr && profile != Profile::Hdr) {
          out.texels.push_back(kMagenta);
          out.rounded_channels.push_back(0);
          continue;
        }
        int weight[2] = {infill(weights, *grid, size, x, y, z, 0),
                         grid->dual_plane ? infill(weights, *grid, size, x, y, z, 1) : 0};
        std::array<float, 4> texel;
        uint8_t rounded = 0;
        for (int channel = 0; channel < 4; ++channel) {
          bool is_hdr = channel == 3 ? e.alpha_is_hdr : e.color_is_hdr;
          auto widen = [&](int value) {
            // Everything is interpolated in 16 bits. Multiplying by 257 takes 255 to 65535, while
            // sRGB keeps the byte on top and sets half a step below it.
            return is_hdr ? value << 4 : profile == Profile::Srgb ? value << 8 | 0x80 : value * 257;
          };
          // The second weight applies to one channel, and the other three use the first.
          int w = weight[grid->dual_plane && channel == second_plane];
          // Weights add up to 64, so a weight of 0 or 64 returns an endpoint unchanged.
          int c = (widen(e.low[channel]) * (64 - w) + widen(e.high[channel]) * w + 32) >> 6;
          texel[channel] = is_hdr ? from_logarithmic(c) : unorm16(c, profile);
          if (!is_hdr && profile == Profile::Hdr) rounded |= 1 << channel;
        }
        out.texels.push_back(texel);
        out.rounded_channels.push_back(rounded);
      }
    }
  }
  return out;
}

// Blocks whose mode fits the footprint, so that most of them are legal; fully random ones and void extents besides.
Bytes make_block(std::mt19937_64& random, Footprint size) {
  Bytes block;
  for (uint8_t& byte : block) byte = uint8_t(random());
  // Overwrites the low bits of the block and keeps the random ones above.
  auto set_low_bits = [&](int value, int count) {
    for (int i = 0; i < count; ++i) block[i / 8] = uint8_t((block[i / 8] & ~(1 << i % 8)) | (value >> i & 1) << i % 8);
  };
  // One block in eight stays fully random, one is a void extent, and the other six get a mode that
  // fits.
  switch (random() % 8) {
    case 0: return block;
    case 1: {
      // A void extent: everywhere, or with the reserved bits right.
      int reserved = random() % 4 ? 3 : int(random() % 3);
      // A quarter of these are HDR.
      set_low_bits(0x1fc | (random() % 4 ? 0 : 1 << 9) | reserved << 10, 12);
      if (random() % 2) {
        // Sets all coordinates to ones, which means that the extent is everywhere.
        for (int i = size.depth > 1 ? 10 : 12; i < 64; ++i) block[i / 8] |= uint8_t(1 << i % 8);
      }
      return block;
    }
    default:
      for (;;) {
        // Draws modes until one passes the checks on grid and weights in reference_decode. Later
        // checks, such as that for too many colour values, can still fail, which keeps those
        // errors in the test.
        int mode = int(random() % 2048);
        std::optional<Grid> grid = size.depth > 1 ? block_mode_3d(mode) : block_mode_2d(mode);
        if (!grid || grid->width > size.width || grid->height > size.height || grid->depth > size.depth) continue;
        int count = grid->width * grid->height * grid->depth * (grid->dual_plane ? 2 : 1);
        int bits = sequence_bits(grid->levels, count);
        if (count > 64 || bits < 24 || bits > 96 || (mode & 0x1ff) == 0x1fc) continue;
        set_low_bits(mode, 11);
        return block;
      }
  }
}

TEST(AstcReference, EveryTexelOfEveryFootprintDecodesAsTheStandardDescribes) {
  constexpr Footprint kFootprints[] = {{4, 4, 1},   {5, 4, 1},   {5, 5, 1},  {6, 5, 1},  {6, 6, 1},  {8, 5, 1},
                                       {8, 6, 1},   {8, 8, 1},   {10, 5, 1}, {10, 6, 1}, {10, 8, 1}, {10, 10, 1},
                                       {12, 10, 1}, {12, 12, 1}, {3, 3, 3},  {4, 3, 3},  {4, 4, 3},  {4, 4, 4},
                                       {5, 4, 4},   {5, 5, 4},   {5, 5, 5},  {6, 5, 5},  {6, 6, 5},  {6, 6, 6}};
  const std::pair<Profile, AstcProfile> kProfiles[] = {{Profile::Ldr, AstcProfile::Ldr},
                                                       {Profile::LdrBytes, AstcProfile::LdrBytes},
                                                       {Profile::Srgb, AstcProfile::Srgb},
                                                       {Profile::Hdr, AstcProfile::Hdr}};
  constexpr unsigned kBlocksPerFootprint = 600, kLeastPerFeature = 30;
  // A fixed seed makes every run test the same blocks.
  std::mt19937_64 random(10);
  std::map<std::string, unsigned> seen;
  for (Footprint size : kFootprints) {
    for (unsigned i = 0; i < kBlocksPerFootprint; ++i) {
      Bytes block = make_block(random, size);
      for (auto [profile, simulated] : kProfiles) {
        Decoded wanted = reference_decode(block, size, profile);
        // Counted once per profile, so a single block can add up to four to a label.
        for (const std::string& feature : wanted.features) ++seen[feature];
        std::vector<Color> texels(size.texels());
        decode_astc(block.data(), {unsigned(size.width), unsigned(size.height), unsigned(size.depth)}, simulated,
                    texels);
        for (int texel = 0; texel < size.texels(); ++texel) {
          for (int channel = 0; channel < 4; ++channel) {
            float simulated_value = texels[texel][channel], wanted_value = wanted.texels[texel][channel];
            // An HDR void extent can hold any half, and a NaN does not equal itself.
            bool both_nan = std::isnan(simulated_value) && std::isnan(wanted_value);
            // A half holds eleven significant bits.
            float tolerance = wanted.rounded_channels[texel] >> channel & 1 ? std::ldexp(wanted_value, -11) : 0;
            ASSERT_TRUE(simulated_value == wanted_value || both_nan ||
                        std::abs(simulated_value - wanted_value) <= tolerance)
                << simulated_value << " for " << wanted_value << ": " << size.width << "x" << size.height << "x"
                << size.depth << " profile " << int(profile) << ", " << testing::PrintToString(wanted.features)
                << ", texel " << texel << ", channel " << channel << ", block " << testing::PrintToString(block);
          }
        }
      }
    }
  }
  // These counts guard the test itself: if make_block stopped producing some kind of block, the
  // comparison above would still pass without having tried it.
  for (int mode = 0; mode < 16; ++mode) EXPECT_GE(seen["endpoint mode " + std::to_string(mode)], kLeastPerFeature);
  for (const char* feature :
       {"void extent", "HDR void extent decoded", "void extent, reserved bits", "void extent, empty extent",
        "HDR void extent", "2 partitions", "3 partitions", "4 partitions", "two planes", "smaller grid", "weight trits",
        "weight quints", "colour trits", "colour quints", "endpoint modes of several classes",
        "no room for the colours"}) {
    EXPECT_GE(seen[feature], kLeastPerFeature) << feature;
  }
}

}  // namespace
}  // namespace quor::sim
