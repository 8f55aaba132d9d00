// Everything that the jobs of a draw or dispatch need, and the builder that writes those jobs. The block remembers the
// tables that it has written into the current frame, and writes again only those whose inputs have changed. One thread
// at a time may use it.
#pragma once

#include "cblend/blend_state.h"
#include "cobj/surface_set.h"
#include "cpom/draw_params.h"
#include "cpom/pool_context.h"
#include "cpom/program_state.h"
#include "cpom/vertex_descriptors.h"

namespace quor {

inline constexpr unsigned kDrawRenderTargets = 4;
inline constexpr unsigned kDrawTextureSlots = kProgramTextureTargets * kProgramTextureUnits;
inline constexpr unsigned kDrawUniformBufferSlots = 217;  // The last one is the driver's own.
inline constexpr unsigned kDrawStorageBufferSlots = 70;
inline constexpr unsigned kDrawCounterBufferSlots = 8;

struct gles_buffer_range {
  gpu::Address address = 0;  // 0 when nothing is bound.
  uint64_t size = 0;

  bool operator==(const gles_buffer_range&) const = default;
};

// A transform feedback buffer. Draws that write it directly advance `write_offset`.
struct gles_capture_buffer {
  gles_buffer_range range;
  uint64_t write_offset = 0;
};
using gles_capture_buffers = std::array<gles_capture_buffer, kMaxCaptureBuffers>;

struct gles_texture_slot {
  RefPtr<cobj_set_instance> texture;
  gpu::SamplerDescriptor sampler;  // With kSkipSrgbDecode as the application asks.
  // A texel fetch reads through no sampler object, so it decodes sRGB as the texture itself asks.
  bool fetch_skips_srgb_decode = false;
};

struct gles_render_target {
  cobj_pixel_format format;
  uint8_t sample_count = 0;  // 0 when single-sampled.
  bool blocks_class = false;
  cblend_state* blend = nullptr;
};

// The tables of one stage in the current frame, and what they were made from.
struct gles_stage_tables {
  const gles_variant_info* variant = nullptr;
  const gles_descriptor_slot* slot = nullptr;  // The variant's.
  gles_variant_request request;
  gpu::Address textures = 0, samplers = 0, uniform_buffers = 0, push_uniforms = 0, default_block = 0;
  gpu::Address pilot_push_uniforms = 0;
  uint32_t key_change_count = 0, data_change_count = 0, binding_change_count = 0;
};

struct gles_attribute_tables {
  const gles_vertex_descriptors* source = nullptr;
  gpu::Address buffers = 0, attributes = 0;
};

// The descriptors of one gles_varying_layout, in frame memory.
struct gles_varying_tables {
  gpu::AttributeBuffer* buffers = nullptr;
  gpu::Attribute* outputs = nullptr;
  gpu::Attribute* inputs = nullptr;
};

// What the last draw was built from, and copies of its jobs as they were built. A draw with the same inputs gets
// copies of them, with memory of its own for the varyings, in place of being built again.
struct gles_repeat_draw {
  static constexpr size_t kMaxJobs = 2;

  bool valid = false;
  uint64_t generation = 0, revision = 0;
  gles_draw_params params;  // Its vertex ranges point to `sparse_range`.
  gles_vertex_range sparse_range;
  gpu::Address index_address = 0;
  PerStage<std::array<uint32_t, 3>> change_counts;  // Of each stage's sampler keys, uniform data and bindings.
  uint64_t shaded_vertex_count = 0;
  gles_varying_tables varyings;  // Of the vertex stage.

  // What the build added to the list.
  gles_job_storage storage;
  bool uses_second_pool = false;
  gles_job_index last_tiler_job = kJobBeforeList;
  uint32_t blend_shader_count = 0;
  std::array<cblend_shader*, kDrawRenderTargets> blend_shaders;
  uint32_t job_count = 0;
  std::array<gles_job_entry, kMaxJobs> entries;

  // Either an indexed vertex job, or a vertex job and a tiler job.
  bool indexed = false;
  gpu::IndexedVertexJob indexed_job;
  gpu::ComputeJob vertex_job;
  gpu::TilerJob tiler_job;
};

struct gles_draw_state;

// The depth, stencil and multisample tests that a block draws with, which their owner writes in place. The record knows
// the block that draws with it, so that a write can tell that block.
struct gles_fragment_state : gpu::RendererState {
  // Writes the tests in place: the record stays linked.
  gles_fragment_state& operator=(const gpu::RendererState& tests) {
    gpu::RendererState::operator=(tests);
    return *this;
  }

  gles_draw_state* block = nullptr;  // Set by gles_draw_state_set_fragment_state.
};

// Read any field, but change it through its setter. Records that it points to are not copied, and must outlive the
// builds that use them; a build notices by itself when they have changed.
struct gles_draw_state {
  gles_pool_context* pools = nullptr;
  // Advances whenever a setter changes what the block holds.
  uint64_t revision = 1;
  // The caller's count of changes to the records that the block points to and to the objects behind them; 0 when the
  // caller keeps none. While it and `revision` stay, a draw like the last one repeats that one's jobs.
  uint64_t generation = 0;
  RefPtr<gles_program_state> program;

