/*
 * Chooses routines for single-precision arithmetic, comparison, scaling, splitting and cube-map
 * operations. Most arithmetic is tried on the host's floats for all lanes, each result marked as
 * certain or not, and the active lanes in doubt are redone with the exact soft-float functions. An
 * attempt may therefore be wrong only where it reports doubt. Rounding modes that the host doesn't
 * follow skip the attempt. Cube-map operations and comparisons have no doubtful cases and run in a
 * single pass.
 */
#include <cmath>

#include "gpu/arith/estimates.h"
#include "simulator/core/routines/half_float.h"
#include "simulator/core/routines/routines.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr unsigned kFractionBits = kF32.fraction_bits;
// The biased exponent of the largest finite numbers, 254, as 255 belongs to infinities and NaNs.
constexpr uint32_t kLargestExponent = kF32.biased_exponent(kF32Infinity) - 1;

uint32_t exponent_of(uint32_t bits) { return cmpbep_f32_abs(bits) >> kFractionBits; }
// The unsigned subtraction makes one test of two: exponents 1 to 254 become 0 to 253 and pass, 0
// wraps to a huge number and 255 becomes 254, so both fail.
bool is_normal(uint32_t bits) { return exponent_of(bits) - 1 < kLargestExponent; }

// The host agrees with the GPU on everything but the payload of a NaN, and knows nothing of suppressed infinities.
Attempt from_host(Inputs in, float value) {
  // A NaN lies above infinity and is always in doubt. When infinities are suppressed the added 1
  // puts infinity in doubt too, while the largest finite number, 0x7f7fffff, just reaches the
  // limit and stays certain.
  return {to_bits(value), cmpbep_f32_abs(to_bits(value)) + in.mode.suppress_infinity <= kF32Infinity};
}

// Rounding first and scaling afterwards is the same as long as neither leaves the normal range.
Attempt scaled(float value, uint32_t scale) {
  // Adds the scale to the exponent field: 1.5 has exponent 127, so a scale of 3 makes it 130,
  // which is 12.0. Negative scales work through wrapping.
  uint32_t bits = to_bits(value);
  bool zero = cmpbep_f32_abs(bits) == 0;
  // Exponent 1 is refused because the value may have been rounded up from below the normal range.
  // The last test requires the scaled exponent to lie in 1 to 254.
  bool in_range = is_normal(bits) & (exponent_of(bits) > 1) & (exponent_of(bits) + scale - 1 < kLargestExponent);
  // A zero keeps its bits. With a positive scale it is in doubt, as it may be a tiny result that
  // the host lost and the scale would have brought back.
  return {zero ? bits : bits + (scale << kFractionBits),
          static_cast<bool>(in_range | (zero & (static_cast<int32_t>(scale) <= 0)))};
}

uint32_t finish(Inputs in, F32 result) { return suppressed(in.mode, kF32, result); }

// `Mode::shift` is 16 when only the low half of the scale counts.
int32_t scale_of(Inputs in) { return static_cast<int32_t>(in.e << in.mode.shift) >> in.mode.shift; }

Routine select_fma_rscale(Step& step) {
  // Has to be set here, since both the attempt and the exact operation read it through scale_of().
  step.mode.shift = step.modifiers.has(ModId::scale16) ? 16 : 0;
  constexpr auto attempt = [](Inputs in) { return scaled(std::fma(in.fa(), in.fb(), in.fc()), scale_of(in)); };
  // One attempt serves both variants. Where they could differ over zero times infinity, the host
  // gives a NaN, which scaled() leaves in doubt for the exact function to settle.
  if (step.modifiers.has(ModId::n)) {
    return rounded<attempt, [](Inputs in) {
      return gpualu_f32_fma_scale_zero(in.a, in.b, in.c, scale_of(in), in.mode.rounding);
    }>(step);
  }
  return rounded<attempt, [](Inputs in) {
    return gpualu_f32_fma_scale(in.a, in.b, in.c, scale_of(in), in.mode.rounding);
  }>(step);
}

