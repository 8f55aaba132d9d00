/*
 * Turns one 128-bit ASTC block into colours, either one constant colour (a void extent) or a blend
 * for each texel. A normal block is read from both ends: weights from the top bit down, modes and
 * endpoint values from the bottom up, and optional fields from just below the weights.
 * BlockDecoder keeps what was read, and parse() must succeed before texel() is called. texel()
 * then picks a partition by hash, interpolates a weight and blends that partition's endpoints. An
 * illegal block is filled with the error colour.
 */
#include "simulator/graphics/compressed/astc.h"

#include <functional>
#include <optional>

#include "simulator/graphics/compressed/astc_endpoints.h"
#include "simulator/graphics/compressed/astc_sequence.h"

namespace quor::sim {
namespace {

using namespace astc;
using Position = std::array<unsigned, 3>;

constexpr Color kErrorColor{1, 0, 1, 1};
constexpr unsigned kBlockBits = 128;
constexpr unsigned kMaxWeights = 64, kMinWeightBits = 24, kMaxWeightBits = 96;
constexpr unsigned kMaxPartitions = 4, kMaxColorValues = 18;
constexpr unsigned kSmallestColorRange = 4;  // In kRanges.
constexpr int kFullWeight = 64;
constexpr unsigned kGridFractionBits = 4, kGridOne = 1 << kGridFractionBits;

// The fields in the low half of a block.
constexpr BitField<uint16_t> kBlockMode{0, 11}, kVoidExtentMark{0, 9}, kPartitionSeed{13, 10};
constexpr BitField<bool> kVoidExtentIsHdr{9};
// Two-dimensional void extents keep two bits below their extent that must both be set.
constexpr BitField<uint8_t> kVoidExtentReserved2d{10, 2};
constexpr uint8_t kVoidExtentReservedValue = 0x3;
// kSingleEndpointMode overlaps the partition seed: bits 13 to 16 are the endpoint mode when there
// is one partition, and the start of the seed otherwise.
constexpr BitField<uint8_t> kPartitionsMinus1{11, 2}, kSingleEndpointMode{13, 4}, kModeClassPlus1{23, 2},
    kEndpointModes{25, 4};
constexpr uint16_t kVoidExtent = 0x1fc;

struct WeightGrid {
  Position size{1, 1, 1};
  Range range{};
  bool dual_plane = false;

