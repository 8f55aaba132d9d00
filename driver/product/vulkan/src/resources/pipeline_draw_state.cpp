/*
 * Builds the state that a graphics pipeline's draws start from, out of captured Vulkan state, the
 * linked program, the blend state and the subpass. init_draw_state gathers these into one
 * parameter record, and pipeline_draw_state_init then runs the steps in a fixed order: renderer
 * state, view list, varyings, vertex job choice and the draw jobs, where later steps read fields
 * that earlier ones set. Tables that draws share are written to GPU memory from the scratch
 * allocator, while memory that each draw needs for itself is only added up in the state's request.
 */
#include "vulkan/src/resources/pipeline_draw_state.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/vertex_input_template.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

using gpu::BlendDescriptor;
using gpu::CompareFunction;
using gpu::RendererState;
using gpu::StencilFace;
using gpu::StencilOp;
using gpu::TestTiming;

// Depth formats whose bias is counted in steps of an UNORM value.
constexpr format_id kUnormDepthFormats[] = {150, 151, 155, 223};

// Primitive classes that rasterise triangles.
constexpr uint8_t kTriangleClasses[] = {4, 5, 6, 9, 10};

constexpr uint32_t kDrawParametersBytes = 152;
constexpr uint32_t kDrawParametersAlignment = 16;
constexpr uint32_t kPushTableAlignment = 8;
constexpr uint32_t kDynamicCopyBytes = 128;  // A renderer state that a draw copies, and its alignment.
constexpr uint32_t kDescriptorAlignment = 64;
constexpr uint32_t kVaryingTableAlignment = 32;

bool has_flag(const stage_program* program, program_flag flag) { return program && program->has(flag); }
uint32_t flags_of(const stage_program* program) { return program ? program->facts.flags : 0; }

// Vulkan's compare and stencil values 1 to 7 are the hardware's; any other is stored as 0.
template <typename T>
T hardware_value(uint8_t value) {
  // The cast to T relies on the hardware enum having Vulkan's numbers: compare value 3,
  // less-or-equal, passes through, while 9 becomes 0, which is Never for a compare and Keep for a
  // stencil operation.
  return value >= 1 && value <= 7 ? static_cast<T>(value) : static_cast<T>(0);
}

StencilFace stencil_face_of(const stencil_face& face) {
  return StencilFace()
      .set(StencilFace::kReference, uint8_t(face.reference))
      .set(StencilFace::kValueMask, uint8_t(face.compare_mask))
      .set(StencilFace::kFunction, hardware_value<CompareFunction>(face.compare))
      .set(StencilFace::kStencilFail, hardware_value<StencilOp>(face.fail))
      .set(StencilFace::kDepthFail, hardware_value<StencilOp>(face.depth_fail))
      .set(StencilFace::kDepthPass, hardware_value<StencilOp>(face.pass));
}

// Whether a face's stencil test can change the stencil buffer at all.
bool may_change_buffer(StencilFace face, CompareFunction depth) {
  const auto op = [&](BitField<StencilOp> field) { return face.get(field) != StencilOp::Keep; };
  // An operation counts only if its case can occur: a test that always passes has no fail case,
  // and a depth test that never passes has no pass case. With both functions Always, only the
  // depth-pass operation matters. Write masks are not looked at here, so callers test them as
  // well.
  return (face.get(StencilFace::kFunction) != CompareFunction::Always && op(StencilFace::kStencilFail)) ||
         (depth != CompareFunction::Always && op(StencilFace::kDepthFail)) ||
         (depth != CompareFunction::Never && op(StencilFace::kDepthPass));
}

unsigned descriptor_count(const pipeline_blend& blend) {
  // At least one descriptor is counted even without colour targets: no colours and one extra give
  // 2. Sizes, loops and copies of the blend table must all use this count.
  return std::max<unsigned>(blend.colour_count, 1) + blend.extra_count + blend.extra_count2;
}