Routine select_fmul_rscale(const Step& step) {
  constexpr auto attempt = [](Inputs in) {
    Attempt product = scaled(in.fa() * in.fb(), in.c);
    // A zero factor makes the product truly zero at any scale, so the doubt that scaled() has
    // about zeros with positive scales is lifted. Zero times infinity stays in doubt, because its
    // value isn't zero.
    bool zero_factor = (cmpbep_f32_abs(in.a) == 0) | (cmpbep_f32_abs(in.b) == 0);
    return Attempt{product.value,
                   static_cast<bool>(product.certain | (zero_factor & (cmpbep_f32_abs(product.value) == 0)))};
  };
  if (step.modifiers.has(ModId::left))
    return lanewise<attempt, [](Inputs in) { return gpualu_f32_mul_scale_zero_inf(in.a, in.b, in.c); }>();
  return lanewise<attempt, [](Inputs in) { return gpualu_f32_mul_scale(in.a, in.b, in.c); }>();
}

Routine select_ldexp(const Step& step) {
  if (step.modifiers.has(ModId::inf))
    return lane_by_lane<[](Inputs in) { return gpualu_ldexp_atan_y(in.a, static_cast<int16_t>(in.b)); }>;
  if (step.modifiers.has(ModId::inf0))
    return lane_by_lane<[](Inputs in) { return gpualu_ldexp_atan_x(in.a, static_cast<int16_t>(in.b)); }>;
  // Needs no check of the rounding mode: moving the exponent within the normal range is exact, and
  // the lanes that might round are in doubt and get the mode in the exact function.
  return lanewise<[](Inputs in) { return scaled(in.fa(), in.b); },
                  [](Inputs in) { return gpualu_f32_ldexp(in.a, in.b, in.mode.rounding); }>();
}

// Maps the bits to integers that sort like the numbers, by flipping the lower 31 bits of
// negatives. -0 becomes -1 and +0 stays 0, so -0 sorts below +0, and NaNs fall beyond the
// infinities.
int32_t order_key(uint32_t bits) {
  return static_cast<int32_t>(bits ^ (static_cast<int32_t>(bits) >> 31 & ~kF32SignBit));
}

template <bool kLarger, auto kPropagating, auto kSuppressing>
Routine select_extreme(const Step& step) {
  constexpr auto attempt = [](Inputs in) {
    bool numbers = (cmpbep_f32_abs(in.a) <= kF32Infinity) & (cmpbep_f32_abs(in.b) <= kF32Infinity);
    // Comparing keys rather than floats settles zeros of unlike sign: the larger of -0 and +0 is
    // +0 in either order of operands. Only NaNs are left to the exact functions, which the
    // modifier chooses.
    return Attempt{(order_key(in.a) > order_key(in.b)) == kLarger ? in.a : in.b, numbers};
  };
  if (step.modifiers.has(ModId::nan_propagate))
    return lanewise<attempt, [](Inputs in) -> uint32_t { return kPropagating(kF32, in.a, in.b); }>();
  return lanewise<attempt, [](Inputs in) -> uint32_t { return kSuppressing(kF32, in.a, in.b); }>();
}

Routine select_round(const Step& step) {
  constexpr auto exact = [](Inputs in) { return gpualu_f32_round_integral(in.a, in.mode.rounding); };
  // Ceil, floor and trunc don't depend on the host's rounding mode, so they can be tried directly.
  // nearbyint does, hence rounded(), which sends the remaining modes other than nearest even to
  // the exact function.
  switch (step.mode.rounding) {
    case Rounding::Up: return lanewise<[](Inputs in) { return from_host(in, std::ceil(in.fa())); }, exact>();
    case Rounding::Down: return lanewise<[](Inputs in) { return from_host(in, std::floor(in.fa())); }, exact>();
    case Rounding::TowardZero: return lanewise<[](Inputs in) { return from_host(in, std::trunc(in.fa())); }, exact>();
    default: return rounded<[](Inputs in) { return from_host(in, std::nearbyint(in.fa())); }, exact>(step);
  }
}

// The exponents of the three ways to split a normal number.
int32_t plain_exponent(uint32_t bits) { return static_cast<int32_t>(exponent_of(bits)) - (kF32.bias() - 1); }
int32_t centred_exponent(uint32_t bits) { return plain_exponent(bits) - !(bits & kF32.quiet_bit()); }
// Rounds up to an even number, so that a square root can halve it. Mantissas then lie from 0.25 up
// to 1: 1.0 gives 0.25 and exponent 2, 2.0 gives 0.5 and exponent 2.
int32_t even_exponent(uint32_t bits) { return (plain_exponent(bits) + 1) & ~1; }

