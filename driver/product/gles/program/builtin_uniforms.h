// The uniforms that the compiler adds to a program, whose values only the driver knows when it draws.
#pragma once

#include <array>
#include <cstddef>

#include "cpom/interface_table.h"
#include "cpom/program_instance.h"
#include "gpu/descriptors/common.h"

namespace quor {

struct gles_context;
struct gles_draw_stages;
struct gles_program_executable;
struct gles_program_instance;
struct gles_program_interface;

// The values that the state uniforms are copied from. They follow the viewport, the depth range and the surface's
// orientation.
struct gles_state_uniform_area {
  std::array<float, 8> viewport_transform;  // Two vec4 elements.
  std::array<float, 4> rotate, rotate_invert, rotate_point_coord;
  std::array<float, 2> frag_coord_offset;
  float depth_near, depth_far, depth_difference;
};

inline constexpr size_t kStateUniformElements = 9;

// Null where the program has no such uniform.
struct gles_builtin_uniforms {
  using Uniform = const gles_location_entry*;

  // Built with the locations: for each element of a state uniform that the program has, one copy from the area for
  // each stage that stores it.
  std::vector<gles_copy_item> state_items;
  // They follow the framebuffer's samples.
  Uniform sample_count, sample_buffers, sample_positions;
  // They tell a stage about its neighbours.
  Uniform patch_vertices_in_control, patch_vertices_in_evaluation, primitives_generated;
  Uniform vertex_feeds_fragment, evaluation_feeds_geometry, evaluation_feeds_fragment;
  // Arrays over a stage's sampler or image slots.
  PerStage<Uniform> texture_sizes, image_sizes, color_coefficients;
  // Of the stages compiled from SPIR-V, over the sampler slots, which every stage numbers alike.
  Uniform spirv_texture_counts, spirv_mipmap_modes;

  bool has_stage_order = false;
  bool has_sampler_data = false;
  bool has_draw_block = false;  // See gles_draw_block.
  // The stage's own matrices end in the viewport, so that its position store is to change nothing.
  bool viewport_in_matrices = false;

  // What the values were last written for. The coefficients of external samplers are written again when the kind of
  // an image at their units changes, or whether the fragment stage does the conversion itself.
  bool external_kinds_changed = true;
  std::optional<bool> fast_external_transform_seen;
  uint64_t context_serial = 0;
  uint32_t view_generation = 0;
  std::optional<uint32_t> samples_seen;
};

// The uniform block "gl_quor_non_rmu_buffer": what changes with every draw, or is only found out by the GPU.
struct gles_draw_block {
  static constexpr uint32_t kBinding = 216;

  gpu::Address geometry_counts = 0;
  gpu::Address geometry_offsets = 0;
  gpu::Address geometry_indices = 0;
  int32_t control_base = 0;  // The base vertex, less the first vertex that was shaded.
  uint32_t control_instance_stride = 0;
  std::array<uint32_t, 3> workgroup_count = {};
  int32_t geometry_base = 0;
  uint32_t patches_per_instance = 0;
  std::array<uint32_t, 2> control_workgroups = {};  // The instances, and one.
  uint32_t geometry_instance_stride = 0;
  std::array<uint32_t, 3> geometry_workgroups = {};
  uint32_t last_layer = 0;
  uint32_t first_vertex = 0;
  std::array<uint32_t, 7> reserved = {};
};
static_assert(sizeof(gles_draw_block) == 112 && offsetof(gles_draw_block, workgroup_count) == 32);
static_assert(offsetof(gles_draw_block, patches_per_instance) == 48 && offsetof(gles_draw_block, first_vertex) == 80);

// Finds them, and writes those that never change.
void gles_builtin_uniforms_locate(gles_program_executable& executable);
// Lists the elements of the state uniforms that the program has, for gles_builtin_state_uniforms_apply to copy.
void gles_builtin_state_uniforms_build(gles_builtin_uniforms& uniforms, gles_program_instance& instance);
// Moves the program's gles_draw_block to its binding. False when no stage reads one.
bool gles_builtin_uniforms_bind_draw_block(const gles_program_interface& interface, gles_program_instance& instance);

// Whether the draw runs the fragment shader's variant that converts its one YUV external texture with the two rows of
// coefficients at the start of the fast-access uniforms. The program must have such a variant that the draw can run,
// and alpha to coverage must be off.
bool gles_program_uses_fast_external_transform(gles_context& ctx, const gles_program_executable& executable);

// Once the draw's textures have been prepared.
void gles_builtin_uniforms_update(gles_context& ctx, const gles_draw_stages& stages,
                                  gles_program_executable& executable);

// Gives the primary draw state a zeroed block, when a stage of the draw or dispatch reads one; otherwise `block`
// becomes null.
Result gles_builtin_non_rmu_block_bind(gles_context& ctx, const gles_draw_stages& stages, gles_draw_block*& block);
// The same for a draw, whose block tells its stages the first vertex (or the lowest index) that it fetches.
Result gles_builtin_draw_update(gles_context& ctx, const gles_draw_stages& stages, uint32_t first_vertex,
                                gles_draw_block*& block);

}  // namespace quor
