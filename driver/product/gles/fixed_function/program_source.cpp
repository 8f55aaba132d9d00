// Writes the shaders for a pair of keys: the texts in shaders/, between definitions and the code of the texture units.

#include <sstream>

#include "cutils/bits.h"
#include "gles/fixed_function/program_key.h"
#include "gles/glsl_texts.h"

namespace quor {
namespace {

using std::to_string;
using Vertex0 = gles1_vertex_word0;
using Vertex1 = gles1_vertex_word1;
using Fragment0 = gles1_fragment_word0;
using Stage = gles1_stage_word;

// In the order of GL_NEVER to GL_ALWAYS.
constexpr const char* kComparisons[] = {"false",   "(a < b)",  "(a == b)", "(a <= b)",
                                        "(a > b)", "(a != b)", "(a >= b)", "true"};

using Definitions = std::vector<std::pair<const char*, unsigned>>;

void write_preamble(std::ostream& out, const Definitions& features) {
  using namespace gles1_attribute;
  const std::pair<const char*, unsigned> numbers[] = {
      {"LIGHTS", gles1_limits::kLights},
      {"TEXTURE_UNITS", gles1_limits::kTextureUnits},
      {"PALETTE_MATRICES", gles1_limits::kPaletteMatrices},
      {"VERTEX_UNITS", gles1_limits::kVertexUnits},
      {"POINT_SIZE_LIMIT", gles1_limits::kPointSize},
      {"NO_SPOT_CUTOFF", kNoSpotCutoff},
      {"BLOCK_TRANSFORM", to_underlying(Gles1Block::Transform)},
      {"BLOCK_PARAMETERS", to_underlying(Gles1Block::Parameters)},
      {"BLOCK_LIGHTING", to_underlying(Gles1Block::Lighting)},
      {"BLOCK_TEXTURE_MATRICES", to_underlying(Gles1Block::TextureMatrices)},
      {"BLOCK_PALETTE", to_underlying(Gles1Block::Palette)},
      {"BLOCK_RECTANGLE", to_underlying(Gles1Block::Rectangle)},
      {"ATTRIBUTE_NORMAL", kNormal},
      {"ATTRIBUTE_POINT_SIZE", kPointSize},
      {"ATTRIBUTE_POSITION", kPosition},
      {"ATTRIBUTE_COLOR", kColor},
      {"ATTRIBUTE_MATRIX_INDICES", kMatrixIndices},
      {"ATTRIBUTE_WEIGHTS", kWeights},
  };
  out << "#version 310 es\n#extension GL_OES_EGL_image_external_essl3 : enable\n";
  for (auto [name, value] : numbers) out << "#define " << name << ' ' << value << '\n';
  for (auto [name, value] : features) out << "#define " << name << ' ' << value << '\n';
}

// ---- The vertex stage

std::string coordinates_of(Vertex1 units, unsigned unit) {
  std::string source = "givenCoordinates" + to_string(unit);
  if (units.get(Vertex1::generates(unit)))
    source = units.get(Vertex1::normal_map(unit)) ? "normalMap()" : "reflectionMap()";
  return units.get(Vertex1::has_matrix(unit)) ? "textureMatrices[" + to_string(unit) + "] * " + source : source;
}

// ---- The fragment stage

bool is_cube_map(Gles1Sampling sampling) { return sampling == Gles1Sampling::CubeMap; }
bool is_external(Gles1Sampling sampling) {
  return sampling == Gles1Sampling::PlainExternal || sampling == Gles1Sampling::ProjectedExternal;
}
bool is_projected(Gles1Sampling sampling) {
  return sampling == Gles1Sampling::Projected2D || sampling == Gles1Sampling::ProjectedExternal;
}

const char* sampler_type_of(Gles1Sampling sampling) {
  if (is_cube_map(sampling)) return "samplerCube";
  return is_external(sampling) ? "samplerExternalOES" : "sampler2D";
}

std::string lookup_of(const gles1_fragment_key& key, unsigned unit) {
  const Gles1Sampling sampling = key.color(unit).get(Stage::kSampling);
  const std::string sampler = "unit" + to_string(unit);
  if (key.alpha(unit).get(Stage::kCoordinateReplacement)) return "texture(" + sampler + ", gl_PointCoord)";
  const std::string coordinates = "coordinates" + to_string(unit);
  if (is_cube_map(sampling)) return "texture(" + sampler + ", " + coordinates + ".stp)";
  if (is_projected(sampling)) return "textureProj(" + sampler + ", " + coordinates + ")";
  return "texture(" + sampler + ", " + coordinates + ".st)";
}

std::string value_of(Gles1Source source) {
  const unsigned code = to_underlying(source);
  if (code >= to_underlying(Gles1Source::Texture0) && code < to_underlying(Gles1Source::Primary))
    return "texel" + to_string(code - to_underlying(Gles1Source::Texture0));
  if (code >= to_underlying(Gles1Source::StageResult0) && code < to_underlying(Gles1Source::Previous))
    return "result" + to_string(code - to_underlying(Gles1Source::StageResult0));
  if (code >= to_underlying(Gles1Source::StageConstant0) && code < to_underlying(Gles1Source::CurrentColor))
    return "environmentColors[" + to_string(code - to_underlying(Gles1Source::StageConstant0)) + "]";
  return source == Gles1Source::Previous ? "previous" : "primary";
}

// Both halves are worked out on whole vectors, of which the compiler keeps what is used.
std::string argument_of(Stage word, unsigned index) {
  std::string value = value_of(word.get(Stage::source(index)));
  const Gles1Operand operand = word.get(Stage::operand(index));
  if (operand == Gles1Operand::Alpha || operand == Gles1Operand::OneMinusAlpha) value += ".aaaa";
  return operand == Gles1Operand::Color || operand == Gles1Operand::Alpha ? value : "(1.0 - " + value + ")";
}

std::string combine_of(Stage word) {
  auto argument = [word](unsigned index) { return argument_of(word, index); };
  switch (word.get(Stage::kFunction)) {
    case Gles1Combine::Replace: return argument(0);
    case Gles1Combine::Modulate: return argument(0) + " * " + argument(1);
    case Gles1Combine::Add: return argument(0) + " + " + argument(1);
    case Gles1Combine::AddSigned: return argument(0) + " + " + argument(1) + " - 0.5";
    case Gles1Combine::Subtract: return argument(0) + " - " + argument(1);
    case Gles1Combine::Interpolate: return "mix(" + argument(1) + ", " + argument(0) + ", " + argument(2) + ")";
    default: return "dot3(" + argument(0) + ", " + argument(1) + ")";
  }
}

std::string scaled(Stage word) {
  return "(" + combine_of(word) + ") * " + to_string(1u << word.get(Stage::kScaleShift)) + ".0";
}

void write_stage(std::ostream& out, const gles1_fragment_key& key, unsigned unit) {
  const Stage color = key.color(unit);
  const Stage alpha = color.get(Stage::kFunction) == Gles1Combine::Dot3Rgba ? color : key.alpha(unit);
  out << "  previous = clamp(vec4((" << scaled(color) << ").rgb, (" << scaled(alpha) << ").a), 0.0, 1.0);\n";
  out << "  mediump vec4 result" << unit << " = previous;\n";
}

}  // namespace

std::string gles1_generate_vertex_shader(const gles1_vertex_key& key, bool is_draw_tex) {
  const Vertex0 word = key.word0;
  const Vertex1 units = key.word1;
  std::ostringstream out, body;
  write_preamble(out, {
                          {"DRAW_TEX", is_draw_tex},
                          {"LIGHTING", word.get(Vertex0::kEyeSpaceNormal)},
                          {"TWO_SIDED", word.get(Vertex0::kTwoSided)},
                          {"COLOR_MATERIAL", word.get(Vertex0::kColorMaterial)},
                          {"SPOTLIGHTS", word.get(Vertex0::kSpotlight)},
                          {"SPECULAR", word.get(Vertex0::kSpecular)},
                          {"ATTENUATION", word.get(Vertex0::kAttenuation)},
                          {"NORMALIZES", word.get(Vertex0::kUnitLengthNormals)},
                          {"SKINNING", word.get(Vertex0::kSkinning)},
                          {"POINT_SIZES", word.get(Vertex0::kPerVertexPointSize)},
                          {"POINT_ATTENUATION", word.get(Vertex0::kPointAttenuation)},
                          {"FOG", word.get(Vertex0::kFog)},
                          {"CLIPS", word.get(Vertex0::kClipPlane)},
                      });
  out << glsl::constants << glsl::vertex;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    if (!units.get(Vertex1::active(unit))) continue;
    out << "layout(location = " << gles1_attribute::kTexCoord + unit << ") in vec4 givenCoordinates" << unit << ";\n";
    out << "out vec4 coordinates" << unit << ";\n";
    body << "  coordinates" << unit << " = "
         << (is_draw_tex ? "cropped(" + to_string(unit) + ")" : coordinates_of(units, unit)) << ";\n";
  }
  out << "void writeTextureCoordinates() {\n" << body.str() << "}\n";
  return out.str();
}

