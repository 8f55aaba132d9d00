// The lane selectors of swizzles and combines.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "compiler/shader/lir/type.h"

namespace quor {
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
// The mask of the lanes whose selector is `selector`.
uint32_t cmpbep_lanes_reading(const lir::Lanes& lanes, unsigned selector);
// The first defined selector, or kUndefinedLane.
uint8_t cmpbep_lanes_first_defined(const lir::Lanes& lanes);
// Whether every defined lane selects itself.
bool cmpbep_lanes_is_identity(const lir::Lanes& lanes);

// The mask of the lanes that cover the same bits at another lane width.
uint32_t cmpbep_lane_mask_convert(uint32_t mask, lir::Size from, lir::Size to);

}  // namespace quor
