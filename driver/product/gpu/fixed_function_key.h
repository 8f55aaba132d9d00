// The keys of OpenGL ES 1.1's programs: what the driver tells the compiler about a fixed-function vertex or fragment
// program. Each field chooses some code; everything else reaches the program as uniforms.
#pragma once

#include <array>
#include <cstdint>

#include "cutils/bit_field.h"

namespace quor {

inline constexpr unsigned kGles1TextureUnits = 8;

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
  static constexpr BitField<bool> kWholePointSize{15};  // A per-vertex point size rounds to a whole number.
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

// ---- The varyings from a generated vertex stage to a generated fragment stage, by location

namespace gles1_varying_location {
inline constexpr uint32_t kClipPlaneSignedDist = 0, kFogDist = 1, kPrimaryColor = 2,
                          kPrimaryColorTwosided = 3,  // And 4, for the back face.
    kTexCoord = 5,                                    // To 12, by unit.
    kCount = kTexCoord + kGles1TextureUnits;
}  // namespace gles1_varying_location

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
  std::array<std::array<gles1_stage_word, 2>, kGles1TextureUnits> stages;  // Colour, then alpha.
  uint32_t point_coverage_size = 0;                                        // Neither hashed nor compared.

  gles1_stage_word& color(unsigned unit) { return stages[unit][0]; }
  gles1_stage_word& alpha(unsigned unit) { return stages[unit][1]; }
  const gles1_stage_word& color(unsigned unit) const { return stages[unit][0]; }
  const gles1_stage_word& alpha(unsigned unit) const { return stages[unit][1]; }
};
static_assert(sizeof(gles1_fragment_key) == gles1_fragment_key::kWords * sizeof(uint32_t), "hashed as its words");

}  // namespace quor