std::string gles1_generate_fragment_shader(const gles1_fragment_key& key) {
  const Fragment0 word = key.word0;
  const unsigned fog = word.get(Fragment0::kFogMode);
  std::ostringstream out, lookups, stages;
  write_preamble(out, {
                          {"FLAT", word.get(Fragment0::kFlat)},
                          {"TWO_SIDED", word.get(Fragment0::kTwoSided)},
                          {"CLIPS", word.get(Fragment0::kClipPlane)},
                          {"SMOOTH_POINTS", word.get(Fragment0::kSmoothPoints)},
                          {"FOG", fog != to_underlying(Gles1FogMode::Off)},
                          {"FOG_LINEAR", fog == to_underlying(Gles1FogMode::Linear)},
                          {"FOG_SQUARED", fog == to_underlying(Gles1FogMode::Exp2)},
                      });
  out << "#define PASSES_ALPHA_TEST(a, b) " << kComparisons[key.word1.get(gles1_fragment_word1::kAlphaFunction)] << '\n'
      << glsl::constants << glsl::fragment;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    if (!word.is_active(unit)) {
      stages << "  mediump vec4 result" << unit << " = previous;\n";
      continue;
    }
    out << "layout(binding = " << unit << ") uniform mediump " << sampler_type_of(key.color(unit).get(Stage::kSampling))
        << " unit" << unit << ";\n";
    if (!key.alpha(unit).get(Stage::kCoordinateReplacement)) out << "in vec4 coordinates" << unit << ";\n";
    lookups << "  mediump vec4 texel" << unit << " = " << lookup_of(key, unit) << ";\n";
    write_stage(stages, key, unit);
  }
  out << "mediump vec4 textured(mediump vec4 primary) {\n  mediump vec4 previous = primary;\n"
      << lookups.str() << stages.str() << "  return " << value_of(word.get(Fragment0::kFinalSource)) << ";\n}\n";
  return out.str();
}

