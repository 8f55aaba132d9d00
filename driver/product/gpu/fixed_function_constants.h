// The uniform blocks of the fixed-function vertex programs of OpenGL ES 1.1, as the driver fills them.
#pragma once

#include <array>

#include "cutils/matrix.h"

namespace quor {

namespace gles1_limits {
inline constexpr unsigned kLights = 8;
inline constexpr unsigned kTextureUnits = 8;
inline constexpr unsigned kStackDepth = 32;
inline constexpr unsigned kPaletteMatrices = 32;
inline constexpr unsigned kVertexUnits = 4;
inline constexpr float kPointSize = 1024;
}  // namespace gles1_limits

template <typename T>
using PerTextureUnit = std::array<T, gles1_limits::kTextureUnits>;
using gles1_elements = decltype(cmath_mat4::elements);

inline constexpr cmath_vec4 kOpaqueBlack = {0, 0, 0, 1};
inline constexpr float kNoSpotCutoff = 180;

// Positions and directions are in eye coordinates.
struct gles1_light {
  cmath_vec4 ambient = kOpaqueBlack;
  cmath_vec4 diffuse = kOpaqueBlack;
  cmath_vec4 specular = kOpaqueBlack;
  cmath_vec4 emission = kOpaqueBlack;  // Only for queries.
  cmath_vec4 position = {0, 0, 1, 0};
  cmath_vec3 spot_direction = {0, 0, -1};
  float spot_exponent = 0;
  cmath_vec3 attenuation = {1, 0, 0};
  float spot_cutoff = kNoSpotCutoff;  // In degrees.
  cmath_vec3 unit_spot_direction = {0, 0, -1};
  float padding = 0;
};

struct gles1_lighting {
  std::array<gles1_light, gles1_limits::kLights> lights;
  cmath_vec4 scene_ambient = {0.2f, 0.2f, 0.2f, 1};
  cmath_vec4 ambient = {0.2f, 0.2f, 0.2f, 1};
  cmath_vec4 diffuse = {0.8f, 0.8f, 0.8f, 1};
  cmath_vec4 specular = kOpaqueBlack;
  cmath_vec4 emission = kOpaqueBlack;
  float shininess = 0;
  uint32_t enabled_lights = 0;
  std::array<float, 2> padding = {};
};

struct gles1_transform {
  gles1_elements modelview;
  gles1_elements projection;
  gles1_elements modelview_projection;
  gles1_elements normal_matrix;
};

struct gles1_parameters {
  PerTextureUnit<cmath_vec4> environment_colors = {};
  cmath_vec4 clip_plane = {};  // In eye coordinates.
  cmath_vec4 fog_color = {};
  cmath_vec3 point_attenuation = {1, 0, 0};
  float point_size = 1;
  float least_point_size = 0;
  float greatest_point_size = gles1_limits::kPointSize;
  float fog_density = 1;
  float fog_start = 0;
  float fog_end = 1;
  float alpha_reference = 0;
  float clip_tie = 0;          // The plane's largest coefficient. Its sign decides about points that lie in the plane.
  int32_t bones = 0;           // The vertex units of the matrix palette.
  float point_size_floor = 1;  // The least size of a point: half a pixel more for a smooth one.
  float fog_factor = 0;        // Turns the distance from the eye into the fragment program's fog distance.
  std::array<float, 2> padding = {};
};

// Each vector but the colour holds the lower left and the upper right corner.
struct gles1_rectangle {
  cmath_vec4 corners = {};  // In normalised device coordinates.
  cmath_vec4 color = {};
  PerTextureUnit<cmath_vec4> crops = {};
  float depth = 0;
  cmath_vec3 padding = {};
};

enum class Gles1Block : uint8_t { Transform, Parameters, Lighting, TextureMatrices, Palette, Rectangle, Count };

}  // namespace quor
