// Gives a draw or dispatch its programs, and the buffers that they use.

#include "cpom/draw_state.h"
#include "gles/context/buffer/buffer.h"
#include "gles/context/draw_record.h"
#include "gles/context/state/state.h"
#include "gles/program/builtin_uniforms.h"
#include "gles/program/program.h"
#include "gles/texture/draw_textures.h"

namespace quor {
namespace {

using enum ProgramStage;
using gpu::ShaderFlag;

// Calls `visit` once for each program of the draw, with the stages that it runs, for as long as that gives true.
template <typename Visitor>
bool all_programs(const gles_draw_stages& stages, Visitor visit) {
  for (StageMask rest = stages.mask; rest;) {
    gles_program_executable& executable = *stages.executables[rest.first()];
    StageMask own = rest & executable.program().stage_mask;
    if (!visit(executable, own)) return false;
    rest = rest.without(own);
  }
  return true;
}

JobSlot access_by(StageMask stages) {
  if (!stages.has(Fragment)) return JobSlot::Geometry;
  return stages == Fragment ? JobSlot::Fragment : JobSlot::Both;
}

// A fragment shader's pilot reads textures and uniform blocks among the vertex jobs.
StageMask readers_for(const gles_program_executable& executable, StageMask users) {
  return users.has(Fragment) && executable.program().stages[Fragment]->extended ? users | Vertex : users;
}

// This and the storage step below run on every draw, and are shared with the dispatch: out of line, each would cost
// its call.
[[gnu::always_inline]] inline bool gles_program_add_block_resources(gles_context& ctx, gles_draw_record& draw,
                                                                    const gles_program_executable& executable,
                                                                    StageMask stages) {
  const gles_program_interface& interface = executable.interface();
  for (size_t i = 0, count = interface.uniform_block_count; i < count; ++i) {
    StageMask users = interface.uniform_blocks.location_map[i].stages & stages;
    uint32_t index = executable.instance->block_bindings[i];
    if (!users || index >= gles_limits::kUniformBufferBindings) continue;
    const gles_indexed_buffer_binding& binding = ctx.buffers->uniform_bindings[index];
    // Adding the buffer brings the record up to date, which publishes the binding's range again if it moved.
    if (binding.buffer && !gles_resource_add_buffer(draw, *binding.buffer, access_by(readers_for(executable, users))))
      return false;
  }
  return true;
}

// Shaders reach these by their addresses, so one that is missing or too small would make the GPU fault.
bool add_written_buffer(gles_draw_record& draw, const gles_indexed_buffer_binding& binding, uint64_t least_size,
                        StageMask users) {
  if (!binding.buffer || !gles_buffer_add_binding(draw, *binding.buffer, access_by(users))) return false;
  return binding.usable_size() && binding.buffer->size - binding.offset >= least_size;
}

// Up to the end of the last member that has a size.
uint64_t least_size_of(const gles_symbol& block) {
  if (const gles_symbol* array = gles_symbol_trailing_array(block)) return array->offset;
  return block.members.empty() ? 0 : block.members.back()->offset + 1;
}

[[gnu::always_inline]] inline bool gles_program_add_storage_resources(gles_context& ctx, gles_draw_record& draw,
                                                                      const gles_program_interface& interface,
                                                                      StageMask stages) {
  for (const gles_location_entry& block : interface.storage_blocks.location_map) {
    uint32_t index = block.binding;
    if (!block.stages.has_any(stages)) continue;
    if (index >= gles_limits::kStorageBufferBindings) return false;
    const gles_indexed_buffer_binding& binding = ctx.buffers->storage_bindings[index];
    if (!add_written_buffer(draw, binding, least_size_of(*block.symbol), block.stages)) return false;
    gles_draw_state_set_uniform_data(*ctx.draw_state, index, binding.range());
  }
  for (const gles_atomic_buffer& counters : interface.atomic_buffers.buffers) {
    if (counters.binding >= gles_limits::kAtomicBufferBindings) return false;
    const gles_indexed_buffer_binding& binding = ctx.buffers->atomic_bindings[counters.binding];
    if (!add_written_buffer(draw, binding, counters.data_size, counters.referenced_stages)) return false;
    gles_draw_state_set_atomic_buffer(*ctx.draw_state, counters.binding, binding.range());
  }
  return true;
}

bool gles_program_check_advanced_blend(gles_context& ctx, const gles_fragment_summary& fragment) {
  const cblend_state& blend = ctx.state->blend[0];
  if (!blend.blend_enabled || blend.rgb.equation < BlendEquation::Multiply) return true;
  unsigned bit = to_underlying(blend.rgb.equation) - to_underlying(BlendEquation::Multiply);
  return extract_bits(fragment.blend_support, bit, 1) ||
         gles_refuse(ctx, GL_INVALID_OPERATION, Message::IncompatibleAdvancedBlend);
}

bool bind_local_storage(gles_context& ctx, gles_draw_record& draw, const gles_linked_program& program) {
  Flags<ShaderFlag> flags = program.stages[Fragment]->flags;
  bool enabled = ctx.is_enabled(Capability::PixelLocalStorage);
  if (!enabled && flags.has_any(ShaderFlag::ReadsLocalStorage | ShaderFlag::WritesLocalStorage))
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::PlsNotEnabled);
  bool writes = flags.has(ShaderFlag::WritesLocalStorage);
  if (writes) {
    draw.jobs.flags.set(JobListFlag::UsesLocalStorage);
    draw.jobs.local_storage_size = program.fragment.local_storage_size;
  }
  if (ctx.state->blend[0].uses_tile_storage == writes) return true;
  for (unsigned target = 0; target < gles_limits::kDrawBuffers; ++target) {
    cblend_state_set_shader_option2(ctx.state->blend[target], writes);
    gles_draw_state_set_blend(*ctx.draw_state, target, &ctx.state->blend[target]);
  }
  return true;
}

bool converts_external_textures(gles_context& ctx, const gles_program_executable& executable) {
  return std::ranges::any_of(executable.samplers, [&ctx](const gles_executable_sampler& sampler) {
    return sampler.type->target == SamplerTarget::External &&
           gles_texture_external_yuv_kind(ctx, sampler.unit) != YuvKind::None;
  });
}

bool bind_fragment_stage(gles_context& ctx, gles_draw_record& draw, const gles_program_executable& executable) {
  const gles_linked_program& program = executable.program();
  if (!gles_program_check_advanced_blend(ctx, program.fragment) || !bind_local_storage(ctx, draw, program))
    return false;
  Flags<ShaderFlag> flags = program.stages[Fragment]->flags;
  gles_update_sample_shading(ctx, program.fragment.per_sample, program.fragment.read_buffers != 0);

  draw.jobs.written &= program.fragment.written_buffers | ~kColorBuffers;
  draw.jobs.read |= program.fragment.read_buffers;
  draw.jobs.flags.set(JobListFlag::FragmentSideEffects, flags.has(ShaderFlag::WritesMemory));
  draw.flags.set(DrawFlag::NoSampleShading, !ctx.state->fragment.get(gpu::RendererState::kPerSampleShading));
  if (executable.builtins.color_coefficients[Fragment]) {
    draw.flags.set(DrawFlag::NoSamplerTransform, !converts_external_textures(ctx, executable));
    draw.flags.set(DrawFlag::FastExternalTransform, gles_program_uses_fast_external_transform(ctx, executable));
  }
  return true;
}

[[gnu::always_inline]] inline void add_stage(gles_draw_stages& stages, gles_program_executable* executable,
                                             ProgramStage stage) {
  if (!executable || !executable->has_stage(stage)) return;
  stages.executables[stage] = executable;
  stages.mask |= stage;
}

// The executables that run those of the `wanted` stages that the pipeline has programs for, in stage order.
[[gnu::always_inline]] inline void gles_pipeline_stage_snapshot(gles_draw_stages& stages, gles_pipeline& pipeline,
                                                                StageMask wanted) {
  stages.from_pipeline = true;
  for (ProgramStage stage : wanted) add_stage(stages, pipeline.stage_programs[stage].executable(), stage);
}

// Those of the `wanted` stages that the current program has, or else the bound pipeline. Every draw collects them, and
// pays for no further call.
[[gnu::always_inline]] inline gles_draw_stages collect_stages(gles_context& ctx, StageMask wanted) {
  gles_draw_stages stages;
  gles_program_executable* current = ctx.programs->current.executable();
  if (!current) {
    if (gles_pipeline* pipeline = ctx.programs->bound_pipeline) gles_pipeline_stage_snapshot(stages, *pipeline, wanted);
    return stages;
  }
  for (ProgramStage stage : wanted & current->program().stage_mask) add_stage(stages, current, stage);
  return stages;
}

}  // namespace