  // The shift applies to the whole product, so a second plane doubles the count: 4 x 4 in two
  // planes is 32 weights.
  unsigned weight_count() const { return size[0] * size[1] * size[2] << dual_plane; }
};

// `precision` counts from 2 in each of two halves of the ranges.
std::optional<WeightGrid> make_grid(Position size, unsigned precision, bool high_half, bool dual_plane) {
  constexpr unsigned kHalf = 6;
  // Precision is below 2 only when both bit pairs that can hold it are zero, which is a reserved
  // mode. Without this test the subtraction below would wrap and index outside kRanges.
  if (precision < 2) return std::nullopt;
  return WeightGrid{size, kRanges[precision - 2 + high_half * kHalf], dual_plane};
}

// The two lowest bits choose the family of layouts; when they are zero, the precision comes from
// bits 2 and 3 instead. For the 2D mode 0x53, pair(0) is 3, a is 2, b and pair(2) are 0 and bit 4
// is set: precision 7 selects kRanges[5], three plain bits, on a 4 x 4 grid.
std::optional<WeightGrid> decode_block_mode(unsigned mode, bool is_3d) {
  auto pair = [&](unsigned first) -> unsigned { return extract_bits(mode, first, 2); };
  unsigned a = pair(5), b = pair(7), wide_b = pair(9);
  unsigned precision = (pair(0) ? pair(0) : pair(2)) << 1 | (mode >> 4 & 1);
  auto grid = [&](Position size) { return make_grid(size, precision, mode >> 9 & 1, mode >> 10 & 1); };
  // These layouts spend bits 9 and 10 on wide_b, so the high half and the second plane must not be
  // read from them.
  auto plain_grid = [&](Position size) { return make_grid(size, precision, false, false); };

  if (is_3d) {
    if (pair(0)) return grid({a + 2, b + 2, pair(2) + 2});
    if (b < 3)
      return plain_grid(std::array{Position{6, wide_b + 2, a + 2}, Position{a + 2, 6, wide_b + 2},
                                   Position{a + 2, wide_b + 2, 6}}[b]);
    return a == 3 ? std::nullopt : grid({a == 0 ? 6u : 2u, a == 1 ? 6u : 2u, a == 2 ? 6u : 2u});
  }
  if (pair(0)) {
    // Bit 8 chooses the shape here, which leaves b a single bit of size: 2 or 3 wide, or 6 or 7
    // high.
    Position narrow = b / 2 ? Position{b % 2 + 2, a + 2, 1} : Position{a + 2, b + 6, 1};
    return grid(
        std::array{Position{b + 4, a + 2, 1}, Position{b + 8, a + 2, 1}, Position{a + 2, b + 8, 1}, narrow}[pair(2)]);
  }
  if (b < 2) return grid(b == 0 ? Position{12, a + 2, 1} : Position{a + 2, 12, 1});
  if (b == 2) return plain_grid({a + 6, wide_b + 6, 1});
  return a > 1 ? std::nullopt : grid(a == 0 ? Position{6, 10, 1} : Position{10, 6, 1});
}

// Weights are stored from bit 127 downwards, while a sequence is read upwards. Mirroring the top
// 96 bits is enough, as no legal weight sequence is longer.
Bits reversed(Bits bits) {
  Bits result = 0;
  for (unsigned i = 0; i < kMaxWeightBits; ++i) result |= (bits >> (kBlockBits - 1 - i) & 1) << i;
  return result;
}

// The hash is part of the format. Changing a step, or losing the wrap at 32 bits, would move
// texels to other partitions.
uint32_t partition_hash(uint32_t value) {
  value ^= value >> 15;
  value *= 0xeede0891;
  value ^= value >> 5;
  value += value << 16;
  value ^= value >> 7;
  value ^= value >> 3;
  value ^= value << 6;
  return value ^ value >> 17;
}

// Each partition has a sawtooth over the block, and a texel belongs to the highest.
unsigned select_partition(unsigned seed, unsigned count, Position texel, bool is_small_block) {
  constexpr unsigned kSlopeBits[kMaxPartitions][3] = {{0, 4, 26}, {8, 12, 30}, {16, 20, 18}, {24, 28, 22}};
  constexpr unsigned kPhaseBit[kMaxPartitions] = {14, 10, 6, 2};
  constexpr unsigned kToothSize = 64;
  // The count sits above the ten seed bits, so one seed gives different shapes for two, three and
  // four partitions.
  uint32_t random = partition_hash(seed + ((count - 1) << kPartitionSeed.width));
  unsigned shifts[] = {count == 3 ? 6u : 5u, seed & 2 ? 4u : 5u, 0};
  if (seed & 1) std::swap(shifts[0], shifts[1]);
  shifts[2] = shifts[seed & 0x10 ? 0 : 1];

  std::array<unsigned, kMaxPartitions> heights{};
  for (unsigned partition = 0; partition < count; ++partition) {
    unsigned height = random >> kPhaseBit[partition];
    for (unsigned axis = 0; axis < texel.size(); ++axis) {
      unsigned root = std::rotr(random, kSlopeBits[partition][axis]) & 0xf;
      // Small blocks double the coordinates, so the pattern changes faster across their few
      // texels. Unsigned wrapping does no harm, because only the remainder by 64 is kept.
      height += (root * root >> shifts[axis]) * (texel[axis] << is_small_block);
    }
    heights[partition] = height % kToothSize;
  }
  // The first maximum is returned, so a tie goes to the lower partition, and the unused ones, left
  // at height 0, cannot win.
  return std::ranges::max_element(heights) - heights.begin();
}

// The byte profiles keep the top byte and divide by 255. The others divide by 65536, so 0x8000 is
// exactly 0.5, and 0xffff is set to 1, which it would otherwise just miss.
float unorm_result(unsigned value, AstcProfile profile) {
  if (profile == AstcProfile::LdrBytes || profile == AstcProfile::Srgb) return float(value >> 8) / UINT8_MAX;
  return value == UINT16_MAX ? 1 : float(value) / (UINT16_MAX + 1);
}

// HDR values are interpolated as an exponent and a nearly logarithmic mantissa.
float logarithmic_result(unsigned value) {
  constexpr unsigned kMantissaBits = 11;
  unsigned m = value & low_mask(kMantissaBits);
  // Three straight lines that meet at their ends: at 512 the first two give 1536, at 1536 the last
  // two give 5632. The largest m, 2047, gives 8187, or 1023 after the shift by 3, so the mantissa
  // cannot carry into the exponent.
  unsigned linear = m < 512 ? 3 * m : m < 1536 ? 4 * m - 512 : 5 * m - 2048;
  return half_to_float(
      std::min((value >> kMantissaBits << kHalfFractionBits) + (linear >> 3), small_infinity(kHalfFractionBits) - 1));
}

// The high half holds four 16-bit channels. The extent in the low half is checked but has no
// influence on the colour.
std::optional<Color> decode_void_extent(Bits block, bool is_3d, AstcProfile profile) {
  uint64_t low = block, colors = block >> 64;
  unsigned width = is_3d ? 9 : 13, first = is_3d ? 10 : 12;
  // An extent of all ones means that none is given, so the check of its bounds is skipped.
  bool is_hdr = kVoidExtentIsHdr.decode(low), has_extent = low >> first != UINT64_MAX >> first;
  if (is_hdr && profile != AstcProfile::Hdr) return std::nullopt;
  if (!is_3d && kVoidExtentReserved2d.decode(low) != kVoidExtentReservedValue) return std::nullopt;
  // Each pass compares the two bounds of one axis, and equal bounds are illegal too. Two passes of
  // 13-bit bounds from bit 12 and three of 9-bit bounds from bit 10 both end at bit 64.
  for (; has_extent && first < 64; first += 2 * width) {
    if (extract_bits(low, first, width) >= extract_bits(low, first + width, width)) return std::nullopt;
  }
  Color color;
  for (unsigned i = 0; i < kChannelCount; ++i) {
    uint16_t value = colors >> 16 * i;
    color[i] = is_hdr ? half_to_float(value) : unorm_result(value, profile);
  }
  return color;
}

// Reads a block in the order that its layout forces: the weights fix where the free bits end, the
// modes and the plane selector take bits below them, and only then is the room for colour values
// known. When parse() returns false, the members may be partly filled.
class BlockDecoder {
 public:
  BlockDecoder(Bits block, BlockSize size, AstcProfile profile)
      : block_(block),
        size_{size.width, size.height, size.depth},
        is_small_(size.texel_count() < 31),
        profile_(profile),
        partition_count_(kPartitionsMinus1.decode(block) + 1) {}

