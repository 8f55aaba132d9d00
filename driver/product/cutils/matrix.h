// The matrices of the fixed-function pipeline.
#pragma once

#include <array>
#include <cstdint>

#include "cutils/result.h"

namespace quor {

using cmath_vec3 = std::array<float, 3>;
using cmath_vec4 = std::array<float, 4>;

struct cmath_mat4 {
  std::array<float, 16> elements;  // Column by column.
  bool is_identity;                // Both flags say what is known, so false promises nothing.
  bool is_linear;                  // No translation and no projection.

  float& at(unsigned row, unsigned column) { return elements[column * 4 + row]; }
  float at(unsigned row, unsigned column) const { return elements[column * 4 + row]; }
};

void cmath_mat4_identity(cmath_mat4& matrix);
// The angle is in radians and the axis has unit length.
void cmath_mat4_rotate(cmath_mat4& matrix, float angle, float x, float y, float z);
void cmath_mat4_translate(cmath_mat4& matrix, float x, float y, float z);
void cmath_mat4_scale(cmath_mat4& matrix, float x, float y, float z);
void cmath_mat4_frustum(cmath_mat4& matrix, float left, float right, float bottom, float top, float near, float far);
void cmath_mat4_ortho(cmath_mat4& matrix, float left, float right, float bottom, float top, float near, float far);

// In these three the result may be an operand. Multiplying and transposing leave the result's flags to the caller.
void cmath_mat4_multiply(cmath_mat4& result, const cmath_mat4& a, const cmath_mat4& b);
void cmath_mat4_transpose(cmath_mat4& result, const cmath_mat4& source);
// BadInput for a singular matrix; the result is then a partly reduced copy of the source.
Result cmath_mat4_inverse(cmath_mat4& result, const cmath_mat4& source);

// Applies the upper-left 3x3 part only.
cmath_vec3 cmath_mat4_transform_vec3(const cmath_mat4& matrix, const cmath_vec3& vector);
cmath_vec4 cmath_mat4_transform_vec4(const cmath_mat4& matrix, const cmath_vec4& vector);

cmath_vec3 cmath_vec3_scale(const cmath_vec3& vector, float factor);
float cmath_vec3_length(const cmath_vec3& vector);
// The zero vector stays as it is.
cmath_vec3 cmath_vec3_to_unit(const cmath_vec3& vector);

uint32_t cutils_gcd(uint32_t a, uint32_t b);

}  // namespace quor
