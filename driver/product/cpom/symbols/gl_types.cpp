// The names that OpenGL ES has for the compiler's types.

#include <GLES3/gl32.h>
// The extensions need the core header first.
#include <GLES2/gl2ext.h>

#include <algorithm>

#include "cpom/symbol.h"
#include "qbs2/sampler_types.h"

namespace quor {
namespace {

using enum SamplerTarget;
using enum SamplerTypeCode;

// Rows are aggregates filled in field order. The fourth value marks an image and the fifth a
// shadow sampler, so the two helpers keep these adjacent flags from being mixed up in the long
// table. A row written without them takes the defaults for both.
constexpr gles_sampler_type shadow(SamplerTypeCode code, uint16_t gl_type, SamplerTarget target) {
  return {code, gl_type, target, false, true};
}
// Leaves out the fifth value, as an image has no shadow form here.
constexpr gles_sampler_type image(SamplerTypeCode code, uint16_t gl_type, SamplerTarget target) {
  return {code, gl_type, target, true};
}

// Searched by code from the front, so the order of the rows has no effect on the result, but a
// second row with the same code would never be found. Float, int and uint forms of a shape are
// separate rows that share a target.
constexpr gles_sampler_type kSamplerTypes[] = {
    {Sampler2D, GL_SAMPLER_2D, Texture2D},
    {Sampler3D, GL_SAMPLER_3D, Texture3D},
    {SamplerCube, GL_SAMPLER_CUBE, CubeMap},
    shadow(Sampler2DShadow, GL_SAMPLER_2D_SHADOW, Texture2D),
    {SamplerExternal, GL_SAMPLER_EXTERNAL_OES, External},
    {Sampler2DArray, GL_SAMPLER_2D_ARRAY, Array2D},
    {SamplerCubeArray, GL_SAMPLER_CUBE_MAP_ARRAY, CubeMapArray},
    {Sampler2DMSArray, GL_SAMPLER_2D_MULTISAMPLE_ARRAY, MultisampleArray2D},
    shadow(Sampler2DArrayShadow, GL_SAMPLER_2D_ARRAY_SHADOW, Array2D),
    shadow(SamplerCubeArrayShadow, GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW, CubeMapArray),
    {IntSampler2D, GL_INT_SAMPLER_2D, Texture2D},
    {UintSampler2D, GL_UNSIGNED_INT_SAMPLER_2D, Texture2D},
    {Sampler2DMS, GL_SAMPLER_2D_MULTISAMPLE, Multisample2D},
    shadow(SamplerCubeShadow, GL_SAMPLER_CUBE_SHADOW, CubeMap),
    {IntSampler3D, GL_INT_SAMPLER_3D, Texture3D},
    {IntSamplerCube, GL_INT_SAMPLER_CUBE, CubeMap},
    {IntSampler2DArray, GL_INT_SAMPLER_2D_ARRAY, Array2D},
    {UintSampler3D, GL_UNSIGNED_INT_SAMPLER_3D, Texture3D},
    {UintSamplerCube, GL_UNSIGNED_INT_SAMPLER_CUBE, CubeMap},
    {UintSampler2DArray, GL_UNSIGNED_INT_SAMPLER_2D_ARRAY, Array2D},
    {IntSampler2DMS, GL_INT_SAMPLER_2D_MULTISAMPLE, Multisample2D},
    {UintSampler2DMS, GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE, Multisample2D},
    image(Image2D, GL_IMAGE_2D, Texture2D),
    image(IntImage2D, GL_INT_IMAGE_2D, Texture2D),
    image(UintImage2D, GL_UNSIGNED_INT_IMAGE_2D, Texture2D),
    image(Image2DArray, GL_IMAGE_2D_ARRAY, Array2D),
    image(IntImage2DArray, GL_INT_IMAGE_2D_ARRAY, Array2D),
    image(UintImage2DArray, GL_UNSIGNED_INT_IMAGE_2D_ARRAY, Array2D),
    image(Image3D, GL_IMAGE_3D, Texture3D),
    image(IntImage3D, GL_INT_IMAGE_3D, Texture3D),
    image(UintImage3D, GL_UNSIGNED_INT_IMAGE_3D, Texture3D),
    image(ImageCube, GL_IMAGE_CUBE, CubeMap),
    image(IntImageCube, GL_INT_IMAGE_CUBE, CubeMap),
    image(UintImageCube, GL_UNSIGNED_INT_IMAGE_CUBE, CubeMap),
    {IntSampler2DMSArray, GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, MultisampleArray2D},
    {UintSampler2DMSArray, GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, MultisampleArray2D},
    {IntSamplerCubeArray, GL_INT_SAMPLER_CUBE_MAP_ARRAY, CubeMapArray},
    {UintSamplerCubeArray, GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY, CubeMapArray},
    image(ImageCubeArray, GL_IMAGE_CUBE_MAP_ARRAY, CubeMapArray),
    image(IntImageCubeArray, GL_INT_IMAGE_CUBE_MAP_ARRAY, CubeMapArray),
    image(UintImageCubeArray, GL_UNSIGNED_INT_IMAGE_CUBE_MAP_ARRAY, CubeMapArray),
    image(ImageBuffer, GL_IMAGE_BUFFER, Buffer),
    image(UintImageBuffer, GL_UNSIGNED_INT_IMAGE_BUFFER, Buffer),
    image(IntImageBuffer, GL_INT_IMAGE_BUFFER, Buffer),
    {SamplerBuffer, GL_SAMPLER_BUFFER, Buffer},
    {IntSamplerBuffer, GL_INT_SAMPLER_BUFFER, Buffer},
    {UintSamplerBuffer, GL_UNSIGNED_INT_SAMPLER_BUFFER, Buffer},
    {SamplerExternalY2Y, GL_SAMPLER_EXTERNAL_2D_Y2Y_EXT, External},
};

// By columns, then rows.
constexpr GLenum kFloatTypes[4][4] = {
    {GL_FLOAT, GL_FLOAT_VEC2, GL_FLOAT_VEC3, GL_FLOAT_VEC4},
    {GL_NONE, GL_FLOAT_MAT2, GL_FLOAT_MAT2x3, GL_FLOAT_MAT2x4},
    {GL_NONE, GL_FLOAT_MAT3x2, GL_FLOAT_MAT3, GL_FLOAT_MAT3x4},
    {GL_NONE, GL_FLOAT_MAT4x2, GL_FLOAT_MAT4x3, GL_FLOAT_MAT4},
};
// The three vector tables are indexed by vector size less one, with the scalar as size 1: an ivec3
// reads kIntTypes[2], which is GL_INT_VEC3.
constexpr GLenum kIntTypes[] = {GL_INT, GL_INT_VEC2, GL_INT_VEC3, GL_INT_VEC4};
constexpr GLenum kUintTypes[] = {GL_UNSIGNED_INT, GL_UNSIGNED_INT_VEC2, GL_UNSIGNED_INT_VEC3, GL_UNSIGNED_INT_VEC4};
constexpr GLenum kBoolTypes[] = {GL_BOOL, GL_BOOL_VEC2, GL_BOOL_VEC3, GL_BOOL_VEC4};

}  // namespace

// Takes the raw number, so a caller need not know that it is a valid code. The result points into
// the constant table: it stays valid for the whole run and must not be freed.
const gles_sampler_type* gles_sampler_type_info(uint32_t code) {
  const gles_sampler_type* found =
      std::ranges::find(kSamplerTypes, static_cast<SamplerTypeCode>(code), &gles_sampler_type::code);
  // A failed search yields the end of the table, which must not be read; callers get null instead.
  return found == std::end(kSamplerTypes) ? nullptr : found;
}

// Arrays are stripped first, so a float[3] gives GL_FLOAT, the same as a single float; the array
// size has to be asked for separately.
uint32_t gles_symbol_gl_type(const gles_symbol& symbol) {
  const gles_symbol& type = gles_symbol_strip_arrays(symbol);
  switch (type.kind) {
    case VariableKind::Float:
    // Floats share the table with matrices through row 0, so they need a column count of 1. A
    // matrix of 2 columns and 3 rows reads [1][2], GL_FLOAT_MAT2x3. Both numbers must lie in 1 to
    // 4, since a zero would wrap or go below the table.
    case VariableKind::Matrix: return kFloatTypes[type.columns - 1][type.vector_size - 1];
    case VariableKind::Int: return kIntTypes[type.vector_size - 1];
    case VariableKind::Uint: return kUintTypes[type.vector_size - 1];
    case VariableKind::Bool: return kBoolTypes[type.vector_size - 1];
    case VariableKind::AtomicCounter: return GL_UNSIGNED_INT_ATOMIC_COUNTER;
    // The lookup result is used without a null test, so a sampler symbol must hold a code that has
    // a row in kSamplerTypes. A new sampler code needs its row there before symbols can use it.
    case VariableKind::Sampler: return gles_sampler_type_info(type.sampler_type)->gl_type;
    // Kinds without a single GL type, such as blocks, end here.
    default: return GL_NONE;
  }
}

}  // namespace quor