gles_draw_stages gles_draw_stages_for_draw(gles_context& ctx) { return collect_stages(ctx, StageMask::graphics()); }

gles_draw_stages gles_draw_stages_for_dispatch(gles_context& ctx) { return collect_stages(ctx, ProgramStage::Compute); }

gles_program_object* gles_program_of_stage(gles_context& ctx, ProgramStage stage) {
  gles_draw_stages stages = collect_stages(ctx, stage);
  if (!stages.mask) return nullptr;
  return (stages.from_pipeline ? ctx.programs->bound_pipeline->stage_programs[stage] : ctx.programs->current).program();
}

bool gles_draw_stages_check_vertex(gles_context& ctx, const gles_draw_stages& stages) {
  if (stages.from_pipeline && !gles_pipeline_validate(ctx, *ctx.programs->bound_pipeline, true)) return false;
  if (!stages.mask.has_any({Compute, Vertex})) {
    if (stages.mask.without(Fragment)) gles_set_error(ctx, GL_INVALID_OPERATION, Message::MissingVertexStage);
    return false;
  }
  return stages.executables[stages.mask.first()]->samplers_consistent.load(std::memory_order_relaxed) ||
         gles_refuse(ctx, GL_INVALID_OPERATION, Message::InvalidProgramState);
}

