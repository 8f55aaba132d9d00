// All that decides about the code of a fixed-function program: a vertex key and a fragment key, as words whose bits
// each choose some code. Everything else reaches the programs as uniforms.
#pragma once

#include <string>

#include "cutils/bit_field.h"
#include "gles/fixed_function/constants.h"
#include "gles/fixed_function/gles1_api.h"
#include "gpu/fixed_function_key.h"

namespace quor {

// The arrays of OpenGL ES 1.1, as generic attributes. Texture unit u has kTexCoord + u.
namespace gles1_attribute {
inline constexpr GLuint kNormal = 0, kPointSize = 1, kPosition = 2, kColor = 3, kMatrixIndices = 4, kWeights = 5,
                        kTexCoord = 6;
}

// ---- The vertex key

struct gles1_vertex_word0 : BitWord<gles1_vertex_word0> {
  static constexpr BitField<bool> kUnitLengthNormals{0};
  static constexpr BitField<bool> kEyeSpaceNormal{1};
  static constexpr BitField<bool> kEyeSpacePosition{2};
  static constexpr BitField<bool> kSkinning{3};
  static constexpr BitField<bool> kColorMaterial{4};
  static constexpr BitField<bool> kAttenuation{5};
  static constexpr BitField<bool> kSpecular{6};
  static constexpr BitField<bool> kSpotlight{7};
  static constexpr BitField<bool> kTwoSided{8};
  static constexpr BitField<unsigned> kLightCountClass{9, 2};
  static constexpr BitField<bool> kPointAttenuation{11};
  static constexpr BitField<bool> kPerVertexPointSize{12};
  static constexpr BitField<bool> kFog{13};
  static constexpr BitField<bool> kClipPlane{14};
};

// Of the light count class.
enum class Gles1LightCount : unsigned { LightingOff = 0, NoLight = 1, OneLight = 2, Lights = 3 };

// Four bits for each texture unit u.
struct gles1_vertex_word1 : BitWord<gles1_vertex_word1> {
  static constexpr BitField<bool> active(unsigned unit) { return BitField<bool>{unit}; }
  static constexpr BitField<bool> has_matrix(unsigned unit) { return BitField<bool>{8 + unit}; }
  static constexpr BitField<bool> generates(unsigned unit) { return BitField<bool>{16 + unit}; }
  static constexpr BitField<bool> normal_map(unsigned unit) { return BitField<bool>{24 + unit}; }
};

struct gles1_vertex_key {
  gles1_vertex_word0 word0;
  gles1_vertex_word1 word1;

  bool operator==(const gles1_vertex_key&) const = default;
};
static_assert(sizeof(gles1_vertex_key) == 2 * sizeof(uint32_t), "hashed as its bytes");

inline constexpr unsigned kAlwaysPasses = GL_ALWAYS - GL_NEVER;

// 32-bit FNV-1 over the key's bytes, word 0 first.
uint32_t gles1_vertex_key_hash(const gles1_vertex_key& key);
// Over words 0 and 1 and the stage words of the active units, up to the last active one.
uint32_t gles1_fragment_key_hash(const gles1_fragment_key& key);
// Whether the words that the hash covers are equal.
bool gles1_fragment_key_equal(const gles1_fragment_key& a, const gles1_fragment_key& b);
// 1 when the two are equal.
uint32_t gles1_program_hash(uint32_t vertex_hash, uint32_t fragment_hash);

// In GLSL ES. glDrawTex has a vertex stage of its own, which draws the rectangle.
std::string gles1_generate_vertex_shader(const gles1_vertex_key& key, bool is_draw_tex);

}  // namespace quor
