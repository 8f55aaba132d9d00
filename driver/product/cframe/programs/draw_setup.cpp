#include "cframe/programs/draw_setup.h"

namespace quor {
namespace {

using gpu::RendererState;

RendererState overwriting_tests(bool per_sample) {
  RendererState tests;
  tests.set(RendererState::kSampleMask, RendererState::kAllSamples);
  tests.set(RendererState::kMultisample, per_sample).set(RendererState::kPerSampleShading, per_sample);
  tests.set(RendererState::kDepthFunction, gpu::CompareFunction::Always);
  return tests;
}

}  // namespace

void cframe_internal_draw_state_init(cframe_draw_record& state) {
  cframe_job_context& jobs = state.jobs;
  gles_draw_state& draw = state.draw;
  gles_draw_state_init(draw);
  gles_draw_state_set_frame_context(draw, &jobs.pool_context);
  // Clears, copies and loads hand their depths on as they are: a fixed-point depth buffer clamps them when it stores
  // them, and a float one holds depths outside [0, 1] too.
  state.viewport.min_depth = -gpu::Viewport::kUnbounded;
  state.viewport.max_depth = gpu::Viewport::kUnbounded;
  gles_draw_state_set_viewport(draw, &state.viewport);
  gles_draw_state_set_fragment_state(draw, &state.tests);
  for (unsigned target = 0; target < state.blends.size(); ++target) {
    cblend_state_init(state.blends[target], jobs.context);
    cblend_state_set_shader_option(state.blends[target], true);
    gles_draw_state_set_blend(draw, target, &state.blends[target]);
  }
}

void cframe_internal_draw_state_term(cframe_draw_record& state) {
  gles_draw_state_clear_buffers(state.draw);
  for (cblend_state& blend : state.blends) cblend_state_term(blend);
}

void cframe_clear_state_init(cframe_clear_state& state) {
  cframe_internal_draw_state_init(state);
  state.tests = overwriting_tests(false);
}

void cframe_clear_state_term(cframe_clear_state& state) {
  gles_draw_state_set_program(state.draw, nullptr);
  for (cblend_state& blend : state.blends) cblend_state_term(blend);
}

void cframe_draw_set_depth_stencil_writes(RendererState& tests, BufferMask written, uint8_t reference) {
  tests.set(RendererState::kDepthWrite, written & kDepthBuffer);
  uint8_t planes = kStencilPlanes.decode(written);
  tests.set(RendererState::kStencilTest, planes != 0);
  tests.set(RendererState::kFrontStencilWriteMask, planes).set(RendererState::kBackStencilWriteMask, planes);
  for (bool back : {false, true}) tests.set_stencil(back, gpu::StencilFace::always_replace(reference));
}

void cframe_draw_set_targets(cframe_draw_record& record, const cframe_fb_snapshot& snapshot, BufferMask written,
                             const cframe_box& scissor, bool encodes_srgb) {
  record.viewport.scissor_min_x = scissor.x0;
  record.viewport.scissor_min_y = scissor.y0;
  record.viewport.scissor_max_x = scissor.x1 - 1;
  record.viewport.scissor_max_y = scissor.y1 - 1;

  unsigned samples = snapshot.samples_log2() ? 1 << snapshot.samples_log2() : 0;
  uint32_t draw_buffers = 0;
  gles_draw_state_set_render_target_count(record.draw, snapshot.color_count());
  for (unsigned target = 0; target < kColorTargetCount; ++target) {
    uint8_t channels = color_channels(target).decode(written);
    draw_buffers |= (channels != 0) << target;
    gles_draw_state_set_render_target(record.draw, target, snapshot.targets[target].format.format, false, samples);
    cblend_state_set_write_mask(record.blends[target], channels ? channels : kWriteAllChannels);
    cblend_state_set_shader_option3(record.blends[target], encodes_srgb);
  }
  gles_draw_state_set_draw_buffer_mask(record.draw, draw_buffers);
}

void cframe_internal_draw_begin(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                gles_program_state* program, const cframe_draw_setup& setup) {
  gles_draw_state_clear_buffers(state.draw);
  gles_draw_state_set_program(state.draw, program);
  state.tests = overwriting_tests(setup.per_sample);
  cframe_draw_set_depth_stencil_writes(state.tests, setup.written, setup.stencil_reference);
  cframe_draw_set_targets(state, snapshot, setup.written, setup.scissor, setup.encodes_srgb);
}

Result cframe_internal_draw_bind(cframe_internal_draw_state& state, unsigned slot, RefPtr<cobj_set_instance> texture,
                                 const gpu::SamplerDescriptor& sampler) {
  if (!texture) return Result::OutOfMemory;
  gles_draw_state_set_buffer(state.draw, slot, texture.get());
  gles_draw_state_set_binding(state.draw, slot, sampler);
  return cframe_job_slot_add_object(state.jobs, std::move(texture), JobSlot::Batch);
}

Result cframe_internal_draw_varyings(cframe_internal_draw_state& state, const cframe_corner_values& values,
                                     gles_rectangle_vertices& vertices) {
  // The input may not have the first address, so every address up to the few that built-ins can take gets the values.
  constexpr size_t kInputAddresses = 4;
  cframe_corner_values* data = cframe_job_upload(state.jobs, values);
  if (!data) return Result::OutOfMemory;
  std::array<gpu::Attribute, kInputAddresses> attributes;
  attributes.fill(gpu::Attribute::make(0, gpu::format_code(gpu::FormatIndex::Rgba32Float), 0));
  auto* table = cframe_job_upload(state.jobs, attributes);
  vertices.varying_buffers =
      cframe_job_upload(state.jobs, gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, gpu_address_of(data),
                                                               sizeof values[0], sizeof values));
  if (!table || !vertices.varying_buffers) return Result::OutOfMemory;
  vertices.varyings = table->data();
  return Result::Ok;
}

