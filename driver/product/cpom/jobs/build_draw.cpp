// The jobs of a draw: one for each stage in front of the rasteriser, then the tiler's.

#include "cpom/jobs/builder.h"

namespace quor {
namespace {

using gpu::DrawDescriptor;
using gpu::Primitive;
using gpu::ShaderVariant;

// Both the test for an indexed vertex job and the building of one ask for this variant, so the two
// agree on which code the job needs.
constexpr gles_variant_request kPositionOnly{.required = ShaderVariant::PositionShader};
constexpr gles_variant_request kCountOnly{.required = ShaderVariant::GeometryCount};
constexpr StageMask kVertexAndFragment = {ProgramStage::Vertex, ProgramStage::Fragment};

// The two jobs of a repeated draw, in one allocation.
struct RepeatedJobs {
  gpu::ComputeJob vertex;
  gpu::TilerJob tiler;
};
// The pool aligns only the start of the allocation, which is the vertex job. The tiler job is a
// descriptor too, so its offset must itself be a multiple of the descriptor alignment.
static_assert(offsetof(RepeatedJobs, tiler) % (1u << kDescriptorAlignmentLog2) == 0);

// Builds one draw and is then thrown away. The stages are added in pipeline order, and each leaves
// its variant, layout, varyings and job index in the members, where the next stage finds its
// inputs. The methods therefore depend on the order in which add_jobs calls them. A simple draw is
// also recorded in the state's cache, so that an equal draw after it can copy the finished jobs.
class DrawBuilder {
 public:
  // Dereferences `state.program`, so the caller must have checked it for null.
  DrawBuilder(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list)
      : state_(state), params_(params), list_(list), program_(*state.program) {}

  Result build() {
    std::optional<gpu::Invocation> invocation =
        gpu::Invocation::for_vertices(params_.vertices.count(), params_.instance_count);
    // Counts that the invocation word cannot hold are turned down here, before the list or the
    // cache has been touched.
    if (!invocation) return Result::BadInput;
    invocation_ = *invocation;
    list_.uses_second_pool |= params_.rewritten;
    // Set ahead of the test for a repeat, so that a repeated draw gets its box as well.
    gles_job_list_set_bounding_box(state_, list_);
    if (gles_draw_state_repeats_last_draw(state_, params_, list_)) return repeat_last_draw();
    // The old record goes before anything is built. If add_jobs fails halfway, or the new draw
    // cannot be repeated, no later draw finds a record that no longer matches the cache.
    state_.cache.last_draw.valid = false;
    // Must be taken before add_jobs. The record copies the list's jobs and blend shaders from
    // index 0, so it describes this draw only if nothing was there before it.
    const bool list_was_empty = !list_.job_count && !list_.blend_shader_count;
    TRY(add_jobs());
    if (list_was_empty && can_be_repeated()) record_for_repeat();
    return Result::Ok;
  }

 private:
  Result add_jobs() {
    // An indexed vertex job does the work of the vertex job and the tiler job together, so nothing
    // is added after it.
    if (gles_draw_state_can_use_indexed_vertex_job(state_, params_)) return add_indexed_vertex_job();
    TRY(add_vertex_jobs());
    if (program_.stage_mask.has(ProgramStage::TessEvaluation)) TRY(add_tessellation_jobs());
    if (program_.stage_mask.has(ProgramStage::Geometry)) TRY(add_geometry_jobs());
    // Without a fragment stage, or with rasterisation discarded, the draw ends with the last stage
    // before the tiler, whose outputs and side effects are all that is wanted.
    bool rasterizes = !params_.discard && program_.stage_mask.has(ProgramStage::Fragment);
    return rasterizes ? add_tiler_jobs() : Result::Ok;
  }

  // A draw of one vertex job and one tiler job, or of one indexed vertex job, that no pilot job feeds.
  bool can_be_repeated() const {
    if (!gles_draw_state_may_repeat(state_, params_) || program_.stage_mask != kVertexAndFragment) return false;
    for (ProgramStage stage : kVertexAndFragment)
      if (state_.cache.stages[stage].variant->pilot) return false;
    // The count rules out draws that were split. A draw with two sparse ranges has two vertex jobs
    // and a tiler job, three in all, and one with two views has a vertex job and two tiler jobs.
    // Neither fits the two descriptors of a record.
    const size_t expected_jobs = indexed_job_ ? 1 : 2;
    return list_.job_count == expected_jobs && (indexed_job_ || (vertex_job_ && tiler_job_));
  }

