#include "cframe/pass/layer_builder.h"

namespace quor {

void cframe_layer_builder_init(cframe_layer_builder& builder, cframe_job_context& jobs) {
  builder.jobs = &jobs;
  cframe_program_set_init(jobs.context, builder.programs);
  builder.entries = cmem_array<cframe_layer_entry>(cframe_module_heap(jobs.context));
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
