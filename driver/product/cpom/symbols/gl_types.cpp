// The names that OpenGL ES has for the compiler's types.

#include <GLES3/gl32.h>
// The extensions need the core header first.
#include <GLES2/gl2ext.h>

#include <algorithm>

#include "cpom/symbol.h"

namespace quor {
namespace {

using enum SamplerTarget;

constexpr gles_sampler_type shadow(uint8_t code, uint16_t gl_type, SamplerTarget target) {
  return {code, gl_type, target, false, true};
}
constexpr gles_sampler_type image(uint8_t code, uint16_t gl_type, SamplerTarget target) {
  return {code, gl_type, target, true};
}

constexpr gles_sampler_type kSamplerTypes[] = {
    {5, GL_SAMPLER_2D, Texture2D},
    {6, GL_SAMPLER_3D, Texture3D},
    {7, GL_SAMPLER_CUBE, CubeMap},
    shadow(8, GL_SAMPLER_2D_SHADOW, Texture2D),
    {9, GL_SAMPLER_EXTERNAL_OES, External},
    {29, GL_SAMPLER_2D_ARRAY, Array2D},
    {30, GL_SAMPLER_CUBE_MAP_ARRAY, CubeMapArray},
    {31, GL_SAMPLER_2D_MULTISAMPLE_ARRAY, MultisampleArray2D},
    shadow(33, GL_SAMPLER_2D_ARRAY_SHADOW, Array2D),
    shadow(34, GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW, CubeMapArray),
    {35, GL_INT_SAMPLER_2D, Texture2D},
    {36, GL_UNSIGNED_INT_SAMPLER_2D, Texture2D},
    {37, GL_SAMPLER_2D_MULTISAMPLE, Multisample2D},
    shadow(38, GL_SAMPLER_CUBE_SHADOW, CubeMap),
    {39, GL_INT_SAMPLER_3D, Texture3D},
    {40, GL_INT_SAMPLER_CUBE, CubeMap},
    {41, GL_INT_SAMPLER_2D_ARRAY, Array2D},
    {42, GL_UNSIGNED_INT_SAMPLER_3D, Texture3D},
    {43, GL_UNSIGNED_INT_SAMPLER_CUBE, CubeMap},
    {44, GL_UNSIGNED_INT_SAMPLER_2D_ARRAY, Array2D},
    {46, GL_INT_SAMPLER_2D_MULTISAMPLE, Multisample2D},
    {47, GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE, Multisample2D},
    image(49, GL_IMAGE_2D, Texture2D),
    image(50, GL_INT_IMAGE_2D, Texture2D),
    image(51, GL_UNSIGNED_INT_IMAGE_2D, Texture2D),
    image(52, GL_IMAGE_2D_ARRAY, Array2D),
    image(53, GL_INT_IMAGE_2D_ARRAY, Array2D),
    image(54, GL_UNSIGNED_INT_IMAGE_2D_ARRAY, Array2D),
    image(55, GL_IMAGE_3D, Texture3D),
    image(56, GL_INT_IMAGE_3D, Texture3D),
    image(57, GL_UNSIGNED_INT_IMAGE_3D, Texture3D),
    image(58, GL_IMAGE_CUBE, CubeMap),
    image(59, GL_INT_IMAGE_CUBE, CubeMap),
    image(60, GL_UNSIGNED_INT_IMAGE_CUBE, CubeMap),
    {61, GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, MultisampleArray2D},
    {62, GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, MultisampleArray2D},
    {78, GL_INT_SAMPLER_CUBE_MAP_ARRAY, CubeMapArray},
    {79, GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY, CubeMapArray},
    image(80, GL_IMAGE_CUBE_MAP_ARRAY, CubeMapArray),
    image(81, GL_INT_IMAGE_CUBE_MAP_ARRAY, CubeMapArray),
    image(82, GL_UNSIGNED_INT_IMAGE_CUBE_MAP_ARRAY, CubeMapArray),
    image(83, GL_IMAGE_BUFFER, Buffer),
    image(84, GL_UNSIGNED_INT_IMAGE_BUFFER, Buffer),
    image(85, GL_INT_IMAGE_BUFFER, Buffer),
    {86, GL_SAMPLER_BUFFER, Buffer},
    {87, GL_INT_SAMPLER_BUFFER, Buffer},
    {88, GL_UNSIGNED_INT_SAMPLER_BUFFER, Buffer},
    {89, GL_SAMPLER_EXTERNAL_2D_Y2Y_EXT, External},
};

// By columns, then rows.
constexpr GLenum kFloatTypes[4][4] = {
    {GL_FLOAT, GL_FLOAT_VEC2, GL_FLOAT_VEC3, GL_FLOAT_VEC4},
    {GL_NONE, GL_FLOAT_MAT2, GL_FLOAT_MAT2x3, GL_FLOAT_MAT2x4},
    {GL_NONE, GL_FLOAT_MAT3x2, GL_FLOAT_MAT3, GL_FLOAT_MAT3x4},
    {GL_NONE, GL_FLOAT_MAT4x2, GL_FLOAT_MAT4x3, GL_FLOAT_MAT4},
};
constexpr GLenum kIntTypes[] = {GL_INT, GL_INT_VEC2, GL_INT_VEC3, GL_INT_VEC4};
constexpr GLenum kUintTypes[] = {GL_UNSIGNED_INT, GL_UNSIGNED_INT_VEC2, GL_UNSIGNED_INT_VEC3, GL_UNSIGNED_INT_VEC4};
constexpr GLenum kBoolTypes[] = {GL_BOOL, GL_BOOL_VEC2, GL_BOOL_VEC3, GL_BOOL_VEC4};

}  // namespace

const gles_sampler_type* gles_sampler_type_info(uint32_t code) {
  const gles_sampler_type* found = std::ranges::find(kSamplerTypes, code, &gles_sampler_type::code);
  return found == std::end(kSamplerTypes) ? nullptr : found;
}

uint32_t gles_symbol_gl_type(const gles_symbol& symbol) {
  const gles_symbol& type = gles_symbol_strip_arrays(symbol);
  switch (type.kind) {
    case VariableKind::Float:
    case VariableKind::Matrix: return kFloatTypes[type.columns - 1][type.vector_size - 1];
    case VariableKind::Int: return kIntTypes[type.vector_size - 1];
    case VariableKind::Uint: return kUintTypes[type.vector_size - 1];
    case VariableKind::Bool: return kBoolTypes[type.vector_size - 1];
    case VariableKind::AtomicCounter: return GL_UNSIGNED_INT_ATOMIC_COUNTER;
    case VariableKind::Sampler: return gles_sampler_type_info(type.sampler_type)->gl_type;
    default: return GL_NONE;
  }
}

}  // namespace quor
