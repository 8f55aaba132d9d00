#pragma once

#include <array>
#include <optional>

#include "gpu/arith/primitives.h"

// The lookup-table instructions (VLUT and its second iteration FLUT_IT2), with which the shader IR folds
// transcendental operations. Their bits differ slightly from those of math_functions.h.
namespace quor::gpu {

using LutLanes = std::array<uint32_t, 4>;

// A `...Begin` function gives an intermediate record: operand `a` of `Finish` or `FinishWithMultiply`. Where lane 0 of
// the record is 0, lane 1 is already the result. Single results are broadcast to all lanes.
enum class LutFunction : int32_t {
  FinishWithMultiply = -10,
  Acos = -9,
  Asin = -8,
  AcosPi = -7,
  AsinPi = -6,
  TanPi = -5,
  Tan = -4,
  Exp10 = -3,
  Exp = -2,
  Nop = 0,
  Move = 1,
  Zero = 2,
  MultiplyRounded = 3,
  Multiply = 4,
  MultiplySecondIteration = 5,
  MultiplyZeroWins = 6,
  Exp2Fixed = 14,
  Atan2Begin = 15,
  Log2 = 16,
  CosPi = 17,
  CosReduce = 18,
  CosPhase = 19,
  DivideBegin = 20,
  Exp2 = 21,
  Fma = 22,
  PowBegin = 23,
  Rcp = 24,
  Rsqrt = 25,
  RcpClamped = 26,
  SinPi = 27,
  SinReduce = 28,
  SinPhase = 29,
  Sqrt = 30,
  SqrtBegin = 31,
  Finish = 32,
  PowrBegin = 33,
  PownBegin = 34,
  Cbrt = 35,
  Atan2PiBegin = 36,
};

// Operands: a single in lane 0; a double, or a 64-bit word, low word first in lanes 0 and 1.
constexpr LutLanes cmpbep_f32_from_bits(F32 x) { return {x}; }
constexpr LutLanes cmpbep_f64_from_bits(F64 x) { return {static_cast<uint32_t>(x), high_word(x)}; }

// Evaluates one instruction. Gives nothing for a mode beyond NearestEven. The codes come from the compiler's own
// expansions, so an unknown function or secondary code stops the process with its name.
std::optional<LutLanes> cmpbep_lut_eval(LutFunction function, const LutLanes& a, const LutLanes& b = {},
                                        Rounding mode = kNearest);

// Estimates with 24 significant bits.
F64 cmpbep_lut_f64_rcp(F64 x);
F64 cmpbep_lut_f64_rsqrt(F64 x);

}  // namespace quor::gpu
