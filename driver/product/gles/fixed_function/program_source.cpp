// Writes the shaders for a key: the texts in shaders/, between definitions and the code of the texture units.

#include <sstream>

#include "cutils/bits.h"
#include "gles/fixed_function/program_key.h"
#include "gles/glsl_texts.h"

namespace quor {
namespace {

using std::to_string;

// In the order of GL_NEVER to GL_ALWAYS.
constexpr const char* kComparisons[] = {"false",   "(a < b)",  "(a == b)", "(a <= b)",
                                        "(a > b)", "(a != b)", "(a >= b)", "true"};

void write_preamble(std::ostream& out, const gles1_program_key& key) {
  using namespace gles1_attribute;
  const std::pair<const char*, unsigned> numbers[] = {
      {"LIGHTS", gles1_limits::kLights},
      {"TEXTURE_UNITS", gles1_limits::kTextureUnits},
      {"PALETTE_MATRICES", gles1_limits::kPaletteMatrices},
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
      {"DRAW_TEX", key.draw_tex},
      {"LIGHTING", key.lighting},
      {"TWO_SIDED", key.two_sided},
      {"COLOR_MATERIAL", key.color_material},
      {"NORMALIZES", key.normalizes},
      {"CLIPS", key.clips},
      {"POINTS", key.points},
      {"POINT_SIZE_ARRAY", key.point_size_array},
      {"SMOOTH_POINTS", key.smooth_points},
      {"VERTEX_UNITS", key.vertex_units},
      {"FOG", key.fog_mode != GL_NONE},
      {"FOG_LINEAR", key.fog_mode == GL_LINEAR},
      {"FOG_SQUARED", key.fog_mode == GL_EXP2},
  };
  out << "#version 310 es\n#extension GL_OES_EGL_image_external_essl3 : enable\n";
  for (auto [name, value] : numbers) out << "#define " << name << ' ' << value << '\n';
  out << "#define SHADING " << (key.flat ? "flat" : "smooth") << '\n';
  out << "#define PASSES_ALPHA_TEST(a, b) " << kComparisons[key.alpha_function - GL_NEVER] << '\n' << glsl::constants;
}

bool has_coordinates(const gles1_texture_stage& stage) { return stage.target != GL_NONE && !stage.uses_point_coord; }

std::string coordinates_of(const gles1_program_key& key, unsigned unit) {
  const gles1_texture_stage& stage = key.stages[unit];
  if (key.draw_tex) return "cropped(" + to_string(unit) + ")";
  std::string source = "givenCoordinates" + to_string(unit);
  if (stage.generation != GL_NONE) source = stage.generation == GL_NORMAL_MAP_OES ? "normalMap()" : "reflectionMap()";
  return stage.has_matrix ? "textureMatrices[" + to_string(unit) + "] * " + source : source;
}

const char* sampler_type_of(GLenum target) {
  if (target == GL_TEXTURE_2D) return "sampler2D";
  return target == GL_TEXTURE_EXTERNAL_OES ? "samplerExternalOES" : "samplerCube";
}

std::string lookup_of(const gles1_texture_stage& stage, unsigned unit) {
  const std::string sampler = "unit" + to_string(unit);
  const std::string coordinates =
      stage.uses_point_coord ? "vec4(gl_PointCoord, 0.0, 1.0)" : "coordinates" + to_string(unit);
  if (stage.target == GL_TEXTURE_CUBE_MAP) return "texture(" + sampler + ", " + coordinates + ".stp)";
  return "textureProj(" + sampler + ", " + coordinates + ")";
}

// Both halves are worked out on whole vectors, of which the compiler keeps what is used.
std::string argument_of(gles1_combiner::Argument argument, unsigned unit) {
  std::string value = "texel" + to_string(argument.source == GL_TEXTURE ? unit : argument.source - GL_TEXTURE0);
  if (argument.source == GL_PREVIOUS) value = "previous";
  if (argument.source == GL_PRIMARY_COLOR) value = "primary";
  if (argument.source == GL_CONSTANT) value = "environmentColors[" + to_string(unit) + "]";
  if (argument.operand == GL_SRC_ALPHA || argument.operand == GL_ONE_MINUS_SRC_ALPHA) value += ".aaaa";
  return argument.operand == GL_SRC_COLOR || argument.operand == GL_SRC_ALPHA ? value : "(1.0 - " + value + ")";
}

std::string gles1_fs_combine(const gles1_combiner& combiner, unsigned unit) {
  auto argument = [&](unsigned index) { return argument_of(combiner.arguments[index], unit); };
  switch (combiner.function) {
    case GL_REPLACE: return argument(0);
    case GL_MODULATE: return argument(0) + " * " + argument(1);
    case GL_ADD: return argument(0) + " + " + argument(1);
    case GL_ADD_SIGNED: return argument(0) + " + " + argument(1) + " - 0.5";
    case GL_SUBTRACT: return argument(0) + " - " + argument(1);
    case GL_INTERPOLATE: return "mix(" + argument(1) + ", " + argument(0) + ", " + argument(2) + ")";
    default: return "dot3(" + argument(0) + ", " + argument(1) + ")";
  }
}

void write_stage(std::ostream& out, const gles1_texture_stage& stage, unsigned unit) {
  auto scaled = [unit](const gles1_combiner& combiner) {
    return "(" + gles1_fs_combine(combiner, unit) + ") * " + to_string(combiner.scale) + ".0";
  };
  const gles1_combiner& alpha = stage.color.function == GL_DOT3_RGBA ? stage.color : stage.alpha;
  out << "  previous = clamp(vec4((" << scaled(stage.color) << ").rgb, (" << scaled(alpha) << ").a), 0.0, 1.0);\n";
}

}  // namespace

std::string gles1_generate_vertex_shader(const gles1_program_key& key) {
  std::ostringstream out, body;
  write_preamble(out, key);
  out << glsl::vertex;
  for (unsigned unit = 0; unit < key.stages.size(); ++unit) {
    if (!has_coordinates(key.stages[unit])) continue;
    out << "layout(location = " << gles1_attribute::kTexCoord + unit << ") in vec4 givenCoordinates" << unit << ";\n";
    out << "out vec4 coordinates" << unit << ";\n";
    body << "  coordinates" << unit << " = " << coordinates_of(key, unit) << ";\n";
  }
  out << "void writeTextureCoordinates() {\n" << body.str() << "}\n";
  return out.str();
}

std::string gles1_generate_fragment_shader(const gles1_program_key& key) {
  std::ostringstream out, lookups, stages;
  write_preamble(out, key);
  out << glsl::fragment;
  for (unsigned unit = 0; unit < key.stages.size(); ++unit) {
    const gles1_texture_stage& stage = key.stages[unit];
    if (stage.target == GL_NONE) continue;
    out << "layout(binding = " << unit << ") uniform mediump " << sampler_type_of(stage.target) << " unit" << unit
        << ";\n";
    if (has_coordinates(stage)) out << "in vec4 coordinates" << unit << ";\n";
    lookups << "  mediump vec4 texel" << unit << " = " << lookup_of(stage, unit) << ";\n";
    write_stage(stages, stage, unit);
  }
  out << "mediump vec4 textured(mediump vec4 primary) {\n  mediump vec4 previous = primary;\n"
      << lookups.str() << stages.str() << "  return previous;\n}\n";
  return out.str();
}

}  // namespace quor
