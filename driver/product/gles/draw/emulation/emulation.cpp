// The order of the passes, and those that are about the draw call itself.

#include "gles/draw/emulation/passes.h"
#include "gles/framebuffer/query.h"
#include "gles/program/builtin_uniforms.h"

namespace quor {
namespace {

using gpu::DrawDescriptor;
using gpu::Primitive;

gles_emu_stream stream_of(const gles_emu_primitives& primitives) {
  const uint32_t index_size = gpu::index_size(primitives.index_type);
  return {.address = primitives.indices,
          .mode = primitives.topology.mode,
          .primitive_size = primitives.topology.vertices,
          .primitive_step = primitives.topology.step,
          .index_size = index_size,
          .restart_index = primitives.restart ? static_cast<uint32_t>(low_mask(index_size * CHAR_BIT)) : 0};
}

void describe_call(gles_emu_record& emu) {
  const gles_draw_params& params = emu.draw.params;
  const bool indexed = params.index_type != gpu::IndexType::None;
  const gpu::Address indices = indexed ? emu.ctx.draw_state->vertex_attributes->index_address : 0;
  emu.primitives = {emu.draw.input, params.index_type, params.restart != gpu::RestartMode::None};
  emu.primitives.indices = align_down<gpu::Address>(indices, sizeof(uint32_t));

  gles_emu_stream stream = stream_of(emu.primitives);
  stream.count = stream.vertices = params.vertices.count();
  stream.instances = std::max(params.instance_count, 1u);
  stream.stride_code = params.instance_stride.bits;
  if (indexed) {
    stream.first = (indices - stream.address) / stream.index_size;
    stream.count = params.index_count;
    stream.bias = params.base_vertex - params.vertices.first;
  }
  emu.primitives.record = emu.chain.upload_one(stream);
}

// The GPU finds the index range of an indirect indexed draw, which the patch then gives the vertex job.
void gles_emu_index_scan(gles_emu_record& emu) { emu.begin_pass(EmuProgram::IndexScan).run(); }

void gles_emu_draw_patch(gles_emu_record& emu) {
  emu.chain.bind(EmuBinding::Command, emu.draw.command);
  if (emu.primitives.index_type != gpu::IndexType::None) gles_emu_index_scan(emu);
  const gpu::Address attributes = emu.job(JobRole::Vertex).draw.get(DrawDescriptor::kAttributes);
  emu.begin_stage_pass(EmuProgram::DrawIndirect, ProgramStage::Vertex, JobRole::Vertex)
      .bind(EmuBinding::Attributes, attributes)
      .set("attributeCount", attributes ? emu.program().record(ProgramStage::Vertex).input_extent : 0)
      .set("inputCount", attributes ? emu.ctx.draw_state->vertex_attributes->buffer_desc_count : 0)
      .run();
}

void gles_emu_count_primitives(gles_emu_record& emu) {
  emu.make_result(emu.primitives.topology);
  emu.begin_pass(EmuProgram::Assemble).bind(EmuTarget::Counter, emu.generated_counter()).set("writesList", false).run();
}

void feed_tiler(gles_emu_record& emu, std::span<gpu::TilerJob> jobs) {
  for (gpu::TilerJob& job : jobs) {
    job.primitive.set(Primitive::kIndexType, emu.primitives.index_type)
        .set(Primitive::kRestart, emu.primitives.restart ? gpu::RestartMode::AllOnes : gpu::RestartMode::None);
  }
  const gles_varying_buffers& buffers = emu.program().varyings[emu.producer].buffers();
  const bool has_sizes = jobs[0].primitive.get(Primitive::kPointSizeSource) != gpu::PointSizeSource::Constant;
  emu.begin_pass(EmuProgram::FeedTiler)
      .bind(EmuTarget::Job, gpu_address_of(jobs.data()))
      .bind(EmuTarget::Outputs, jobs[0].draw.get(DrawDescriptor::kVaryingBuffers))
      .bind(EmuBinding::Layers, emu.primitives.layer_ends)
      .set("layered", emu.primitives.layer_count > 1);
  for (uint32_t view = 0; view < emu.draw.params.view_count; ++view) {
    const uint32_t slots[] = {*buffers.find(VaryingKind::Position, view),
                              has_sizes ? *buffers.find(VaryingKind::PointSize, view) : kEmuNone};
    emu.chain.set_words("viewSlots[" + std::to_string(view) + "]", slots);
  }
  emu.chain.run(jobs.size());
}

// Without a geometry shader the adjacent vertices are only dropped: the primitives are assembled again as a list of
// their base topology, which the query of generated primitives counts.
void gles_emu_adjacency_eliminate(gles_emu_record& emu) {
  emu.primitives = gles_emu_assemble(emu, *gles_topology_of(emu.draw.input.base_mode), emu.generated_counter());
}

void append_tiler_jobs(gles_emu_record& emu, bool rewritten) {
  if (emu.jobs[JobRole::Tiler] == kNoJob) return;
  const gles_job_index last = emu.jobs[JobRole::Tiler], first = last + 1 - emu.draw.params.view_count;
  const gles_job_entry& entry = emu.draw.record.jobs.entries[first];
  if (rewritten)
    feed_tiler(emu,
               {reinterpret_cast<gpu::TilerJob*>(entry.descriptor), entry.layer_count * emu.draw.params.view_count});
  for (gles_job_index job = first; job <= last; ++job) emu.chain.append(job);
}

void append_all(gles_emu_record& emu) {
  const StageMask stages = emu.draw.record.stages.mask;
  describe_call(emu);
  const gpu::Address as_called = emu.primitives.record;
  if (emu.draw.command) gles_emu_draw_patch(emu);
  emu.chain.append(emu.jobs[JobRole::FragmentPilot]);
  emu.chain.append(emu.jobs[JobRole::VertexPilot]);
  // A draw shaded in runs has a vertex job for each.
  emu.chain.append_each(JobRole::Vertex);
  if (stages.has(ProgramStage::TessEvaluation)) gles_emu_tessellation(emu);

  if (stages.has(ProgramStage::Geometry)) {
    gles_emu_geometry(emu);
  } else if (emu.primitives.topology.has_adjacency()) {
    gles_emu_adjacency_eliminate(emu);
  } else if (emu.ctx.status.has(DrawStatus::PrimitivesGeneratedQuery)) {
    gles_emu_count_primitives(emu);
  }
  if (emu.draw.params.capture && gles_draw_state_xfb_emulation(*emu.ctx.draw_state))
    gles_emu_xfb_pass(emu, gles_emu_assemble(emu, *gles_topology_of(emu.draw.output.base_mode), emu.unread_counter));
  append_tiler_jobs(emu, emu.draw.command || emu.primitives.record != as_called);
}

// The passes write the block even when no stage reads it.
void bind_block(EmuJobChain& chain, const gles_draw_block* block) {
  chain.bind(EmuBinding::Block, block ? gpu_address_of(block) : chain.upload_one(gles_draw_block()));
}

// The passes allocate their results on the frame's growable heap. A frame without one fails the draw.
void gles_emu_bind_heap(gles_emu_record& emu) {
  emu.heap = cframe_frame_get_geometry_heap(*emu.draw.record.frame);
  if (!emu.heap) emu.chain.fail(Result::Failure);
  emu.chain.bind(EmuBinding::Heap, emu.heap);
}

}  // namespace

gles_emu_record::gles_emu_record(gles_context& ctx, const gles_emu_draw& draw, const gles_built_jobs& jobs)
    : ctx(ctx), draw(draw), jobs(jobs), chain(ctx, draw.record) {
  gles_emu_bind_heap(*this);
  unread_counter = chain.upload_one(uint32_t{0});
  bind_block(chain, draw.block);
}

uint32_t gles_emu_record::slots_of(ProgramStage stage, std::initializer_list<VaryingKind> kinds) const {
  uint32_t slots = 0;
  const std::vector<gles_varying_buffer>& buffers = program().varyings[stage].buffers().entries;
  for (size_t i = 0; i < buffers.size(); ++i) slots |= std::ranges::count(kinds, buffers[i].kind) << i;
  return slots;
}

EmuJobChain& gles_emu_record::begin_pass(EmuProgram program) {
  return chain.begin_pass(program)
      .bind(EmuBinding::Source, primitives.record)
      .bind(EmuBinding::Indices, primitives.indices);
}

EmuJobChain& gles_emu_record::begin_stage_pass(EmuProgram program, ProgramStage stage, JobRole role) {
  using enum VaryingKind;
  const gpu::ComputeJob& target = job(role);
  return begin_pass(program)
      .bind(EmuTarget::Job, gpu_address_of(&target))
      .bind(EmuTarget::Inputs, target.draw.get(DrawDescriptor::kAttributeBuffers))
      .bind(EmuTarget::Outputs, target.draw.get(DrawDescriptor::kVaryingBuffers))
      .set("perVertexOutputs", slots_of(stage, {Position, PointSize, General, Captured, PerView}))
      .set("indexSlot", slot_of(producer, IndexBuffer));
}

gles_emu_primitives gles_emu_record::make_result(gles_topology topology) {
  gles_emu_primitives result = {topology, gpu::IndexType::U32, !topology.is_list(), topology.is_list()};
  result.indices = heap;
  result.record = chain.upload_one(stream_of(result));
  chain.bind(EmuBinding::Result, result.record);
  return result;
}

gpu::Address gles_emu_record::generated_counter() const {
  gpu::Address counter = gles_pg_query_counter_address(ctx);
  return counter ? counter : unread_counter;
}

gles_emu_primitives gles_emu_assemble(gles_emu_record& emu, gles_topology list, gpu::Address counter) {
  if (emu.primitives.is_heap_list && emu.primitives.topology.mode == list.mode) return emu.primitives;
  gles_emu_primitives result = emu.make_result(list);
  emu.begin_pass(EmuProgram::Assemble)
      .bind(EmuTarget::Counter, counter)
      .set("writesList", true)
      .set("restoresOrder", emu.primitives.layer_ends != 0)
      .run();
  return result;
}

bool gles_emu_build_draw(gles_context& ctx, const gles_emu_draw& draw) {
  gles_built_jobs jobs;
  draw.params.dependencies_by_caller = true;
  draw.params.built_jobs = &jobs;
  if (!gles_check(ctx, gles_draw_state_build_job(*ctx.draw_state, draw.params, draw.record.jobs))) return false;
  gles_emu_record emu(ctx, draw, jobs);
  append_all(emu);
  return emu.chain.finish();
}

bool gles_emu_build_dispatch(gles_context& ctx, gles_draw_record& record, gles_draw_block* block,
                             gpu::Address command) {
  gles_built_jobs jobs;
  const gles_draw_params params = {
      .kind = DrawKind::Dispatch, .rewritten = true, .dependencies_by_caller = true, .built_jobs = &jobs};
  if (!gles_check(ctx, gles_draw_state_build_job(*ctx.draw_state, params, record.jobs))) return false;
  const gles_job_index dispatch = jobs[JobRole::Compute];
  EmuJobChain chain(ctx, record);
  bind_block(chain, block);
  chain.begin_pass(EmuProgram::DispatchIndirect)
      .bind(EmuBinding::Command, command)
      .bind(EmuTarget::Job, gpu_address_of(record.jobs.entries[dispatch].descriptor))
      .run();
  chain.append(jobs[JobRole::ComputePilot]);
  chain.append(dispatch);
  return chain.finish();
}

}  // namespace quor