  // False for an illegal block.
  bool parse() { return read_weight_grid() && read_endpoints(); }

  Color texel(Position position) const {
    unsigned partition = partition_count_ == 1
                             ? 0
                             : select_partition(kPartitionSeed.decode(block_), partition_count_, position, is_small_);
    const Endpoints& endpoints = endpoints_[partition];
    // The colour flag is enough to test, since no mode has HDR alpha without HDR colour. Only
    // texels of the offending partition are affected.
    if (endpoints.color_is_hdr && profile_ != AstcProfile::Hdr) return kErrorColor;
    int weights[] = {weight_at(position, 0), grid_.dual_plane ? weight_at(position, 1) : 0};

    Color color;
    for (unsigned i = 0; i < kChannelCount; ++i) {
      bool is_hdr = i == kAlphaChannel ? endpoints.alpha_is_hdr : endpoints.color_is_hdr;
      // Both kinds get 16 bits before blending: HDR moves up by four, LDR repeats its byte, and
      // sRGB sets the low byte to 0x80. With LDR endpoints 0 and 255 and weight 32, (65535 * 32 +
      // 32) / 64 is 32768, which the Ldr profile returns as 0.5.
      auto widened = [&](int value) {
        return is_hdr ? value << 4 : value << 8 | (profile_ == AstcProfile::Srgb ? 0x80 : value);
      };
      int weight = weights[grid_.dual_plane && i == second_plane_channel_];
      unsigned value =
          (widened(endpoints.low[i]) * (kFullWeight - weight) + widened(endpoints.high[i]) * weight + kFullWeight / 2) /
          kFullWeight;
      color[i] = is_hdr ? logarithmic_result(value) : unorm_result(value, profile_);
    }
    return color;
  }

