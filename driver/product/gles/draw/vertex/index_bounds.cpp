/*
 * Finds the lowest and highest index of an aligned list with vectors. The exported functions fix
 * the index width and the restart handling as template arguments of scan_body(), which gathers
 * extremes lane by lane in two accumulators: a full-width one for the 64-byte steps and a
 * four-lane one for the groups left over. Each is then folded into the caller's two values, which
 * are only lowered or raised, so the caller must set them beforehand.
 */
#include "gles/draw/vertex/index_bounds.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quor {
namespace {

constexpr size_t kVectorBytes = 16;
// A step of the main loop reads this much, as four vectors.
constexpr size_t kStepBytes = 64;
constexpr size_t kVectorsPerStep = kStepBytes / kVectorBytes;
// The tail of the body goes four indices at a time.
constexpr size_t kGroupIndices = 4;

template <typename Index, size_t kLanes>
using Lanes [[gnu::vector_size(kLanes * sizeof(Index))]] = Index;

template <typename Index, size_t kLanes>
struct Extremes {
  // All ones and zero are the neutral starts of a minimum and a maximum, so the first vector
  // included replaces them.
  Lanes<Index, kLanes> lowest = ~Lanes<Index, kLanes>{};
  Lanes<Index, kLanes> highest = {};

  template <bool kRestart>
  void include(Lanes<Index, kLanes> values) {
    // A restart index is the largest value and cannot lower a lane, so the lowest takes the values
    // unfiltered, before they are changed for the highest.
    lowest = values < lowest ? values : lowest;
    if constexpr (kRestart) {
      constexpr Index kRestartIndex = std::numeric_limits<Index>::max();
      values = values == kRestartIndex ? Lanes<Index, kLanes>{} : values;
    }
    highest = values > highest ? values : highest;
  }
};

template <typename Index, size_t kLanes>
Lanes<Index, kLanes> load_lanes(const Index* indices) {
  Lanes<Index, kLanes> values;
  // The assumed alignment is the vector's own size: 16 bytes in the main loop, 8 for a group of
  // four 16-bit indices.
  std::memcpy(&values, __builtin_assume_aligned(indices, sizeof values), sizeof values);
  return values;
}

// Folds the lanes of 16-bit indices, widened, into the caller's bounds.
template <size_t kLanes>
void gles_index_bounds_fold16(const Extremes<uint16_t, kLanes>& lanes, uint32_t* lowest, uint32_t* highest) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    *lowest = std::min<uint32_t>(*lowest, lanes.lowest[lane]);
    *highest = std::max<uint32_t>(*highest, lanes.highest[lane]);
  }
}

// Reduces four 32-bit lanes by halves, then folds them into the caller's bounds.
void gles_index_bounds_fold32(Extremes<uint32_t, kGroupIndices> lanes, uint32_t* lowest, uint32_t* highest) {
  using Mask = Lanes<uint32_t, kGroupIndices>;
  // After the first swap both halves agree, after the second all lanes do: lows {7, 3, 9, 5}
  // become {7, 3, 7, 3}, then {3, 3, 3, 3}, so reading lane 0 is enough.
  for (Mask swap : {Mask{2, 3, 0, 1}, Mask{1, 0, 3, 2}}) {
    const Mask low = __builtin_shuffle(lanes.lowest, swap), high = __builtin_shuffle(lanes.highest, swap);
    lanes.lowest = low < lanes.lowest ? low : lanes.lowest;
    lanes.highest = high > lanes.highest ? high : lanes.highest;
  }
  *lowest = std::min(*lowest, lanes.lowest[0]);
  *highest = std::max(*highest, lanes.highest[0]);
}

template <typename Index, size_t kLanes>
void fold(const Extremes<Index, kLanes>& lanes, uint32_t* lowest, uint32_t* highest) {
  if constexpr (sizeof(Index) == sizeof(uint16_t)) {
    gles_index_bounds_fold16(lanes, lowest, highest);
  } else {
    gles_index_bounds_fold32(lanes, lowest, highest);
  }
}

// Whole steps of 64 bytes with full vectors, then the groups of four that are left with four lanes.
template <typename Index, bool kRestart>
void scan_body(const Index* indices, uint32_t count, uint32_t* lowest, uint32_t* highest) {
  constexpr size_t kLanes = kVectorBytes / sizeof(Index);
  constexpr size_t kStepIndices = kStepBytes / sizeof(Index);
  Extremes<Index, kLanes> wide;
  const size_t steps = count / kStepIndices;
  for (size_t step = 0; step < steps; ++step) {
    for (size_t vector = 0; vector < kVectorsPerStep; ++vector) {
      wide.template include<kRestart>(load_lanes<Index, kLanes>(indices + step * kStepIndices + vector * kLanes));
    }
  }
  fold(wide, lowest, highest);

  Extremes<Index, kGroupIndices> narrow;
  // Counts the whole groups that the steps left: 45 indices of 16 bits make one step of 32 and 45
  // / 4 % 8 = 3 groups, which leaves one index to the caller.
  const size_t groups = count / kGroupIndices % (kStepIndices / kGroupIndices);
  const Index* rest = indices + steps * kStepIndices;
  for (size_t group = 0; group < groups; ++group) {
    narrow.template include<kRestart>(load_lanes<Index, kGroupIndices>(rest + group * kGroupIndices));
  }
  fold(narrow, lowest, highest);
}

}  // namespace

void gles_index_bounds_u16_restart(const uint16_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest) {
  scan_body<uint16_t, true>(indices, count, lowest, highest);
}

void gles_index_bounds_u16(const uint16_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest) {
  scan_body<uint16_t, false>(indices, count, lowest, highest);
}

void gles_index_bounds_u32_restart(const uint32_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest) {
  scan_body<uint32_t, true>(indices, count, lowest, highest);
}

void gles_index_bounds_u32(const uint32_t* indices, uint32_t count, uint32_t* lowest, uint32_t* highest) {
  scan_body<uint32_t, false>(indices, count, lowest, highest);
}

}  // namespace quor
