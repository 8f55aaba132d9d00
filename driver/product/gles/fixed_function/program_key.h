// All that decides about the code of a fixed-function program.
#pragma once

#include <compare>
#include <string>

#include "gles/fixed_function/constants.h"
#include "gles/fixed_function/gles1_api.h"

namespace quor {

// The arrays of OpenGL ES 1.1, as generic attributes. Texture unit u has kTexCoord + u.
namespace gles1_attribute {
inline constexpr GLuint kNormal = 0, kPointSize = 1, kPosition = 2, kColor = 3, kMatrixIndices = 4, kWeights = 5,
                        kTexCoord = 6;
}

// The colour or the alpha half of a texture unit's GL_COMBINE.
struct gles1_combiner {
  struct Argument {
    GLenum source = GL_NONE;
    GLenum operand = GL_NONE;

    auto operator<=>(const Argument&) const = default;
  };

  GLenum function = GL_NONE;
  std::array<Argument, 3> arguments = {};
  uint32_t scale = 1;

  unsigned argument_count() const { return function == GL_REPLACE ? 1 : function == GL_INTERPOLATE ? 3 : 2; }
  auto operator<=>(const gles1_combiner&) const = default;
};

// In a key, what has no effect keeps its default.
struct gles1_texture_stage {
  GLenum target = GL_NONE;  // GL_NONE for a unit that is not active.
  GLenum generation = GL_NONE;
  bool has_matrix = false;
  bool uses_point_coord = false;
  gles1_combiner color, alpha;

  auto operator<=>(const gles1_texture_stage&) const = default;
};

struct gles1_program_key {
  bool draw_tex = false;
  bool lighting = false;
  bool two_sided = false;
  bool color_material = false;
  bool normalizes = false;
  bool flat = false;
  bool clips = false;
  bool points = false;
  bool point_size_array = false;
  bool smooth_points = false;
  uint32_t vertex_units = 0;  // 0 without the matrix palette.
  GLenum fog_mode = GL_NONE;
  GLenum alpha_function = GL_ALWAYS;
  PerTextureUnit<gles1_texture_stage> stages;

  auto operator<=>(const gles1_program_key&) const = default;
};

// In GLSL ES.
std::string gles1_generate_vertex_shader(const gles1_program_key& key);
std::string gles1_generate_fragment_shader(const gles1_program_key& key);

}  // namespace quor
