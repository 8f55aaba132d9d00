#pragma once

#include <cstdint>

#include "gpu/arith/soft_float.h"

// IEEE 754 arithmetic of the constant folders, one function per format, on bit patterns held in integers of the
// format's width. The functions are pure and never use the host's floating-point unit; subnormals are kept.
//
// These follow the standard, not the shader core: the ordered comparisons are false when an operand is a NaN, and an
// invalid operation gives the caller's default NaN, built from `payload` by setting the exponent and quiet bits.
// A NaN result is always quiet; of several NaN operands the greatest in total order wins.
//
// Rounding modes: the conversions between floats and the half product take Up to NearestAway, the conversions to and
// from integers Up to NearestEven, the other sums, products and fused multiply-adds every mode. Any other mode is the
// caller's error.
namespace quor::gpu {

// Equality, with the two zeros equal; less-than and less-or-equal, with -0 not below +0.
bool cmpbep_sf_f16_eq(uint16_t a, uint16_t b);
bool cmpbep_sf_f32_eq(uint32_t a, uint32_t b);
bool cmpbep_sf_f64_eq(uint64_t a, uint64_t b);
bool cmpbep_sf_f16_lt(uint16_t a, uint16_t b);
bool cmpbep_sf_f32_lt(uint32_t a, uint32_t b);
bool cmpbep_sf_f64_lt(uint64_t a, uint64_t b);
bool cmpbep_sf_f16_le(uint16_t a, uint16_t b);
bool cmpbep_sf_f32_le(uint32_t a, uint32_t b);
bool cmpbep_sf_f64_le(uint64_t a, uint64_t b);
// The total order of all patterns, NaNs included, with -0 before +0.
bool cmpbep_sf_f32_total_le(uint32_t a, uint32_t b);

// Exact widenings.
uint32_t cmpbep_sf_f16_to_f32(uint16_t a);
uint64_t cmpbep_sf_f32_to_f64(uint32_t a);
// Narrowings with gradual underflow. A NaN keeps the top of its payload.
uint16_t cmpbep_sf_f32_to_f16(uint32_t a, Rounding mode);
uint32_t cmpbep_sf_f64_to_f32(uint64_t a, Rounding mode);
uint16_t cmpbep_sf_f64_to_f16(uint64_t a, Rounding mode);

// The nearest integral value under `mode`, with the sign of `a`: -0.3 rounded up is -0.
uint16_t cmpbep_sf_f16_round_integral(uint16_t a, Rounding mode);
uint32_t cmpbep_sf_f32_round_integral(uint32_t a, Rounding mode);
uint64_t cmpbep_sf_f64_round_integral(uint64_t a, Rounding mode);

// Rounded under `mode`, then saturated to the result's range. A NaN gives 0, and so does every negative value in the
// unsigned forms.
int16_t cmpbep_sf_f16_to_s16(uint16_t a, Rounding mode);
int32_t cmpbep_sf_f32_to_s32(uint32_t a, Rounding mode);
int64_t cmpbep_sf_f64_to_s64(uint64_t a, Rounding mode);
uint16_t cmpbep_sf_f16_to_u16(uint16_t a, Rounding mode);
uint32_t cmpbep_sf_f32_to_u32(uint32_t a, Rounding mode);
uint64_t cmpbep_sf_f64_to_u64(uint64_t a, Rounding mode);

// Integers to floats, rounded under `mode`. Zero gives +0.
uint16_t cmpbep_sf_u16_to_f16(uint16_t value, Rounding mode);
uint32_t cmpbep_sf_u32_to_f32(uint32_t value, Rounding mode);
uint64_t cmpbep_sf_u64_to_f64(uint64_t value, Rounding mode);
uint16_t cmpbep_sf_s16_to_f16(int16_t value, Rounding mode);
uint32_t cmpbep_sf_s32_to_f32(int32_t value, Rounding mode);
uint64_t cmpbep_sf_s64_to_f64(int64_t value, Rounding mode);

// Exact products in the next wider format. The default NaN of zero times infinity carries the payload, widened with
// the fraction.
uint32_t cmpbep_sf_f16_mul_wide(uint16_t a, uint16_t b, uint16_t payload);
uint64_t cmpbep_sf_f32_mul_wide(uint32_t a, uint32_t b, uint32_t payload);
// Products rounded once: the half one narrows its exact single product. The double form gives its default NaN the
// sign of the product.
uint16_t cmpbep_sf_f16_mul(uint16_t a, uint16_t b, Rounding mode, uint16_t payload);
uint64_t cmpbep_sf_f64_mul(uint64_t a, uint64_t b, Rounding mode, uint64_t payload);

// Sums rounded once. An exact zero from operands of opposite sign is -0 when rounding down, +0 otherwise.
uint16_t cmpbep_sf_f16_add(uint16_t a, uint16_t b, Rounding mode, uint16_t payload);
uint32_t cmpbep_sf_f32_add(uint32_t a, uint32_t b, Rounding mode, uint32_t payload);
uint64_t cmpbep_sf_f64_add(uint64_t a, uint64_t b, Rounding mode, uint64_t payload);
// The sum of two wider values rounded once to the narrower format; the payload is of the narrower format.
uint16_t cmpbep_sf_f32_add_to_f16(uint32_t a, uint32_t b, Rounding mode, uint16_t payload);
uint32_t cmpbep_sf_f64_add_to_f32(uint64_t a, uint64_t b, Rounding mode, uint32_t payload);

// a * b + c rounded once; the product is exact. The payloads mark zero times infinity and infinity minus infinity.
uint16_t cmpbep_sf_f16_fma(uint16_t a, uint16_t b, uint16_t c, Rounding mode, uint16_t product_payload,
                           uint16_t sum_payload);
uint32_t cmpbep_sf_f32_fma(uint32_t a, uint32_t b, uint32_t c, Rounding mode, uint32_t product_payload,
                           uint32_t sum_payload);
uint64_t cmpbep_sf_f64_fma(uint64_t a, uint64_t b, uint64_t c, Rounding mode, uint64_t product_payload,
                           uint64_t sum_payload);

// a * 2^n rounded once.
uint16_t cmpbep_sf_f16_ldexp(uint16_t a, int16_t n, Rounding mode);
uint32_t cmpbep_sf_f32_ldexp(uint32_t a, int32_t n, Rounding mode);
uint64_t cmpbep_sf_f64_ldexp(uint64_t a, int64_t n, Rounding mode);

// -0 is below +0, and a NaN operand wins, quietened. The `_num` forms return the other operand of a single NaN.
uint16_t cmpbep_sf_f16_min(uint16_t a, uint16_t b);
uint32_t cmpbep_sf_f32_min(uint32_t a, uint32_t b);
uint64_t cmpbep_sf_f64_min(uint64_t a, uint64_t b);
uint16_t cmpbep_sf_f16_max(uint16_t a, uint16_t b);
uint32_t cmpbep_sf_f32_max(uint32_t a, uint32_t b);
uint64_t cmpbep_sf_f64_max(uint64_t a, uint64_t b);
uint64_t cmpbep_sf_f64_min_num(uint64_t a, uint64_t b);
uint64_t cmpbep_sf_f64_max_num(uint64_t a, uint64_t b);

}  // namespace quor::gpu