  void record_for_repeat() {
    gles_repeat_draw& last = state_.cache.last_draw;
    gles_draw_state_record_draw_inputs(state_, params_);
    last.shaded_vertex_count = shaded_vertex_count();
    last.varyings = varyings_;
    last.storage = list_.storage;
    last.uses_second_pool = list_.uses_second_pool;
    last.last_tiler_job = list_.last_tiler_job;
    last.blend_shader_count = list_.blend_shader_count;
    std::copy_n(list_.blend_shaders.begin(), list_.blend_shader_count, last.blend_shaders.begin());
    last.job_count = list_.job_count;
    // The copied entries still point to this draw's descriptors. repeat_last_draw replaces those
    // pointers, while the roles and the dependencies, which are indices, stay right because the
    // jobs land at the same indices again.
    std::copy_n(list_.entries.begin(), list_.job_count, last.entries.begin());
    last.indexed = indexed_job_ != nullptr;
    if (indexed_job_) {
      // Copied by value, since the descriptor itself lies in pool memory that belongs to this
      // draw.
      last.indexed_job = *indexed_job_;
    } else {
      last.vertex_job = *vertex_job_;
      last.tiler_job = *tiler_job_;
    }
    last.valid = true;
  }

  // The words that differ from the last draw's are those of the varyings, in memory of this draw's own.
  Result repeat_last_draw() {
    // Writes the list from entry 0 and sets its counts instead of adding to them, so the list must
    // hold no jobs or blend shaders when this runs.
    const gles_repeat_draw& last = state_.cache.last_draw;
    // attach_view reads the layout, which fill_vertex_side would have set. Only programs of a
    // vertex and a fragment stage are recorded, so it is the vertex stage's.
    layout_ = &program_.varyings[ProgramStage::Vertex];
    varyings_ = last.varyings;
    // Starts from the recorded tables and moves them to this draw's memory. It has to come before
    // the attach calls below, which write the addresses of these tables into the copied jobs.
    TRY(gles_draw_state_repeat_varyings(state_, *layout_, last.shaded_vertex_count, varyings_));
    std::array<gpu::JobHeader*, gles_repeat_draw::kMaxJobs> headers = {};
    if (last.indexed) {
      auto* job = gles_pool_alloc<gpu::IndexedVertexJob>(*state_.pools->second);
      if (!job) return Result::Failure;
      *job = last.indexed_job;
      attach_vertex_varyings(job->vertex_draw);
      attach_view(job->tiler, 0);
      headers[0] = &job->tiler.header;
    } else {
      auto* jobs = gles_pool_alloc<RepeatedJobs>(*state_.pools->second);
      if (!jobs) return Result::Failure;
      gpu::ComputeJob* vertex = &jobs->vertex;
      gpu::TilerJob* tiler = &jobs->tiler;
      *vertex = last.vertex_job;
      *tiler = last.tiler_job;
      attach_vertex_varyings(vertex->draw);
      attach_view(*tiler, 0);
      // In the order in which the jobs were recorded: without pilots the vertex job is entry 0 and
      // the tiler job entry 1. The loop below pairs headers with entries by index.
      headers = {&vertex->header, &tiler->header};
    }
    list_.storage.raise_to(last.storage);
    list_.uses_second_pool |= last.uses_second_pool;
    list_.last_tiler_job = last.last_tiler_job;
    list_.blend_shader_count = last.blend_shader_count;
    std::copy_n(last.blend_shaders.begin(), last.blend_shader_count, list_.blend_shaders.begin());
    list_.job_count = last.job_count;
    for (uint32_t i = 0; i < last.job_count; ++i) {
      list_.entries[i] = last.entries[i];
      list_.entries[i].descriptor = headers[i];
    }
    return Result::Ok;
  }

  void attach_vertex_varyings(DrawDescriptor& draw) const {
    draw.set(DrawDescriptor::kVaryingBuffers, gpu_address_of(varyings_.buffers))
        .set(DrawDescriptor::kVaryings, gpu_address_of(varyings_.outputs));
  }

  // An instanced draw needs room for whole strides: 3 instances with a stride of 8 give 24,
  // whatever the number of vertices in each. An `instance_count` of 0 means a draw that is not
  // instanced. The result is 0 when the GPU rewrites the draw, as it is for the stages behind the
  // vertex shader.
  uint64_t shaded_vertex_count() const {
    if (params_.rewritten) return 0;
    return params_.instance_count ? params_.instance_count * params_.instance_stride.count() : params_.vertices.count();
  }

  // Used for the vertex side and for the tiler job alike, because both must step through the
  // varyings of the instances by the same stride.
  void set_instance_stride(DrawDescriptor& draw) const {
    if (params_.instance_count) draw.set(DrawDescriptor::kInstanceStride, params_.instance_stride.bits);
  }

