// The lane selectors of swizzles and combines.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "compiler/shader/lir/type.h"

namespace quor {

struct cmpbep_node;

namespace lir {

inline constexpr uint8_t kUndefinedLane = 0xFF;

// For each lane of a result, the lane (of a swizzle) or the operand (of a combine) that it comes from.
// `Lanes{2, 1, 0}` leaves the other lanes undefined.
struct Lanes {
  uint8_t selectors[kMaxLanes];

  constexpr Lanes() : Lanes(std::initializer_list<unsigned>{}) {}
  constexpr Lanes(std::initializer_list<unsigned> first) : selectors{} {
    for (unsigned i = 0; i < kMaxLanes; ++i) selectors[i] = i < first.size() ? first.begin()[i] : kUndefinedLane;
  }

  constexpr uint8_t& operator[](unsigned lane) { return selectors[lane]; }
  constexpr uint8_t operator[](unsigned lane) const { return selectors[lane]; }
  constexpr bool defined(unsigned lane) const { return selectors[lane] != kUndefinedLane; }
  constexpr bool operator==(const Lanes&) const = default;
};

}  // namespace lir

// first, first + 1, ... in `count` lanes.
lir::Lanes cmpbep_lanes_sequence(unsigned first, unsigned count);
inline lir::Lanes cmpbep_lanes_identity(unsigned count) { return cmpbep_lanes_sequence(0, count); }
// `selector` in `count` lanes.
lir::Lanes cmpbep_lanes_splat(unsigned selector, unsigned count);
// The identity in `count` lanes, then lane 0 up to `total`.
lir::Lanes cmpbep_lanes_fill_identity(unsigned count, unsigned total);
// The identity in the lanes of `mask`.
lir::Lanes cmpbep_lanes_from_mask(uint32_t mask);
// The selectors of one swizzle that does what `outer` does to the result of `inner`.
lir::Lanes cmpbep_lanes_compose(const lir::Lanes& outer, const lir::Lanes& inner);

uint32_t cmpbep_lanes_defined_mask(const lir::Lanes& lanes);
// Whether no lane has a selector, so that the lanes may hold anything.
constexpr bool cmpbep_lanes_all_undefined(const lir::Lanes& lanes) { return lanes == lir::Lanes{}; }
// The mask of the lanes whose selector is `selector`.
uint32_t cmpbep_lanes_reading(const lir::Lanes& lanes, unsigned selector);
// The first defined selector, or kUndefinedLane.
uint8_t cmpbep_lanes_first_defined(const lir::Lanes& lanes);
// Whether every defined lane selects itself.
bool cmpbep_lanes_is_identity(const lir::Lanes& lanes);

// The first defined selector at an index in [from, count), or -1.
int cmpbep_first_defined_selector(const lir::Lanes& lanes, unsigned from, unsigned count);

// The GPU moves 8-bit and 16-bit lanes only as parts of 32-bit words, and addresses the two 64-bit halves of a value
// alike. These keep swizzles within what it can do.
//
// Gives the undefined selectors among the first `count` values that keep the lanes of a word together.
void cmpbep_swizzle_fill_undefined(lir::Lanes& lanes, lir::Size size, unsigned count);
// Whether the selectors, for lanes of the type's size, can be carried out in words and halves, with every selector
// below `limit` once the undefined ones are filled. Always so for 32-bit and 64-bit lanes.
bool cmpbep_swizzle_is_pairable(const lir::Lanes& lanes, lir::Type type, unsigned limit);
// The same for a swizzle node, whose selectors must stay within its operand's lanes.
bool cmpbep_swizzle_node_is_pairable(const cmpbep_node* swizzle);

// Whether a vector combine can be carried out: each pair of 8-bit lanes comes from one operand.
bool cmpbep_combine_is_legal(const cmpbep_node* combine);

struct cmpbep_swizzle_pairs {
  bool equal;
  int selector;  // Of the last pair compared, or the given value.
};
// Whether a swizzle of 8-bit lanes takes both lanes of each pair (0 and 1, 2 and 3, ...) from one source lane. Any
// other swizzle passes, with `value` as its selector.
cmpbep_swizzle_pairs cmpbep_swizzle_pairs_equal(const cmpbep_node* swizzle, int value);

// The mask of the lanes that cover the same bits at another lane width.
uint32_t cmpbep_lane_mask_convert(uint32_t mask, lir::Size from, lir::Size to);

}  // namespace quor