// Whether triangles reach the rasteriser: those that the geometry stage emits, else those that tessellation makes,
// else those of the topology.
bool is_triangles(const pipeline_draw_jobs_params& params) {
  const program_record& program = *params.program;
  // The last stage before the rasteriser decides, so the topology is not consulted when a geometry
  // or tessellation stage is present.
  if (program.entry(program_kind::kGeometry)) return program.primitive == primitive_kind::triangles;
  if (program.entry(program_kind::kTessControl)) {
    return !program.tessellation.point_mode &&
           program.tessellation.primitive != to_underlying(tessellation_primitive::isolines);
  }
  // The topology is held as a primitive class: 5, a triangle strip, is in the list, while 7, lines
  // with adjacency, is not.
  const uint8_t topology = params.state->topology;
  return std::find(std::begin(kTriangleClasses), std::end(kTriangleClasses), topology) != std::end(kTriangleClasses);
}

}  // namespace

// Sets the hidden-surface hint and the test timings of one variant from the depth, stencil and
// coverage fields already in its descriptor, so those must be filled in first. Returns true when
// variant 0 took a choice that does not suit every draw, and a second variant must be made; the
// caller then runs this again for variant 1, whose choices are the stricter ones, and ignores that
// result.
bool renderer_state_test_bits(pipeline_renderer_state& renderer, const pipeline_draw_jobs_params& params,
                              unsigned variant) {
  RendererState& d = renderer.variants[variant].descriptor;
  // A pipeline without a fragment stage has no flags and counts as a shader without side effects.
  const uint32_t F = flags_of(renderer.variants[variant].fragment);
  const auto f = [&](program_flag flag) { return (F & uint32_t(flag)) != 0; };
  const CompareFunction c = d.get(RendererState::kDepthFunction);
  const bool m = d.get(RendererState::kDepthWrite);
  const bool st = d.get(RendererState::kStencilTest);
  const bool s1 = d.get(RendererState::kAlphaToCoverage);
  const pipeline_blend& blend = *params.blend;
  // The count includes the extra descriptors, which matter for some_enabled only. The other two
  // facts look at the colour targets alone, so without any of them all_enabled stays true and a
  // depth-only draw can still get the hint.
  const unsigned n = std::min<unsigned>(kMaxColourSlots, descriptor_count(blend));
  bool some_enabled = false, all_enabled = true, reads_destination = false;
  for (unsigned t = 0; t < n; ++t) some_enabled |= blend.descriptors[t].get(BlendDescriptor::kEnable);
  for (unsigned t = 0; t < blend.colour_count; ++t) {
    all_enabled &= blend.descriptors[t].get(BlendDescriptor::kEnable);
    reads_destination |= blend.descriptors[t].get(BlendDescriptor::kReadsDestination);
  }

  // The kill hint: an opaque draw that writes depth may hide what lies behind it.
  bool kill = false, t_flag = false, stencil_writes = false, stencil_changes = false;
  const bool second = variant == 1;
  // Stencil writes count as changes only for a face that is not culled, has a non-zero write mask
  // and has an operation that can alter the buffer. Both flags stay false when the stencil test is
  // off.
  const auto stencil_case = [&] {
    const StencilFace front = d.stencil(false), back = d.stencil(true);
    stencil_writes = d.get(RendererState::kFrontStencilWriteMask) || d.get(RendererState::kBackStencilWriteMask);
    const uint8_t cull = params.state->cull_mode;
    stencil_changes =
        (d.get(RendererState::kFrontStencilWriteMask) && may_change_buffer(front, c) &&
         cull != VK_CULL_MODE_FRONT_BIT) ||
        (d.get(RendererState::kBackStencilWriteMask) && may_change_buffer(back, c) && cull != VK_CULL_MODE_BACK_BIT);
  };
  if (all_enabled && !reads_destination && m) {
    // The hint needs a shader whose skipped fragments nobody would miss and whose coverage is
    // settled before it runs.
    const bool e = !f(program_flag::writes_memory) && !f(program_flag::reads_depth) && !f(program_flag::reads_colour) &&
                   !f(program_flag::modifies_coverage);
    // Bit 4 is set in GREATER (4), NOT_EQUAL (5), GREATER_OR_EQUAL (6) and ALWAYS (7), under which
    // a nearer fragment does not reliably hide those behind it. LESS (1) and LESS_OR_EQUAL (3)
    // pass.
    const bool u1 = (to_underlying(c) & 4) || f(program_flag::writes_depth);
    if (st) {
      stencil_case();
    } else {
      // The two results differ only in `second`: where variant 0 gets the hint, t_flag asks for a
      // variant 1 that is the same draw without it. An opaque LESS draw that writes depth
      // therefore gets two variants.
      kill = e && !s1 && !(u1 || second || f(program_flag::writes_local_storage));
      t_flag = e && !(u1 || s1 || f(program_flag::writes_local_storage));
    }
  } else if (st) {
    stencil_case();
  }
  d.set(RendererState::kHiddenSurfaceRemoval, kill);

  // When the tests run and when they write, relative to the shader.
  TestTiming kill_timing = TestTiming::ForceEarly, update_timing = TestTiming::ForceEarly;
  bool u = false;
  // A shader that demands early tests keeps both timings at ForceEarly, whatever else it does.
  if (!f(program_flag::early_fragment_tests)) {
    const bool shader_depth = f(program_flag::writes_depth) || (st && f(program_flag::writes_stencil));
    const bool writes = f(program_flag::writes_memory);
    // A fragment may not be killed before a shader that writes memory, or that computes the very
    // depth or stencil value to be tested, has run.
    const TestTiming late_kill = writes || shader_depth ? TestTiming::ForceLate : TestTiming::WeakEarly;
    TestTiming k = TestTiming::ForceEarly;
    TestTiming p = TestTiming::ForceEarly;
    // With depth read from the tile, the update stays early in every case and only the kill moves
    // behind the shader.
    if (params.depth_from_tile) {
      p = writes || shader_depth ? TestTiming::ForceLate : TestTiming::ForceEarly;
    } else if (f(program_flag::reads_depth) || f(program_flag::reads_stencil) || shader_depth) {
      // A shader that reads depth or stencil must see the values from before its own update, and
      // one that writes them must supply the value first, so the update waits for it.
      k = TestTiming::ForceLate;
      p = late_kill;
    } else {
      const bool h = f(program_flag::modifies_coverage) || s1;
      // When the shader or alpha-to-coverage can drop samples, an early update would write depth
      // or stencil for samples that are then dropped. Variant 1 takes this late path even if
      // nothing is written.
      if (h && (m || second || stencil_changes)) {
        u = !stencil_changes && !m;
        k = TestTiming::ForceLate;
        p = late_kill;
      } else {
        // Coverage may change but neither depth nor stencil will, so variant 0 keeps the earlier
        // timings and the result asks for a variant 1 with the late ones.
        u = h;
        if (writes) {
          k = TestTiming::WeakEarly;
          p = TestTiming::ForceLate;
        } else if (m || stencil_writes) {
          k = p = TestTiming::ForceEarly;
        } else {
          // Nothing is written here, so early tests only save shading; an Always compare rejects
          // nothing, and the weak form is enough.
          k = p = c == CompareFunction::Always ? TestTiming::WeakEarly : TestTiming::ForceEarly;
        }
      }
    }
    update_timing = TestTiming::WeakEarly;
    // The timings worked out above apply only if the shader writes memory, or if the depth test
    // can pass and there is an enabled target or a late update. Otherwise both are weak: a Never
    // compare without memory writes ends there even when k was ForceLate.
    if (writes || ((some_enabled || k == TestTiming::ForceLate) && c != CompareFunction::Never)) {
      update_timing = k;
      kill_timing = p;
    } else {
      kill_timing = TestTiming::WeakEarly;
    }
  }
  d.set(RendererState::kKillTiming, kill_timing).set(RendererState::kUpdateTiming, update_timing);
  program_state_apply_blend(blend, d);
  return t_flag || u;
}