  // Fills all of the vertex stage's draw descriptor, for a job of its own or for the half of an
  // indexed vertex job. The order matters: the varyings must exist before they are attached, and
  // count_from_zero reads the attribute tables back out of the descriptor. The pilot comes last,
  // yet still ahead of the vertex job in the list, since callers add that job afterwards.
  Result fill_vertex_side(DrawDescriptor& draw, gles_variant_request request) {
    constexpr ProgramStage kStage = ProgramStage::Vertex;
    variant_ = gles_draw_state_variant(state_, kStage, request);
    if (!variant_) return Result::BadInput;
    layout_ = &program_.varyings[kStage];
    TRY(gles_draw_state_build_varyings(state_, params_, *layout_, shaded_vertex_count(), varyings_));
    draw.set(DrawDescriptor::kWideAddresses, true).set(DrawDescriptor::kFirstVertex, params_.vertices.first);
    attach_vertex_varyings(draw);
    set_instance_stride(draw);

    // Tables that the GPU rewrites cannot be shared with other draws.
    gles_attribute_tables& cached = state_.cache.vertex_attributes;
    // `cached` refers to the state's cache. Clearing it before the call keeps this draw off tables
    // that earlier draws use, and clearing it again afterwards keeps later draws off the tables
    // made here.
    if (params_.rewritten) cached = {};
    TRY(gles_draw_state_attach_attributes(state_, state_.vertex_attributes, program_.record(kStage).input_extent,
                                          cached, draw));
    if (params_.rewritten) cached = {};
    if (state_.vertex_attributes && state_.vertex_attributes->instances_count_from_zero) TRY(count_from_zero(draw));
    TRY(gles_draw_state_build_stage_resources(state_, kStage, draw));
    return gles_draw_state_add_pilot(state_, params_, kStage, list_, source_job_);
  }

  void add_vertex_job(gpu::ComputeJob& job) {
    gles_job_index index =
        gles_draw_state_add_job(params_, list_, JobRole::Vertex, job.header, {variant_->stack_bytes});
    // Each vertex job waits for the one added before it, and the first for the pilot if there is
    // one. When a draw is split into several jobs, a later job that depends on `source_job_` thus
    // waits for all of them.
    if (!params_.dependencies_by_caller) gles_job_list_add_dependency(list_, index, source_job_);
    source_job_ = index;
  }

  Result add_vertex_jobs() {
    gpu::ComputeJob* job = gles_draw_state_new_shader_job(state_, gpu::JobType::Vertex);
    if (!job) return Result::Failure;
    vertex_job_ = job;
    job->invocation = invocation_;
    // The job is filled and listed as if it shaded the whole draw. If the draw is split, it is
    // then narrowed to the first part and serves as the template for the others. The list holds
    // only a pointer to it, so changes after add_vertex_job still count.
    TRY(fill_vertex_side(job->draw, {}));
    add_vertex_job(*job);
    if (!params_.vertex_runs.runs.empty()) return add_vertex_runs(*job);
    if (!skips_unused_vertices()) return Result::Ok;
    // Each range keeps its outputs where a single job would have put them, so the indices need no
    // change. For vertices 0 to 109 with the ranges 0 to 9 and 100 to 109, two jobs shade 10
    // vertices each, and the second writes from place 100 on. The gap stays unwritten.
    job->invocation = *gpu::Invocation::for_vertices(params_.sparse_ranges.front().count(), 0);
    for (const gles_vertex_range& range : params_.sparse_ranges.subspan(1))
      TRY(add_vertex_range(*job, range, range.first - params_.vertices.first));
    return Result::Ok;
  }

  // The outputs of each range follow those of the one before, in each instance. Its job counts its vertices from 0,
  // so its block tells the shader the range's first vertex.
  Result add_vertex_runs(gpu::ComputeJob& first) {
    const std::span<const gles_vertex_run> runs = params_.vertex_runs.runs;
    // The tables lie in memory of one address for the CPU and the GPU.
    const auto* table = reinterpret_cast<const gpu::UniformBuffer*>(first.draw.get(DrawDescriptor::kUniformBuffers));
    // Taken, like `table`, before the first job is changed. The steps below give that job tables
    // of its own, while every run must start from the draw's.
    const std::span<const gpu::Attribute> attributes = instance_attributes(first.draw);
    first.invocation = *gpu::Invocation::for_vertices(runs.front().vertices.count(), params_.instance_count);
    first.draw.set(DrawDescriptor::kFirstVertex, runs.front().vertices.first);
    TRY(tell_first_vertex(first, table, runs.front()));
    TRY(attach_run_attributes(first, attributes, runs.front()));
    // Unlike sparse ranges, runs are packed: those of 4, 6 and 5 vertices begin at places 0, 4 and
    // 10.
    uint32_t place = runs.front().vertices.count();
    for (const gles_vertex_run& run : runs.subspan(1)) {
      gpu::ComputeJob* job = nullptr;
      // The new job is a copy of the first and so begins with the first run's tables. The two
      // calls after this one replace them with the run's own.
      TRY(add_vertex_range(first, run.vertices, place, &job));
      TRY(tell_first_vertex(*job, table, run));
      TRY(attach_run_attributes(*job, attributes, run));
      place += run.vertices.count();
    }
    return Result::Ok;
  }

