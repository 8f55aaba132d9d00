#include "cpom/program_state.h"

#include "cpom/device.h"

namespace quor {

RefPtr<gles_program_state> gles_program_state_create(cctx_context& device) {
  return RefPtr<gles_program_state>::adopt(cmem_new<gles_program_state>(device.cpom->heap, device.cpom->heap));
}

void gles_program_state_destroy(gles_program_state* state) {
  for (ProgramStage stage : StageMask::all()) {
    state->instances[stage].reset();
    gles_varying_table_release(state->varyings[stage].outputs);
    gles_varying_table_release(state->varyings[stage].inputs);
  }
  cmem_delete(state);
}

void gles_program_state_set_stage(gles_program_state& state, gles_program_instance& instance, StageMask stages) {
  for (ProgramStage stage : instance.program->stage_mask& stages) {
    state.instances[stage] = RefPtr(&instance);
    state.stage_mask |= stage;
  }
}

Result gles_program_state_link(gles_program_state& state) {
  for (ProgramStage producer : state.stage_mask.without({ProgramStage::Compute, ProgramStage::Fragment})) {
    ProgramStage consumer = state.stage_mask.after(producer);
    TRY(gles_link_layout_varyings(*state.heap, state.program(producer), state.record(producer),
                                  consumer == ProgramStage::None ? nullptr : &state.record(consumer),
                                  state.varyings[producer]));
  }
  return Result::Ok;
}

RefPtr<gles_program_state> gles_program_state_for(cctx_context& device, RefPtr<gles_linked_program> program) {
  if (!program) return nullptr;
  RefPtr<gles_program_instance> instance = gles_program_internal_buffers(device, std::move(program));
  RefPtr<gles_program_state> state = gles_program_state_create(device);
  if (!instance || !state) return nullptr;
  gles_program_state_set_stage(*state, *instance);
  if (gles_program_state_link(*state) != Result::Ok) return nullptr;
  return state;
}

}  // namespace quor
