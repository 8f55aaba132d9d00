// Conversion between the types in which GL takes and reports state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gles/context/gl_api.h"

namespace quor {

// A scaled integer stands for a value in [-1, 1], or in [0, 1]. The 64-bit ones have the scale of the 32-bit ones.
enum class gles_value_type : uint8_t {
  Float,
  Int,
  ScaledInt,
  Uint,
  ScaledUint,
  Boolean,
  Fixed,
  Int64,
  ScaledInt64,
  Uint64,
  ScaledUint64,
};

size_t gles_value_type_size(gles_value_type type);

// Floats round to the nearest integer, ties to even, whatever the rounding mode; what does not fit saturates.
void gles_convert_values(void* destination, gles_value_type destination_type, const void* source,
                         gles_value_type source_type, size_t count);

// From 16.16. Bits that a float cannot hold are dropped.
float gles_fixed_to_float(GLfixed value);

inline GLint gles_float_to_int(float value) {
  GLint result;
  gles_convert_values(&result, gles_value_type::Int, &value, gles_value_type::Float, 1);
  return result;
}

}  // namespace quor
