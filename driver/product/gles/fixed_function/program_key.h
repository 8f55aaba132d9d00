// All that decides about the code of a fixed-function program: a vertex key and a fragment key, as words whose bits
// each choose some code. Everything else reaches the programs as uniforms.
#pragma once

#include <string>

#include "cutils/bit_field.h"
#include "gles/fixed_function/gles1_api.h"
#include "gpu/fixed_function_constants.h"
#include "gpu/fixed_function_key.h"

namespace quor {

// The arrays of OpenGL ES 1.1, as generic attributes. Texture unit u has kTexCoord + u.
namespace gles1_attribute {
inline constexpr GLuint kNormal = 0, kPointSize = 1, kPosition = 2, kColor = 3, kMatrixIndices = 4, kWeights = 5,
                        kTexCoord = 6;
}

inline constexpr unsigned kAlwaysPasses = GL_ALWAYS - GL_NEVER;

// 32-bit FNV-1 over the key's bytes, word 0 first.
uint32_t gles1_vertex_key_hash(const gles1_vertex_key& key);
// Over words 0 and 1 and the stage words of the active units, up to the last active one.
uint32_t gles1_fragment_key_hash(const gles1_fragment_key& key);
// Whether the words that the hash covers are equal.
bool gles1_fragment_key_equal(const gles1_fragment_key& a, const gles1_fragment_key& b);
// 1 when the two are equal.
uint32_t gles1_program_hash(uint32_t vertex_hash, uint32_t fragment_hash);

}  // namespace quor
