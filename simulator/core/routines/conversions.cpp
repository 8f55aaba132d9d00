/*
 * Maps a conversion opcode to the routine that carries it out on the lanes. Where the host can do
 * the work, a fast attempt returns its value together with a flag that tells whether the value
 * holds, and an exact helper stands behind it. Conversions that are exact for every input have no
 * such helper. The rounding mode is looked at when the routine is chosen, and the exact helpers
 * read it again from their inputs.
 */
#include "gpu/arith/primitives.h"
#include "simulator/core/routines/half_float.h"
#include "simulator/core/routines/routines.h"

namespace quor::sim {
namespace {

using namespace gpu;

// Integers of smaller magnitude are floats exactly.
constexpr uint32_t kExactLimit = 1 << (kF32.fraction_bits + 1);

template <typename T>
uint32_t exactly_to_integer(Inputs in) {
  return std::is_signed_v<T> ? gpualu_f32_to_s32(in.a, in.mode.rounding) : gpualu_f32_to_u32(in.a, in.mode.rounding);
}

template <typename T, auto kRound>
Routine to_integer() {
  constexpr auto attempt = [](Inputs in) {
    // Floats that are not negative order as their bits do, so one integer comparison rejects
    // values from 2^31 up, infinities and NaNs. For an unsigned T the sign bit makes the bits of a
    // negative large as well: -1.5 is 0xbfc00000, above 0x4f000000, and is left to the exact
    // helper.
    bool fits = (std::is_signed_v<T> ? cmpbep_f32_abs(in.a) : in.a) < to_bits(0x1p31f);
    // The mask turns an input that does not fit into 0, since casting a float outside the range of
    // int32_t is undefined in C++.
    return Attempt{static_cast<uint32_t>(static_cast<int32_t>(kRound(to_float(in.a & -uint32_t{fits})))), fits};
  };
  return lanewise<attempt, exactly_to_integer<T>>();
}

template <typename T>
Routine select_to_integer(const Step& step) {
  switch (step.mode.rounding) {
    // The cast to int32_t truncates by itself, so the value passes unchanged.
    case Rounding::TowardZero: return to_integer<T, [](float value) { return value; }>();
    case Rounding::Down: return to_integer<T, [](float value) { return std::floor(value); }>();
    // nearbyint follows the host's current rounding mode, which must be to nearest even here: 2.5
    // then gives 2.
    case Rounding::NearestEven: return to_integer<T, [](float value) { return std::nearbyint(value); }>();
    default: return lane_by_lane<exactly_to_integer<T>>;
  }
}

// Of the low element of type T.
template <typename T>
uint32_t to_single(Inputs in) {
  return to_bits(static_cast<float>(static_cast<int32_t>(static_cast<T>(in.a))));
}

template <typename T>
uint32_t extend(Inputs in) {
  return static_cast<int32_t>(static_cast<T>(in.a));
}

template <typename T>
Routine halves_from_integers(const Step& step) {
  // Reached for a pair that narrow_pair reports as not finite: 65535 as uint16_t rounds up to a
  // half's infinity.
  constexpr auto exact = [](Inputs in) {
    return packed<T>([&](T value) { return soft_from_signed(value, {kF16, in.mode.rounding}); }, in.a);
  };
  return rounded<[](Inputs in) { return narrow_pair(static_cast<T>(in.a), static_cast<T>(in.a >> 16)); }, exact>(step);
}

template <auto kConvert>
uint32_t halves_to_integers(Inputs in) {
  return packed<F16>([&](F16 half) { return kConvert(half, in.mode.rounding); }, in.a);
}

uint32_t narrow_exactly(Inputs in) {
  auto narrow = [&](F32 value) { return suppressed(in.mode, kF16, gpualu_f32_to_f16(value, in.mode.rounding)); };
  return narrow(in.a) | narrow(in.b) << 16;
}

}  // namespace

Routine select_conversion(Opcode operation, Step& step) {
  switch (operation) {
    case Opcode::F16_TO_F32: return lanewise<[](Inputs in) { return widen_half(in.a); }>();
    case Opcode::V2F32_TO_V2F16:
      return rounded<[](Inputs in) { return narrow_pair(in.fa(), in.fb()); }, narrow_exactly>(step);
    case Opcode::F32_TO_S32: return select_to_integer<int32_t>(step);
    case Opcode::F32_TO_U32: return select_to_integer<uint32_t>(step);
    case Opcode::S32_TO_F32:
      return lanewise<[](Inputs in) {
        // The unsigned sum tests both bounds at once, -2^24 <= a < 2^24: for -1 it wraps to
        // 0xffffff, which is below 2^25.
        return Attempt{to_single<int32_t>(in), in.a + kExactLimit < 2 * kExactLimit};
      },
                      [](Inputs in) { return gpualu_s32_to_f32(in.a, in.mode.rounding); }>();
    case Opcode::U32_TO_F32:
      return lanewise<[](Inputs in) {
        return Attempt{to_single<int32_t>(in), in.a < kExactLimit};
      },
                      [](Inputs in) { return gpualu_u32_to_f32(in.a, in.mode.rounding); }>();
    // Elements of 8 or 16 bits stay below kExactLimit, so the rounding mode cannot matter.
    case Opcode::S16_TO_F32: return lanewise<to_single<int16_t>>();
    case Opcode::U16_TO_F32: return lanewise<to_single<uint16_t>>();
    case Opcode::S8_TO_F32: return lanewise<to_single<int8_t>>();
    case Opcode::U8_TO_F32: return lanewise<to_single<uint8_t>>();
    case Opcode::V2F16_TO_V2S16: return lane_by_lane<halves_to_integers<gpualu_f16_to_s16>>;
    case Opcode::V2F16_TO_V2U16: return lane_by_lane<halves_to_integers<gpualu_f16_to_u16>>;
    case Opcode::V2S16_TO_V2F16: return halves_from_integers<int16_t>(step);
    case Opcode::V2U16_TO_V2F16: return halves_from_integers<uint16_t>(step);
    case Opcode::S16_TO_S32: return lanewise<extend<int16_t>>();
    case Opcode::U16_TO_U32: return lanewise<extend<uint16_t>>();
    case Opcode::S8_TO_S32: return lanewise<extend<int8_t>>();
    case Opcode::U8_TO_U32: return lanewise<extend<uint8_t>>();
    default: return nullptr;
  }
}

}  // namespace quor::sim
