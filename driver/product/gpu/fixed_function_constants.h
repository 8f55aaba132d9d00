// The uniform blocks of the fixed-function vertex programs of OpenGL ES 1.1, as the driver fills them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// A 16-bit float, as the vertex programs read colours and light data.
using gles1_half = uint16_t;
template <size_t kLanes>
using gles1_halves = std::array<gles1_half, kLanes>;

// The uniforms of a vertex program, at the offsets at which it reads them. Matrices are 32-bit floats in columns.
// Colours are products where the program needs no factor alone: with colour material off, a light's ambient,
// diffuse and specular colours hold the material's factor already, and the scene colour is the material's emission
// plus its ambient colour times the scene's ambient light. The matrices that end in the viewport take clip coordinates
// on to the window's, so that the programs store the window position, which the position store leaves as it is.
struct gles1_vertex_constants {
  gles1_halves<4> clip_plane_coefficients;  // Plane 0 in eye coordinates.
  int32_t num_bones;                        // Vertex units of the matrix palette.
  gles1_half material_diffuse_alpha;
  gles1_half material_specular_exponent;
  std::array<cmath_vec4, 2> viewport_transform;  // Scale and offset, laid out as the draw state has them.
  cmath_vec3 point_size_attenuation_coefs;
  int16_t num_lights;
  gles1_half fog_factor;                  // Turns the distance from the eye into the fragment program's distance.
  gles1_halves<2> point_size_parameters;  // The least and the greatest size.
  gles1_halves<3> scene_color;
  gles1_halves<3> scene_ambient;
  gles1_elements model_view_proj_viewport;
  std::array<cmath_vec4, 3> normal_matrix;  // The upper 3 x 3, a column a vector.
  gles1_elements proj_viewport;
  gles1_elements model_view;
  std::array<gles1_halves<4>, gles1_limits::kLights> light_ambient;
  // A light that is no spotlight has a cosine below -1 and the exponent 0.
  gles1_halves<gles1_limits::kLights> light_spot_cos_cutoff_angle;
  gles1_halves<gles1_limits::kLights> light_spot_exponent;
  // The programs read where a light lies, and how it fades, from gles1_vertex_light_geometry: in 16-bit floats
  // the square of a distance beyond 256 overflows.
  std::array<gles1_halves<4>, gles1_limits::kLights> light_position;
  std::array<gles1_halves<4>, gles1_limits::kLights> light_attenuation;
  std::array<gles1_halves<4>, gles1_limits::kLights> light_diffuse;
  std::array<gles1_halves<4>, gles1_limits::kLights> light_specular;
  std::array<gles1_halves<4>, gles1_limits::kLights> light_spot_direction;  // Of unit length.
  gles1_halves<4> material_emissive;
  std::array<gles1_half, 4> padding;
  std::array<gles1_elements, gles1_limits::kTextureUnits> texture_matrices;
  std::array<gles1_elements, gles1_limits::kPaletteMatrices> skinning_matrices;
};
static_assert(offsetof(gles1_vertex_constants, num_bones) == 8);
static_assert(offsetof(gles1_vertex_constants, material_diffuse_alpha) == 12);
static_assert(offsetof(gles1_vertex_constants, material_specular_exponent) == 14);
static_assert(offsetof(gles1_vertex_constants, viewport_transform) == 16);
static_assert(offsetof(gles1_vertex_constants, point_size_attenuation_coefs) == 48);
static_assert(offsetof(gles1_vertex_constants, num_lights) == 60);
static_assert(offsetof(gles1_vertex_constants, fog_factor) == 62);
static_assert(offsetof(gles1_vertex_constants, point_size_parameters) == 64);
static_assert(offsetof(gles1_vertex_constants, scene_color) == 68);
static_assert(offsetof(gles1_vertex_constants, scene_ambient) == 74);
static_assert(offsetof(gles1_vertex_constants, model_view_proj_viewport) == 80);
static_assert(offsetof(gles1_vertex_constants, normal_matrix) == 144);
static_assert(offsetof(gles1_vertex_constants, proj_viewport) == 192);
static_assert(offsetof(gles1_vertex_constants, model_view) == 256);
static_assert(offsetof(gles1_vertex_constants, light_ambient) == 320);
static_assert(offsetof(gles1_vertex_constants, light_spot_cos_cutoff_angle) == 384);
static_assert(offsetof(gles1_vertex_constants, light_spot_exponent) == 400);
static_assert(offsetof(gles1_vertex_constants, light_position) == 416);
static_assert(offsetof(gles1_vertex_constants, light_attenuation) == 480);
static_assert(offsetof(gles1_vertex_constants, light_diffuse) == 544);
static_assert(offsetof(gles1_vertex_constants, light_specular) == 608);
static_assert(offsetof(gles1_vertex_constants, light_spot_direction) == 672);
static_assert(offsetof(gles1_vertex_constants, material_emissive) == 736);
static_assert(offsetof(gles1_vertex_constants, texture_matrices) == 752);
static_assert(offsetof(gles1_vertex_constants, skinning_matrices) == 1264);
static_assert(sizeof(gles1_vertex_constants) == 3312);

// In eye coordinates, at full precision.
struct gles1_vertex_light_geometry {
  std::array<cmath_vec4, gles1_limits::kLights> positions;
  std::array<cmath_vec4, gles1_limits::kLights> attenuations;  // Constant, linear and quadratic.
};

// The uniform blocks of the vertex programs, by binding.
enum class Gles1Block : uint8_t { Constants, LightGeometry, Rectangle, Count };

}  // namespace quor
