// The entry to job building, and the jobs that stand alone: dispatches and rectangles.

#include "cpom/jobs/builder.h"
#include "gpu/workgroup_split.h"

namespace quor {
namespace {

using gpu::DrawDescriptor;
using gpu::Invocation;
using gpu::Primitive;

constexpr uint32_t kRectangleVertices = 4;
constexpr uint16_t kRectangleRestart = 0xFFFF;

// Tables of an earlier pass may be gone.
void enter_pass(gles_draw_state& state) {
  // The cached tables hold good only while the pools keep the identity they were built under, so
  // both public entries come through here before they touch the cache.
  if (state.cache.pool_identity == state.pools->identity) return;
  state.cache = {};
  // Clearing the cache resets the identity with it, so this has to come second.
  state.cache.pool_identity = state.pools->identity;
}

Result build_dispatch(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list) {
  constexpr ProgramStage kStage = ProgramStage::Compute;
  // A zero in any dimension means no work, which is success with no job added, even when no
  // program is bound.
  if (std::ranges::count(params.groups, 0)) return Result::Ok;
  if (!state.program || !state.program->stage_mask.has(kStage)) return Result::BadInput;
  const gles_stage_record& record = state.program->record(kStage);
  // This choice must come before the resources and the pilot below, as both work from the variant
  // that the stage's cache entry holds.
  const gles_variant_info* variant = gles_draw_state_variant(state, kStage, {});
  if (!variant) return Result::BadInput;

  gpu::ComputeJob* job = gles_draw_state_new_shader_job(state, gpu::JobType::Compute);
  if (!job) return Result::Failure;
  // Workgroup memory or the shader's own flag rules out merging or splitting workgroups in the
  // grid.
  bool whole_groups = record.workgroup_bytes || variant->flags.has(gpu::ShaderFlag::NeedsWholeGroup);
  TRY(gles_compute_job_set_grid(*job, *state.program->program(kStage).local_size, params.groups, whole_groups));
  TRY(gles_draw_state_build_stage_resources(state, kStage, job->draw));
  // Compute goes through the fragment side's attribute table and its cache slot, with the image
  // count as the number of attributes it can address.
  TRY(gles_draw_state_attach_attributes(state, state.fragment_attributes, record.image_count,
                                        state.cache.fragment_attributes, job->draw));
  gles_job_index pilot;
  TRY(gles_draw_state_add_pilot(state, params, kStage, list, pilot));
  gles_job_index index = gles_draw_state_add_job(params, list, JobRole::Compute, job->header,
                                                 {variant->stack_bytes, record.workgroup_bytes});
  // The pilot computes uniforms that this job reads, so it has to finish first. A caller that
  // orders jobs itself gets no links from here.
  if (!params.dependencies_by_caller) gles_job_list_add_dependency(list, index, pilot);
  list.uses_second_pool |= params.rewritten;
  return Result::Ok;
}

// One strip for each rectangle: 0, 1, 2, 3, restart, 4, 5, 6, 7 and so on.
Result index_rectangles(gles_draw_state& state, uint32_t count, Primitive& primitive) {
  // Four indices for each rectangle and a restart between neighbours, with none after the last:
  // two rectangles give 2 * 5 - 1 = 9. A count of 0 would wrap, and the caller asks only for more
  // than one.
  uint32_t index_count = count * (kRectangleVertices + 1) - 1;
  // The loop writes a restart after the last rectangle as well, so one more slot is needed than
  // the job is told to read.
  auto* indices = gles_pool_alloc<uint16_t>(*state.pools->general, index_count + 1);
  if (!indices) return Result::Failure;
  primitive.set(Primitive::kIndexType, gpu::IndexType::U16)
      .set(Primitive::kRestart, gpu::RestartMode::AllOnes)
      .set(Primitive::kIndices, gpu_address_of(indices))
      .set(Primitive::kCountMinus1, index_count - 1);
  for (uint32_t vertex = 0; vertex < count * kRectangleVertices;) {
    *indices++ = vertex++;
    // The vertex number has already moved on here, so the test holds after 3, 7, 11 and so on.
    if (vertex % kRectangleVertices == 0) *indices++ = kRectangleRestart;
  }
  return Result::Ok;
}

void attach_rectangle_varyings(DrawDescriptor& draw, const gles_rectangle_vertices& vertices) {
  draw.set(DrawDescriptor::kVaryings, gpu_address_of(vertices.varyings))
      .set(DrawDescriptor::kVaryingBuffers, gpu_address_of(vertices.varying_buffers));
}

Result build_rectangles(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list) {
  const uint32_t count = params.instance_count;
  if (!count) return Result::Ok;
  // Indices are 16 bits wide and 0xFFFF is the restart, so the limit is 65535 / 4 = 16383
  // rectangles. Their highest index is then 65531, which can't be mistaken for a restart.
  if (count > kRectangleRestart / kRectangleVertices) return Result::BadInput;
  auto* job = gles_pool_alloc<gpu::TilerJob>(*state.pools->second);
  if (!job) return Result::Failure;
  *job = {gpu::JobHeader::make(gpu::JobType::Tiler), *Invocation::for_vertices(count * kRectangleVertices, 0),
          state.primitive};
  // These fields override what was copied from the state's primitive. The count of 4 vertices
  // stands for a single rectangle, which needs no indices; index_rectangles replaces it for more.
  job->primitive.set(Primitive::kMode, gpu::DrawMode::TriangleStrip)
      .set(Primitive::kTaskSplit, Primitive::kTilerTaskSplit)
      .set(Primitive::kCountMinus1, kRectangleVertices - 1);
  if (count > 1) TRY(index_rectangles(state, count, job->primitive));
  TRY(gles_draw_state_build_fragment_side(state, params, job->draw, list));
  attach_rectangle_varyings(job->draw, params.rectangles);
  job->draw.set(DrawDescriptor::kPositions, gpu_address_of(params.rectangles.positions));

  // The job joins the list only now, when nothing can fail any more, so an error above leaves no
  // half-built tiler job in it. It has no source job, as its positions come ready from the params.
  list.entries[gles_draw_state_add_tiler_job(params, list, params.tiler_role, *job, kNoJob)].first_layer = params.layer;
  // Once one job has a layer other than 0, the list stays marked.
  list.per_layer |= params.layer != 0;
  return Result::Ok;
}

}  // namespace

gpu::ComputeJob* gles_draw_state_new_shader_job(gles_draw_state& state, gpu::JobType type) {
  auto* job = gles_pool_alloc<gpu::ComputeJob>(*state.pools->second);
  if (!job) return nullptr;
  *job = {gpu::JobHeader::make(type)};
  job->draw.set(DrawDescriptor::kWideAddresses, true);
  job->parameters.set(gpu::ComputeParameters::kTaskSplit, gpu::ComputeParameters::kVertexTaskSplit);
  return job;
}

Result gles_compute_job_set_grid(gpu::ComputeJob& job, Invocation::Size local_size, Invocation::Size groups,
                                 bool whole_groups) {
  // There is no invocation when the sizes can't be expressed, and the job is then left without a
  // grid.
  std::optional<Invocation> invocation = Invocation::for_compute(local_size, groups, whole_groups);
  if (!invocation) return Result::BadInput;
  job.invocation = *invocation;
  // This replaces the vertex task split from gles_draw_state_new_shader_job, and gets the job
  // after its grid is in place.
  cutils_choose_task_split(job);
  return Result::Ok;
}

gles_job_index gles_draw_state_add_job(const gles_draw_params& params, gles_job_list& list, JobRole role,
                                       gpu::JobHeader& header, gles_job_storage storage) {
  gles_job_index job = gles_job_list_add_job(list, role, header, storage);
  // A caller that wants to link jobs itself finds them here by role. A second job of the same role
  // overwrites the first one's index.
  if (params.built_jobs) (*params.built_jobs)[role] = job;
  return job;
}

// Chains each tiler job to the one before: after A and B, adding C makes it wait for B, and so for
// A too. The source is the job whose output this one needs, or kNoJob.
gles_job_index gles_draw_state_add_tiler_job(const gles_draw_params& params, gles_job_list& list, JobRole role,
                                             gpu::TilerJob& job, gles_job_index source) {
  gles_job_index index = gles_draw_state_add_job(params, list, role, job.header);
  if (!params.dependencies_by_caller) {
    gles_job_list_add_dependency(list, index, source);
    gles_job_list_add_dependency(list, index, list.last_tiler_job);
  }
  // The end of the chain moves on even when the caller sets the dependencies, so later jobs still
  // see the latest tiler job.
  return list.last_tiler_job = index;
}

Result gles_draw_state_build_job(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list) {
  enter_pass(state);
  // Draws leave before the record of the last draw is dropped, since they are the kind that may be
  // repeated from it.
  if (params.kind == DrawKind::Draw) return gles_draw_state_build_draw(state, params, list);
  // They share the block's tables with the draws.
  state.cache.last_draw.valid = false;
  return params.kind == DrawKind::Dispatch ? build_dispatch(state, params, list)
                                           : build_rectangles(state, params, list);
}

// Builds the same fragment side as a rectangle, but into the caller's descriptor and without a
// tiler job or positions. It overwrites shared tables too, so the last draw can't be repeated
// after it.
Result gles_draw_state_build_fragment_descriptor(gles_draw_state& state, const gles_draw_params& params,
                                                 DrawDescriptor& descriptor, gles_job_list& list) {
  enter_pass(state);
  state.cache.last_draw.valid = false;
  TRY(gles_draw_state_build_fragment_side(state, params, descriptor, list));
  attach_rectangle_varyings(descriptor, params.rectangles);
  descriptor.set(DrawDescriptor::kPositions, DrawDescriptor::kNoPositions);
  return Result::Ok;
}

}  // namespace quor
