#include "vulkan/src/commands/draw_command.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vulkan/src/commands/adjacency_job.h"
#include "vulkan/src/commands/blend_constants.h"
#include "vulkan/src/commands/capture_jobs.h"
#include "vulkan/src/commands/draw_job_lists.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/geometry_jobs.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/commands/subpass_draws.h"
#include "vulkan/src/commands/tessellation_jobs.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/src/resources/tessellation_tables.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kGraphics = static_cast<unsigned>(bind_point::graphics);
constexpr uint64_t kRecordAlignment = 16;
constexpr uint64_t kViewportAlignment = 32;
constexpr uint64_t kParametersAlignment = 4;
constexpr uint64_t kDescriptorAlignment = 64;
constexpr uint16_t kHalfOne = 0x3c00;  // 1.0 as a half float.
// A direct draw's parameters, as VkDrawIndexedIndirectCommand lays them out; a plain draw uses the first four.
constexpr uint32_t kIndexedParameterBytes = 20, kParameterBytes = 16;

bool has_geometry_stage(const pipeline_draw_state& state) {
  return state.stage_jobs.flags & to_underlying(draw_job_flag::geometry);
}

bool has_tessellation(const pipeline_draw_state& state) {
  return state.stage_jobs.flags & to_underlying(draw_job_flag::tessellation);
}

// The mode bits that the draw adds to its group.
uint8_t draw_class_of(const pipeline_draw_state& state, const draw_desc& desc) {
  uint8_t mode = to_underlying(draw_class::plain);
  if (has_geometry_stage(state) || has_tessellation(state)) mode |= to_underlying(draw_class::amplified);
  const vertex_input_template* input = state.vertex_input;
  const bool instanced =
      desc.is_indirect || desc.instance_count != 1 || (input && (input->offset_table || input->system_values));
  if (instanced) mode |= to_underlying(draw_class::instanced);
  if (desc.is_indirect) mode |= to_underlying(draw_class::indirect);
  return mode;
}

// Everything that one draw reads of the command buffer.
struct draw_inputs {
  command_buffer_backend& backend;
  const pipeline& bound;
  const pipeline_draw_state& state;
  const draw_desc& desc;
  const program_record* start = nullptr;      // BEGIN_SUBPASS_DEFAULT.
  const program_record* adjacency = nullptr;  // REMOVE_ADJACENCY_DEFAULT, for a topology with adjacency.
  draw_group_context group;
  uint8_t mode = 0;
  uint32_t views = 1;               // Whose jobs the draw replicates.
  uint32_t command = 0;             // Of a draw of a count buffer's commands, its command's number.
  bool captures = false;            // Transform feedback captures the draw's vertices.
  uint32_t layers = 0;              // Of a draw through a geometry stage: the framebuffer's; 0 for other draws.
  tessellation_tables_view tables;  // Of a draw through tessellation.
};

}  // namespace

draw_group_context draw_group_context_of(const command_buffer_backend& backend) {
  const internal_program_array& programs = backend.device->job_state->internal_programs;
  const auto program = [&](internal_program id) { return programs[to_underlying(id)]; };
  draw_group_context context;
  context.programs[0] = program(internal_program::DRAWCALLS_JOB_DEFAULT);
  context.programs[1] = program(internal_program::DRAWCALLS_JOB_INDIRECT);
  context.programs[2] = program(internal_program::DRAWCALLS_JOB_TESSGEOM);
  context.second_pass = program(internal_program::INDEX_SCAN_DEFAULT);
  context.subpass_record = backend.pass.subpass_record;
  context.jobs = backend.device->job_state;
  // The layers of a framebuffer without a view mask take no draws of their own.
  const subpass_record* subpass = backend.current_subpass;
  context.view_count = subpass && subpass->view_mask ? std::max(backend.pass.frame_count, 1u) : 1;
  return context;
}

draw_lists_target draw_lists_target_of(command_buffer_backend& backend) {
  secondary_pass& continuation = backend.continuation;
  draw_lists_target target{continuation.active ? *continuation.batches[0] : *backend.pass.main_batches[0],
                           draw_group_context_of(backend)};
  if (continuation.active) target.context.links = &continuation.links[0];
  return target;
}