  // The attributes that advance by instance keep their offsets, so the job counts from 0, and the buffers of the
  // attributes that advance by vertex begin at the draw's first vertex.
  Result count_from_zero(DrawDescriptor& draw) const {
    const std::span<const gpu::Attribute> attributes = instance_attributes(draw);
    if (attributes.empty()) return Result::Ok;
    // The table may be shared through the cache, and start_vertex_buffers_at changes the offsets
    // in it, so the draw gets a copy.
    gpu::Attribute* own = gles_pool_copy(*state_.pools->second, attributes);
    if (!own) return Result::Failure;
    const auto* buffers = reinterpret_cast<const gpu::AttributeBuffer*>(draw.get(DrawDescriptor::kAttributeBuffers));
    draw.set(DrawDescriptor::kAttributes, gpu_address_of(own)).set(DrawDescriptor::kFirstVertex, 0);
    return start_vertex_buffers_at(draw, std::span(own, attributes.size()), buffers, params_.vertices.first);
  }

  static bool advances_by_instance(const gpu::Attribute& attribute, const gpu::AttributeBuffer* buffers) {
    // Must come first, because the buffer index of a disabled attribute is not to be followed.
    if (attribute.is_disabled()) return false;
    const gpu::AttributeBufferType type =
        buffers[attribute.get(gpu::Attribute::kBuffer)].get(gpu::AttributeBuffer::kType);
    return type == gpu::AttributeBufferType::ShiftDivisor || type == gpu::AttributeBufferType::MagicDivisor;
  }

  // The vertex stage's attribute table when one of its attributes advances by instance, else none.
  std::span<const gpu::Attribute> instance_attributes(const DrawDescriptor& draw) const {
    const auto* attributes = reinterpret_cast<const gpu::Attribute*>(draw.get(DrawDescriptor::kAttributes));
    const auto* buffers = reinterpret_cast<const gpu::AttributeBuffer*>(draw.get(DrawDescriptor::kAttributeBuffers));
    if (!attributes || !buffers) return {};
    // The whole table is given back, not just the attributes that advance by instance, because
    // callers copy it and the shader finds its attributes by their index.
    const std::span table(attributes, program_.record(ProgramStage::Vertex).input_extent);
    const bool any = std::ranges::any_of(
        table, [buffers](const gpu::Attribute& attribute) { return advances_by_instance(attribute, buffers); });
    return any ? table : std::span<const gpu::Attribute>();
  }

  // The GPU adds a job's first vertex to the elements of attributes that advance by instance too, so their offsets
  // take away the draw's first vertex. The job of a run gets a copy of the table whose offsets take away the run's
  // first vertex instead. Where one of them cannot, the job counts from the draw's first vertex, and the buffers of the
  // attributes that advance by vertex begin at the run's first vertex.
  Result attach_run_attributes(gpu::ComputeJob& job, std::span<const gpu::Attribute> attributes,
                               const gles_vertex_run& run) const {
    if (attributes.empty()) return Result::Ok;
    const auto* buffers =
        reinterpret_cast<const gpu::AttributeBuffer*>(job.draw.get(DrawDescriptor::kAttributeBuffers));
    auto moved_offset = [buffers](const gpu::Attribute& attribute, int64_t vertices) {
      const uint32_t stride = buffers[attribute.get(gpu::Attribute::kBuffer)].get(gpu::AttributeBuffer::kStride);
      return attribute.get(gpu::Attribute::kOffset) + vertices * stride;
    };
    // For a draw whose first vertex is 100, a stride of 16 and an attribute at 0, the table holds
    // the offset -1600. A run from vertex 140 has `run_first` 40, which makes the offset -1600 -
    // 640 = -2240. That cancels the 140 * 16 that the GPU adds.
    const int64_t run_first = int64_t{run.vertices.first} - params_.vertices.first;
    // One choice for the whole job, as it has a single first vertex: if one instance attribute's
    // offset would leave 32 bits, none is moved.
    const bool counts_from_run = std::ranges::all_of(attributes, [&](const gpu::Attribute& attribute) {
      return !advances_by_instance(attribute, buffers) || std::in_range<int32_t>(moved_offset(attribute, -run_first));
    });
    gpu::Attribute* own = gles_pool_copy(*state_.pools->second, attributes);
    if (!own) return Result::Failure;
    const std::span<gpu::Attribute> table(own, attributes.size());
    job.draw.set(DrawDescriptor::kAttributes, gpu_address_of(own));
    // The instance attributes keep the draw's offsets here, which suit the draw's first vertex.
    // The vertex attributes make up the difference through their buffers. The cast needs runs that
    // do not begin before the draw does.
    if (!counts_from_run) {
      job.draw.set(DrawDescriptor::kFirstVertex, params_.vertices.first);
      return start_vertex_buffers_at(job.draw, table, buffers, static_cast<uint64_t>(run_first));
    }
    for (gpu::Attribute& attribute : table) {
      if (!advances_by_instance(attribute, buffers)) continue;
      attribute.set(gpu::Attribute::kOffset, static_cast<int32_t>(moved_offset(attribute, -run_first)));
    }
    return Result::Ok;
  }