  std::array<gles_render_target, kDrawRenderTargets> render_targets;
  uint32_t render_target_count = 1;
  uint32_t draw_buffer_mask = low_mask(kDrawRenderTargets);
  uint32_t layer_count = 1;
  const gpu::Viewport* viewport = nullptr;
  gles_fragment_state* fragment_state = nullptr;  // Only its depth, stencil and multisample fields count.
  gpu::DrawDescriptor raster;                     // Only facing, culling and the occlusion mode count.
  gpu::Primitive primitive;                       // Only clipping and the provoking vertex count.
  float point_size = 1;                           // Or the line width.
  bool constant_point_size = false;               // Points ignore the shader's size too.
  gpu::Address occlusion_address = 0;

  gles_vertex_descriptors* vertex_attributes = nullptr;
  gles_vertex_descriptors* fragment_attributes = nullptr;  // Images, also those of a compute shader.
  gles_capture_buffers* capture_buffers = nullptr;
  bool xfb_emulation = false;  // Captured varyings go to frame memory, from where another job copies them.

  std::array<gles_texture_slot, kDrawTextureSlots> texture_slots;
  std::array<gles_buffer_range, kDrawUniformBufferSlots> uniform_buffers;
  std::array<gles_buffer_range, kDrawStorageBufferSlots> storage_buffers;
  std::array<gles_buffer_range, kDrawCounterBufferSlots> counter_buffers;

  // The builder's own.
  struct Cache {
    uint64_t pool_identity = 0;
    StageMask stale_textures = StageMask::all();
    StageMask stale_uniform_buffers = StageMask::all();
    PerStage<gles_stage_tables> stages;
    std::optional<bool> shades_positions_alone;  // Whether the vertex stage has a variant for the indexed vertex job.
    gles_attribute_tables vertex_attributes, fragment_attributes;

    gpu::Address viewport_address = 0;
    gpu::Viewport viewport;

    gpu::Address fragment_state_address = 0;
    gpu::RendererState fragment_state;
    const gles_variant_info* fragment_variant = nullptr;
    uint32_t raster_word = 0;
    uint32_t blend_stack_bytes = 0;