 private:
  bool read_weight_grid() {
    std::optional<WeightGrid> grid = decode_block_mode(kBlockMode.decode(block_), size_[2] > 1);
    // The grid may be coarser than the block but not finer along any axis. The count is tested
    // before weights are read, because weights_ has room for 64.
    if (!grid || grid->weight_count() > kMaxWeights || !std::ranges::equal(grid->size, size_, std::less_equal()))
      return false;
    grid_ = *grid;
    unsigned bits = grid_.range.sequence_bits(grid_.weight_count());
    if (bits < kMinWeightBits || bits > kMaxWeightBits || (grid_.dual_plane && partition_count_ == kMaxPartitions))
      return false;
    read_weights(reversed(block_), grid_.range, std::span(weights_).first(grid_.weight_count()));
    free_end_ = kBlockBits - bits;
    return true;
  }

  // Below the weights lie the fields that not every block has.
  unsigned take_from_end(unsigned count) { return block_ >> (free_end_ -= count) & low_mask(count); }

  // One partition, or a class field of zero, means a shared mode. Otherwise three bits for each
  // partition are gathered, four from the fixed field and the other 2, 5 or 8 from below the
  // weights. With class_plus_1 at 2 and a partition's raise bit set, its class is 2 and its mode
  // is 8 plus its two own bits.
  std::array<EndpointMode, kMaxPartitions> read_endpoint_modes() {
    std::array<EndpointMode, kMaxPartitions> modes;
    modes.fill(EndpointMode((partition_count_ == 1 ? kSingleEndpointMode : kEndpointModes).decode(block_)));
    unsigned class_plus_1 = kModeClassPlus1.decode(block_);
    if (partition_count_ == 1 || class_plus_1 == 0) return modes;
    // One bit for each partition that raises its class, then two for each that choose within it.
    unsigned bits = kEndpointModes.decode(block_) | take_from_end(3 * partition_count_ - kEndpointModes.width)
                                                        << kEndpointModes.width;
    for (unsigned i = 0; i < partition_count_; ++i) {
      modes[i] =
          EndpointMode((class_plus_1 - 1 + (bits >> i & 1)) << 2 | extract_bits(bits, partition_count_ + 2 * i, 2));
    }
    return modes;
  }

  bool read_endpoints() {
    std::array<EndpointMode, kMaxPartitions> modes = read_endpoint_modes();
    // This must follow the modes, whose extra bits lie directly below the weights and have already
    // lowered free_end_.
    if (grid_.dual_plane) second_plane_channel_ = take_from_end(2);
    BitField<uint8_t> last_field = partition_count_ == 1 ? kSingleEndpointMode : kEndpointModes;
    unsigned first_bit = last_field.first + last_field.width, count = 0;
    for (unsigned i = 0; i < partition_count_; ++i) count += value_count(modes[i]);

    // The colour range is not stored: it is the largest whose sequence fits. With one partition,
    // 48 weight bits and 8 values, bits 17 to 79 are free. Eight bits each need 64 and do not fit,
    // while {3, 6} needs 48 + 13 = 61 and is taken.
    unsigned range = std::size(kRanges) - 1;
    while (range >= kSmallestColorRange && first_bit + kRanges[range].sequence_bits(count) > free_end_) --range;
    // The count is tested before the read, as `values` holds no more than 18.
    if (count > kMaxColorValues || range < kSmallestColorRange) return false;
    std::array<uint8_t, kMaxColorValues> values;
    read_colors(block_ >> first_bit, kRanges[range], std::span(values).first(count));
    for (unsigned i = 0, next = 0; i < partition_count_; next += value_count(modes[i++])) {
      endpoints_[i] = decode_endpoints(modes[i], &values[next]);
    }
    return true;
  }