template <auto kExponent, auto kExactMantissa>
Routine mantissa() {
  return lanewise<[](Inputs in) {
    // Subtracting from the exponent field divides by that power of two: 12.0 has plain exponent 4
    // and becomes 0.75. Zeros, subnormals, infinities and NaNs have no such field to adjust and go
    // to the exact function.
    return Attempt{in.a - (static_cast<uint32_t>(kExponent(in.a)) << kFractionBits), is_normal(in.a)};
  },
                  [](Inputs in) { return kExactMantissa(in.a); }>();
}

// `Mode::flip` is all ones when the exponent is negated.
template <auto kExponent, unsigned kHalvings, auto kExactExponent>
Routine exponent() {
  return lanewise<[](Inputs in) {
    // With a flip of all ones this inverts and adds 1, which negates: 3 becomes -3. With 0 it
    // changes nothing.
    return Attempt{(kExponent(in.a) >> kHalvings ^ in.mode.flip) - in.mode.flip, is_normal(in.a)};
  },
                  [](Inputs in) { return (kExactExponent(in.a) ^ in.mode.flip) - in.mode.flip; }>();
}

// Must choose the same split as select_exponent for the same modifier, or mantissa and exponent no
// longer belong together. With sqrt the exponent is the halved one.
Routine select_mantissa(const Step& step) {
  if (step.modifiers.has(ModId::log)) return mantissa<centred_exponent, gpualu_f32_mantissa_centred>();
  if (step.modifiers.has(ModId::sqrt)) return mantissa<even_exponent, gpualu_f32_mantissa_even_exp>();
  return mantissa<plain_exponent, gpualu_f32_frexp_mantissa>();
}

Routine select_exponent(Step& step) {
  step.mode.flip = step.modifiers.has(ModId::neg) ? ~0u : 0;
  if (step.modifiers.has(ModId::log)) return exponent<centred_exponent, 0, gpualu_f32_exponent_centred>();
  if (step.modifiers.has(ModId::sqrt)) return exponent<even_exponent, 1, gpualu_f32_exponent_half>();
  return exponent<plain_exponent, 0, gpualu_f32_frexp_exponent>();
}

// Cube maps. Of axes with equal magnitudes z wins over y, and y over x.
enum CubeAxis : uint32_t { kAxisX, kAxisY, kAxisZ };
// Leaves the top three bits for the face number, 0 to 5.
constexpr unsigned kFaceShift = 29;

// Without their signs, floats order like their bits as integers, so the integer maximum is the
// largest magnitude.
uint32_t cube_major(Inputs in) { return std::max({cmpbep_f32_abs(in.a), cmpbep_f32_abs(in.b), cmpbep_f32_abs(in.c)}); }

uint32_t cube_face(Inputs in) {
  uint32_t major = cube_major(in);
  uint32_t axis = cmpbep_f32_abs(in.c) == major ? kAxisZ : cmpbep_f32_abs(in.b) == major ? kAxisY : kAxisX;
  uint32_t component = axis == kAxisZ ? in.c : axis == kAxisY ? in.b : in.a;
  // A negative z as major axis gives 2 * 2 + 1 = 5, stored as 0xa0000000.
  return (2 * axis + kF32.is_negative(component)) << kFaceShift;
}

uint32_t axis_of(uint32_t face) { return face >> (kFaceShift + 1); }
// The face's lowest bit lands in the sign position and the higher bits fall off, so XOR with this
// negates a value on the negative faces.
uint32_t sign_of(uint32_t face) { return (face >> kFaceShift) << 31; }

// s is -z, z, x, x, x, -x on the six faces, and t is -y, -y, z, -z, -y, -y.
uint32_t cube_s(Inputs in) {
  // Here a is z and b is x, with the face in c. In cube_t() a is y and b is z, so the two take
  // different operands.
  return axis_of(in.c) == kAxisX   ? f32_neg(in.a) ^ sign_of(in.c)
         : axis_of(in.c) == kAxisY ? in.b
                                   : in.b ^ sign_of(in.c);
}
uint32_t cube_t(Inputs in) { return axis_of(in.c) == kAxisY ? in.b ^ sign_of(in.c) : f32_neg(in.a); }

}  // namespace