Result pipeline_renderer_state_build(pipeline_renderer_state& renderer, const pipeline_draw_jobs_params& params,
                                     pipeline_draw_state& state, bool triangles) {
  const captured_graphics_state& s = *params.state;
  const stage_program* fragment = params.program->entry(program_kind::kFragment);
  renderer.single_sampled_lines = s.lines != line_mode::rectangular && !s.multisample;
  renderer_variant& first = renderer.variants[0];
  first.fragment = fragment;
  // The descriptor starts from the one the fragment program was compiled with, and pipeline state
  // is laid over it. Without a fragment stage it starts empty.
  first.descriptor = fragment && fragment->descriptor ? *fragment->descriptor : RendererState{};
  RendererState& d = first.descriptor;
  program_state_apply_blend(*params.blend, d);

  if (s.depth_test && params.has_depth) {
    d.set(RendererState::kDepthFunction, hardware_value<CompareFunction>(s.depth_compare))
        .set(RendererState::kDepthWrite, s.depth_write);
  } else {
    // Always without writes is how a disabled depth test is expressed. It also covers a subpass
    // without a depth attachment, whatever the pipeline asks for.
    d.set(RendererState::kDepthFunction, CompareFunction::Always).set(RendererState::kDepthWrite, false);
  }
  if (params.has_stencil) {
    d.set(RendererState::kStencilTest, s.stencil_test)
        .set_stencil(false, stencil_face_of(s.front))
        .set_stencil(true, stencil_face_of(s.back))
        .set(RendererState::kFrontStencilWriteMask, uint8_t(s.front.write_mask))
        .set(RendererState::kBackStencilWriteMask, uint8_t(s.back.write_mask));
  } else {
    d.set(RendererState::kStencilTest, false);
  }
  // Without depth clamping, fragments beyond the viewport's depth range are discarded.
  if (!s.depth_clamp) d.set(RendererState::kDiscardBelowMinDepth, true).set(RendererState::kDiscardAboveMaxDepth, true);
  d.set(RendererState::kSingleSampledLines, renderer.single_sampled_lines).set(RendererState::kScaledDepthBias, true);

  renderer.unorm_depth = std::find(std::begin(kUnormDepthFormats), std::end(kUnormDepthFormats),
                                   params.depth_stencil_format) != std::end(kUnormDepthFormats);
  float constant = s.depth_bias_constant;
  // Only a positive constant is raised: on these formats 2 becomes 3, while -2 and 0 stay. Zero
  // must stay zero, since the test below takes it for no bias.
  if (constant > 0 && renderer.unorm_depth) constant += 1.0f;
  d.set(RendererState::kDepthBiasUnits, constant)
      .set(RendererState::kDepthBiasClamp, s.depth_bias_clamp)
      .set(RendererState::kDepthBiasFactor, s.depth_bias_slope);
  // A dynamic bias is unknown until the draw, so the enable bits are set even if the values given
  // here are zero.
  const bool dynamic_bias = params.dynamic_mask & uint8_t(dynamic_state::depth_bias);
  const bool biased = (constant != 0 || dynamic_bias || s.depth_bias_slope != 0) && triangles && s.depth_bias;
  d.set(RendererState::kFrontDepthBias, biased).set(RendererState::kBackDepthBias, biased);

  d.set(RendererState::kClampShaderDepthToUnit, true);
  const bool per_sample = has_flag(fragment, program_flag::per_sample_shading);
  if (s.multisample && s.sample_count > 1) {
    d.set(RendererState::kMultisample, true)
        .set(RendererState::kPerSampleShading, s.sample_shading || per_sample)
        .set(RendererState::kAlphaToCoverage, s.alpha_to_coverage)
        .set(RendererState::kSampleMask, uint16_t(s.sample_mask));
  } else {
    // Sample fields are cleared so that the timing choice below does not see alpha-to-coverage on
    // a single-sampled draw. The sample mask still applies if multisampling is on with one sample.
    d.set(RendererState::kMultisample, false)
        .set(RendererState::kPerSampleShading, false)
        .set(RendererState::kAlphaToCoverage, false)
        .set(RendererState::kSampleMask, s.multisample ? uint16_t(s.sample_mask) : RendererState::kAllSamples);
  }

  // The copy comes after all shared fields are set and before the timings, which are the part in
  // which the variants differ.
  renderer.variants[1] = renderer.variants[0];
  renderer.second_variant = renderer_state_test_bits(renderer, params, 0);
  if (renderer.second_variant) renderer_state_test_bits(renderer, params, 1);
  constexpr uint8_t kDrawTimeStates =
      uint8_t(dynamic_state::depth_bias) | uint8_t(dynamic_state::stencil_compare_mask) |
      uint8_t(dynamic_state::stencil_write_mask) | uint8_t(dynamic_state::stencil_reference);
  // Only states held in the renderer descriptor count; a dynamic viewport or scissor alone does
  // not force a copy in each draw.
  renderer.dynamic_flags = params.dynamic_mask & kDrawTimeStates;
  // Targets that read the command buffer's blend constants take them in each draw's copy.
  if (params.blend->constant_targets)
    renderer.dynamic_flags |= params.dynamic_mask & uint8_t(dynamic_state::blend_constants);

  const unsigned n = descriptor_count(*params.blend);
  const uint32_t blend_bytes = uint32_t(n * sizeof(BlendDescriptor));
  const unsigned variants = renderer.second_variant ? 2 : 1;
  if (renderer.dynamic_flags) {
    // Each draw copies the descriptor with its dynamic values; the blend descriptors stay here.
    state.request.combine({.gpu_bytes = blend_bytes + kDynamicCopyBytes, .gpu_alignment = kDescriptorAlignment});
    const uint64_t blend = params.scratch->alloc_gpu(blend_bytes, alignof(BlendDescriptor));
    if (!blend) return Result::OutOfMemory;
    pipeline_blend_copy(*params.blend, reinterpret_cast<void*>(blend));
    for (unsigned v = 0; v < variants; ++v) {
      // A zero copy address goes with dynamic flags: there is no finished descriptor to point at,
      // and both variants share one blend table.
      renderer.variants[v].copy = 0;
      renderer.variants[v].blend = blend;
      renderer.variants[v].blend_count = uint8_t(n);
    }
    return Result::Ok;
  }
  for (unsigned v = 0; v < variants; ++v) {
    renderer_variant& variant = renderer.variants[v];
    // The blend descriptors follow the renderer state directly, in one allocation, so each variant
    // has its own pair.
    const uint64_t copy = params.scratch->alloc_gpu(sizeof(RendererState) + blend_bytes, kDescriptorAlignment);
    if (!copy) return Result::Failure;
    std::memcpy(reinterpret_cast<void*>(copy), &variant.descriptor, sizeof(RendererState));
    pipeline_blend_copy(*params.blend, reinterpret_cast<void*>(copy + sizeof(RendererState)));
    variant.copy = copy;
    variant.blend = copy + sizeof(RendererState);
    variant.blend_count = uint8_t(n);
  }
  return Result::Ok;
}

