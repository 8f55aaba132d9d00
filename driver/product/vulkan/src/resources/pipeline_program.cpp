/*
 * Turns the compiled stages of a pipeline into a program: one record for each fragment variant,
 * plus counted references on the shader code that the records use. A build collects the stages
 * into a temporary link state, derives the primitive kind, links the varyings of neighbouring
 * stages and then gathers one interface record per stage for each variant. The link state lives in
 * scratch memory and is released when the build returns, while records and links come from the
 * keep allocator and last with the program. A build that fails releases the code references it has
 * taken so far.
 */
#include "vulkan/src/resources/pipeline_program.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "cutils/scope_guard.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/src/resources/shader_code_cache.h"
#include "vulkan/src/resources/stage_interface.h"

namespace quor::vulkan {
namespace {

bool has_stage(const stage_link_state& state, shader_stage stage) {
  return state.stage_mask & (1u << to_underlying(stage));
}

// The record that a stage contributes to every fragment variant: a vertex stage that feeds tessellation or geometry
// runs its second, and so does a tessellation-evaluation stage that feeds geometry.
const interface_record& default_record(const stage_link_state& state, shader_stage stage) {
  // A section with a single record uses that one even where the second is wanted. For vertex,
  // geometry and fragment stages, a vertex section with two records gives records[1], while the
  // fragment stage gets records[0].
  const stage_section& section = state.sections[to_underlying(stage)];
  const bool later_geometry = has_stage(state, shader_stage::geometry);
  const bool later_primitive_stage = later_geometry || has_stage(state, shader_stage::tess_evaluation);
  bool second = false;
  if (stage == shader_stage::vertex) second = later_primitive_stage;
  if (stage == shader_stage::tess_evaluation) second = later_geometry;
  return section.records[second && section.record_count > 1 ? 1 : 0];
}

const interface_record& record_for_variant(const stage_link_state& state, shader_stage stage, uint32_t variant) {
  const stage_section& section = state.sections[to_underlying(stage)];
  // Only the fragment stage varies with the variant. A variant past its records falls back to the
  // default record, as the other stages do.
  if (stage == shader_stage::fragment && variant < section.record_count) return section.records[variant];
  return default_record(state, stage);
}

// Counts the code of all records, though a variant takes just one record per stage. The sum is
// therefore an upper bound for what one variant holds.
uint32_t code_references(const stage_link_state& state) {
  uint32_t count = 0;
  for (unsigned stage = 0; stage < kShaderStageCount; ++stage) {
    const stage_section& section = state.sections[stage];
    for (uint32_t i = 0; i < section.record_count; ++i) count += section.records[i].code_count;
  }
  return count;
}

Result grow_objects(pipeline_program& program, uint32_t needed) {
  if (needed <= program.object_capacity) return Result::Ok;
  // Rounded up to a multiple of kObjectGrowth, so that small increases don't reallocate each time.
  const uint32_t capacity = align_up(needed, pipeline_program::kObjectGrowth);
  auto** objects = static_cast<shader_code_entry**>(
      allocate(program.object_callbacks, sizeof(shader_code_entry*) * capacity, alignof(shader_code_entry*)));
  if (!objects) return Result::OutOfMemory;
  // The entries move as plain pointers, so their reference counts stay as they are. The old array
  // is given up only after the new one exists, and a failed allocation leaves the program
  // unchanged.
  if (program.object_count) std::copy_n(program.objects, program.object_count, objects);
  release(program.object_callbacks, program.objects);
  program.objects = objects;
  program.object_capacity = capacity;
  return Result::Ok;
}

// The program holds a reference of its own on each code entry of the record.
void hold_code(pipeline_program& program, const interface_record& record) {
  for (uint32_t i = 0; i < record.code_count; ++i) {
    record.code[i]->references.fetch_add(1, std::memory_order_relaxed);
    program.objects[program.object_count++] = record.code[i];
  }
}

// The stages that pass varyings, in the order in which they run.
constexpr shader_stage kLinkOrder[] = {shader_stage::vertex, shader_stage::tess_control, shader_stage::tess_evaluation,
                                       shader_stage::geometry, shader_stage::fragment};

// Links each present stage to the next present one; both must come from the same compiler for the same GPU.
Result link_stages(stage_link_state& state, scratch_allocator& scratch) {
  // The last present stage seen so far. Absent stages are skipped, so vertex, geometry and
  // fragment give two links, vertex to geometry and geometry to fragment. Compute is not in the
  // link order and gets none.
  std::optional<shader_stage> producer;
  for (shader_stage stage : kLinkOrder) {
    if (!has_stage(state, stage)) continue;
    if (producer) {
      const stage_section& from = state.sections[to_underlying(*producer)];
      const stage_section& to = state.sections[to_underlying(stage)];
      if (from.signature != to.signature) return Result::BadInput;
      TRY(link_varyings(state.links, stage, *producer, to.inputs, from.outputs, scratch));
    }
    producer = stage;
  }
  // Without a fragment stage the last stage's captured outputs still need their places, in a link to no stage.
  if (producer && *producer != shader_stage::fragment) {
    const std::span<const interface_entry> outputs = state.sections[to_underlying(*producer)].outputs;
    if (std::ranges::any_of(outputs, &interface_entry::captured))
      TRY(link_varyings(state.links, shader_stage::none, *producer, {}, outputs, scratch));
  }
  return Result::Ok;
}

Result build(program_build& request, scratch_allocator& scratch, scratch_allocator& keep,
             const allocation_callbacks& object_callbacks, pipeline_program& program, bool internal) {
  // This overwrites the program without releasing it, so it must hold no code references on entry.
  program = pipeline_program();
  program.object_callbacks = object_callbacks;
  auto* state = static_cast<stage_link_state*>(scratch.alloc(sizeof(stage_link_state), alignof(stage_link_state)));
  if (!state) return Result::OutOfMemory;
  new (state) stage_link_state();
  state->view_mask = request.compile_state ? request.compile_state->view_mask : 0;
  // Runs on every return from here on. The program takes references of its own in hold_code, so
  // its code outlives the link state.
  ScopeGuard drop_link_state([&] { stage_link_state_release(*state); });
  stage_interface collector{request.device, &scratch, &keep,
                            internal || !request.compile_state ? nullptr : request.compile_state->layout, state};
  for (const compiled_stage& stage : *request.stages) {
    if (stage.stage == shader_stage::none) continue;
    if (Result result = collector.collect(stage.stage, stage); failed(result)) {
      pipeline_program_release(program);
      return result;
    }
  }
  // The driver's own programs draw triangles or compute, and cover one sample.
  uint32_t sample_mask = 1;
  if (!internal && request.compile_state) {
    // The result is also written back into the request. Internal programs, and those without a
    // vertex stage, keep the primitive that the caller set.
    if (has_stage(*state, shader_stage::vertex))
      request.primitive = primitive_kind_of(*state, request.compile_state->primitive_class);
    // A byte of zero keeps the default of 1.
    if (const uint8_t samples = request.compile_state->graphics_bytes[kSampleCountByte]) sample_mask = samples;
  }
  state->primitive = request.primitive;
  if (Result result = pipeline_program_build(program, *state, keep, sample_mask); failed(result)) {
    // The build may fail after some variants already hold their code, and this gives those
    // references back.
    pipeline_program_release(program);
    return result;
  }
  keep.flush();
  return Result::Ok;
}

}  // namespace

void pipeline_program_release(pipeline_program& program) {
  // The records are not freed here, since they belong to the keep allocator. The count and the
  // pointer are cleared below, so a second call does nothing.
  for (uint32_t i = 0; i < program.object_count; ++i) shader_code_entry_release(program.objects[i]);
  if (program.objects) release(program.object_callbacks, program.objects);
  program.objects = nullptr;
  program.object_count = program.object_capacity = 0;
  program.first = nullptr;
}

// The last stage before rasterisation decides: geometry first, then tessellation evaluation, and
// the pipeline's primitive class only when neither is present.
primitive_kind primitive_kind_of(const stage_link_state& state, uint8_t primitive_class) {
  using enum primitive_kind;
  if (has_stage(state, shader_stage::geometry)) {
    switch (state.geometry.output) {
      case geometry_primitive::points: return points;
      case geometry_primitive::lines: return lines;
      case geometry_primitive::triangles: return triangles;
    }
    return other;
  }
  if (has_stage(state, shader_stage::tess_evaluation)) {
    if (!state.tessellation_declared) return other;
    // Point mode comes before the domain: a triangle domain in point mode still draws points.
    if (state.tessellation.point_mode) return points;
    switch (tessellation_primitive(state.tessellation.primitive)) {
      case tessellation_primitive::isolines: return lines;
      case tessellation_primitive::triangles:
      case tessellation_primitive::quads: return triangles;
    }
    return other;
  }
  // By primitive class, up to the last that rasterises: the class between line strips and triangles, which no
  // topology gives, draws lines.
  constexpr primitive_kind kClassKinds[] = {points,    lines, lines, lines,     triangles, triangles,
                                            triangles, lines, lines, triangles, triangles};
  static_assert(std::size(kClassKinds) == primitive_class::kPatches);
  return primitive_class < std::size(kClassKinds) ? kClassKinds[primitive_class] : other;
}

Result pipeline_program_build(pipeline_program& program, stage_link_state& state, scratch_allocator& keep,
                              uint32_t sample_mask) {
  if (state.stage_mask == 0) return Result::BadInput;
  TRY(link_stages(state, keep));
  // A program without fragment variants, such as a compute program, still gets one record.
  const uint32_t count = std::max<uint32_t>(state.fragment_variants, 1);
  program.variants = static_cast<program_record*>(keep.alloc(sizeof(program_record) * count));
  if (!program.variants) return Result::OutOfMemory;
  std::fill_n(program.variants, count, program_record());
  program.variant_count = count;
  // Reserves for the worst case up front, so hold_code never runs out of room. With two vertex
  // records and three fragment records of one code entry each, and three variants, this asks for 5
  // * 3 = 15 slots, of which 6 are used.
  TRY(grow_objects(program, code_references(state) * count));

  for (uint32_t variant = 0; variant < count; ++variant) {
    program_gathering gathering;
    uint8_t index = 0;
    for (unsigned stage = 0; stage < kShaderStageCount; ++stage) {
      if (!has_stage(state, shader_stage(stage))) continue;
      const interface_record& record = record_for_variant(state, shader_stage(stage), variant);
      // Entries are filed by kind, so a later one of the same kind replaces an earlier one.
      for (uint32_t i = 0; i < record.entry_count; ++i)
        gathering.entries[record.entries[i]->facts.kind] = record.entries[i];
      // The flags of all chosen records together form the key of the variant. A vertex record with
      // flags 0 and a fragment record with flags 1 give index 1, so variant_index[1] names this
      // variant and bit 1 of index_mask marks it as present.
      index |= record.flags;
      program.chosen_variants[stage][record.flags] = record.variant;
      hold_code(program, record);
    }
    gathering.local_size = state.local_size;
    gathering.local_bytes = state.local_bytes;
    gathering.links = std::span(state.links.tables).first(state.links.count);
    gathering.draws_points = state.primitive == primitive_kind::points;
    gathering.primitive = state.primitive;
    gathering.tessellation = state.tessellation;
    gathering.geometry = state.geometry;
    gathering.view_mask = state.view_mask;
    gathering.sample_mask = sample_mask;
    TRY(program_record_build(program.variants[variant], gathering, keep));
    program.variant_index[index] = static_cast<uint8_t>(variant);
    program.index_mask |= 1u << index;
  }
  // Set only once every record is built, so a failed build does not leave it pointing at a partial
  // program.
  program.first = &program.variants[0];
  return Result::Ok;
}

Result program_build::run(program_build& request, scratch_allocator& scratch, scratch_allocator& keep,
                          const allocation_callbacks& object_callbacks, pipeline_program& program) {
  return build(request, scratch, keep, object_callbacks, program, false);
}

Result program_build::run_internal(program_build& request, scratch_allocator& scratch, scratch_allocator& keep,
                                   const allocation_callbacks& object_callbacks, pipeline_program& program) {
  // Internal programs are collected without a pipeline layout and keep a sample mask of 1, even
  // when the request carries a compile state.
  return build(request, scratch, keep, object_callbacks, program, true);
}

}  // namespace quor::vulkan