Routine select_single_precision(Opcode operation, Step& step) {
  constexpr auto host_product = [](Inputs in) { return from_host(in, in.fa() * in.fb()); };
  switch (operation) {
    case Opcode::FMA_F32:
      return rounded<[](Inputs in) { return from_host(in, std::fma(in.fa(), in.fb(), in.fc())); },
                     [](Inputs in) { return finish(in, gpualu_f32_fma(in.a, in.b, in.c, in.mode.rounding)); }>(step);
    case Opcode::FMUL_F32:
      return rounded<host_product, [](Inputs in) { return finish(in, gpualu_f32_mul(in.a, in.b, in.mode.rounding)); }>(
          step);
    case Opcode::FMUL_ZERO_WINS_F32:
      return lanewise<host_product, [](Inputs in) {
        // The host gives a NaN for zero times infinity or NaN, which brings those lanes here,
        // where the result is a zero with the sign of the product.
        return kF32.is_zero(in.a) || kF32.is_zero(in.b) ? (in.a ^ in.b) & kF32SignBit : gpualu_f32_mul(in.a, in.b);
      }>();
    case Opcode::FADD_F32:
      return rounded<[](Inputs in) { return from_host(in, in.fa() + in.fb()); },
                     [](Inputs in) { return finish(in, gpualu_f32_add(in.a, in.b, in.mode.rounding)); }>(step);
    case Opcode::FADD_LSCALE_F32:
      // Both the attempt and the exact operation prepare b in the same way, so they add the same
      // numbers.
      return lanewise<[](Inputs in) { return from_host(in, in.fa() + to_float(gpualu_f32_centred_if_normal(in.b))); },
                      [](Inputs in) { return gpualu_f32_add(in.a, gpualu_f32_centred_if_normal(in.b)); }>();
    case Opcode::FADD_RSCALE_F32:
      return lanewise<[](Inputs in) { return scaled(in.fa() + in.fb(), in.c); },
                      [](Inputs in) { return gpualu_f32_add_scale(in.a, in.b, in.c); }>();
    // Nothing is left to compute: changes of sign are source modifiers, applied in steps of their
    // own.
    case Opcode::FABSNEG_F32: return copy_routine();
    case Opcode::FMIN_F32: return select_extreme<false, soft_min, soft_min_num>(step);
    case Opcode::FMAX_F32: return select_extreme<true, soft_max, soft_max_num>(step);
    case Opcode::FCMP_F32:
      // The keys are integers, so compare() has no unordered case here: NaNs take a place in the
      // order, and -0 counts as less than +0.
      if (step.modifiers.has(ModId::total))
        return lanewise<[](Inputs in) { return compare(in.mode, order_key(in.a), order_key(in.b)); }>();
      return lanewise<[](Inputs in) { return compare(in.mode, in.fa(), in.fb()); }>();
    case Opcode::CSEL_F32:
      // Any nonzero outcome chooses c, so the truth value itself doesn't matter, and a NaN chooses
      // c only under ne.
      return lanewise<[](Inputs in) { return compare(in.mode, in.fa(), in.fb()) ? in.c : in.e; }>();
    case Opcode::FROUND_F32: return select_round(step);
    case Opcode::FREXPM_F32: return select_mantissa(step);
    case Opcode::FREXPE_F32: return select_exponent(step);
    case Opcode::LDEXP_F32: return select_ldexp(step);
    case Opcode::FMA_RSCALE_F32: return select_fma_rscale(step);
    case Opcode::FMUL_RSCALE_F32: return select_fmul_rscale(step);
    case Opcode::CUBE_MAJOR: return lanewise<cube_major>();
    case Opcode::CUBE_FACE: return lanewise<cube_face>();
    case Opcode::CUBE_SSEL: return lanewise<cube_s>();
    case Opcode::CUBE_TSEL: return lanewise<cube_t>();
    default: return nullptr;
  }
}

}  // namespace quor::sim