  // Gives the draw a copy of the buffer table in which each buffer of attributes that advance by vertex begins
  // `vertices` elements on: its address moves by whole units of the alignment, and the attributes' offsets by the
  // rest. What lay before is beyond the buffer's new size and reads zero.
  Result start_vertex_buffers_at(DrawDescriptor& draw, std::span<gpu::Attribute> attributes,
                                 const gpu::AttributeBuffer* buffers, uint64_t vertices) const {
    using enum gpu::AttributeBufferType;
    constexpr uint64_t kAlignment = gpu::AttributeBuffer::kAlignment;
    // The length of the buffer table is not stored, so it is worked out from the highest entry in
    // use. A MagicDivisor buffer takes a second entry behind its own: if buffers 0 and 3 are used
    // and 3 is of that type, 5 entries are copied.
    size_t count = 0;
    for (const gpu::Attribute& attribute : attributes) {
      if (attribute.is_disabled()) continue;
      const uint16_t index = attribute.get(gpu::Attribute::kBuffer);
      const bool has_continuation = buffers[index].get(gpu::AttributeBuffer::kType) == MagicDivisor;
      count = std::max<size_t>(count, index + (has_continuation ? 2 : 1));
    }
    if (!count) return Result::Ok;
    gpu::AttributeBuffer* own = gles_pool_copy(*state_.pools->second, std::span(buffers, count));
    if (!own) return Result::Failure;
    auto advances_by_vertex = [](const gpu::AttributeBuffer& buffer) {
      const gpu::AttributeBufferType type = buffer.get(gpu::AttributeBuffer::kType);
      return type == Linear || type == Modulus;
    };
    for (gpu::AttributeBuffer& buffer : std::span(own, count)) {
      if (!advances_by_vertex(buffer)) continue;
      // With an alignment of 64, for example, skipping 10 elements of stride 20 is 200 bytes: the
      // address moves by 192, and the loop below adds the other 8 to the attributes' offsets.
      const uint64_t skipped = vertices * buffer.get(gpu::AttributeBuffer::kStride) / kAlignment * kAlignment;
      const uint32_t size = buffer.get(gpu::AttributeBuffer::kSize);
      // A buffer that ends before the new start gets size 0; the subtraction would otherwise wrap
      // round to a huge size.
      buffer.set_address(buffer.address() + skipped)
          .set(gpu::AttributeBuffer::kSize, size > skipped ? static_cast<uint32_t>(size - skipped) : 0);
    }
    for (gpu::Attribute& attribute : attributes) {
      if (attribute.is_disabled() || !advances_by_vertex(own[attribute.get(gpu::Attribute::kBuffer)])) continue;
      const uint32_t stride = own[attribute.get(gpu::Attribute::kBuffer)].get(gpu::AttributeBuffer::kStride);
      const int64_t offset = attribute.get(gpu::Attribute::kOffset) + int64_t(vertices * stride % kAlignment);
      // An offset that does not fit the field cannot be written, so the attribute is disabled
      // instead of reading from a wrapped offset.
      if (std::in_range<int32_t>(offset)) {
        attribute.set(gpu::Attribute::kOffset, static_cast<int32_t>(offset));
      } else {
        attribute = gpu::Attribute::disabled();
      }
    }
    draw.set(DrawDescriptor::kAttributeBuffers, gpu_address_of(own));
    return Result::Ok;
  }

  // Gives the job a copy of the stage's uniform buffer table in which the draw's block is the run's.
  Result tell_first_vertex(gpu::ComputeJob& job, const gpu::UniformBuffer* table, const gles_vertex_run& run) const {
    const size_t count = program_.record(ProgramStage::Vertex).uniform_buffers.size();
    // Without a block for the run, or a table to hold it, the job keeps the table that it has.
    if (!run.block || !table || !count) return Result::Ok;
    gpu::UniformBuffer* own = gles_pool_copy(*state_.pools->second, std::span(table, count));
    if (!own) return Result::Failure;
    for (gpu::UniformBuffer& entry : std::span(own, count)) {
      // The draw's block is recognised by its address. The entry keeps its size, so the run's
      // block must be at least as large as the draw's.
      if (entry.address() == params_.vertex_runs.block) entry = gpu::UniformBuffer::make(run.block, entry.size());
    }
    job.draw.set(DrawDescriptor::kUniformBuffers, gpu_address_of(own));
    return Result::Ok;
  }