Result pipeline_view_list_build(pipeline_draw_state& state, const pipeline_draw_jobs_params& params) {
  state.view_mask = params.view_mask;
  // A mask of zero means no multiview and still gets one entry, for view 0. Mask 0b101 gives two
  // entries, views 0 and 2; clearing the lowest set bit at each step keeps them in increasing
  // order.
  const unsigned count = std::max(1, std::popcount(params.view_mask));
  auto* views = reinterpret_cast<view_entry*>(params.scratch->alloc_gpu(count * sizeof(view_entry), 16));
  if (!views) return Result::Failure;
  unsigned k = 0;
  for (uint8_t mask = params.view_mask; mask; mask &= mask - 1) views[k++] = {uint16_t(std::countr_zero(mask))};
  if (k == 0) views[0] = {};
  state.views = views;
  state.view_count = count;
  return Result::Ok;
}

bool has_indexed_vertex_form(const stage_program* entry) {
  return entry && (entry->facts.variant & uint16_t(gpu::ShaderVariant::PerFragmentShader));
}

// Chooses which stage runs as an indexed vertex job, and reads the program and no_colour_output
// from the state, so both must be set before the call. The defaults set first are what a geometry
// pipeline keeps.
void pipeline_vertex_job_choice(pipeline_draw_state& state) {
  state.separate_vertex_job = true;
  state.indexed_vertex_job = false;
  state.secondary_shader = false;
  const auto per_fragment = has_indexed_vertex_form;
  const auto secondary = [&](const stage_program* entry) {
    // The entry is read without a null check; callers ask only after per_fragment has accepted it.
    return (entry->facts.variant & uint16_t(gpu::ShaderVariant::NoAtest)) && !state.no_colour_output;
  };
  // The tiler draws what a geometry stage emits, which no vertex shading of its own precedes.
  if (state.program->entry(program_kind::kGeometry)) return;
  if (const stage_program* evaluation = state.program->entry(program_kind::kTessEvaluation)) {
    if (per_fragment(evaluation)) {
      // The evaluation stage takes the indexed form, but separate_vertex_job stays true because
      // the vertex stage still has to run ahead of tessellation.
      state.indexed_vertex_job = true;
      state.secondary_shader = secondary(evaluation);
    }
    return;
  }
  if (const stage_program* vertex = state.program->entry(program_kind::kVertex); per_fragment(vertex)) {
    state.separate_vertex_job = false;
    state.indexed_vertex_job = true;
    state.secondary_shader = secondary(vertex);
  }
}

