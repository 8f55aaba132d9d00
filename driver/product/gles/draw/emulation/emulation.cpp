// The order of the passes, and those that are about the draw call itself.

#include "gles/draw/emulation/passes.h"
#include "gles/framebuffer/query.h"
#include "gles/program/builtin_uniforms.h"

namespace quor {
namespace {

using gpu::DrawDescriptor;
using gpu::Primitive;

// The restart index is all ones in the width of the index, so 16-bit indices give 65535. It is 0
// when restart is off.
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
  const bool indexed = emu.index_type.type != gpu::IndexType::None;
  const gpu::Address indices = indexed ? emu.ctx.draw_state->vertex_attributes->index_address : 0;
  emu.primitives = {emu.input, emu.index_type.type, emu.index_type.restart};
  // The address is rounded down to a whole word, and `first` below makes up for it. For 16-bit
  // indices at 0x1006 the stream starts at 0x1004 with `first` at 1.
  emu.primitives.indices = align_down<gpu::Address>(indices, sizeof(uint32_t));

  gles_emu_stream stream = stream_of(emu.primitives);
  stream.count = emu.count;
  stream.vertices = emu.range_vertices;
  stream.instances = emu.instances;
  stream.stride_code = emu.padded_code.bits;
  if (indexed) {
    stream.first = (indices - stream.address) / stream.index_size;
    // The unsigned value wraps, so adding it in 32 bits takes the bias away. A bias of 6 becomes
    // 0xFFFFFFFA, and index 6 then gives vertex 0.
    stream.bias = -emu.range_bias;
  }
  emu.primitives.record = emu.chain.upload_one(stream);
}

// The GPU finds the index range of an indirect indexed draw, which the patch then gives the vertex job.
void gles_emu_index_scan(gles_emu_record& emu) { emu.begin_pass(EmuProgram::IndexScan).run(); }

// Whether the query's primitives are those of the draw call, which only the GPU knows: no stage makes others, and
// none are dropped.
bool counts_indirect_call(const gles_emu_record& emu) {
  return emu.indirect && emu.count_primitives && !emu.tessellation && !emu.geometry && !emu.eliminate_adjacency;
}

// The index scan that also counts the command's primitives, which a draw without indices runs as well.
void gles_emu_count_primitives_indirect(gles_emu_record& emu) {
  emu.begin_pass(EmuProgram::IndexScanCounted).bind(EmuTarget::Counter, emu.generated_counter()).run();
}

// The dispatcher has checked the command's range in the buffer, and added the buffer to the draw.
void gles_emu_draw_patch(gles_emu_record& emu) {
  emu.chain.bind(EmuBinding::Command, emu.ctx.buffers->draw_indirect->address() + emu.indirect_offset);
  // The counted scan takes the place of the plain one, so at most one of them runs. append_all
  // makes the same test, to avoid counting the primitives a second time.
  if (counts_indirect_call(emu)) {
    gles_emu_count_primitives_indirect(emu);
  } else if (emu.index_type.type != gpu::IndexType::None) {
    gles_emu_index_scan(emu);
  }
  const gpu::Address attributes = emu.job(EmuSlot::Vertex).draw.get(DrawDescriptor::kAttributes);
  emu.begin_stage_pass(EmuProgram::DrawIndirect, ProgramStage::Vertex, EmuSlot::Vertex)
      .bind(EmuBinding::Attributes, attributes)
      .set("attributeCount", attributes ? emu.program.record(ProgramStage::Vertex).input_extent : 0)
      .set("inputCount", attributes ? emu.ctx.draw_state->vertex_attributes->buffer_desc_count : 0)
      .run();
}

// The result is bound but no list is written, and `primitives` stays as it was. The tiler
// therefore goes on drawing from the stream it had.
void gles_emu_count_primitives(gles_emu_record& emu) {
  emu.make_result(emu.primitives.topology);
  emu.begin_pass(EmuProgram::Assemble).bind(EmuTarget::Counter, emu.generated_counter()).set("writesList", false).run();
}

// The span must not be empty, because the first job's descriptor stands for all of them when the
// point size source and the varying buffers are read.
void feed_tiler(gles_emu_record& emu, std::span<gpu::TilerJob> jobs) {
  for (gpu::TilerJob& job : jobs) {
    job.primitive.set(Primitive::kIndexType, emu.primitives.index_type)
        .set(Primitive::kRestart, emu.primitives.restart ? gpu::RestartMode::AllOnes : gpu::RestartMode::None);
  }
  const gles_varying_buffers& buffers = emu.program.varyings[emu.producer].buffers();
  const bool has_sizes = jobs[0].primitive.get(Primitive::kPointSizeSource) != gpu::PointSizeSource::Constant;
  emu.begin_pass(EmuProgram::FeedTiler);
  // The jobs lie view after view, so this is the size of one view's share. With 2 views of 3
  // layers, it is the size of 3 jobs.
  gles_emu_bind_view_descs(emu.draw, emu.state, jobs.data(), jobs.size_bytes() / emu.draw.view_count);
  emu.chain.bind(EmuTarget::Outputs, jobs[0].draw.get(DrawDescriptor::kVaryingBuffers))
      .bind(EmuBinding::Layers, emu.primitives.layer_ends)
      .set("layered", emu.primitives.layer_count > 1);
  for (uint32_t view = 0; view < emu.draw.view_count; ++view) {
    const uint32_t slots[] = {*buffers.find(VaryingKind::Position, view),
                              has_sizes ? *buffers.find(VaryingKind::PointSize, view) : kEmuNone};
    emu.chain.set_words("viewSlots[" + std::to_string(view) + "]", slots);
  }
  emu.chain.run(jobs.size());
}

// Without a geometry shader the adjacent vertices are only dropped: the primitives are assembled again as a list of
// their base topology, which the query of generated primitives counts.
void gles_emu_adjacency_eliminate(gles_emu_record& emu) {
  emu.primitives = gles_emu_assemble(emu, *gles_topology_of(emu.input.base_mode), emu.generated_counter());
}

void append_tiler_jobs(gles_emu_record& emu, bool rewritten) {
  const gles_job_index last = (*emu.jobs)[EmuSlot::Tiler];
  if (last == kNoJob) return;
  // The slot names the last tiler job, and there is one entry for each view. With 2 views and a
  // last job of 9, the first is 8. The test for kNoJob has to come before this sum.
  const gles_job_index first = last + 1 - emu.draw.view_count;
  const gles_job_entry& entry = emu.draw.jobs.entries[first];
  // The first entry's descriptor is read as one array that holds the jobs of all views and layers.
  // The pass that rewrites them goes into the chain ahead of them.
  if (rewritten)
    feed_tiler(emu, {reinterpret_cast<gpu::TilerJob*>(entry.descriptor), entry.layer_count * emu.draw.view_count});
  for (gles_job_index job = first; job <= last; ++job) emu.chain.append(job);
}

// The passes go in the order in which their jobs run.
void append_all(gles_emu_record& emu) {
  describe_call(emu);
  // The stages below replace `primitives` when they make new ones. Comparing the record with this
  // address at the end shows whether the tiler jobs must be pointed at another stream.
  const gpu::Address as_called = emu.primitives.record;
  // This patches the vertex job from the command in the buffer, so it must be in the chain before
  // that job.
  if (emu.indirect) gles_emu_draw_patch(emu);
  emu.chain.append((*emu.jobs)[EmuSlot::FragmentPilot]);
  emu.chain.append((*emu.jobs)[EmuSlot::VertexPilot]);
  // A draw shaded in runs has a vertex job for each.
  emu.chain.append_each(JobRole::Vertex);
  if (emu.tessellation) gles_emu_tessellation(emu);

  if (emu.geometry) {
    gles_emu_geometry(emu);
  } else if (emu.eliminate_adjacency) {
    gles_emu_adjacency_eliminate(emu);
  } else if (emu.count_primitives && !counts_indirect_call(emu)) {
    gles_emu_count_primitives(emu);
  }
  // Capture follows the last stage and takes what that stage emits. Its list counts into the
  // unread counter, so the query of generated primitives does not count twice, and `primitives` is
  // left alone for the tiler.
  if (emu.emulate_xfb)
    gles_emu_xfb_pass(emu, gles_emu_assemble(emu, *gles_topology_of(emu.output.base_mode), emu.unread_counter));
  append_tiler_jobs(emu, emu.indirect || emu.primitives.record != as_called);
}

// The passes write the block even when no stage reads it.
bool bind_block(gles_context& ctx, gles_draw_record& draw, const gles_draw_block* block) {
  gles_draw_state& state = ctx.draw->secondary_state;
  // The size is taken from the type without reading through the null pointer.
  if (!block) return gles_emu_alloc_bound(ctx, draw, EmuMemory::Zeroed, sizeof *block, state, EmuBinding::Block);
  gles_draw_state_set_uniform_data(state, to_underlying(EmuBinding::Block), {gpu_address_of(block), sizeof *block});
  return true;
}

// The passes allocate their results on the frame's growable heap. A frame without one fails the draw.
void gles_emu_bind_heap(gles_emu_record& emu) {
  emu.heap = cframe_frame_get_geometry_heap(*emu.draw.frame);
  // The failure is recorded in the chain and the work goes on. make_result then stops short of
  // allocating, and finish() reports the outcome.
  if (!emu.heap) emu.chain.fail(Result::Failure);
  emu.chain.bind(EmuBinding::Heap, emu.heap);
}

constexpr std::pair<JobRole, EmuSlot> kOwnSlots[] = {
    {JobRole::VertexPilot, EmuSlot::VertexPilot},
    {JobRole::Vertex, EmuSlot::Vertex},
    {JobRole::TessControl, EmuSlot::TessControl},
    {JobRole::TessEvaluation, EmuSlot::TessEvaluation},
    {JobRole::GeometryCount, EmuSlot::GeometryCount},
    {JobRole::Geometry, EmuSlot::Geometry},
    {JobRole::IndexedTessEvaluation, EmuSlot::IndexedTessEvaluation},
    {JobRole::IndexedVertex, EmuSlot::IndexedVertex},
    {JobRole::FragmentPilot, EmuSlot::FragmentPilot},
    {JobRole::Tiler, EmuSlot::Tiler},
    {JobRole::SecondChain, EmuSlot::SecondChain},
};

}  // namespace