  // Every job numbers its vertices from 0, which a shader that reads the number would see.
  bool skips_unused_vertices() const {
    // One range or none leaves nothing to skip. With dependencies by the caller, add_vertex_job
    // links nothing, so the extra jobs would have no order.
    return params_.sparse_ranges.size() > 1 && !params_.instance_count && !params_.dependencies_by_caller &&
           !gles_stage_reads_vertex_id(program_.record(ProgramStage::Vertex));
  }

  // `place` is that of the range's first output.
  Result add_vertex_range(const gpu::ComputeJob& first, gles_vertex_range range, uint32_t place,
                          gpu::ComputeJob** added = nullptr) {
    // Takes over everything from `first` except the vertex range, the instance count and the place
    // of the outputs.
    gpu::ComputeJob* job = gles_pool_copy(*state_.pools->second, std::span(&first, 1));
    gpu::Attribute* outputs =
        gles_pool_copy<gpu::Attribute>(*state_.pools->second, {varyings_.outputs, layout_->outputs.descriptors.size()});
    if (!job || !outputs) return Result::Failure;
    for (gpu::Attribute& output : std::span(outputs, layout_->outputs.descriptors.size())) {
      uint32_t stride = varyings_.buffers[output.get(gpu::Attribute::kBuffer)].get(gpu::AttributeBuffer::kStride);
      // Added to a fresh copy of the stage's table, so places do not add up from range to range.
      // Place 100 with a stride of 16 moves an output by 1600 bytes.
      output.set(gpu::Attribute::kOffset, output.get(gpu::Attribute::kOffset) + place * stride);
    }
    job->invocation = *gpu::Invocation::for_vertices(range.count(), params_.instance_count);
    job->draw.set(DrawDescriptor::kFirstVertex, range.first).set(DrawDescriptor::kVaryings, gpu_address_of(outputs));
    add_vertex_job(*job);
    if (added) *added = job;
    return Result::Ok;
  }

  // For a stage behind the vertex shader. Other jobs find its grid, and memory for its outputs.
  Result fill_later_job(gpu::ComputeJob& job, ProgramStage stage, gles_variant_request request,
                        const gles_varying_tables& inputs) {
    variant_ = gles_draw_state_variant(state_, stage, request);
    if (!variant_) return Result::BadInput;
    // What the stage before wrote as varyings, this stage reads as attributes. Its own varyings
    // must already be in `varyings_`.
    job.draw.set(DrawDescriptor::kWideAddresses, true)
        .set(DrawDescriptor::kAttributeBuffers, gpu_address_of(inputs.buffers))
        .set(DrawDescriptor::kAttributes, gpu_address_of(inputs.inputs))
        .set(DrawDescriptor::kVaryingBuffers, gpu_address_of(varyings_.buffers))
        .set(DrawDescriptor::kVaryings, gpu_address_of(varyings_.outputs));
    return gles_draw_state_build_stage_resources(state_, stage, job.draw);
  }

  // One job for each role, side by side. A `local_size` of 0 makes vertex jobs.
  Result add_later_stage(ProgramStage stage, uint32_t local_size, std::span<const JobRole> roles) {
    // A copy, because the next call but one replaces `varyings_` with this stage's outputs.
    const gles_varying_tables inputs = varyings_;
    layout_ = &program_.varyings[stage];
    TRY(gles_draw_state_build_varyings(state_, params_, *layout_, 0, varyings_));
    auto* job = gles_pool_alloc<gpu::ComputeJob>(*state_.pools->second, roles.size());
    if (!job) return Result::Failure;
    for (JobRole role : roles) {
      *job = {gpu::JobHeader::make(local_size ? gpu::JobType::Compute : gpu::JobType::Vertex),
              *gpu::Invocation::for_vertices(1, 1)};
      job->parameters.set(gpu::ComputeParameters::kTaskSplit, gpu::ComputeParameters::kVertexTaskSplit);
      TRY(fill_later_job(*job, stage, role == JobRole::GeometryCount ? kCountOnly : gles_variant_request(), inputs));
      if (local_size)
        TRY(gles_compute_job_set_grid(*job, {local_size, 1, 1}, {1, 1, 1}, stage == ProgramStage::TessControl));
      // The storage is read from `variant_`, which fill_later_job has just set for this role.
      // After the loop `source_job_` is the last role's job, the one that the tiler jobs are
      // given.
      source_job_ = gles_draw_state_add_job(params_, list_, role, job++->header,
                                            {variant_->stack_bytes, program_.record(stage).workgroup_bytes});
    }
    return Result::Ok;
  }

