// Half floats, and the unsigned 11-bit and 10-bit floats of packed pixel formats.
#pragma once

#include <cstdint>

namespace quor {

bool cutils_float_is_nan(float value);

// Exact, except that every NaN becomes the quiet one.
float cutils_f16_to_f32(uint16_t bits);
float cutils_f11_to_f32(uint16_t bits);
float cutils_f10_to_f32(uint16_t bits);

// Ties round away from zero, and a finite value that is too large becomes the largest finite one.
uint16_t cutils_f32_to_f16(float value);
uint16_t cutils_f32_to_uf11(float value);
uint16_t cutils_f32_to_uf10(float value);

}  // namespace quor

// These follow IEEE 754 in the current rounding mode, and are exported.
extern "C" {
uint16_t stdlibp_vexa_hard_f32_to_f16(float value);
uint16_t stdlibp_vexa_soft_f32_to_f16(float value);
void stdlibp_vexa_f32x4_to_f16x4(uint16_t* destination, const float* source);
void stdlibp_vexa_f32x16_to_f16x16(uint16_t* destination, const float* source);
}