gles_emu_slots::gles_emu_slots(const gles_built_jobs& built) {
  slots_.fill(kNoJob);
  // Where a role has several jobs, the slot keeps the last, which append_tiler_jobs counts back
  // from. Slots that the table does not name stay kNoJob.
  for (auto [role, slot] : kOwnSlots) slots_[to_underlying(slot)] = built.last_of_role[to_underlying(role)];
}

// The context must already have its draw module, whose secondary state is bound here. `jobs` stays
// empty until gles_emu_build_draw fills it, and job() must not be called before that.
gles_emu_record::gles_emu_record(gles_context& ctx, gles_draw_record& draw, gles_draw_block* block)
    : ctx(ctx),
      draw(draw),
      state(ctx.draw->secondary_state),
      block(block),
      program(*ctx.draw_state->program),
      chain(ctx, draw) {}

uint32_t gles_emu_record::slots_of(ProgramStage stage, std::initializer_list<VaryingKind> kinds) const {
  uint32_t slots = 0;
  const std::vector<gles_varying_buffer>& buffers = program.varyings[stage].buffers().entries;
  // Bit i stands for buffer i. Buffers of the kinds Position, IndexBuffer and PointSize, asked for
  // Position and PointSize, give 0b101. No kind may be listed twice, since a count of 2 would set
  // the bit of the next buffer.
  for (size_t i = 0; i < buffers.size(); ++i) slots |= std::ranges::count(kinds, buffers[i].kind) << i;
  return slots;
}

