// The lane selectors of swizzles and combines.
#include "compiler/shader/lir/lanes.h"

namespace quor {

using namespace lir;

// Builds, combines and queries lane selectors. The builders start from Lanes with each selector
// undefined and write only the lanes they are given, so the rest stay free. The queries turn
// selectors into bit masks, bit i for lane i, and the identity test rebuilds an identity from such
// a mask and compares.
Lanes cmpbep_lanes_sequence(unsigned first, unsigned count) {
  Lanes lanes;
  for (unsigned i = 0; i < count; ++i) lanes[i] = first + i;
  return lanes;
}

Lanes cmpbep_lanes_splat(unsigned selector, unsigned count) {
  Lanes lanes;
  for (unsigned i = 0; i < count; ++i) lanes[i] = selector;
  return lanes;
}

Lanes cmpbep_lanes_fill_identity(unsigned count, unsigned total) {
  Lanes lanes;
  for (unsigned i = 0; i < total; ++i) lanes[i] = i < count ? i : 0;
  return lanes;
}

Lanes cmpbep_lanes_from_mask(uint32_t mask) {
  Lanes lanes;
  for (unsigned i = 0; i < kMaxLanes; ++i) {
    if (mask >> i & 1) lanes[i] = i;
  }
  return lanes;
}

// An undefined selector of `inner` carries through as undefined. Outer {1, 0} over inner {3, 2}
// gives {2, 3}.
Lanes cmpbep_lanes_compose(const Lanes& outer, const Lanes& inner) {
  Lanes lanes;
  for (unsigned i = 0; i < kMaxLanes; ++i) {
    if (outer.defined(i)) lanes[i] = inner[outer[i]];
  }
  return lanes;
}

uint32_t cmpbep_lanes_reading(const Lanes& lanes, unsigned selector) {
  uint32_t mask = 0;
  for (unsigned i = 0; i < kMaxLanes; ++i) mask |= uint32_t{lanes[i] == selector} << i;
  return mask;
}

// Inverts the mask of undefined lanes within the low kMaxLanes bits, leaving higher bits zero.
uint32_t cmpbep_lanes_defined_mask(const Lanes& lanes) {
  return cmpbep_lanes_reading(lanes, kUndefinedLane) ^ ((1u << kMaxLanes) - 1);
}

uint8_t cmpbep_lanes_first_defined(const Lanes& lanes) {
  for (uint8_t selector : lanes.selectors) {
    if (selector != kUndefinedLane) return selector;
  }
  return kUndefinedLane;
}

bool cmpbep_lanes_is_identity(const Lanes& lanes) {
  return lanes == cmpbep_lanes_from_mask(cmpbep_lanes_defined_mask(lanes));
}

// Walks byte by byte, so a wider lane is set as soon as one narrower lane in it is. From 4-byte to
// 2-byte lanes, mask 0b10 covers bytes 4 to 7 and becomes 0b1100; lanes that would land at
// kMaxLanes or beyond are dropped.
uint32_t cmpbep_lane_mask_convert(uint32_t mask, Size from, Size to) {
  const unsigned from_bytes = cmpbep_size_class_bytes(from);
  const unsigned to_bytes = cmpbep_size_class_bytes(to);
  uint32_t converted = 0;
  for (unsigned byte = 0; byte < kMaxLanes * from_bytes && byte / to_bytes < kMaxLanes; ++byte) {
    converted |= (mask >> (byte / from_bytes) & 1) << (byte / to_bytes);
  }
  return converted;
}

}  // namespace quor