// Room for one buffer descriptor for each slot in each view, plus 32 bytes to align the table: 3
// slots and 2 views ask for 6 descriptors and the 32 bytes.
command_memory_request varying_linkage_request(const varying_link& link) {
  return {.gpu_bytes = uint32_t(link.slots_used * link.views * sizeof(gpu::AttributeBuffer) + kVaryingTableAlignment),
          .gpu_alignment = kVaryingTableAlignment};
}

namespace {

Result draw_varyings_build(draw_varyings& varyings, const varying_link& link, scratch_allocator& scratch) {
  varyings.slots = link.slots_used * link.views;
  varyings.buffers = link.buffers;
  varyings.output_count = link.output_count;
  varyings.input_count = link.input_count;
  // Zero stands both for an empty table and for a failed allocation; the check against the link's
  // counts below tells them apart.
  const auto copy = [&](std::span<const gpu::Attribute> table) -> uint64_t {
    if (table.empty()) return 0;
    const uint64_t address = scratch.alloc_gpu(table.size_bytes(), alignof(gpu::Attribute));
    if (address) std::memcpy(reinterpret_cast<void*>(address), table.data(), table.size_bytes());
    return address;
  };
  varyings.outputs = copy(link.output_table());
  varyings.inputs = copy(link.input_table());
  if ((link.output_count && !varyings.outputs) || (link.input_count && !varyings.inputs)) return Result::OutOfMemory;
  if (varyings.slots) {
    varyings.kinds = scratch.alloc_gpu(varyings.slots * sizeof(uint32_t), alignof(uint32_t));
    if (!varyings.kinds) return Result::OutOfMemory;
    auto* kinds = reinterpret_cast<uint32_t*>(varyings.kinds);
    // The kinds are widened to 32-bit words in slot order, for reading from GPU memory.
    for (uint32_t slot = 0; slot < varyings.slots; ++slot) kinds[slot] = to_underlying(link.buffer_kinds[slot]);
  }
  return Result::Ok;
}

const stage_program* widest_stage_of(const program_record& program) {
  const stage_program* widest = nullptr;
  for (uint8_t kind : {program_kind::kVertex, program_kind::kTessControl, program_kind::kTessEvaluation,
                       program_kind::kGeometryCount, program_kind::kGeometry, program_kind::kFragment}) {
    const stage_program* entry = program.entry(kind);
    // The strict comparison keeps the earliest stage on a tie, and the result is null if none of
    // these stages is present.
    if (entry && (!widest || entry->facts.uniform_slots > widest->facts.uniform_slots)) widest = entry;
  }
  return widest;
}

}  // namespace