// The source is whatever `primitives` holds at the time of the call, so a stage replaces that
// field only after it has begun the passes that read the old stream.
EmuJobChain& gles_emu_record::begin_pass(EmuProgram pass) {
  return chain.begin_pass(pass)
      .bind(EmuBinding::Source, primitives.record)
      .bind(EmuBinding::Indices, primitives.indices);
}

EmuJobChain& gles_emu_record::begin_stage_pass(EmuProgram pass, ProgramStage stage, EmuSlot slot) {
  using enum VaryingKind;
  // The draw must have a job in this slot. Note that the index slot set below is looked up for
  // `producer`, the stage that came before, while the outputs are those of `stage`.
  const gpu::ComputeJob& target = job(slot);
  return begin_pass(pass)
      .bind(EmuTarget::Job, gpu_address_of(&target))
      .bind(EmuTarget::Inputs, target.draw.get(DrawDescriptor::kAttributeBuffers))
      .bind(EmuTarget::Outputs, target.draw.get(DrawDescriptor::kVaryingBuffers))
      .set("perVertexOutputs", slots_of(stage, {Position, PointSize, General, Captured, PerView}))
      .set("indexSlot", slot_of(producer, IndexBuffer));
}

gles_emu_primitives gles_emu_record::make_result(gles_topology topology) {
  // A list needs no restarts and counts as a heap list. A strip is the opposite: it needs the
  // restart index to separate its primitives.
  gles_emu_primitives result = {topology, gpu::IndexType::U32, !topology.is_list(), topology.is_list()};
  result.indices = heap;
  // After a failure the result has a record of 0. It may still be passed along, because the chain
  // remembers that it failed.
  if (!chain.ok()) return result;
  void* stream =
      gles_emu_alloc_bound(ctx, draw, EmuMemory::Written, sizeof(gles_emu_stream), state, EmuBinding::Result);
  if (!stream) {
    chain.abandon();
    return result;
  }
  *static_cast<gles_emu_stream*>(stream) = stream_of(result);
  result.record = gpu_address_of(stream);
  return result;
}

