// Writes the vertex shader of a key: the texts in shaders/, between definitions and the code of the texture units; and
// hashes the keys.

#include <sstream>

#include "cutils/bits.h"
#include "gles/fixed_function/program_key.h"
#include "gles/glsl_texts.h"

namespace quor {
namespace {

using std::to_string;
using Vertex0 = gles1_vertex_word0;
using Vertex1 = gles1_vertex_word1;

// Where the fragment programs read the coordinates of unit 0.
constexpr unsigned kTexCoordLocation = 5;

using Definitions = std::vector<std::pair<const char*, unsigned>>;

// Builds the text of a vertex shader from a key, and hashes and compares keys. The generator
// writes the version and the definitions first, then the fixed texts, then the declarations and
// assignments of each active texture unit; bits of the key choose the values of definitions and
// the expressions for coordinates. The hashes take the bits of the key words directly and do not
// depend on the text. Nothing here keeps state between calls.
void write_preamble(std::ostream& out, const Definitions& features) {
  using namespace gles1_attribute;
  // The values pass through unsigned, so the point size limit, a float in the limits, is written
  // as an integer. GLSL ES has no implicit conversion to float, so a text that needs one has to
  // convert it.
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
  // GLSL accepts only white space and comments ahead of the version, and wants extensions enabled
  // before any declaration.
  out << "#version 310 es\n#extension GL_OES_EGL_image_external_essl3 : enable\n";
  for (auto [name, value] : numbers) out << "#define " << name << ' ' << value << '\n';
  // A feature that is off is still defined, as 0, so the texts have to test its value with #if;
  // #ifdef would hold for all of them.
  for (auto [name, value] : features) out << "#define " << name << ' ' << value << '\n';
}

// ---- The vertex stage

std::string coordinates_of(Vertex1 units, unsigned unit) {
  std::string source = "givenCoordinates" + to_string(unit);
  if (units.get(Vertex1::generates(unit)))
    source = units.get(Vertex1::normal_map(unit)) ? "normalMap()" : "reflectionMap()";
  // Unit 1 with a reflection map and a matrix gives "textureMatrices[1] * reflectionMap()"; with
  // none of the bits set it gives "givenCoordinates1".
  return units.get(Vertex1::has_matrix(unit)) ? "textureMatrices[" + to_string(unit) + "] * " + source : source;
}

}  // namespace

std::string gles1_generate_vertex_shader(const gles1_vertex_key& key, bool is_draw_tex) {
  const Vertex0 word = key.word0;
  const Vertex1 units = key.word1;
  // One loop fills both streams: declarations belong at global scope, while the assignments wait
  // in body until the function around them is written.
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
    // Inputs start at 6 and outputs at 5, so unit 1 reads location 7 and writes location 6. The
    // output has to stay where the fragment programs read it.
    out << "layout(location = " << kTexCoordLocation + unit << ") out vec4 var_TexCoord" << unit << ";\n";
    body << "  var_TexCoord" << unit << " = "
         << (is_draw_tex ? "cropped(" + to_string(unit) + ")" : coordinates_of(units, unit)) << ";\n";
  }
  // Written even when no unit is active, with an empty body, so that a call to it still finds a
  // definition.
  out << "void writeTextureCoordinates() {\n" << body.str() << "}\n";
  return out.str();
}

// ---- Hashes

namespace {

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5, kFnvPrime = 0x01000193;

uint32_t fnv1(uint32_t hash, std::span<const uint32_t> words) {
  for (uint32_t word : words) {
    // Shifting takes the lowest byte first whatever the byte order of the machine: 0x01020304 adds
    // 04, 03, 02, 01.
    for (unsigned byte = 0; byte < sizeof word; ++byte) hash = (hash * kFnvPrime) ^ (word >> 8 * byte & 0xFF);
  }
  return hash;
}

// The number of units up to the last active one.
unsigned hashed_units(const gles1_fragment_key& key) {
  // With units 0 and 2 active the count goes 1, 1, 3, so the gap at unit 1 lies within the range
  // and callers must still test each unit.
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
  // Equal hashes would cancel to 0, so 1 replaces that and the result is never 0: 0x30 and 0x10
  // give 0x20, 0x30 twice gives 1.
  return vertex_hash == fragment_hash ? 1 : vertex_hash ^ fragment_hash;
}

}  // namespace quor
