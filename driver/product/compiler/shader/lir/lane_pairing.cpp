// Swizzles of 8-bit and 16-bit lanes, as the GPU can carry them out: lanes move as parts of 32-bit words, and the two
// 64-bit halves of a value take their lanes alike.

#include <array>

#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/lir/node.h"

namespace quor {

using namespace lir;

namespace {

constexpr int kNone = -1;

int selector_at(const Lanes& lanes, unsigned index) {
  return index < kMaxLanes && lanes.defined(index) ? lanes[index] : kNone;
}

// The lane index bit that tells the two 64-bit halves apart, for lanes of this size.
unsigned half_bit(Size size) { return cmpbep_size_class_lanes_per_128_bits(size) / 2; }

// Whether the defined selectors of each half come from one half of the source, and the two halves alike.
bool halves_agree(const Lanes& lanes, Size size) {
  const unsigned half = half_bit(size);
  int first_half = kNone;
  int second_half = kNone;
  const auto differ = [half](int a, int b) { return a != kNone && ((a ^ b) & half) != 0; };
  for (unsigned i = 0; i < half; ++i) {
    int low = selector_at(lanes, i);
    const int high = selector_at(lanes, i + half);
    if (high == kNone) {
      if (low == kNone) continue;
      if (differ(first_half, low)) return false;
      first_half = low;
      continue;
    }
    if (low == kNone) {
      low = first_half;
    } else if ((low != high && low != (high ^ static_cast<int>(half))) || differ(first_half, low)) {
      return false;
    }
    if (differ(second_half, high)) return false;
    second_half = high;
    first_half = low;
  }
  return true;
}

// Whether each pair of bytes comes from the two bytes of one 16-bit lane, in order, and the pairs of both halves
// from one 16-bit lane or its twin in the other half.
bool byte_pairs_agree(const Lanes& lanes) {
  const unsigned half = half_bit(Size::B8);
  const int pair_and_half = static_cast<int>(half | 1);
  const auto is_odd = [](int selector) { return selector != kNone && (selector & 1) != 0; };
  const auto is_even = [](int selector) { return selector != kNone && (selector & 1) == 0; };
  const auto both = [](int a, int b) { return a != kNone && b != kNone; };
  for (unsigned i = 0; i < half; i += 2) {
    const int low = selector_at(lanes, i);
    const int low_next = selector_at(lanes, i + 1);
    const int high = selector_at(lanes, i + half);
    const int high_next = selector_at(lanes, i + half + 1);
    if (is_odd(low) || is_even(low_next) || is_odd(high) || is_even(high_next)) return false;
    if (both(low, low_next) && low_next != low + 1) return false;
    if (both(high, high_next) && high_next != high + 1) return false;
    if (both(low, high_next) && (low | pair_and_half) != (high_next | pair_and_half)) return false;
    if (both(low_next, high) && (low_next | pair_and_half) != (high | pair_and_half)) return false;
  }
  return true;
}

// The lane of each pair of byte lanes whose selector is reported when the pair is the last compared.
constexpr std::array<unsigned, kMaxLanes / 2> kReportedPairSelector = {0, 3, 5, 6, 8, 11, 13, 14};

}  // namespace

int cmpbep_first_defined_selector(const Lanes& lanes, unsigned from, unsigned count) {
  for (unsigned i = from; i < count && i < kMaxLanes; ++i) {
    if (lanes.defined(i)) return lanes[i];
  }
  return kNone;
}

void cmpbep_swizzle_fill_undefined(Lanes& lanes, Size size, unsigned count) {
  const int first = cmpbep_first_defined_selector(lanes, 0, count);
  if (first == kNone) {
    for (unsigned i = 0; i < count; ++i) lanes[i] = size == Size::B8 ? i & 1 : 0;
    return;
  }
  // Where the other half begins, and which half of the source its first defined lane reads.
  const unsigned half = half_bit(size);
  int other_half = kNone;
  int half_offset = 0;
  if (size == Size::B8 || size == Size::B16) {
    other_half = cmpbep_first_defined_selector(lanes, half, count);
    if (other_half != kNone && ((first ^ other_half) & half)) half_offset = static_cast<int>(half);
  }
  for (unsigned i = 0; i < count; ++i) {
    if (lanes.defined(i)) continue;
    int selector = first;
    if (size == Size::B16) {
      const int twin = selector_at(lanes, i ^ half);
      selector = twin != kNone ? half_offset ^ twin : other_half == kNone || i < half ? first : other_half;
    } else if (size == Size::B8) {
      const int neighbour = selector_at(lanes, i ^ 1);
      const int twin = selector_at(lanes, i ^ half);
      const int twins_neighbour = selector_at(lanes, i ^ half ^ 1);
      selector = neighbour != kNone         ? neighbour ^ 1
                 : twin != kNone            ? half_offset ^ twin
                 : twins_neighbour != kNone ? half_offset ^ 1 ^ twins_neighbour
                                            : first & ~1;
    }
    lanes[i] = static_cast<uint8_t>(selector);
  }
}

bool cmpbep_swizzle_is_pairable(const Lanes& lanes, Type type, unsigned limit) {
  if (type.size == Size::B32 || type.size == Size::B64) return true;
  if (!halves_agree(lanes, type.size)) return false;
  if (type.size == Size::B8 && !byte_pairs_agree(lanes)) return false;
  Lanes filled = lanes;
  cmpbep_swizzle_fill_undefined(filled, type.size, type.lanes);
  for (unsigned i = 0; i < type.lanes; ++i) {
    if (filled[i] >= limit) return false;
  }
  return true;
}

bool cmpbep_combine_is_legal(const cmpbep_node* combine) {
  if (combine->type.size != Size::B8) return true;
  const Lanes& operands = combine->payload.lanes;
  for (unsigned i = 0; i + 1 < combine->type.lanes; i += 2) {
    if (operands.defined(i) && operands.defined(i + 1) && operands[i] != operands[i + 1]) return false;
  }
  return true;
}

bool cmpbep_swizzle_node_is_pairable(const cmpbep_node* swizzle) {
  return cmpbep_swizzle_is_pairable(swizzle->payload.lanes, swizzle->type,
                                    cmpbep_node_get_operand(swizzle, 0)->type.lanes);
}

cmpbep_swizzle_pairs cmpbep_swizzle_pairs_equal(const cmpbep_node* swizzle, int value) {
  const Type type = swizzle->type;
  if (type.size != Size::B8 || type.lanes == 1) return {true, value};
  const Lanes& lanes = swizzle->payload.lanes;
  cmpbep_swizzle_pairs result{true, value};
  for (unsigned pair = 0; 2 * pair + 1 < type.lanes; ++pair) {
    result.selector = selector_at(lanes, kReportedPairSelector[pair]);
    if (lanes[2 * pair] != lanes[2 * pair + 1]) return {false, result.selector};
  }
  return result;
}

}  // namespace quor