void gles_program_collect_texture_units(gles_draw_record& draw) {
  all_programs(draw.stages, [&draw](const gles_program_executable& executable, StageMask stages) {
    for (const gles_executable_sampler& sampler : executable.samplers) {
      if (StageMask users = sampler.entry->stages & stages)
        draw.sampled_units.push_back(
            {static_cast<uint16_t>(sampler.unit), sampler.type->target, readers_for(executable, users)});
    }
    for (const gles_location_entry& image : executable.interface().images.location_map) {
      for (ProgramStage stage : image.stages& stages& StageMask{Compute, Fragment}) {
        uint32_t unit = image.binding, slot = image.in_stage[stage]->address;
        if (unit < gles_limits::kImageUnits && slot < gles_vertex_descriptors::kMaxAttributes)
          draw.images.push_back({static_cast<uint16_t>(unit), static_cast<uint16_t>(slot)});
      }
    }
    return true;
  });
}

namespace {

// Inline, with one vector insertion of a complete object: three copies of an insertion from a pointer would be
// called out of line on every draw.
[[gnu::always_inline]] inline bool bind_state(gles_draw_record& draw, gles_context& ctx, gles_program_state* state) {
  if (!state) return false;
  gles_draw_state_set_program(*ctx.draw_state, state);
  draw.kept.push_back(cframe_kept_object(RefPtr(state)));
  return true;
}

// A pipeline's stages come from several programs, and share the state that the pipeline keeps for them.
bool gles_pipeline_prepare_draw(gles_context& ctx, gles_draw_record& draw, gles_pipeline& pipeline) {
  return bind_state(draw, ctx, gles_pipeline_merged_state(ctx, pipeline));
}

gles_program_state* state_of_program(const gles_draw_stages& stages) {
  return stages.state ? stages.state : gles_program_executable_state(*stages.executables[stages.mask.first()]);
}

}  // namespace

void gles_program_draw_lock::lock_each(const gles_draw_stages& stages) {
  std::array<cutils_light_mutex*, kProgramStageCount> mutexes;
  size_t count = 0;
  for (ProgramStage stage : stages.mask) {
    cutils_light_mutex* mutex = &stages.executables[stage]->draw_mutex;
    if (std::find(mutexes.begin(), mutexes.begin() + count, mutex) == mutexes.begin() + count) mutexes[count++] = mutex;
  }
  if (!count) return;
  // Two pipelines may hold the same two programs for different stages.
  std::sort(mutexes.begin(), mutexes.begin() + count, std::less<>());
  for (size_t i = 0; i < count; ++i) mutexes[i]->lock();
  first_ = mutexes[0];
  other_count_ = count - 1;
  std::copy_n(mutexes.begin() + 1, other_count_, others_.begin());
}

void gles_program_draw_lock::unlock_others() {
  for (unsigned i = 0; i < other_count_; ++i) others_[i]->unlock();
}

bool gles_program_bind_for_draw(gles_context& ctx, gles_draw_record& draw) {
  const gles_draw_stages& stages = draw.stages;
  bool bound = stages.from_pipeline ? gles_pipeline_prepare_draw(ctx, draw, *ctx.programs->bound_pipeline)
                                    : bind_state(draw, ctx, state_of_program(stages));
  if (!bound) return false;
  if (stages.mask.has(Fragment) && !bind_fragment_stage(ctx, draw, *stages.executables[Fragment])) return false;

  // Buffers that are written may move, so they come before those that are only read.
  return all_programs(stages,
                      [&](gles_program_executable& executable, StageMask own) {
                        return gles_program_add_storage_resources(ctx, draw, executable.interface(), own);
                      }) &&
         all_programs(stages, [&](gles_program_executable& executable, StageMask own) {
           gles_builtin_uniforms_update(ctx, stages, executable);
           return gles_program_add_block_resources(ctx, draw, executable, own);
         });
}

// A dispatch has the compute stage alone, whose work follows the order of a draw's.
bool gles_program_bind_for_dispatch(gles_context& ctx, gles_draw_record& dispatch) {
  gles_program_executable& executable = *dispatch.stages.executables[Compute];
  if (!bind_state(dispatch, ctx, state_of_program(dispatch.stages)) ||
      !gles_program_add_storage_resources(ctx, dispatch, executable.interface(), Compute))
    return false;
  gles_builtin_uniforms_update(ctx, dispatch.stages, executable);
  return gles_program_add_block_resources(ctx, dispatch, executable, Compute);
}

}  // namespace quor