  Result add_tessellation_jobs() {
    // The control shader runs once for each vertex of the output patch, so that number is its
    // workgroup size. The evaluation shader passes 0 and becomes a vertex job.
    const uint32_t vertices = program_.program(ProgramStage::TessControl).patch_output_vertices;
    TRY(add_later_stage(ProgramStage::TessControl, vertices, std::array{JobRole::TessControl}));
    return add_later_stage(ProgramStage::TessEvaluation, 0, std::array{JobRole::TessEvaluation});
  }

  Result add_geometry_jobs() {
    static constexpr std::array kRoles = {JobRole::GeometryCount, JobRole::Geometry};
    const gles_linked_program& program = program_.program(ProgramStage::Geometry);
    // Other geometry shaders leave the count at 1, so the draw gets a tiler job for the first
    // layer only.
    if (program.geometry.layered_rendering) layer_count_ = state_.layer_count;
    // The lower limit of 1 matters, since a local size of 0 would make vertex jobs. If
    // `geometry_counts` is set, only the last role, Geometry, is built.
    return add_later_stage(ProgramStage::Geometry, std::max<uint32_t>(program.geometry.n_invocations, 1),
                           std::span(kRoles).last(program.geometry_counts ? 1 : kRoles.size()));
  }

  // The fields hold counts less one, so a draw without vertices or indices must not get here. The
  // base offset turns an index into a place among the shaded vertices: with base vertex 5 and
  // first vertex 105 it is -100, so index 100 names output 0.
  Primitive describe_primitive() const {
    Primitive primitive = state_.primitive;
    primitive.set(Primitive::kMode, params_.mode).set(Primitive::kTaskSplit, Primitive::kTilerTaskSplit);
    if (params_.index_type == gpu::IndexType::None)
      return primitive.set(Primitive::kCountMinus1, params_.vertices.count() - 1);
    return primitive.set(Primitive::kIndexType, params_.index_type)
        .set(Primitive::kRestart, params_.restart)
        .set(Primitive::kIndices, state_.vertex_attributes->index_address)
        .set(Primitive::kCountMinus1, params_.index_count - 1)
        .set(Primitive::kBaseOffset, params_.base_vertex - params_.vertices.first);
  }

  Result fill_tiler_job(gpu::TilerJob& job, gpu::JobType type) {
    job = {gpu::JobHeader::make(type), invocation_, describe_primitive()};
    TRY(gles_draw_state_build_fragment_side(state_, params_, job.draw, list_));
    set_instance_stride(job.draw);
    if (params_.instance_count) job.draw.set(DrawDescriptor::kInstancePrimitiveStride, params_.primitive_stride.bits);

    // The slot is dereferenced unchecked, so the fragment side has to be built first.
    const gles_descriptor_slot& fragment = *state_.cache.stages[ProgramStage::Fragment].slot;
    Flags<gpu::FragmentPreload> preloads(fragment.descriptor.preload().get(gpu::PreloadWord::kRegisters));
    if (preloads.has(gpu::FragmentPreload::PrimitiveId))
      job.primitive.set(Primitive::kPrimitiveIdEnable, true).set(Primitive::kPrimitiveIdKept, true);
    return Result::Ok;
  }

  void attach_view(gpu::TilerJob& job, unsigned view) const {
    // The input records of all views lie in one table, view after view: with 5 locations, those of
    // view 1 begin at record 5.
    const size_t inputs_per_view = layout_->inputs.location_count;
    const gles_varying_buffers& buffers = layout_->buffers();
    job.draw.set(DrawDescriptor::kVaryingBuffers, gpu_address_of(varyings_.buffers))
        .set(DrawDescriptor::kPositions, varyings_.buffers[*buffers.find(VaryingKind::Position, view)].address())
        .set(DrawDescriptor::kVaryings, gpu_address_of(varyings_.inputs + view * inputs_per_view));

    bool shader_sizes_points =
        job.primitive.get(Primitive::kMode) == gpu::DrawMode::Points && !state_.constant_point_size;
    std::optional<uint32_t> sizes = shader_sizes_points ? buffers.find(VaryingKind::PointSize, view) : std::nullopt;
    if (sizes) {
      job.primitive.set(Primitive::kPointSizeSource, gpu::PointSizeSource::HalfArray);
      job.primitive_size.set(gpu::PrimitiveSize::kArray, varyings_.buffers[*sizes].address());
    } else {
      // Points that the shader should size, but for which the layout has no size buffer, are drawn
      // at size 1. Everything else uses the state's size.
      job.primitive_size.set(gpu::PrimitiveSize::kConstant, shader_sizes_points ? 1.0f : state_.point_size);
    }
  }