Result pipeline_varyings_build(pipeline_draw_state& state, const pipeline_draw_jobs_params& params) {
  const program_record& program = *params.program;
  // A program without links leaves all varyings as they were.
  if (program.link_count == 0) return Result::Ok;
  TRY(draw_varyings_build(state.varyings, program.links[0], *params.scratch));
  state.request.combine(varying_linkage_request(program.links[0]));
  if (program.link_count == 1) return Result::Ok;
  // The draw's tessellation chain copies the second link's buffers and those of the evaluation stage's outputs.
  const bool tessellation = program.entry(program_kind::kTessControl) && program.link_count > 2;
  if (tessellation) TRY(draw_varyings_build(state.control_varyings, program.links[1], *params.scratch));
  // Four links with tessellation fill varyings from link 0, control from 1, evaluation from 2 and
  // last from 3. With three, link 2 is both evaluation and last, so the copy below serves and no
  // second table is made. With two, link 1 is the last and control stays unset.
  const varying_link& last = program.links[program.link_count - 1];
  TRY(draw_varyings_build(state.last_varyings, last, *params.scratch));
  state.request.combine(varying_linkage_request(last));
  state.evaluation_varyings = state.last_varyings;
  constexpr unsigned kEvaluationLink = 2;
  if (tessellation && program.link_count > kEvaluationLink + 1)
    TRY(draw_varyings_build(state.evaluation_varyings, program.links[kEvaluationLink], *params.scratch));
  return Result::Ok;
}