  // The grid is stretched over the block. Between its points, weights are bilinear, or in 3D linear in tetrahedra.
  int weight_at(Position position, unsigned plane) const {
    struct Axis {
      unsigned fraction, stride;
    };
    std::array<Axis, 3> axes;
    // The planes are interleaved weight by weight, so the plane is the starting offset and the
    // stride along x becomes 2.
    unsigned index = plane, stride = 1 << grid_.dual_plane;
    for (unsigned i = 0; i < axes.size(); stride *= grid_.size[i++]) {
      // on_grid counts sixteenths of a grid step. For a block 8 wide, a grid 4 wide and x = 3,
      // scale is 146 and on_grid is (146 * 3 * 3 + 32) >> 6 = 21: grid point 1 and fraction 5. An
      // axis of size 1 would divide by zero, so its scale is 0.
      unsigned scale = size_[i] > 1 ? (1024 + size_[i] / 2) / (size_[i] - 1) : 0;
      unsigned on_grid = (scale * position[i] * (grid_.size[i] - 1) + 32) >> 6;
      index += (on_grid >> kGridFractionBits) * stride;
      axes[i] = {on_grid % kGridOne, stride};
    }
    unsigned sum = kGridOne / 2;
    // A zero share skips its lookup, and the remainder keeps the other indices inside weights_.
    auto add = [&](unsigned at, unsigned share) { sum += share ? weights_[at % kMaxWeights] * share : 0; };
    if (size_[2] == 1) {
      // `both` is rounded once and reused, so the four shares add up to exactly 16.
      unsigned both = (axes[0].fraction * axes[1].fraction + kGridOne / 2) >> kGridFractionBits;
      add(index, kGridOne - axes[0].fraction - axes[1].fraction + both);
      add(index + axes[0].stride, axes[0].fraction - both);
      add(index + axes[1].stride, axes[1].fraction - both);
      add(index + axes[0].stride + axes[1].stride, both);
      return sum >> kGridFractionBits;
    }
    // The walk goes from the cell's first corner to the opposite one, along the axis with the
    // largest fraction first. Fractions 10, 4 and 2 give shares of 6, 6, 2 and 2, again 16 in
    // total. Each stride is sorted along with its fraction.
    std::ranges::sort(axes, std::greater(), &Axis::fraction);
    unsigned left = kGridOne;
    for (const Axis& axis : axes) {
      add(index, left - axis.fraction);
      index += axis.stride;
      left = axis.fraction;
    }
    add(index, left);
    return sum >> kGridFractionBits;
  }

  Bits block_;
  Position size_;
  bool is_small_;
  AstcProfile profile_;
  unsigned partition_count_;
  WeightGrid grid_;
  unsigned free_end_ = kBlockBits;
  unsigned second_plane_channel_ = 0;
  std::array<uint8_t, kMaxWeights> weights_{};
  std::array<Endpoints, kMaxPartitions> endpoints_{};
};

}  // namespace

void decode_astc(const uint8_t* bytes, BlockSize size, AstcProfile profile, std::span<Color> texels) {
  auto block = load_unaligned<Bits>(bytes);
  // This test has to come first, because decode_block_mode() rejects the same bits as a reserved
  // mode.
  if (kVoidExtentMark.decode(block) == kVoidExtent) {
    std::ranges::fill(texels, decode_void_extent(block, size.depth > 1, profile).value_or(kErrorColor));
    return;
  }
  BlockDecoder decoder(block, size, profile);
  bool is_legal = decoder.parse();
  // Texels are ordered with x fastest, then y, then z, and the span must have room for all of
  // them.
  for (unsigned i = 0; i < size.texel_count(); ++i) {
    texels[i] = is_legal ? decoder.texel({i % size.width, i / size.width % size.height, i / size.width / size.height})
                         : kErrorColor;
  }
}

}  // namespace quor::sim
