// Between the registers of a warp and the values of one lane.
#pragma once

#include "simulator/core/lanes.h"
#include "simulator/graphics/formats/texel.h"

namespace quor::sim {

inline constexpr unsigned kQuadSize = 4;

// The components beyond `count` are zero, but alpha is one.
inline Texel get_lane(const Components& components, unsigned lane, unsigned count, ValueType type) {
  Texel value{0, 0, 0, one_of(type)};
  for (unsigned i = 0; i < count; ++i) value[i] = components[i][lane];
  return value;
}

inline void set_lane(Components& components, unsigned lane, Texel value) {
  for (unsigned i = 0; i < kChannelCount; ++i) components[i][lane] = value[i];
}

// Calls `visit(key, lanes)` for each set of lanes that have the same key.
template <typename Visit>
void for_each_key(LaneMask lanes, const Lanes& keys, Visit visit) {
  while (lanes) {
    uint32_t key = keys[std::countr_zero(lanes)];
    LaneMask same = 0;
    for (unsigned lane = 0; lane < kWarpWidth; ++lane) same |= LaneMask{keys[lane] == key} << lane;
    visit(key, same & lanes);
    lanes &= ~same;
  }
}

}  // namespace quor::sim