    gpu::Address view_ids = 0;
    gles_repeat_draw last_draw;
  } cache;
};

// ---- Bindings

void gles_draw_state_init(gles_draw_state& state);
// Lets go of the program and of all textures.
void gles_draw_state_clear_buffers(gles_draw_state& state);

// Stores `value` in `field`, and notes a change.
template <typename T>
inline void gles_draw_state_store(gles_draw_state& state, T& field, const T& value) {
  if (field == value) return;
  field = value;
  ++state.revision;
}

inline void gles_draw_state_set_frame_context(gles_draw_state& state, gles_pool_context* pools) {
  gles_draw_state_store(state, state.pools, pools);
}
// See gles_draw_state::generation.
inline void gles_draw_state_set_generation(gles_draw_state& state, uint64_t generation) {
  state.generation = generation;
}
// Takes another program, and forgets what followed from the one before. `program` may be null.
void gles_draw_state_replace_program(gles_draw_state& state, gles_program_state* program);
// Every draw sets its program, so that the usual case of the same one costs no call.
inline void gles_draw_state_set_program(gles_draw_state& state, gles_program_state* program) {
  if (state.program != program) gles_draw_state_replace_program(state, program);
}

// `slot` is a gles_sampler_key. The texture is kept alive; the sampler is copied. Setting what is set costs little.
void gles_draw_state_set_buffer(gles_draw_state& state, uint32_t slot, cobj_set_instance* texture);
void gles_draw_state_set_binding(gles_draw_state& state, uint32_t slot, const gpu::SamplerDescriptor& sampler,
                                 bool fetch_skips_srgb_decode = false);

void gles_draw_state_set_uniform_buffer(gles_draw_state& state, uint32_t binding, gles_buffer_range range);
// Binds a storage buffer.
inline void gles_draw_state_set_uniform_data(gles_draw_state& state, uint32_t binding, gles_buffer_range range) {
  gles_draw_state_store(state, state.storage_buffers[binding], range);
}
inline void gles_draw_state_clear_uniform_data(gles_draw_state& state) {
  state.storage_buffers.fill({});
  ++state.revision;
}
// The storage buffer bound at `binding`; nothing for a binding beyond the slots.
inline gles_buffer_range gles_draw_state_uniform_data(const gles_draw_state& state, uint32_t binding) {
  return binding < state.storage_buffers.size() ? state.storage_buffers[binding] : gles_buffer_range();
}
// Binds an atomic counter buffer.
inline void gles_draw_state_set_atomic_buffer(gles_draw_state& state, uint32_t binding, gles_buffer_range range) {
  gles_draw_state_store(state, state.counter_buffers[binding], range);
}

// ---- Render targets and the fixed-function state

// The build tells the blend state all that follows from the target and the program.
void gles_draw_state_set_blend(gles_draw_state& state, unsigned target, cblend_state* blend);
void gles_draw_state_set_render_target(gles_draw_state& state, unsigned target, cobj_pixel_format format,
                                       bool blocks_class, unsigned sample_count);
void gles_draw_state_set_render_target_count(gles_draw_state& state, unsigned count);
void gles_draw_state_set_draw_buffer_mask(gles_draw_state& state, uint32_t mask);
inline void gles_draw_state_set_layers(gles_draw_state& state, uint32_t layers) {
  gles_draw_state_store(state, state.layer_count, layers);
}

// Whoever writes in place a record that the block points to says so, with `mark` when something changed.
inline void gles_draw_state_touch_viewport(gles_draw_state& state, bool mark = true) { state.revision += mark; }
// The same for the fragment state, which tells the block that it is linked to; that block, null when there is none.
inline gles_draw_state* gles_draw_state_touch_fragment_state(gles_fragment_state& record, bool mark = true) {
  if (record.block) record.block->revision += mark;
  return record.block;
}
inline void gles_draw_state_set_viewport(gles_draw_state& state, const gpu::Viewport* viewport) {
  gles_draw_state_store(state, state.viewport, viewport);
}
// Links the record to the block in place of the one before, which is unlinked. `record` may be null.
inline void gles_draw_state_set_fragment_state(gles_draw_state& state, gles_fragment_state* record) {
  if (state.fragment_state == record) return;
  if (state.fragment_state && state.fragment_state->block == &state) state.fragment_state->block = nullptr;
  if (record) record->block = &state;
  gles_draw_state_store(state, state.fragment_state, record);
}
inline void gles_draw_state_set_raster_words(gles_draw_state& state, const gpu::DrawDescriptor& raster) {
  gles_draw_state_store(state, state.raster, raster);
}
inline void gles_draw_state_set_primitive_words(gles_draw_state& state, const gpu::Primitive& primitive) {
  gles_draw_state_store(state, state.primitive, primitive);
}
inline void gles_draw_state_set_point_size(gles_draw_state& state, float size) {
  gles_draw_state_store(state, state.point_size, size);
}
inline void gles_draw_state_set_constant_point_size(gles_draw_state& state, bool constant) {
  gles_draw_state_store(state, state.constant_point_size, constant);
}
inline void gles_draw_state_set_occlusion_address(gles_draw_state& state, gpu::Address address) {
  gles_draw_state_store(state, state.occlusion_address, address);
}

// ---- Vertices

inline void gles_draw_state_set_vertex_attributes(gles_draw_state& state, gles_vertex_descriptors* table) {
  gles_draw_state_store(state, state.vertex_attributes, table);
}
inline void gles_draw_state_set_fragment_attributes(gles_draw_state& state, gles_vertex_descriptors* table) {
  gles_draw_state_store(state, state.fragment_attributes, table);
}
inline void gles_draw_state_set_capture_buffers(gles_draw_state& state, gles_capture_buffers* buffers) {
  gles_draw_state_store(state, state.capture_buffers, buffers);
}
inline void gles_capture_buffers_clear(gles_capture_buffers& buffers) { buffers = {}; }
// Points record `index` at `size` bytes from `address`; how much the draws have written into it stays.
inline void gles_capture_buffer_set(gles_capture_buffers& buffers, uint32_t index, gpu::Address address,
                                    uint64_t size) {
  buffers[index].range = {address, size};
}
inline void gles_capture_buffers_reset_offsets(gles_capture_buffers& buffers) {
  for (gles_capture_buffer& buffer : buffers) buffer.write_offset = 0;
}
inline void gles_draw_state_set_xfb_emulation(gles_draw_state& state, bool emulated) {
  gles_draw_state_store(state, state.xfb_emulation, emulated);
}
inline bool gles_draw_state_xfb_emulation(const gles_draw_state& state) { return state.xfb_emulation; }
// False when a captured output has no buffer. A buffer without room for `vertex_count` more turns the emulation on.
bool gles_draw_state_check_xfb_space(gles_draw_state& state, uint64_t vertex_count);

// ---- Building

// Appends the jobs of one draw, dispatch or batch of rectangles; the frame fills in their tiler context and thread
// storage. A draw also sets the list's box. Rectangles may be drawn without a program, for depth and stencil alone.
// Failure: GPU memory ran out. BadInput: a count does not fit its field, or a stage is missing.
Result gles_draw_state_build_job(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list);

// Whether one job can both shade and tile the draw's vertices.
bool gles_draw_state_can_use_indexed_vertex_job(gles_draw_state& state, const gles_draw_params& params);

// Describes a shader that runs over whole tiles. Of `params`, the rectangles' varyings and `keeps_tile_clean` count.
// `list` receives only the storage that the shader needs, and its blend shaders.
Result gles_draw_state_build_fragment_descriptor(gles_draw_state& state, const gles_draw_params& params,
                                                 gpu::DrawDescriptor& descriptor, gles_job_list& list);

}  // namespace quor
