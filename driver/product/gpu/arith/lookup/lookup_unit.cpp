#include "gpu/arith/lookup_unit.h"

#include <cstdarg>
#include <cstdio>

#include "cutils/assert.h"
#include "gpu/arith/estimates.h"
#include "gpu/arith/ieee_float.h"
#include "gpu/arith/lookup/functions.h"

namespace quor::gpu {
namespace {

// The exponentials' factors, times 2^32.
constexpr F64 kLog2OfE = 0x41f71547652b82fe;
constexpr F64 kLog2OfTen = 0x420a934f0979a371;
// This unit marks all invalid products and sums alike.
constexpr F32 kInvalidWord = 1;

// The codes come from the compiler's own expansions of built-ins, never from a shader, so an unknown one is the
// compiler's fault.
[[noreturn, gnu::format(printf, 1, 2)]] void unknown_code(const char* format, ...) {
  constexpr size_t kMessageCapacity = 128;
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  QUOR_UNREACHABLE(message);
}

F32 divide(F32 a, F32 b) { return soft_div(kF32, a, b, {kF32}, kInvalidWord); }

// The exact product, rounded once.
F32 product(F32 a, F32 b, Rounding mode = kNearest) {
  return cmpbep_sf_f64_to_f32(cmpbep_sf_f32_mul_wide(a, b, kInvalidWord), mode);
}
F32 sum(F32 a, F32 b) { return cmpbep_sf_f32_add(a, b, kNearest, kInvalidWord); }

LutLanes multiply(const LutLanes& a, const LutLanes& b, Rounding mode, bool zero_wins) {
  LutLanes result;
  for (size_t lane = 0; lane < result.size(); ++lane) {
    bool zero = zero_wins && (cmpbep_sf_f32_eq(a[lane], 0) || cmpbep_sf_f32_eq(b[lane], 0));
    result[lane] = zero ? 0 : product(a[lane], b[lane], mode);
  }
  return result;
}

// `b` holds what the caller made of the record: the quotient's estimate, the ratio of an arctangent or the two words
// of a power's exponent.
F32 finish(const LutLanes& record, const LutLanes& b, Rounding mode) {
  uint32_t code = record[0];
  if (code == kFinal) return record[1];
  if (code == kDivide) return cmpbep_lut_div_finish(mode, b[0], record[1], record[2]);
  if (code == kRoundSqrt) return cmpbep_lut_sqrt_round(mode, record[1], record[2]);
  if (code >= kAtanFirst && code <= kAtanLast) return cmpbep_lut_atan2_finish(code, b[0]);
  if (std::optional<F32> power = cmpbep_lut_exp_finish(code, record[1], join_words(b[0], b[1]))) return *power;
  unknown_code("Unknown FLUT_IT2 secondary function code \"%02X\".\n", code);
}

// The instruction first multiplies lanes 2 and 3 of the record, or for a division lane 1 by lane 3: as floats for an
// arctangent and a division, as integers for a power.
F32 finish_with_multiply(const LutLanes& record, Rounding mode) {
  uint32_t code = record[0];
  if (code == kFinal || code == kRoundSqrt) return finish(record, {}, mode);
  if (code == kDivide) return cmpbep_lut_div_finish_mul(mode, record[1], record[2], record[3]);
  if (code >= kAtanFirst && code <= kAtanLast) return cmpbep_lut_atan2_finish_mul(code, record[2], record[3]);
  if (std::optional<F32> power = cmpbep_lut_exp_finish_mul(code, record[1], record[2], record[3])) return *power;
  unknown_code("Unknown FLUT_IT2 secondary function code (with mul) \"%02X\".\n", code);
}

// 1 - x^2 as the instructions before the arctangent form it, each step rounded: from the square for radians, and as
// (1 - |x|) + |x| (1 - |x|) for half turns.
F32 one_minus_square(F32 x) { return sum(kF32One, f32_neg(product(x, x))); }
F32 one_minus_square_by_parts(F32 x) {
  const F32 magnitude = cmpbep_f32_abs(x);
  const F32 rest = sum(kF32One, f32_neg(magnitude));
  return sum(rest, product(magnitude, rest));
}

// The angle whose sine (or cosine) is x, as that of the point (x, sqrt(1 - x^2)) (or the other way round).
F32 arc_sine_or_cosine(F32 x, F32 other_squared, bool cosine, LutLanes (*begin)(F32 y, F32 x)) {
  const F32 other = cmpbep_lut_sqrt(other_squared);
  const LutLanes record = begin(cosine ? other : x, cosine ? x : other);
  return cmpbep_lut_atan2_finish_mul(record[0], record[2], record[3]);
}

F32 clamped_reciprocal(F32 x, F32 limit) {
  F32 reciprocal = gpualu_f32_rcp_table(x);
  return cmpbep_sf_f32_lt(limit, cmpbep_f32_abs(reciprocal)) ? gpualu_f32_copysign(limit, reciprocal) : reciprocal;
}

F32 single_result(LutFunction function, const LutLanes& a, const LutLanes& b, Rounding mode) {
  using enum LutFunction;
  F32 x = a[0];
  switch (function) {
    case Nop:
    case Move:
    case Zero: return 0;
    case Fma: return cmpbep_sf_f32_fma(x, a[1], b[0], kNearest, kInvalidWord, kInvalidWord);
    case Rcp: return gpualu_f32_rcp_table(x);
    case RcpClamped: return clamped_reciprocal(x, cmpbep_f32_abs(b[0]));
    case Rsqrt: return gpualu_f32_rsqrt_table(x);
    case Sqrt: return cmpbep_lut_sqrt(x);
    case Cbrt: return cmpbep_lut_cbrt(x);
    case Exp2Fixed: return cmpbep_lut_exp2_fixed(join_words(x, a[1]), b[0]);
    case Exp2: return cmpbep_lut_exp2(x);
    case Exp: return cmpbep_lut_exp2_of_product(x, kLog2OfE);
    case Exp10: return cmpbep_lut_exp2_of_product(x, kLog2OfTen);
    case Log2: return cmpbep_lut_log2(x);
    case SinPhase: return cmpbep_lut_sin_phase(join_words(x, a[1]));
    case CosPhase: return cmpbep_lut_cos_phase(join_words(x, a[1]));
    case SinPi: return cmpbep_lut_sinpi(x);
    case CosPi: return cmpbep_lut_cospi(x);
    case Tan:
      return divide(cmpbep_lut_sin_phase(cmpbep_lut_sincos_reduce(x)),
                    cmpbep_lut_cos_phase(cmpbep_lut_sincos_reduce(x)));
    case TanPi: return divide(cmpbep_lut_sinpi(x), cmpbep_lut_cospi(x));
    case Asin:
    case Acos: return arc_sine_or_cosine(x, one_minus_square(x), function == Acos, cmpbep_lut_atan2_begin);
    case AsinPi:
    case AcosPi:
      return arc_sine_or_cosine(x, one_minus_square_by_parts(x), function == AcosPi, cmpbep_lut_atan2pi_begin);
    case Finish: return finish(a, b, mode);
    case FinishWithMultiply: return finish_with_multiply(a, mode);
    default: break;
  }
  const auto code = static_cast<int32_t>(function);
  unknown_code("Unknown VLUT function code \"%02X\" (%d).\n", code, code);
}

}  // namespace

std::optional<LutLanes> cmpbep_lut_eval(LutFunction function, const LutLanes& a, const LutLanes& b, Rounding mode) {
  using enum LutFunction;
  if (mode > kNearest) return std::nullopt;
  switch (function) {
    case MultiplyRounded: return multiply(a, b, mode, false);
    case Multiply:
    case MultiplySecondIteration:
    case MultiplyZeroWins: return multiply(a, b, kNearest, function == MultiplyZeroWins);
    case SinReduce:
    case CosReduce: return cmpbep_f64_from_bits(cmpbep_lut_sincos_reduce(a[0]));
    case Atan2Begin: return cmpbep_lut_atan2_begin(a[0], b[0]);
    case Atan2PiBegin: return cmpbep_lut_atan2pi_begin(a[0], b[0]);
    case DivideBegin: return cmpbep_lut_div_begin(a[0], b[0]);
    case SqrtBegin: return cmpbep_lut_sqrt_begin(a[0]);
    case PowBegin: return cmpbep_lut_pow_begin(a[0], b[0]);
    case PowrBegin: return cmpbep_lut_powr_begin(a[0], b[0]);
    case PownBegin: return cmpbep_lut_pown_begin(b[0], a[0]);
    default: break;
  }
  const F32 result = single_result(function, a, b, mode);
  return LutLanes{result, result, result, result};
}

}  // namespace quor::gpu