// ---- Hashes

namespace {

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5, kFnvPrime = 0x01000193;

uint32_t fnv1(uint32_t hash, std::span<const uint32_t> words) {
  for (uint32_t word : words) {
    for (unsigned byte = 0; byte < sizeof word; ++byte) hash = (hash * kFnvPrime) ^ (word >> 8 * byte & 0xFF);
  }
  return hash;
}

// The number of units up to the last active one.
unsigned hashed_units(const gles1_fragment_key& key) {
  unsigned count = 0;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit)
    count = key.word0.is_active(unit) ? unit + 1 : count;
  return count;
}

}  // namespace

uint32_t gles1_vertex_key_hash(const gles1_vertex_key& key) {
  return fnv1(kFnvOffsetBasis, std::array{key.word0.bits, key.word1.bits});
}

uint32_t gles1_fragment_key_hash(const gles1_fragment_key& key) {
  uint32_t hash = fnv1(kFnvOffsetBasis, std::array{key.word0.bits, key.word1.bits});
  for (unsigned unit = 0; unit < hashed_units(key); ++unit) {
    if (key.word0.is_active(unit)) hash = fnv1(hash, std::array{key.color(unit).bits, key.alpha(unit).bits});
  }
  return hash;
}

bool gles1_fragment_key_equal(const gles1_fragment_key& a, const gles1_fragment_key& b) {
  if (a.word0 != b.word0 || a.word1 != b.word1) return false;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    if (a.word0.is_active(unit) && a.stages[unit] != b.stages[unit]) return false;
  }
  return true;
}

uint32_t gles1_program_hash(uint32_t vertex_hash, uint32_t fragment_hash) {
  return vertex_hash == fragment_hash ? 1 : vertex_hash ^ fragment_hash;
}

}  // namespace quor
