#include "cframe/pass/layer_builder.h"

namespace quor {
namespace {

using gpu::FramebufferDescriptor;
using gpu::RenderTarget;

cframe_empty_pass_template make_empty_pass(cctx_context& context) {
  constexpr uint32_t kEdge = cframe_empty_pass_template::kEmptyPassTileEdge * gpu::kTileSize;
  cframe_target_format format;
  constexpr unsigned kOneSampleLog2 = 0;
  cframe_tile_size tile = cframe_tile_budget(cframe_target_bytes_per_pixel(format), kOneSampleLog2);
  cframe_empty_pass_template empty;
  empty.framebuffer.set(FramebufferDescriptor::kWidthMinus1, kEdge - 1)
      .set(FramebufferDescriptor::kHeightMinus1, kEdge - 1);
  empty.framebuffer.set(FramebufferDescriptor::kAreaMaxX, kEdge - 1).set(FramebufferDescriptor::kAreaMaxY, kEdge - 1);
  empty.framebuffer.set(FramebufferDescriptor::kSamplePattern, gpu::SamplePattern::Single)
      .set(FramebufferDescriptor::kSamplePositions,
           context.cframe->sample_positions[kUprightOrientation][to_underlying(gpu::SamplePattern::Single)]);
  empty.framebuffer.set(FramebufferDescriptor::kTilePixelsLog2, tile.pixels_log2)
      .set(FramebufferDescriptor::kTileBufferKiB, tile.buffer_bytes / kKiB);
  empty.framebuffer.set(FramebufferDescriptor::kHasExtension, true);
  for (RenderTarget& target : empty.targets) {
    target.set(RenderTarget::kTileFormat, format.tile_format).set(RenderTarget::kFormat, format.write_back);
    target.set(RenderTarget::kLayout, format.layout);
  }
  return empty;
}

}  // namespace

void cframe_layer_builder_init(cframe_layer_builder& builder, cframe_job_context& jobs) {
  builder.jobs = &jobs;
  cframe_program_set_init(jobs.context, builder.programs);
  builder.entries = cmem_array<cframe_layer_entry>(cframe_module_heap(jobs.context));
  builder.empty_pass = make_empty_pass(jobs.context);
}

Result cframe_fbd_empty_pass_descriptor(cframe_layer_builder& builder, gpu::FramebufferPointer& descriptor) {
  cframe_empty_pass_template* copy = cframe_job_upload(*builder.jobs, builder.empty_pass);
  if (!copy) return Result::OutOfMemory;
  descriptor = gpu::FramebufferPointer::make(gpu_address_of(copy), true, cframe_empty_pass_template::kTargetCount);
  return Result::Ok;
}

void cframe_layer_builder_term(cframe_layer_builder& builder) {
  if (!builder.jobs) return;
  // The draw states of the layers refer to the programs.
  for (cframe_layer_entry& entry : builder.entries) cframe_frame_shader_state_term(entry.shaders);
  builder.entries.clear();
  cframe_program_set_term(builder.programs);
  builder.jobs = nullptr;
}

Result cframe_layer_builder_resize(cframe_layer_builder& builder, uint32_t count) {
  for (size_t layer = count; layer < builder.entries.size(); ++layer)
    cframe_frame_shader_state_term(builder.entries[layer].shaders);
  size_t old_count = std::min<size_t>(builder.entries.size(), count);
  Result resized = builder.entries.resize(count);
  if (failed(resized)) {
    for (cframe_layer_entry& entry : builder.entries) cframe_frame_shader_state_term(entry.shaders);
    builder.entries.clear();
    return resized;
  }
  for (size_t layer = old_count; layer < count; ++layer)
    cframe_frame_shader_state_init(builder.entries[layer].shaders, *builder.jobs, builder.programs);
  return Result::Ok;
}

Result cframe_layer_flush_pending(cframe_layer_builder& builder) {
  for (cframe_layer_entry& entry : builder.entries) {
    for (RefPtr<gles_program_state>& program : entry.shaders.program_states) {
      if (program) TRY(cframe_job_slot_add_object(*builder.jobs, std::move(program), JobSlot::Batch));
    }
  }
  return Result::Ok;
}

}  // namespace quor
