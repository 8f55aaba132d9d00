// Fills the uniforms of the vertex programs from the fixed-function state, as gles1_vertex_constants lays them out.

#include <bit>
#include <cmath>
#include <numbers>

#include "cutils/small_float.h"
#include "gles/fixed_function/state.h"

namespace quor {
namespace {

// The first lanes of a vector, as 16-bit floats; the others are 0.
template <size_t kLanes, size_t kCount>
gles1_halves<kLanes> halves_of(const std::array<float, kCount>& values) {
  gles1_halves<kLanes> result = {};
  for (size_t lane = 0; lane < std::min(kLanes, kCount); ++lane) result[lane] = cutils_f32_to_f16(values[lane]);
  return result;
}

cmath_vec3 times(const cmath_vec4& a, const cmath_vec4& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }

cmath_mat4 product(const cmath_mat4& a, const cmath_mat4& b) {
  cmath_mat4 result = {};
  cmath_mat4_multiply(result, a, b);
  return result;
}

// From clip coordinates to the window's, without the division by w: with the draw state's transform
// (sx, sy, sz, x from y, cx, cy, cz, y from x),
//   x' = sx x + (x from y) y + cx w,   y' = (y from x) x + sy y + cy w,   z' = sz z + cz w.
cmath_mat4 viewport_matrix_of(const std::array<float, 8>& transform) {
  const auto [sx, sy, sz, x_from_y, cx, cy, cz, y_from_x] = transform;
  return {{sx, y_from_x, 0, 0, x_from_y, sy, 0, 0, 0, 0, sz, 0, cx, cy, cz, 1}, false, false};
}

void fill_transform(gles1_vertex_constants& constants, gles1_ff_state& state, const gles_viewport_state& view) {
  const cmath_mat4 viewport = viewport_matrix_of(view.transform);
  const cmath_mat4 projection = {state.transform.projection, false, false};
  const cmath_mat4 modelview = {state.transform.modelview, false, false};
  const cmath_mat4 projection_viewport = product(viewport, projection);
  constants.model_view_proj_viewport = product(projection_viewport, modelview).elements;
  constants.proj_viewport = projection_viewport.elements;
  constants.model_view = state.transform.modelview;
  for (unsigned column = 0; column < constants.normal_matrix.size(); ++column) {
    std::copy_n(&state.transform.normal_matrix[column * 4], 4, constants.normal_matrix[column].begin());
  }
  constants.viewport_transform = {
      cmath_vec4{view.transform[0], view.transform[1], view.transform[2], view.transform[3]},
      cmath_vec4{view.transform[4], view.transform[5], view.transform[6], view.transform[7]}};
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit)
    constants.texture_matrices[unit] = state.matrices.texture[unit].top().elements;
  for (unsigned index = 0; index < gles1_limits::kPaletteMatrices; ++index)
    constants.skinning_matrices[index] = state.matrices.palette[index].elements;
}

// The enabled lights take the first slots, in the order of their numbers.
void fill_lights(gles1_vertex_constants& constants, gles1_vertex_light_geometry& geometry,
                 const gles1_ff_state& state) {
  const gles1_lighting& lighting = state.lighting;
  const bool colour_material = state.color_material;
  unsigned slot = 0;
  for (unsigned index : set_bits(lighting.enabled_lights)) {
    const gles1_light& light = lighting.lights[index];
    const bool is_spot = light.spot_cutoff < kNoSpotCutoff;
    constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180;
    constexpr float kNoCutoffCosine = -2;
    constants.light_ambient[slot] =
        colour_material ? halves_of<4>(light.ambient) : halves_of<4>(times(light.ambient, lighting.ambient));
    constants.light_diffuse[slot] =
        colour_material ? halves_of<4>(light.diffuse) : halves_of<4>(times(light.diffuse, lighting.diffuse));
    constants.light_specular[slot] = halves_of<4>(times(light.specular, lighting.specular));
    constants.light_spot_direction[slot] = halves_of<4>(light.unit_spot_direction);
    constants.light_spot_cos_cutoff_angle[slot] =
        cutils_f32_to_f16(is_spot ? std::cos(light.spot_cutoff * kRadiansPerDegree) : kNoCutoffCosine);
    constants.light_spot_exponent[slot] = cutils_f32_to_f16(is_spot ? light.spot_exponent : 0);
    constants.light_position[slot] = halves_of<4>(light.position);
    constants.light_attenuation[slot] = halves_of<4>(light.attenuation);
    geometry.positions[slot] = light.position;
    geometry.attenuations[slot] = {light.attenuation[0], light.attenuation[1], light.attenuation[2], 0};
    ++slot;
  }
  constants.num_lights = static_cast<int16_t>(slot);
  // emission + ambient * scene ambient, which colour material makes of the vertex colour instead.
  cmath_vec3 scene = times(lighting.ambient, lighting.scene_ambient);
  for (unsigned channel = 0; channel < scene.size(); ++channel) scene[channel] += lighting.emission[channel];
  constants.scene_color = halves_of<3>(scene);
  constants.scene_ambient = halves_of<3>(lighting.scene_ambient);
  constants.material_emissive = halves_of<4>(lighting.emission);
  constants.material_diffuse_alpha = cutils_f32_to_f16(lighting.diffuse[3]);
  constants.material_specular_exponent = cutils_f32_to_f16(lighting.shininess);
}

}  // namespace

void gles1_vertex_constants_update(gles_context& ctx) {
  gles1_ff_state& state = *ctx.fixed_function;
  gles1_vertex_constants& constants = state.vertex_constants;
  const gles1_parameters& parameters = state.parameters;
  fill_transform(constants, state, ctx.state->view);
  fill_lights(constants, state.light_geometry, state);
  constants.clip_plane_coefficients = halves_of<4>(parameters.clip_plane);
  constants.num_bones = parameters.bones;
  constants.point_size_attenuation_coefs = parameters.point_attenuation;
  constants.fog_factor = cutils_f32_to_f16(parameters.fog_factor);
  const float greatest = std::min(parameters.greatest_point_size, gles1_limits::kPointSize);
  constants.point_size_parameters = halves_of<2>(std::array{parameters.point_size_floor, greatest});
}

}  // namespace quor