namespace {

// The program that the draw's group will be closed with must exist.
bool has_closing_program(const draw_inputs& draw, uint8_t group_mode) {
  const uint8_t mode = group_mode | draw.mode;
  const unsigned index = (mode & to_underlying(draw_class::amplified))                              ? 2
                         : (mode & ~to_underlying(draw_class::plain)) || draw.group.view_count != 1 ? 1
                                                                                                    : 0;
  return draw.group.programs[index] != nullptr;
}

command_memory_request draw_request(const draw_inputs& draw) {
  const command_buffer_backend& backend = draw.backend;
  command_memory_request request = draw.state.request;
  const bind_point_state& point = backend.state.bindings[kGraphics];
  // Only dirty classes take merged tables.
  if (const layout_set_binding* layout = draw.state.layout; layout && point.resources.dirty_classes)
    request.combine(stage_resources_request(point.resources, layout->table_for(shader_stage::vertex)));
  // What the subpass's first draw adds, once.
  if (!backend.pass.draws_begun) request.combine(subpass_draws_request(backend, *draw.start));
  if (!backend.draw_lists.has_group()) request.combine(draw_job_lists::group_request(draw.group));
  request.combine({.gpu_bytes = uint32_t(draw_job_bytes(draw.views) + kIndexedParameterBytes + kParametersAlignment +
                                         sizeof(draw_parameters_record) + kRecordAlignment),
                   .gpu_alignment = gpu::kJobAlignment});
  if (draw.views > 1) request.combine(draw_view_request(draw.state, draw.views));
  if (draw.adjacency) request.combine(adjacency_job_request(*draw.adjacency, *backend.device->job_state));
  if (draw.captures) request.combine(capture_jobs_request(draw.state.capture));
  if (draw.layers) request.combine(geometry_jobs_request(draw.state, draw.layers, backend.device->job_state));
  if (has_tessellation(draw.state)) request.combine(tessellation_jobs_request(draw.state, backend.device->job_state));
  if (draw.desc.has_count)
    request.combine({.gpu_bytes = sizeof(draw_count_record) + alignof(draw_count_record),
                     .gpu_alignment = alignof(draw_count_record)});
  if (draw.desc.by_byte_count)
    request.combine({.gpu_bytes = sizeof(draw_byte_count_record) + alignof(draw_byte_count_record),
                     .gpu_alignment = alignof(draw_byte_count_record)});
  if (!backend.state.viewport_record) {
    request.combine({.gpu_bytes = uint32_t(sizeof(viewport_record) + kViewportAlignment + sizeof(system_values_record) +
                                           kRecordAlignment),
                     .gpu_alignment = uint32_t(kViewportAlignment)});
  }
  const pipeline_renderer_state& renderer = draw.state.renderer;
  if (!renderer.variants[0].copy)
    request.combine(
        {.gpu_bytes = uint32_t(sizeof(gpu::RendererState) +
                               renderer.variants[0].blend_count * sizeof(gpu::BlendDescriptor) + kDescriptorAlignment),
         .gpu_alignment = uint32_t(kDescriptorAlignment)});
  return request;
}

// What the pipeline's stages tell each other: binding another pipeline writes the system values again.
void write_stage_values(system_values_record& values, const pipeline_draw_state& state) {
  const program_record& program = *state.program;
  const bool geometry = program.entry(program_kind::kGeometry) != nullptr;
  if (!program.entry(program_kind::kTessEvaluation)) {
    values.stage_markers = geometry ? 0 : kVertexFeedsFragment;
    return;
  }
  values.patch_size = state.patch_control_points;
  values.evaluation_patch_size = program.tessellation.control_vertices;
  values.stage_markers = geometry ? kEvaluationFeedsGeometry : kEvaluationFeedsFragment;
}

// The subpass's viewport record and system values, once until the viewport, the scissor or the pipeline changes.
void write_viewport(command_buffer_backend& backend, const pipeline_draw_state& state, command_allocation& allocation) {
  draw_state& bound = backend.state;
  pass_instance& pass = backend.pass;
  if (bound.viewport_record) return;
  auto& record = place_gpu_record<viewport_record>(allocation, kViewportAlignment);
  const scissor_box box = draw_scissor_box(bound.viewport, bound.scissor, pass.width, pass.height);
  draw_viewport_record(record, bound.viewport, box);
  secondary_pass_keep_scissor(backend, record, allocation);
  bound.viewport_record = &record;
  auto& values = place_gpu_record<system_values_record>(allocation, kRecordAlignment);
  values.viewport = viewport_transform(bound.viewport);
  if (state.dynamic_blend_constants)
    std::copy(bound.blend_constants.begin(), bound.blend_constants.end(), values.blend_constants.begin());
  values.orientation = values.orientation_copy = values.point_orientation = {kHalfOne, 0, 0, kHalfOne};
  values.depth_range = {bound.viewport.min_depth, bound.viewport.max_depth,
                        bound.viewport.max_depth - bound.viewport.min_depth};
  values.samples = uint16_t(state.sample_count);
  values.sample_buffers = state.multisample ? 0xffff : 0;
  values.not_points = state.topology != primitive_class::kPoints;
  write_stage_values(values, state);
  pass.system_values = gpu_address_of(&values);
}

// The renderer state that the fragment side reads: the pipeline's, or a copy with the dynamic state in it.
uint64_t draw_renderer_state(const pipeline_renderer_state& renderer, command_allocation& allocation,
                             const draw_state& bound, const blend_constant_cache& constants) {
  const renderer_variant& variant = renderer.variants[0];
  if (variant.copy && !(renderer.dynamic_flags & bound.dirty)) return variant.copy;
  const uint32_t blend_bytes = variant.blend_count * uint32_t(sizeof(gpu::BlendDescriptor));
  uint8_t* copy = place_gpu_bytes(allocation, kDescriptorAlignment, sizeof(gpu::RendererState) + blend_bytes);
  auto& state = *new (copy) gpu::RendererState(variant.descriptor);
  if (variant.blend && blend_bytes)
    std::memcpy(copy + sizeof(gpu::RendererState), reinterpret_cast<const void*>(variant.blend), blend_bytes);
  const auto dynamic = [&](dirty_state bit) { return (renderer.dynamic_flags & to_underlying(bit)) != 0; };
  if (dynamic(dirty_state::blend_constants))
    blend_constants_apply(constants, state, reinterpret_cast<gpu::BlendDescriptor*>(copy + sizeof(gpu::RendererState)));
  using gpu::RendererState;
  using gpu::StencilFace;
  if (dynamic(dirty_state::depth_bias)) {
    const depth_bias_desc& bias = bound.depth_bias;
    const float units = bias.constant > 0 && renderer.unorm_depth ? bias.constant + 1.0f : bias.constant;
    state.set(RendererState::kDepthBiasUnits, units)
        .set(RendererState::kDepthBiasFactor, bias.slope)
        .set(RendererState::kDepthBiasClamp, bias.clamp);
    if (bias.constant == 0 && bias.slope == 0)
      state.set(RendererState::kFrontDepthBias, false).set(RendererState::kBackDepthBias, false);
  }
  if (dynamic(dirty_state::stencil_write_mask)) {
    state.set(RendererState::kFrontStencilWriteMask, bound.stencil_write_mask[0])
        .set(RendererState::kBackStencilWriteMask, bound.stencil_write_mask[1]);
  }
  const auto patch_face = [&](BitField<uint32_t> field, unsigned side) {
    StencilFace face = StencilFace::from_bits(state.get(field));
    if (dynamic(dirty_state::stencil_compare_mask)) face.set(StencilFace::kValueMask, bound.stencil_compare_mask[side]);
    if (dynamic(dirty_state::stencil_reference)) face.set(StencilFace::kReference, bound.stencil_reference[side]);
    state.set(field, face.bits);
  };
  patch_face(RendererState::kFrontStencil, 0);
  patch_face(RendererState::kBackStencil, 1);
  return gpu_address_of(copy);
}

// The draw's parameters as an indirect command would give them, its draw-parameters record, and for a draw of a
// count buffer's commands where the count lies.
void write_parameters(const draw_desc& desc, uint32_t command, bool own, command_allocation& allocation,
                      draw_record& record, stage_resource_table& resources, const draw_parameters_record*& last) {
  // A draw by byte count draws from vertex 0: its `first` is the counter's offset.
  const int32_t first_vertex = desc.indexed ? desc.vertex_offset : desc.by_byte_count ? 0 : int32_t(desc.first);
  // A plain direct draw of the same first vertex and instance as the last reads the last one's record, to which the
  // group's program gives the same bases, and the tables over it stay. The bases of an indexed draw depend on its
  // indices, a draw by byte count starts from vertex 0 whatever its `first`, and the group's program writes more of
  // the record of a draw through a geometry stage, which has its `own`.
  const bool shared = !own && !desc.is_indirect && !desc.indexed && !desc.by_byte_count;
  const bool same = shared && last && last->first_vertex == first_vertex && last->first_instance == desc.first_instance;
  const draw_parameters_record* parameters = last;
  if (!same) {
    auto& placed = place_gpu_record<draw_parameters_record>(allocation, kRecordAlignment);
    placed.first_vertex = first_vertex;
    placed.first_instance = desc.first_instance;
    parameters = &placed;
    last = shared ? &placed : nullptr;
  }
  record.draw_parameters = gpu_address_of(parameters);
  stage_resources_set_slot(resources, uniform_slot::kParameters, gpu_address_of(parameters), sizeof(*parameters));
  resources.parameters = gpu_address_of(parameters);
  if (desc.by_byte_count) {
    auto& counted = place_gpu_record<draw_byte_count_record>(allocation, alignof(draw_byte_count_record));
    counted.counter = from_handle<buffer>(desc.count_buffer.buffer)->address + desc.count_buffer.offset;
    counted.vertex_stride = desc.stride;
    counted.counter_offset = desc.first;
    record.count_record = gpu_address_of(&counted);
    // The group's program takes the vertices from the counter, in place of the command's first word.
    const VkDrawIndirectCommand parameters{0, desc.instance_count, 0, desc.first_instance};
    uint8_t* copy = place_gpu_bytes(allocation, kParametersAlignment, sizeof(parameters));
    std::memcpy(copy, &parameters, sizeof(parameters));
    record.parameters = gpu_address_of(copy);
    return;
  }
  if (desc.has_count) {
    auto& counted = place_gpu_record<draw_count_record>(allocation, alignof(draw_count_record));
    counted.count = from_handle<buffer>(desc.count_buffer.buffer)->address + desc.count_buffer.offset;
    counted.command = command;
    record.count_record = gpu_address_of(&counted);
  }
  if (desc.is_indirect) {
    const buffer* source = from_handle<buffer>(desc.indirect.buffer);
    record.parameters = (source ? source->address : 0) + desc.indirect.offset;
    return;
  }
  const uint32_t words[5] = {desc.count, desc.instance_count, desc.first,
                             desc.indexed ? uint32_t(desc.vertex_offset) : desc.first_instance, desc.first_instance};
  const uint32_t bytes = desc.indexed ? kIndexedParameterBytes : kParameterBytes;
  uint8_t* copy = place_gpu_bytes(allocation, kParametersAlignment, bytes);
  std::memcpy(copy, words, bytes);
  record.parameters = gpu_address_of(copy);
}

// The draw's copy of the varying buffers, which its group's program points at the memory it takes for them.
void draw_varying_linkage(const draw_varyings& varyings, command_allocation& allocation, draw_record& record) {
  if (!varyings.slots) return;
  const size_t bytes = varyings.slots * sizeof(gpu::AttributeBuffer);
  uint8_t* buffers = place_gpu_bytes(allocation, kViewportAlignment, bytes);
  std::memcpy(buffers, varyings.buffers, bytes);
  record.varying_buffers = gpu_address_of(buffers);
  record.varying_kinds = varyings.kinds;
  record.varying_slots = varyings.slots;
}

// The address of the draw's copy of the link's buffer of the index stream; 0 without one.
uint64_t index_stream_slot(const draw_varyings& link, uint64_t buffers) {
  const auto* kinds = reinterpret_cast<const uint32_t*>(link.kinds);
  for (uint32_t slot = 0; kinds && slot < link.slots; ++slot) {
    if (kinds[slot] == to_underlying(varying_buffer_kind::index_stream))
      return buffers + slot * sizeof(gpu::AttributeBuffer);
  }
  return 0;
}

void write_indices(const draw_state& bound, const draw_desc& desc, draw_record& record) {
  if (!desc.indexed) return;
  record.index_data = bound.index_base + bound.index_offset;
  record.index_size = bound.index_size;
  record.index_count = indices_held(bound.index_buffer_size - bound.index_offset, bound.index_size);
  record.index_range = {0xffffffff, 0};
  record.index_mode =
      index_mode_selector(bound.index_size, record.restart_index != 0, desc.is_indirect || desc.vertex_offset != 0);
}

// The vertex stage's half of the draw's slot: where the program finds the stage, and its program's first word.
void write_slot(draw_slot& slot, const pipeline_draw_state& state, const gpu::DrawDescriptor* vertex_stage) {
  const stage_program* vertex = state.program->entry(program_kind::kVertex);
  if (!vertex || !vertex->descriptor || !vertex_stage) return;
  slot.vertex_stage = gpu_address_of(vertex_stage);
  std::memcpy(&slot.program_word, vertex->descriptor, sizeof(slot.program_word));
}

// The jobs of a draw's tessellation stages and the chain between them, behind the vertex job: the control stage reads
// the first link and writes the second, the evaluation stage reads the second and writes the third, the last unless
// a geometry stage reads it, in a compute job of its own or in the tiler-side job's vertex half. The draw's
// `geometry` record, when it has one, is named in the tessellation record, whose allocator sizes the stage.
gpu::DrawDescriptor& draw_tessellation(const draw_inputs& draw, const draw_context& context,
                                       command_allocation& allocation, stage_resource_table& resources,
                                       std::array<gpu::JobHeader*, kTessellationJobs + 2>& chain_jobs,
                                       draw_job_set& jobs, geometry_record* geometry) {
  const pipeline_draw_state& state = draw.state;
  const command_buffer_backend& backend = draw.backend;
  draw_record& record = *context.record;
  gpu::ComputeJob& control =
      tessellation_stage_job_build(state, context, allocation, resources, program_kind::kTessControl);
  gpu::ComputeJob* evaluation =
      context.indexed_vertex_job
          ? nullptr
          : &tessellation_stage_job_build(state, context, allocation, resources, program_kind::kTessEvaluation);
  gpu::JobHeader& tiler = *jobs.tiler;
  const tessellation_view view{.viewport = backend.state.viewport,
                               .framebuffer_width = backend.pass.width,
                               .framebuffer_height = backend.pass.height,
                               .line_width = state.line_width,
                               .origin_upper_left = !draw.bound.graphics.domain_origin_lower_left};
  const tessellation_chain chain = tessellation_jobs_build(
      state, allocation, record, draw.tables, draw_tessellation_viewport(*state.program, view), control.header,
      evaluation ? &evaluation->header : nullptr, tiler, backend.pass.subpass_record, context.jobs);
  if (geometry) chain.record->geometry = gpu_address_of(geometry);
  control.draw.set(gpu::DrawDescriptor::kAttributeBuffers, record.varying_buffers)
      .set(gpu::DrawDescriptor::kAttributes, state.varyings.inputs)
      .set(gpu::DrawDescriptor::kVaryingBuffers, chain.record->varying_buffers)
      .set(gpu::DrawDescriptor::kVaryings, state.control_varyings.outputs);
  gpu::DrawDescriptor& shaded = evaluation ? evaluation->draw : context.indexed_vertex_job->vertex_draw;
  if (!evaluation) {
    const stage_program& entry = *state.program->entry(program_kind::kTessEvaluation);
    stage_descriptor_set_resources(resources, allocation, entry, shaded);
    shaded.set(gpu::DrawDescriptor::kState, gpu_address_of(entry.descriptor));
  }
  shaded.set(gpu::DrawDescriptor::kAttributeBuffers, chain.record->varying_buffers)
      .set(gpu::DrawDescriptor::kAttributes, state.control_varyings.inputs)
      .set(gpu::DrawDescriptor::kVaryingBuffers, gpu_address_of(chain.outputs))
      .set(gpu::DrawDescriptor::kVaryings, state.evaluation_varyings.outputs);
  // A secondary learns the frame of its stages and the subpass's memory from its primary.
  if (link_list* links = draw.group.links) {
    links->add(gpu_address_of(&chain.output->memory), link_value::subpass_record);
    for (const gpu::ComputeJob* stage : {&control, evaluation}) {
      if (stage && stage->draw.get(gpu::DrawDescriptor::kThreadStorage) == context.frame_descriptor)
        secondary_pass_link_stage_job(draw.backend, stage->draw);
    }
  }
  // The chain runs in the order that it was linked in, from the control job.
  size_t count = 0;
  for (gpu::JobHeader* job = &control.header; job; ++count) {
    chain_jobs[count] = job;
    job = job == (evaluation ? &evaluation->header : &chain.jobs[to_underlying(tessellation_job::pass4_point)]->header)
              ? nullptr
              : reinterpret_cast<gpu::JobHeader*>(job->get(gpu::JobHeader::kNext));
  }
  jobs.stage_chain = std::span(chain_jobs).first(count);
  return shaded;
}

void draw_build(draw_inputs& draw, command_allocation& allocation) {
  command_buffer_backend& backend = draw.backend;
  const pipeline_draw_state& state = draw.state;
  draw_state& bound = backend.state;
  bind_point_state& point = bound.bindings[kGraphics];
  pass_instance& pass = backend.pass;
  // Nothing to merge while no class is dirty and the stage has its samplers.
  const layout_set_binding* layout = state.layout;
  if (layout && (point.resources.dirty_classes || !point.resources.samplers)) {
    stage_resources_merge(point.resources, layout->table_for(shader_stage::vertex), allocation, bound_sets_of(point),
                          backend.device->default_samplers.address);
  }
  if (!pass.draws_begun) subpass_draws_begin(backend, allocation, *draw.start);
  draw_record& record = backend.draw_lists.open_group(allocation, draw.mode, draw.group);
  draw_slot& slot = backend.draw_lists.current_slot();
  write_viewport(backend, state, allocation);
  const auto* viewport = static_cast<const viewport_record*>(bound.viewport_record);
  const gpu::Viewport& box = viewport->viewport;
  record.viewport = box.scissor_max_x < box.scissor_min_x ? 0 : gpu_address_of(viewport);
  for (unsigned view = 0; view < pass.frame_count; ++view) {
    job_batch& batch = *pass.main_batches[view];
    if (draw.desc.is_indirect || draw.layers || has_tessellation(state))
      batch.estimate_unknown = true;
    else
      batch.vertex_estimate += draw.desc.count * draw.desc.instance_count;
  }
  stage_resource_table& resources = point.resources;
  write_parameters(draw.desc, draw.command, draw.layers != 0 || has_tessellation(state), allocation, record, resources,
                   backend.last_parameters);
  stage_resources_set_slot(resources, uniform_slot::kSystemValues, pass.system_values, sizeof(system_values_record));
  if (bound.push_block)
    stage_resources_set_slot(resources, uniform_slot::kPushConstants, gpu_address_of(bound.push_block),
                             kPushConstantBytes);
  if (state.vertex_input) draw_vertex_input(*state.vertex_input, allocation, bound, record);
  draw_varying_linkage(state.varyings, allocation, record);
  resources.attribute_buffers = record.attribute_buffers;
  resources.attributes = record.attributes;

  draw_context context{
      .record = &record,
      .indexed = draw.desc.indexed,
      .index_type = bound.index_type,
      .frame_descriptor = pass.frames[0].descriptor,
      .tiler_context = pass.frames[0].view_tiler_block,
      .viewport = gpu_address_of(viewport),
      .renderer_state = draw_renderer_state(state.renderer, allocation, bound, backend.blend_constants),
      .occlusion = bound.occlusion.slot ? bound.occlusion.mode : gpu::OcclusionMode::Off,
      .occlusion_result = bound.occlusion.counters,
      .views = draw.views,
      .frames = pass.frames.data(),
      .batches = pass.main_batches.data(),
      .resources = &resources,
      .jobs = backend.device->job_state};
  // Each view's jobs read their view's record through the per-view slot.
  if (state.views)
    stage_resources_set_slot(resources, uniform_slot::kPerView, gpu_address_of(&state.views[0]), kPerViewBytes);
  if (state.widest_stage) uniform_table_build(resources, allocation, *state.widest_stage);
  draw_job_set jobs;
  gpu::DrawDescriptor* vertex_stage = nullptr;
  if (state.separate_vertex_job) {
    draw_vertex_job(state, context, allocation);
    vertex_stage = &context.vertex_job->draw;
    jobs.stages[0] = &context.vertex_job->header;
  }
  gpu::DrawDescriptor* fragment = nullptr;
  if (state.indexed_vertex_job) {
    draw_indexed_vertex_job(state, context, allocation, state.separate_vertex_job, state.secondary_shader);
    fragment = &context.indexed_vertex_job->tiler.draw;
    if (!state.separate_vertex_job) vertex_stage = &context.indexed_vertex_job->vertex_draw;
    jobs.tiler = &context.indexed_vertex_job->tiler.header;
  } else {
    draw_tiler_job(state, context, allocation);
    fragment = &context.tiler_job->draw;
    jobs.tiler = &context.tiler_job->header;
  }
  // Behind a geometry stage the fragment side reads the varyings of the last link, which the draw copies.
  geometry_record* geometry = nullptr;
  uint64_t fragment_buffers = record.varying_buffers, fragment_varyings = state.varyings.inputs;
  if (draw.layers) {
    geometry = &geometry_record_build(state, context, allocation, *jobs.tiler, draw.layers);
    fragment_buffers = geometry->varying_buffers;
    fragment_varyings = state.last_varyings.inputs;
  }
  // The stage after the vertex stage reads the first link, the geometry stage after tessellation the evaluation
  // stage's outputs.
  uint64_t geometry_input_buffers = record.varying_buffers, geometry_inputs = state.varyings.inputs;
  const draw_varyings* geometry_input = &state.varyings;
  std::array<gpu::JobHeader*, kTessellationJobs + 2> chain_jobs{};
  if (has_tessellation(state)) {
    const gpu::DrawDescriptor& evaluation =
        draw_tessellation(draw, context, allocation, resources, chain_jobs, jobs, geometry);
    geometry_input_buffers = evaluation.get(gpu::DrawDescriptor::kVaryingBuffers);
    geometry_inputs = state.evaluation_varyings.inputs;
    geometry_input = &state.evaluation_varyings;
    if (!geometry) {
      fragment_buffers = geometry_input_buffers;
      fragment_varyings = state.last_varyings.inputs;
    }
  }
  if (const stage_program* entry = state.program->entry(program_kind::kFragment)) {
    gpu::DrawDescriptor resources_only;
    stage_descriptor_set_resources(resources, allocation, *entry, resources_only);
    fragment->set(gpu::DrawDescriptor::kPushUniforms, resources_only.get(gpu::DrawDescriptor::kPushUniforms))
        .set(gpu::DrawDescriptor::kUniformBuffers, resources_only.get(gpu::DrawDescriptor::kUniformBuffers))
        .set(gpu::DrawDescriptor::kTextures, resources_only.get(gpu::DrawDescriptor::kTextures))
        .set(gpu::DrawDescriptor::kSamplers, resources_only.get(gpu::DrawDescriptor::kSamplers))
        .set(gpu::DrawDescriptor::kAttributeBuffers, resources_only.get(gpu::DrawDescriptor::kAttributeBuffers))
        .set(gpu::DrawDescriptor::kAttributes, resources_only.get(gpu::DrawDescriptor::kAttributes))
        .set(gpu::DrawDescriptor::kVaryingBuffers, fragment_buffers)
        .set(gpu::DrawDescriptor::kVaryings, fragment_varyings);
  }
  if (const stage_program* vertex = state.program->entry(program_kind::kVertex); vertex && vertex_stage) {
    stage_descriptor_set_resources(resources, allocation, *vertex, *vertex_stage);
    vertex_stage->set(gpu::DrawDescriptor::kAttributeBuffers, record.attribute_buffers)
        .set(gpu::DrawDescriptor::kAttributes, record.attributes)
        .set(gpu::DrawDescriptor::kVaryingBuffers, record.varying_buffers)
        .set(gpu::DrawDescriptor::kVaryings, state.varyings.outputs);
  }
  // The geometry stage reads the first link's varyings as its inputs, and writes those of the last.
  // A stage that expands its primitives first counts them, then sums the counts and finds the memory.
  if (geometry) {
    const bool expands = state.program->entry(program_kind::kGeometryCount) != nullptr;
    unsigned extra = 0;
    for (uint8_t kind : {program_kind::kGeometryCount, program_kind::kGeometry}) {
      if (kind == program_kind::kGeometryCount && !expands) continue;
      gpu::ComputeJob& stage = geometry_stage_job_build(state, context, allocation, resources, *geometry, kind);
      stage.draw.set(gpu::DrawDescriptor::kAttributeBuffers, geometry_input_buffers)
          .set(gpu::DrawDescriptor::kAttributes, geometry_inputs)
          .set(gpu::DrawDescriptor::kVaryingBuffers, geometry->varying_buffers)
          .set(gpu::DrawDescriptor::kVaryings, state.last_varyings.outputs);
      // A stage without stacks of its own runs on the view's frame, which a secondary learns from its primary.
      if (!state.program->entry(kind)->facts.scratch_bytes) secondary_pass_link_stage_job(backend, stage.draw);
      if (kind == program_kind::kGeometryCount) {
        jobs.extra[extra++] = &stage.header;
        geometry_expansion_jobs_build(state, allocation, *geometry, pass.subpass_record, context.jobs,
                                      std::span<gpu::JobHeader*, kGeometryJobs>(&jobs.extra[extra], kGeometryJobs),
                                      draw.group.links);
        extra += kGeometryJobs;
      } else {
        jobs.extra[extra++] = &stage.header;
      }
    }
    draw_layer_copies(context, allocation, *context.tiler_job, draw.layers, *geometry);
  }
  write_slot(slot, state, vertex_stage);
  record.index_mode = draw_record::kNoIndexMode;
  write_indices(bound, draw.desc, record);
  // Strips, fans and restarts reach the stage as a list of whole primitives, which the reorder job writes where the
  // stage reads its input stream.
  if (geometry && state.stage_jobs.reorder.program) {
    geometry_input_build(state, allocation, record, *geometry,
                         index_stream_slot(*geometry_input, geometry_input_buffers));
    jobs.post = &geometry_reorder_job_build(state, allocation, record, *geometry, pass.subpass_record, draw.group.links,
                                            context.jobs);
  }
  if (draw.captures) {
    capture_jobs_build(bound, state.capture, draw.desc, state.topology,
                       geometry ? geometry->varying_buffers : record.varying_buffers, allocation, record, jobs,
                       backend.device->job_state);
    // A pipeline that discards its primitives keeps its tiler-side job out of the chain: the group's program still
    // completes it, and nothing runs it.
    if (draw.bound.graphics.rasterizer_discard) jobs.tiler = nullptr;
  }
  if (draw.views > 1) draw_replicate_views(state, context, allocation);
  if (backend.continuation.active) secondary_pass_link_draw(backend, jobs, draw.views);
  if (draw.adjacency) {
    jobs.second_pre = &adjacency_job_build(*draw.adjacency, allocation, state.topology, record, pass.subpass_record,
                                           *jobs.tiler, draw.group.links);
  }
  // The adjacency job reads what the group's closing job writes.
  const uint16_t group_id = backend.draw_lists.current_group()->id;
  // The closing job's one workgroup would take long over many indices, or over however many an indirect draw has.
  const bool scan_by_pass =
      draw.desc.indexed && draw.group.second_pass && (draw.desc.is_indirect || draw.desc.count > kIndexScanPassIndices);
  backend.draw_lists.add_draw(jobs, scan_by_pass, draw.desc.has_count, draw.group);
  if (jobs.second_pre) jobs.second_pre->set(gpu::JobHeader::kSecondDependency, group_id);
  if (bound.push_block) bound.push_block_consumed = true;
}

}  // namespace

