#pragma once

#include "gpu/arith/lookup_unit.h"

// The functions behind cmpbep_lut_eval.
namespace quor::gpu {

// Lane 0 of an intermediate record: what the second iteration is to do.
enum SecondaryCode : uint32_t {
  kFinal = 0,
  kDivide = 1,
  kRoundSqrt = 2,
  kAtanFirst = 8,  // Plus the AtanFlags.
  kAtanPiFirst = 16,
  kAtanLast = 23,
  kPowerFirst = 32,  // Plus the PowerFlags.
  kPowerLast = 35,
  kSquare = 43,
  kSqrt = 44,
  kRcp = 45,
  kRsqrt = 46,
};
enum AtanFlags : uint32_t { kNegativeY = 1, kNegativeX = 2, kInvertedRatio = 4 };
enum PowerFlags : uint32_t { kNegativeExponent = 1, kNegativeResult = 2 };

constexpr LutLanes final_record(F32 value) { return {kFinal, value}; }

F32 cmpbep_lut_sqrt(F32 x);
F32 cmpbep_lut_cbrt(F32 x);
LutLanes cmpbep_lut_sqrt_begin(F32 x);
F32 cmpbep_lut_sqrt_round(Rounding mode, F32 x, F32 estimate);

// The first step of a / b: a final record for a zero, an infinity or a NaN, else {kDivide, a', b', rcp(b')} with a'
// and b' moved by one power of two.
LutLanes cmpbep_lut_div_begin(F32 a, F32 b);
// a / b rounded under the mode, from an estimate of it within three units in the last place; a and b are those of the
// record. Any mode up to NearestAway.
F32 cmpbep_lut_div_finish(Rounding mode, F32 estimate, F32 a, F32 b);
// The same, with the estimate a times the reciprocal of b.
F32 cmpbep_lut_div_finish_mul(Rounding mode, F32 a, F32 b, F32 reciprocal);

// 2^(fixed / 2^32), or what a NaN or an infinity in `x` gives.
F32 cmpbep_lut_exp2_fixed(int64_t fixed, F32 x);
// 2^x as the single-step instruction computes it.
F32 cmpbep_lut_exp2(F32 x);
// 2^(x * factor / 2^32): the factor carries the 32 fraction bits of the fixed-point exponent.
F32 cmpbep_lut_exp2_of_product(F32 x, F64 factor);
F32 cmpbep_lut_log2(F32 x);
LutLanes cmpbep_lut_pow_begin(F32 x, F32 y);
LutLanes cmpbep_lut_powr_begin(F32 x, F32 y);
LutLanes cmpbep_lut_pown_begin(int32_t n, F32 x);
// `product` is that of lanes 2 and 3 of the record. Nothing unless the record is a power's.
std::optional<F32> cmpbep_lut_exp_finish(uint32_t code, F32 x, uint64_t product);
// The same, with the product of the two words formed here.
std::optional<F32> cmpbep_lut_exp_finish_mul(uint32_t code, F32 x, uint32_t p, uint32_t q);

// A phase counts 2^64 to the turn. One that fits in 32 bits is instead the bits of an angle that needs no reduction.
uint64_t cmpbep_lut_sincos_reduce(F32 x);
F32 cmpbep_lut_sin_phase(uint64_t phase);
F32 cmpbep_lut_cos_phase(uint64_t phase);
F32 cmpbep_lut_sinpi(F32 x);
F32 cmpbep_lut_cospi(F32 x);
// In radians (second-iteration codes from kAtanFirst) and in half turns (from kAtanPiFirst). The product of lanes 2
// and 3 is the ratio that the second step takes.
LutLanes cmpbep_lut_atan2_begin(F32 y, F32 x);
LutLanes cmpbep_lut_atan2pi_begin(F32 y, F32 x);
F32 cmpbep_lut_atan2_finish(uint32_t code, F32 ratio);
// The same, with the ratio formed here as the product of p and q, rounded to nearest.
F32 cmpbep_lut_atan2_finish_mul(uint32_t code, F32 p, F32 q);

}  // namespace quor::gpu