gles_buffer_range gles_emu_record::generated_counter() const {
  gpu::Address counter = gles_pg_query_counter_address(ctx);
  // A counter is bound in either case, so the passes need no variant for a missing query.
  return counter ? gles_buffer_range{counter, gles_pg_query_counter_size(ctx)} : unread_counter;
}

gles_emu_primitives gles_emu_assemble(gles_emu_record& emu, gles_topology list, gles_buffer_range counter) {
  // A list that is already in the heap in the right mode is used again. No pass runs then, and
  // nothing is added to `counter`.
  if (emu.primitives.is_heap_list && emu.primitives.topology.mode == list.mode) return emu.primitives;
  // The result has to be bound before the pass below is run. `primitives` still names the source,
  // and it is up to the caller to replace it.
  gles_emu_primitives result = emu.make_result(list);
  emu.begin_pass(EmuProgram::Assemble)
      .bind(EmuTarget::Counter, counter)
      .set("writesList", true)
      .set("restoresOrder", emu.primitives.layer_ends != 0)
      .run();
  return result;
}

bool gles_emu_build_draw(gles_emu_record& emu, gles_draw_params& params) {
  gles_built_jobs built;
  params.dependencies_by_caller = true;
  params.built_jobs = &built;
  if (!gles_check(emu.ctx, gles_draw_state_build_job(*emu.ctx.draw_state, params, emu.draw.jobs))) return false;
  // The slots exist only from here on, and the passes look up the jobs they rewrite through them.
  emu.jobs.emplace(built);
  gles_emu_bind_heap(emu);
  // This has to be ready before append_all, where passes without an active query bind it as their
  // counter.
  emu.unread_counter = {emu.chain.upload_one(uint32_t{0}), sizeof(uint32_t)};
  if (!bind_block(emu.ctx, emu.draw, emu.block)) emu.chain.abandon();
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
  if (!bind_block(ctx, record, block)) return false;
  // The pass writes the workgroup counts into the dispatch job, so it goes into the chain ahead of
  // the pilot and the dispatch. No heap is bound, as nothing here allocates from one.
  chain.begin_pass(EmuProgram::DispatchIndirect)
      .bind(EmuBinding::Command, command)
      .bind(EmuTarget::Job, gpu_address_of(record.jobs.entries[dispatch].descriptor))
      .run();
  chain.append(jobs[JobRole::ComputePilot]);
  chain.append(dispatch);
  return chain.finish();
}

}  // namespace quor