std::array<float, 8> viewport_transform(const viewport_desc& viewport) {
  const float half_width = viewport.width * 0.5f, half_height = viewport.height * 0.5f;
  const float depth_scale = viewport.max_depth - viewport.min_depth;
  return {half_width,         half_height, depth_scale, 0.0f, viewport.x + half_width, viewport.y + half_height,
          viewport.min_depth, 0.0f};
}

namespace {

// Whether each of the draw's commands lies whole in its bound buffer, at a 4-byte boundary.
bool indirect_commands_fit(const draw_desc& desc) {
  const buffer* source = from_handle<buffer>(desc.indirect.buffer);
  if (!source || !source->address || desc.indirect.offset % 4 != 0 || desc.draw_count == 0) return false;
  const uint64_t bytes = desc.indexed ? sizeof(VkDrawIndexedIndirectCommand) : sizeof(VkDrawIndirectCommand);
  const uint64_t last = desc.indirect.offset + uint64_t{desc.draw_count - 1} * desc.stride;
  return (desc.draw_count == 1 || desc.stride % 4 == 0) && last <= source->size && bytes <= source->size - last;
}

// Whether the count of a draw of a count buffer's commands lies in its bound buffer, at a 4-byte boundary.
bool count_fits(const draw_desc& desc) {
  const buffer* counts = from_handle<buffer>(desc.count_buffer.buffer);
  return counts && counts->address && desc.count_buffer.offset % 4 == 0 && desc.count_buffer.offset < counts->size &&
         counts->size - desc.count_buffer.offset >= sizeof(uint32_t);
}

Result draw_one(command_buffer_backend& backend, const draw_desc& desc, uint32_t command);

}  // namespace

