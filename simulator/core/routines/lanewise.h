#pragma once

#include <type_traits>

#include "gpu/arith/soft_float.h"
#include "simulator/core/execution/execution.h"

// Makes routines out of functions of one lane.
namespace quor::sim {

inline float to_float(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t to_bits(float value) { return std::bit_cast<uint32_t>(value); }

// One lane of a step's sources.
struct Inputs {
  const Mode& mode;
  uint32_t a, b, c, e;

  Inputs(const Step& step, const Mode& mode, unsigned lane)
      : mode(mode),
        a(step.source(0)[lane]),
        b(step.source(1)[lane]),
        c(step.source(2)[lane]),
        e(step.source(3)[lane]) {}

  float fa() const { return to_float(a); }
  float fb() const { return to_float(b); }
  float fc() const { return to_float(c); }
};

// What the host's arithmetic made of a lane, and whether that is surely what the GPU gives.
struct Attempt {
  uint32_t value;
  bool certain;
};

template <typename T>
uint32_t compare(const Mode& mode, T a, T b) {
  uint32_t ordered = (a < b ? mode.if_less : 0) | (a == b ? mode.if_equal : 0) | (a > b ? mode.if_greater : 0);
  if constexpr (std::is_floating_point_v<T>) return ordered | (((a != a) | (b != b)) ? mode.if_unordered : 0);
  return ordered;
}

// Applies `operation` to each element of type T of the packed words.
template <typename T, typename Operation, typename... Words>
uint32_t packed(Operation operation, Words... words) {
  uint32_t result = 0;
#pragma GCC unroll 4
  for (unsigned shift = 0; shift < 32; shift += 8 * sizeof(T)) {
    result |= uint32_t{static_cast<std::make_unsigned_t<T>>(operation(static_cast<T>(words >> shift)...))} << shift;
  }
  return result;
}

inline void write_lanes(Lanes& destination, const Lanes& value, LaneMask lanes) {
  static constexpr Lanes kLaneBits = {{1, 2, 4, 8, 16, 32, 64, 128}};
  Lanes merged;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    uint32_t chosen = lanes & kLaneBits[lane] ? ~0u : 0;
    merged[lane] = (value[lane] & chosen) | (destination[lane] & ~chosen);
  }
  destination = merged;
}

namespace detail {

template <auto kOperation>
void run_on_all_lanes(const Step& step, Execution&) {
  Mode mode = step.mode;
  Lanes result;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) result[lane] = kOperation(Inputs(step, mode, lane));
  *step.result = result;
}

template <auto kExact>
[[gnu::noinline]] void redo_lanes(const Step& step, LaneMask lanes, const Lanes& doubtful, Lanes& result) {
  for (unsigned lane : set_bits(lanes)) {
    if (doubtful[lane]) result[lane] = kExact(Inputs(step, step.mode, lane));
  }
}

template <auto kAttempt, auto kExact>
void run_and_redo(const Step& step, Execution& execution) {
  Mode mode = step.mode;
  Lanes result, doubtful;
  uint32_t any = 0;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    Attempt attempt = kAttempt(Inputs(step, mode, lane));
    result[lane] = attempt.value;
    any |= doubtful[lane] = !attempt.certain;
  }
  if (any) redo_lanes<kExact>(step, execution.active, doubtful, result);
  *step.result = result;
}

#if defined(__x86_64__)
// A warp is one AVX register, and has a fused multiply-add there. The library itself must run on any x86-64.
template <Routine kRoutine>
[[gnu::target("avx2,fma"), gnu::flatten]] void with_avx(const Step& step, Execution& execution) {
  kRoutine(step, execution);
}
#endif

}  // namespace detail

// The routine, compiled for the widest vectors that the host has.
template <Routine kRoutine>
Routine vectorised() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return detail::with_avx<kRoutine>;
#endif
  return kRoutine;
}

// For a cheap operation without branches: uint32_t(Inputs).
template <auto kOperation>
Routine lanewise() {
  return vectorised<detail::run_on_all_lanes<kOperation>>();
}

// For an operation that the host mostly gets right: Attempt(Inputs), and uint32_t(Inputs) for the lanes in doubt.
template <auto kAttempt, auto kExact>
Routine lanewise() {
  return vectorised<detail::run_and_redo<kAttempt, kExact>>();
}

// For an expensive operation, which only the active lanes pay for.
template <auto kOperation>
void lane_by_lane(const Step& step, Execution& execution) {
  for (unsigned lane : set_bits(execution.active)) (*step.result)[lane] = kOperation(Inputs(step, step.mode, lane));
}

// The host rounds to nearest even; the other modes are left to the exact operation.
template <auto kAttempt, auto kExact>
Routine rounded(const Step& step) {
  return step.mode.rounding == gpu::Rounding::NearestEven ? lanewise<kAttempt, kExact>() : lane_by_lane<kExact>;
}

// Applies the clause's modes for infinities and NaNs to an arithmetic result.
inline uint32_t suppressed(const Mode& mode, gpu::FloatFormat format, uint32_t result) {
  return static_cast<uint32_t>(gpu::soft_suppress(format, result, mode.suppress_infinity, mode.suppress_nan));
}

}  // namespace quor::sim