namespace {

cframe_program_request color_copy_request(const cframe_copy_sources& sources, ProgramKind kind) {
  cframe_program_request request{.kind = kind, .pattern = sources.pattern, .uses_varying = sources.uses_varying};
  for (unsigned target = 0; target < kColorTargetCount; ++target) {
    cobj_pixel_format format = sources.formats[target];
    if (format) request.targets[cframe_copy_slot(target)] = cframe_program_target_for(format);
  }
  return request;
}

// A copy into depth, stencil or both, whose kind depends on whether the source has samples.
cframe_program_request untargeted_copy_request(const cframe_copy_sources& sources, ProgramKind single,
                                               ProgramKind samples) {
  return {.kind = sources.multisampled ? samples : single,
          .pattern = sources.pattern,
          .uses_varying = sources.uses_varying,
          .restores_local_storage = sources.restores_local_storage,
          .targets = {}};
}

bool converts_yuv(const cframe_fb_snapshot& snapshot, const cframe_copy_sources& sources) {
  for (unsigned target = 0; target < kColorTargetCount; ++target) {
    cobj_pixel_format format = sources.formats[target];
    if (format && cobj_format_is_yuv(format) && !snapshot.targets[target].format.is_yuv) return true;
  }
  return false;
}

}  // namespace

gles_program_state* cframe_program_yuv_to_rgb(cframe_internal_draw_state& state, const cframe_copy_sources& sources) {
  cframe_program_request request = color_copy_request(sources, ProgramKind::YuvToRgb);
  request.restores_local_storage = sources.restores_local_storage;
  return cframe_program_get(state.programs, request);
}

gles_program_state* cframe_program_copy_color(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                              const cframe_copy_sources& sources) {
  if (converts_yuv(snapshot, sources)) return cframe_program_yuv_to_rgb(state, sources);
  cframe_program_request request =
      color_copy_request(sources, sources.multisampled ? ProgramKind::CopyColorSamples : ProgramKind::CopyColor);
  // With no target to copy, this only restores the pixel local storage.
  request.restores_local_storage = sources.restores_local_storage;
  return cframe_program_get(state.programs, request);
}

gles_program_state* cframe_program_copy_depth(cframe_internal_draw_state& state, const cframe_copy_sources& sources) {
  return cframe_program_get_untargeted(
      state.programs, untargeted_copy_request(sources, ProgramKind::CopyDepth, ProgramKind::CopyDepthSamples));
}

gles_program_state* cframe_program_copy_stencil(cframe_internal_draw_state& state, const cframe_copy_sources& sources) {
  return cframe_program_get_untargeted(
      state.programs, untargeted_copy_request(sources, ProgramKind::CopyStencil, ProgramKind::CopyStencilSamples));
}

gles_program_state* cframe_program_copy_depth_stencil(cframe_internal_draw_state& state,
                                                      const cframe_copy_sources& sources) {
  cframe_program_request request =
      untargeted_copy_request(sources, ProgramKind::CopyDepthStencil, ProgramKind::CopyDepthStencilSamples);
  for (unsigned target : {kDepthTarget, kStencilTarget}) {
    if (sources.formats[target]) request.targets[cframe_copy_slot(target)] = cframe_program_target{true};
  }
  return cframe_program_get(state.programs, request);
}

gles_program_state* cframe_target_program_get(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                              const cframe_copy_sources& sources) {
  const bool copies_depth = bool(sources.formats[kDepthTarget]);
  const bool copies_stencil = bool(sources.formats[kStencilTarget]);
  if (copies_depth && copies_stencil) return cframe_program_copy_depth_stencil(state, sources);
  if (copies_depth) return cframe_program_copy_depth(state, sources);
  if (copies_stencil) return cframe_program_copy_stencil(state, sources);
  return cframe_program_copy_color(state, snapshot, sources);
}

cobj_pixel_format cframe_sampled_format(cobj_pixel_format stored, unsigned target) {
  // Depth is the first component of its formats and stencil the second, whatever order an interface layer gave them.
  if (target >= kDepthTarget) stored.set(cobj_pixel_format::kOrder, gpu::ChannelOrder::Rgba);
  if (target == kDepthTarget) cobj_format_map_depth(stored);
  if (target == kStencilTarget) cobj_format_map_stencil(stored);
  cobj_format_to_plain_yuv(stored);
  return stored;
}

RefPtr<cobj_set_instance> cframe_texture_of_view(const cobj_surface_view& view, cobj_pixel_format format,
                                                 cobj_set_shape shape) {
  cobj_extent extent = view.region.size();
  if (shape.dimensions < 3 && !shape.multisample) extent.depth = 1;
  RefPtr<cobj_surface_set> set = cobj_set_create(view.instance->context, shape, extent, format, 1, 1);
  if (!set) return nullptr;
  cobj_set_set_subresource_view(*set, 0, {view.instance, cobj_region::at(view.region.origin(), extent)});
  return cobj_set_get_instance(*set);
}

}  // namespace quor