Result pipeline_draw_state_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params) {
  const program_record& program = *params.program;
  // Its pilot would run in the subpass's fragment pass, which runs only the tile-signature pilots: the driver's own
  // programs cannot start a shader from its address.
  if (program.entry(program_kind::kFragmentPartner)) {
    report_not_built("draws of a fragment stage that runs a pilot first");
    return Result::BadInput;
  }
  const captured_graphics_state& s = *params.state;
  const bool triangles = is_triangles(params);
  // Facing exists only for triangles, so points and lines are never marked as culled, whatever the
  // cull mode.
  state.front_culled = triangles && (s.cull_mode & VK_CULL_MODE_FRONT_BIT);
  state.back_culled = triangles && (s.cull_mode & VK_CULL_MODE_BACK_BIT);
  state.counter_clockwise = s.front_face == encode_front_face(VK_FRONT_FACE_COUNTER_CLOCKWISE);
  const stage_program* fragment = program.entry(program_kind::kFragment);
  state.sample_count = s.sample_count;
  state.sample_mask = s.sample_mask;
  state.multisample = s.multisample;
  state.sample_shading = s.sample_shading || (s.multisample && has_flag(fragment, program_flag::per_sample_shading));
  state.alpha_to_coverage = s.alpha_to_coverage;
  // This must precede no_colour_output, which reads alpha-to-coverage from the descriptor built
  // here, where it is already off for single-sampled draws.
  TRY(pipeline_renderer_state_build(state.renderer, params, state, triangles));
  state.has_attachments = params.has_colour || params.has_depth || params.has_stencil;
  state.line_width = 1.0f;  // The device has no wide lines.
  state.primitive_restart = s.primitive_restart;
  state.patch_control_points = s.patch_control_points;
  state.dynamic_bits = params.dynamic_mask & (uint8_t(dynamic_state::viewport) | uint8_t(dynamic_state::scissor));
  state.program = &program;
  state.widest_stage = widest_stage_of(program);
  constexpr uint32_t kColourOutputs = uint32_t(program_flag::writes_memory) | uint32_t(program_flag::writes_depth) |
                                      uint32_t(program_flag::writes_stencil) |
                                      uint32_t(program_flag::modifies_coverage);
  // True when running the fragment shader could have no visible effect: no colour attachment, no
  // memory, depth or stencil writes, and no change of coverage. A missing fragment stage qualifies
  // too.
  state.no_colour_output = !params.has_colour && !(flags_of(fragment) & kColourOutputs) &&
                           !state.renderer.variants[0].descriptor.get(gpu::RendererState::kAlphaToCoverage);
  // Set whenever the constants are dynamic, unlike the renderer's flag, which also needs a target
  // that reads them.
  state.dynamic_blend_constants = params.dynamic_mask & uint8_t(dynamic_state::blend_constants);
  state.index_rewrite = s.primitive_restart ? kIndexRewrite : 0;
  TRY(pipeline_view_list_build(state, params));
  TRY(pipeline_varyings_build(state, params));
  state.request.combine({.gpu_bytes = kDrawParametersBytes, .gpu_alignment = kDrawParametersAlignment});
  state.vertex_input = params.vertex_input;
  if (params.vertex_input) state.request.combine(draw_vertex_input_request(*params.vertex_input));
  state.layout = params.layout;
  for (uint8_t kind = 0; kind < kProgramKinds; ++kind) {
    if (const stage_program* entry = program.entry(kind)) state.request.combine(uniform_table_request(*entry));
  }
  state.topology = s.topology;
  state.scratch_bytes = program.scratch_bytes;
  for (uint8_t kind : {program_kind::kVertex, program_kind::kFragment}) {
    const stage_program* entry = program.entry(kind);
    // One slot more than the stage uses is requested: 3 push slots ask for the bytes of 4.
    if (entry && entry->facts.push_slots)
      state.request.combine({.gpu_bytes = kPushSlotBytes * entry->facts.push_slots + kPushSlotBytes,
                             .gpu_alignment = kPushTableAlignment});
  }
  // The job choice comes last but one, as it needs the program and no_colour_output, and the draw
  // jobs are set up from the finished state.
  pipeline_vertex_job_choice(state);
  return pipeline_draw_jobs_init(state, params);
}

Result init_draw_state(pipeline_draw_state& draw, const program_record& program, const captured_graphics_state& state,
                       const pipeline_blend& blend, const vertex_input_template& vertex_input,
                       const layout_set_binding* layout, const subpass_info& subpass, scratch_allocator& scratch,
                       const job_state* jobs) {
  // The draw state keeps the addresses of the program, vertex input and layout, so these must
  // outlive it. Depth and stencil presence come from the attachment's format, so a format with
  // only one of them turns the other test off.
  const pipeline_draw_jobs_params params{
      .program = &program,
      .state = &state,
      .blend = &blend,
      .scratch = &scratch,
      .layout = layout,
      .vertex_input = &vertex_input,
      .dynamic_mask = state.dynamic_mask,
      .has_colour = subpass.has_colour,
      .has_depth = format_has_class(subpass.depth_stencil_format, FormatClass::Depth),
      .has_stencil = format_has_class(subpass.depth_stencil_format, FormatClass::Stencil),
      .depth_stencil_format = subpass.depth_stencil_format,
      .depth_from_tile = subpass.depth_from_tile,
      .view_mask = subpass.view_mask,
      .jobs = jobs,
  };
  return pipeline_draw_state_init(draw, params);
}

}  // namespace quor::vulkan
