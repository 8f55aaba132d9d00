// Whether the programs of a pipeline can run together.

#include "gles/program/program.h"

namespace quor {
namespace {

using enum ProgramStage;

// Those that the interface reports; a separable program reports all that it declares.
std::vector<const gles_symbol*> user_variables(const gles_interface_table& table) {
  // The pointers are borrowed from the table and last no longer than its entries.
  std::vector<const gles_symbol*> variables;
  std::ranges::copy_if(table.entries, std::back_inserter(variables),
                       [](const gles_symbol* entry) { return entry->active_stages && !entry->is_builtin(); });
  return variables;
}

// Between two programs the interfaces must match exactly, but for outputs that only transform feedback reads.
Message check_interface(const gles_linked_program& producer, const gles_linked_program& consumer) {
  // Counts are compared first, before any list is built. With 3 inputs and 1 captured varying, 3
  // or 4 outputs may pass, but 5 cannot.
  const uint32_t output_count = producer.interface.program_outputs.user_entry_count;
  const uint32_t input_count = consumer.interface.program_inputs.user_entry_count;
  if (output_count < input_count || output_count > input_count + producer.interface.xfb_varyings.varyings.size())
    return Message::VaryingCountsDiffer;

  std::vector<const gles_symbol*> outputs = user_variables(producer.interface.program_outputs);
  std::vector<const gles_symbol*> inputs = user_variables(consumer.interface.program_inputs);

  for (const gles_symbol* output : outputs) {
    // Locations decide when they are given: an output at location 2 pairs with the input at
    // location 2 whatever their names. Without a location, the input must have none either and
    // bear the same name.
    auto input = std::ranges::find_if(inputs, [output](const gles_symbol* candidate) {
      return candidate->explicit_location == output->explicit_location &&
             (output->explicit_location != kNoLocation || candidate->name == output->name);
    });
    if (input == inputs.end() && gles_xfb_varying_list_captures(producer.interface, *output)) continue;
    // The test for the end has to come first, since the match dereferences the iterator.
    if (input == inputs.end() || !gles_link_symbols_match(*output, **input, consumer.language))
      return Message::VaryingsDoNotMatch;
    // Each input pairs with one output. Those left after the loop are inputs that no output feeds.
    inputs.erase(input);
  }
  return inputs.empty() ? Message::NoError : Message::VaryingsDoNotMatch;
}

StageMask graphics_stages_of(const gles_pipeline& pipeline) {
  StageMask stages;
  // Reads the installed executables, not the program views, so the answer is as fresh as the last
  // refresh.
  for (ProgramStage stage : StageMask::graphics()) {
    if (pipeline.stage_executables[stage]) stages |= stage;
  }
  return stages;
}

Message check_stage_set(StageMask stages) {
  if (stages.has(TessControl) && !stages.has(TessEvaluation)) return Message::MissingEvaluationStage;
  if (stages.has(TessEvaluation) && !stages.has(TessControl)) return Message::MissingControlStage;
  // Control and evaluation are known to come together by now, so testing one covers both. A
  // fragment stage alone passes.
  if (stages.has_any({TessControl, Geometry}) && !stages.has(Vertex)) return Message::MissingVertexStage;
  return Message::NoError;
}

// All that depends only on which executables are installed.
Message check_programs(const gles_pipeline& pipeline) {
  const PerStage<RefPtr<gles_program_executable>>& executables = pipeline.stage_executables;
  // Programs were separable when installed, but a later link may have changed that.
  if (std::ranges::any_of(executables, [](const auto& executable) { return executable && !executable->separable; }))
    return Message::PipelineProgramRelinked;
  const StageMask stages = graphics_stages_of(pipeline);
  for (ProgramStage stage : stages) {
    StageMask linked = executables[stage]->program().stage_mask;
    // Walks from the program's first stage to its last, including stages it lacks in between. A
    // program of vertex and fragment stages fails if only its vertex stage is installed, or if
    // another program supplies the geometry stage between them. An empty stage in between is
    // accepted.
    for (ProgramStage other = linked.first(); other <= linked.last(); other = StageMask::all().after(other)) {
      if ((linked.has(other) || executables[other]) && executables[other] != executables[stage])
        return Message::PipelineProgramPartlyInstalled;
    }
  }

  size_t samplers = 0, storage_blocks = 0;
  for (ProgramStage stage : stages) {
    ProgramStage next = stages.after(stage);
    // Counts each program once, at its last stage; the loop above made sure that no other program
    // sits between its stages. With A for vertex and geometry and B for fragment, the vertex stage
    // is skipped, A is counted and checked against B at geometry, and B is counted at fragment.
    if (next != None && executables[next] == executables[stage]) continue;
    samplers += executables[stage]->samplers.size();
    storage_blocks += executables[stage]->interface().storage_block_count;
    if (next == None) continue;
    if (Message problem = check_interface(executables[stage]->program(), executables[next]->program());
        problem != Message::NoError)
      return problem;
  }
  if (samplers > kApplicationLinkLimits.combined_samplers) return Message::TooManySamplers;
  if (storage_blocks > kApplicationLinkLimits.combined_storage_blocks) return Message::TooManyStorageBlocks;
  return check_stage_set(stages);
}

bool samplers_clash(const gles_pipeline& pipeline) {
  // Kept out of check_programs because the units that samplers use can change through uniforms,
  // without a new executable that would invalidate the cached result.
  gles_unit_masks units;
  for (ProgramStage stage : graphics_stages_of(pipeline)) units |= pipeline.stage_executables[stage]->unit_masks;
  return !gles_program_samplers_consistent(units);
}

}  // namespace

void gles_pipeline_invalidate(gles_context& ctx, gles_pipeline& pipeline) {
  pipeline.generation = ++ctx.programs->last_pipeline_generation;
  // The old `problem` stays in place but is not used again until check_programs has replaced it.
  pipeline.checked = false;
  pipeline.validated = false;
  pipeline.graphics_state.reset();
}

void gles_pipeline_refresh(gles_context& ctx, gles_pipeline& pipeline) {
  bool changed = false;
  for (ProgramStage stage : StageMask::all()) {
    // The view gives the executable of the last successful link, so a failed relink changes
    // nothing here.
    gles_program_executable* executable = pipeline.stage_programs[stage].executable();
    // A relink may have taken the stage away.
    if (executable && !executable->has_stage(stage)) executable = nullptr;
    if (pipeline.stage_executables[stage] == executable) continue;
    pipeline.stage_executables[stage] = RefPtr(executable);
    changed = true;
  }
  if (gles_program_executable* active = pipeline.active_program.executable(); active != pipeline.active_executable) {
    pipeline.active_executable = RefPtr(active);
    changed = true;
  }
  // One invalidation covers all changes. When nothing changed, the cached check and merged state
  // remain usable.
  if (changed) gles_pipeline_invalidate(ctx, pipeline);
}

bool gles_pipeline_validate(gles_context& ctx, gles_pipeline& pipeline, bool raise_errors) {
  gles_pipeline_refresh(ctx, pipeline);
  // check_programs runs once for a set of executables; repeated validations reuse its result.
  if (!pipeline.checked) {
    pipeline.problem = check_programs(pipeline);
    pipeline.checked = true;
  }
  // The sampler test is made anew each time, but only for programs that otherwise fit, so the
  // cached problem takes precedence.
  Message problem =
      pipeline.problem == Message::NoError && samplers_clash(pipeline) ? Message::SamplerTypesClash : pipeline.problem;
  // A pipeline without any stage has no problem to report, yet does not count as valid: the result
  // is false with no message and no error.
  bool is_empty = !graphics_stages_of(pipeline) && !pipeline.stage_executables[Compute];
  pipeline.validation_message = problem;
  pipeline.validated = problem == Message::NoError && !is_empty;
  if (problem != Message::NoError && raise_errors) gles_set_error(ctx, GL_INVALID_OPERATION, problem);
  return pipeline.validated;
}

gles_program_state* gles_pipeline_merged_state(gles_context& ctx, gles_pipeline& pipeline) {
  if (pipeline.graphics_state) return pipeline.graphics_state.get();
  // Built in a local reference and stored only after linking succeeds, so a failure leaves nothing
  // half made in the cache and the next call tries again.
  RefPtr<gles_program_state> state = gles_program_state_create(ctx.device);
  if (!state) return gles_refuse<gles_program_state*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  for (ProgramStage stage : graphics_stages_of(pipeline))
    gles_program_state_set_stage(*state, *pipeline.stage_executables[stage]->instance, stage);
  if (gles_program_state_link(*state) != Result::Ok)
    return gles_refuse<gles_program_state*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  pipeline.graphics_state = state;
  // The pipeline keeps the reference, so the returned pointer is borrowed and may dangle once the
  // pipeline is invalidated.
  return state.get();
}

}  // namespace quor