Result command_buffer_draw(command_buffer_backend& backend, const draw_desc& desc) {
  if (!desc.is_indirect) return draw_one(backend, desc, 0);
  if (desc.by_byte_count) return count_fits(desc) && desc.stride != 0 ? draw_one(backend, desc, 0) : Result::BadInput;
  if (!indirect_commands_fit(desc) || (desc.has_count && !count_fits(desc))) return Result::BadInput;
  // Each command of the buffer is a draw of its own, which the count, when there is one, may leave out on the GPU.
  draw_desc one = desc;
  one.draw_count = 1;
  for (uint32_t n = 0; n < desc.draw_count; ++n, one.indirect.offset += desc.stride) TRY(draw_one(backend, one, n));
  return Result::Ok;
}

namespace {

// The device's tessellation tables, built by the first draw that needs them.
Result tessellation_tables_of(device_backend& device, tessellation_tables_view& view) {
  tessellation_tables& tables = *device.tessellation;
  TRY(tessellation_tables_get(tables, device.gpu_heap_internal));
  view = {
      .descriptors = tables.descriptor_address, .counts = tables.counts.address, .patterns = tables.patterns.address};
  return Result::Ok;
}

Result draw_one(command_buffer_backend& backend, const draw_desc& desc, uint32_t command) {
  if (!backend.memory || !backend.current_subpass || !backend.pass.frame_count) return Result::BadInput;
  const pipeline* bound = from_handle<pipeline>(backend.state.bindings[kGraphics].pipeline);
  if (!bound || !bound->draw.program) return Result::BadInput;
  const bool captures = draw_captures(backend.state, bound->draw.capture);
  // Nothing is drawn, and nothing is captured.
  if (bound->graphics.rasterizer_discard && !captures) return Result::Ok;
  draw_inputs draw{.backend = backend,
                   .bound = *bound,
                   .state = bound->draw,
                   .desc = desc,
                   .command = command,
                   .captures = captures};
  if (has_tessellation(draw.state)) {
    if (draw.state.view_mask || captures) {
      report_not_built("draws through tessellation of several views, or captured");
      return Result::BadInput;
    }
    TRY(tessellation_tables_of(*backend.device, draw.tables));
  }
  if (has_geometry_stage(draw.state)) {
    if (draw.state.view_mask) {
      report_not_built("draws through a geometry stage of several views");
      return Result::BadInput;
    }
    // A secondary inside a render pass draws the first layer alone.
    draw.layers = backend.continuation.active ? 1 : std::max(backend.pass.frame_count, 1u);
  }
  // Transform feedback is never active in a pass of several views. Of a geometry stage the capture takes the list of
  // the first layer, which holds what it emits in order only when it emits into that layer alone.
  const pipeline_capture& capture = draw.state.capture;
  if (captures && (draw.state.view_mask || capture.layered || (capture.counted && draw.layers > 1))) {
    report_not_built("capturing the draws of several views, or of a geometry stage into several layers");
    return Result::BadInput;
  }
  draw_lists_target lists = draw_lists_target_of(backend);
  draw.group = lists.context;
  draw.mode = draw_class_of(draw.state, desc);
  draw.start = backend.device->job_state->internal_programs[to_underlying(internal_program::BEGIN_SUBPASS_DEFAULT)];
  const draw_group* group = backend.draw_lists.current_group();
  if (!draw.start || !has_closing_program(draw, group ? group->mode : 0)) {
    report_not_built("completing draws without the device's draw-group programs");
    return Result::BadInput;
  }
  if (draw.state.view_mask) draw.views = std::min(draw.state.view_count, draw.group.view_count);
  if (!draw.layers && draws_without_adjacency(draw.state.topology)) {
    draw.adjacency =
        backend.device->job_state->internal_programs[to_underlying(internal_program::REMOVE_ADJACENCY_DEFAULT)];
    // The program lists the primitives of view 0's tiler-side job alone.
    if (!draw.adjacency || draw.views > 1) {
      report_not_built("draws of a topology with adjacency of several views, or without the adjacency program");
      return Result::BadInput;
    }
  }
  // The closing job of the draw's group reads the counter, which a capture before it in the lists may write: the
  // draw takes a group of its own, linked behind them.
  if (desc.by_byte_count && backend.draw_lists.counters_written())
    backend.draw_lists.flush_before_reads(lists.batch, draw.group);
  if (draw.state.renderer.dynamic_flags & to_underlying(dirty_state::blend_constants))
    TRY(blend_constants_build(backend.blend_constants, bound->blend, backend.state.blend_constants,
                              bound->program.variants[0].fragment_target_entries(), backend.callbacks));
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, draw_request(draw));
  if (result == Result::Ok) draw_build(draw, allocation);
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace

}  // namespace quor::vulkan
