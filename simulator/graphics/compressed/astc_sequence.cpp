/*
 * Unpacks ASTC's integer sequences and widens the numbers to weights or colour values.
 * read_sequence() splits the stream into groups, separates each number's plain bits from the
 * shared trit or quint code and puts the decoded digit above those bits. read_weights() and
 * read_colors() then pass each number to widen(), with the tables for their width.
 * Range::sequence_bits() gives the length of a sequence in advance and must agree with what
 * read_sequence() consumes.
 */
#include "simulator/graphics/compressed/astc_sequence.h"

#include <array>
#include <string_view>

#include "cutils/bits.h"

namespace quor::sim::astc {
namespace {

// A group of numbers shares one code for its trits or quints. So many of the code's bits follow each number's own.
constexpr uint8_t kTritCodeBits[] = {2, 2, 1, 2, 1};
// Three quints share 7 bits, as 125 combinations fit in 128 codes; five trits share 8, as 243 fit
// in 256.
constexpr uint8_t kQuintCodeBits[] = {3, 2, 2};

using Digits = std::array<unsigned, std::size(kTritCodeBits)>;

unsigned bits(unsigned value, unsigned high, unsigned low) { return extract_bits(value, low, high - low + 1); }
unsigned bit(unsigned value, unsigned index) { return value >> index & 1; }

// Code 7, for example, has low bits 11, so the third trit is 2, the first comes from bits 2 and 3
// and is 1, and the rest are 0: {1, 0, 2, 0, 0}.
Digits unpack_trits(unsigned code) {
  Digits trits;
  unsigned rest = bits(code, 4, 0);
  if (bits(code, 4, 2) == 7) {
    rest = bits(code, 7, 5) << 2 | bits(code, 1, 0);
    trits[4] = trits[3] = 2;
  } else {
    trits[4] = bits(code, 6, 5) == 3 ? 2 : bit(code, 7);
    trits[3] = bits(code, 6, 5) == 3 ? bit(code, 7) : bits(code, 6, 5);
  }
  auto saturated = [](unsigned pair) { return pair == 3 ? 2 : pair; };
  if (bits(rest, 1, 0) == 3) return {saturated(bits(rest, 3, 2)), bit(rest, 4), 2, trits[3], trits[4]};
  if (bits(rest, 3, 2) == 3) return {bits(rest, 1, 0), 2, 2, trits[3], trits[4]};
  return {bits(rest, 1, 0), bits(rest, 3, 2), bit(rest, 4), trits[3], trits[4]};
}

// Code 5 gives {0, 4, 0}: a low triple of 5 is no quint, so it signals that the second digit is 4
// and the first is in bits 3 and 4.
Digits unpack_quints(unsigned code) {
  if (bits(code, 2, 1) == 3 && bits(code, 6, 5) == 0) return {4, 4, bit(code, 0) ? 4 : bits(code, 4, 3)};
  unsigned last = bits(code, 6, 5), rest = bits(code, 4, 0);
  if (bits(code, 2, 1) == 3) {
    last = 4;
    rest = bits(code, 4, 3) << 3 | bits(~code, 6, 5) << 1 | bit(code, 0);
  }
  return bits(rest, 2, 0) == 5 ? Digits{bits(rest, 4, 3), 4, last} : Digits{bits(rest, 2, 0), bits(rest, 4, 3), last};
}

void read_sequence(Bits stream, Range range, std::span<uint8_t> numbers) {
  auto take = [&](unsigned count) {
    unsigned taken = stream & low_mask(count);
    stream >>= count;
    return taken;
  };
  constexpr uint8_t kNoCodeBits[] = {0};
  std::span<const uint8_t> code_bits = range.base == 3   ? std::span<const uint8_t>(kTritCodeBits)
                                       : range.base == 5 ? std::span<const uint8_t>(kQuintCodeBits)
                                                         : kNoCodeBits;
  for (size_t first = 0; first < numbers.size(); first += code_bits.size()) {
    // The last group may be short. Its missing code bits are not in the stream and count as zero.
    std::span<uint8_t> group = numbers.subspan(first, std::min(code_bits.size(), numbers.size() - first));
    unsigned code = 0, code_size = 0;
    for (size_t i = 0; i < group.size(); code_size += code_bits[i++]) {
      group[i] = take(range.bits);
      code |= take(code_bits[i]) << code_size;
    }
    Digits digits = range.base == 3 ? unpack_trits(code) : range.base == 5 ? unpack_quints(code) : Digits{};
    for (size_t i = 0; i < group.size(); ++i) group[i] |= digits[i] << range.bits;
  }
}

// A number with a trit or quint is widened as digit * factor + a pattern of its bits, which are named b, c and so on
// from bit 1 up. Bit 0 mirrors the result.
struct Widening {
  unsigned factor;
  std::string_view pattern;
};
// By the number of bits, less one.
constexpr Widening kColorTrits[] = {{204, ""},         {93, "b000b0bb0"}, {44, "cb000cbcb"},
                                    {22, "dcb000dcb"}, {11, "edcb000ed"}, {5, "fedcb000f"}};
constexpr Widening kColorQuints[] = {
    {113, ""}, {54, "b0000bb00"}, {26, "cb0000cbc"}, {13, "dcb0000dc"}, {6, "edcb0000e"}};
constexpr Widening kWeightTrits[] = {{50, ""}, {23, "b000b0b"}, {11, "cb000cb"}};
constexpr Widening kWeightQuints[] = {{28, ""}, {13, "b0000b0"}};
constexpr unsigned kColorBits = 8, kWeightBits = 6;

// `width` is the size of the result in bits. A trit or quint range needs at least one plain bit,
// since the tables start there.
unsigned widen(unsigned number, Range range, unsigned width, std::span<const Widening> trits,
               std::span<const Widening> quints) {
  if (range.base == 1) {
    unsigned repeated = number << (width - range.bits);
    // Copies the leading bits downwards, doubling the filled part each time: the 3-bit number 101
    // becomes 10110110.
    for (unsigned filled = range.bits; filled < width; filled *= 2) repeated |= repeated >> filled;
    return repeated;
  }
  const Widening& widening = (range.base == 3 ? trits : quints)[range.bits - 1];
  unsigned pattern = 0;
  for (char name : widening.pattern) pattern = pattern << 1 | (name == '0' ? 0 : bit(number, name - 'a'));
  unsigned mirror = bit(number, 0) ? low_mask(width + 1) : 0;
  // In the colour range {3, 1}, number 2 has digit 1 and bit 0 clear: 204 >> 2 = 51. Number 3 has
  // bit 0 set: (204 ^ 511) >> 2 = 76, plus the top bit 128 is 204, which is 255 - 51.
  return (mirror & 1 << (width - 1)) | (((number >> range.bits) * widening.factor + pattern) ^ mirror) >> 2;
}

}  // namespace

unsigned Range::sequence_bits(unsigned count) const {
  // A partial group counts just the code bits it uses. Eight trits take 8 + 5 = 13 bits, the same
  // as 64 / 5 rounded up.
  return count * bits + (base == 3 ? div_round_up(8 * count, 5) : base == 5 ? div_round_up(7 * count, 3) : 0);
}

void read_weights(Bits stream, Range range, std::span<uint8_t> weights) {
  constexpr unsigned kFull = 1 << kWeightBits;
  read_sequence(stream, range, weights);
  for (uint8_t& weight : weights) {
    // Without plain bits there is no table entry, so the digit is spread evenly: trits give 0, 32
    // and 64.
    if (range.bits == 0) {
      weight = weight * kFull / (range.base - 1);
    } else {
      weight = widen(weight, range, kWeightBits, kWeightTrits, kWeightQuints);
      // widen() ends at 63. Adding 1 above the middle stretches the scale to 64, so that the full
      // weight can be reached.
      weight += weight > kFull / 2;
    }
  }
}

void read_colors(Bits stream, Range range, std::span<uint8_t> colors) {
  read_sequence(stream, range, colors);
  for (uint8_t& color : colors) color = widen(color, range, kColorBits, kColorTrits, kColorQuints);
}

}  // namespace quor::sim::astc