  Result add_tiler_jobs() {
    auto* jobs = gles_pool_alloc<gpu::TilerJob>(*state_.pools->second, params_.view_count * layer_count_);
    if (!jobs) return Result::Failure;
    tiler_job_ = jobs;
    // Only the first job is built in full. The others are copies in which attach_view overwrites
    // what depends on the view.
    TRY(fill_tiler_job(jobs[0], gpu::JobType::Tiler));
    for (unsigned view = 0; view < params_.view_count; ++view) {
      if (view) jobs[view] = jobs[0];
      attach_view(jobs[view], view);
      gles_job_entry& entry =
          list_.entries[gles_draw_state_add_tiler_job(params_, list_, params_.tiler_role, jobs[view], source_job_)];
      entry.first_layer = view;
      entry.layer_count = layer_count_;
    }
    // Runs after attach_view, so the copies for the other layers are complete. With several views
    // the layer count is 1 and nothing is copied, which leaves the views' jobs alone.
    std::fill_n(jobs + 1, layer_count_ - 1, jobs[0]);
    list_.per_layer |= params_.view_count * layer_count_ > 1;
    return Result::Ok;
  }

  Result add_indexed_vertex_job() {
    auto* job = gles_pool_alloc<gpu::IndexedVertexJob>(*state_.pools->second);
    if (!job) return Result::Failure;
    indexed_job_ = job;
    job->vertex_draw = {};
    // Goes before the tiler half, as attach_view needs the varyings and the layout that this sets.
    // `variant_` is still the vertex stage's below, because fill_tiler_job does not change it.
    TRY(fill_vertex_side(job->vertex_draw, kPositionOnly));
    TRY(fill_tiler_job(job->tiler, gpu::JobType::IndexedVertex));
    attach_view(job->tiler, 0);
    // Replaces the task split that describe_primitive chose for plain tiler jobs, so it must
    // follow fill_tiler_job.
    job->tiler.primitive.set(Primitive::kTaskSplit, Primitive::kIndexedVertexTaskSplit)
        .set(Primitive::kSecondaryShader, variant_->attribute_part != nullptr);
    // The call that adds a tiler job takes no storage, so the vertex shader's stack is noted by
    // hand.
    list_.storage.raise_to({variant_->stack_bytes});
    // The first job is the vertex shader's pilot if there is one; it is also the one that the frame may hold back.
    gles_draw_state_add_tiler_job(params_, list_, JobRole::IndexedVertex, job->tiler, list_.job_count ? 0 : kNoJob);
    return Result::Ok;
  }

  gles_draw_state& state_;
  const gles_draw_params& params_;
  gles_job_list& list_;
  const gles_program_state& program_;
  gpu::Invocation invocation_;
  uint32_t layer_count_ = 1;  // That a geometry shader can reach. There is never more than one view then.

  // Of the stage that was built last.
  const gles_variant_info* variant_ = nullptr;
  const gles_varying_layout* layout_ = nullptr;
  gles_varying_tables varyings_;
  // The job whose outputs the next one reads; kNoJob until a pilot or a stage has been added.
  gles_job_index source_job_ = kNoJob;

  // The jobs that were built, as they were built.
  const gpu::ComputeJob* vertex_job_ = nullptr;
  const gpu::TilerJob* tiler_job_ = nullptr;
  const gpu::IndexedVertexJob* indexed_job_ = nullptr;
};

}  // namespace

void gles_job_list_set_bounding_box(const gles_draw_state& state, gles_job_list& list) {
  // Without a viewport the list keeps the box it has, which after construction is unbounded.
  // Otherwise the box is replaced, not widened.
  if (!state.viewport) return;
  const gpu::Viewport& viewport = *state.viewport;
  list.box = {viewport.scissor_min_x, viewport.scissor_min_y, viewport.scissor_max_x, viewport.scissor_max_y};
}

bool gles_draw_state_can_use_indexed_vertex_job(gles_draw_state& state, const gles_draw_params& params) {
  // The job is a single descriptor with one tiler half and one range of vertices, so it cannot
  // serve several views or runs, nor a draw that has no indices or does not rasterise.
  if (params.index_type == gpu::IndexType::None || params.capture || params.discard || params.view_count != 1 ||
      !params.vertex_runs.runs.empty())
    return false;
  if (params.rewritten || params.dependencies_by_caller || state.program->stage_mask != kVertexAndFragment)
    return false;
  // Looked up once and then kept in the state's cache. The answer depends on the program alone, so
  // it must be forgotten when the program changes.
  std::optional<bool>& known = state.cache.shades_positions_alone;
  if (!known) {
    const gles_variant_item* position =
        gles_stage_select_variant(state.program->record(ProgramStage::Vertex), kPositionOnly);
    known = position && position->info->code;
  }
  return *known;
}

Result gles_draw_state_build_draw(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list) {
  // The builder dereferences the program at once, and every draw starts with a vertex stage. If
  // building fails later on, the jobs added so far stay in the list, so the caller must not submit
  // it as it is.
  if (!state.program || !state.program->stage_mask.has(ProgramStage::Vertex)) return Result::BadInput;
  return DrawBuilder(state, params, list).build();
}

}  // namespace quor
