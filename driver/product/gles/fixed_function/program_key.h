// All that decides about the code of a fixed-function program: a vertex key and a fragment key, as words whose bits
// each choose some code. Everything else reaches the programs as uniforms.
#pragma once

#include <string>

#include "cutils/bit_field.h"
#include "gles/fixed_function/constants.h"
#include "gles/fixed_function/gles1_api.h"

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

// ---- The fragment key

// Where an argument of a texture stage comes from.
enum class Gles1Source : unsigned {
  Unused = 0,          // Of an argument that the function does not take.
  StageConstant0 = 1,  // To 8: the environment colour of unit 0 to 7.
  CurrentColor = 9,
  PrimaryColor = 10,  // Interpolated.
  Texture0 = 11,      // To 18.
  Primary = 19,       // Whichever fragment word 0 chooses.
  StageResult0 = 20,  // To 27.
  Previous = 28,
};
inline constexpr unsigned kSourceCodes = 29;

enum class Gles1Operand : unsigned { Color = 0, OneMinusColor = 1, Alpha = 2, OneMinusAlpha = 3 };

enum class Gles1Combine : unsigned {
  Replace = 0,
  Modulate = 1,
  Add = 2,
  AddSigned = 3,
  Interpolate = 4,
  Subtract = 5,
  Dot3Rgb = 6,
  Dot3Rgba = 7,
};
inline unsigned gles1_combine_arguments(Gles1Combine function) {
  return function == Gles1Combine::Replace ? 1 : function == Gles1Combine::Interpolate ? 3 : 2;
}

// How a unit reads its texture.
enum class Gles1Sampling : unsigned {
  Plain2D = 0,      // At (s, t).
  Projected2D = 2,  // At (s, t) / q.
  PlainExternal = 3,
  ProjectedExternal = 5,
  CubeMap = 6,  // At (s, t, r).
};

struct gles1_fragment_word0 : BitWord<gles1_fragment_word0> {
  // Both bits are set for an active unit.
  static constexpr BitField<unsigned> unit(unsigned unit) { return BitField<unsigned>{2 * unit, 2}; }
  static constexpr unsigned kActiveUnit = 3;
  static constexpr BitField<Gles1Source> kPrimarySource{16, 5};
  static constexpr BitField<Gles1Source> kFinalSource{21, 5};
  static constexpr BitField<bool> kFlat{26};
  static constexpr BitField<unsigned> kFogMode{27, 2};  // 0 without fog.
  static constexpr BitField<bool> kTwoSided{29};
  static constexpr BitField<bool> kClipPlane{30};
  static constexpr BitField<bool> kSmoothPoints{31};

  bool is_active(unsigned unit_index) const { return get(unit(unit_index)) != 0; }
};

enum class Gles1FogMode : unsigned { Off = 0, Linear = 1, Exp = 2, Exp2 = 3 };

struct gles1_fragment_word1 : BitWord<gles1_fragment_word1> {
  static constexpr BitField<unsigned> kAlphaFunction{16, 3};  // GL_NEVER to GL_ALWAYS, less GL_NEVER.
};
inline constexpr unsigned kAlwaysPasses = GL_ALWAYS - GL_NEVER;

// The colour or the alpha half of a texture stage.
struct gles1_stage_word : BitWord<gles1_stage_word> {
  static constexpr BitField<Gles1Source> source(unsigned argument) { return BitField<Gles1Source>{8 * argument, 5}; }
  static constexpr BitField<Gles1Operand> operand(unsigned argument) {
    return BitField<Gles1Operand>{8 * argument + 5, 3};
  }
  static constexpr BitField<Gles1Combine> kFunction{24, 3};
  static constexpr BitField<unsigned> kScaleShift{27, 2};
  // Of the colour word.
  static constexpr BitField<Gles1Sampling> kSampling{29, 3};
  // Of the alpha word.
  static constexpr BitField<bool> kCoordinateReplacement{29};
  static constexpr BitField<bool> kColorConversion{30};
  static constexpr unsigned kArguments = 3;
};

struct gles1_fragment_key {
  static constexpr unsigned kWords = 19;

  gles1_fragment_word0 word0;
  gles1_fragment_word1 word1;
  PerTextureUnit<std::array<gles1_stage_word, 2>> stages;  // Colour, then alpha.
  uint32_t point_coverage_size = 0;                        // Neither hashed nor compared.

  gles1_stage_word& color(unsigned unit) { return stages[unit][0]; }
  gles1_stage_word& alpha(unsigned unit) { return stages[unit][1]; }
  const gles1_stage_word& color(unsigned unit) const { return stages[unit][0]; }
  const gles1_stage_word& alpha(unsigned unit) const { return stages[unit][1]; }
};
static_assert(sizeof(gles1_fragment_key) == gles1_fragment_key::kWords * sizeof(uint32_t), "hashed as its words");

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
std::string gles1_generate_fragment_shader(const gles1_fragment_key& key);

}  // namespace quor
