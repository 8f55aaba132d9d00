/*
 * Puts compute passes and a draw's own jobs into one sequence, in which each appended job depends
 * on the one before it. A pass is begin_pass for the program, bind and set for its buffers and
 * uniforms, then run, which builds a dispatch in the draw's job list and appends it. Buffers are
 * bound in the context's secondary draw state, so they carry over between passes. Jobs may be
 * built long before their turn, so append records positions by which finish reorders the list.
 */
#include "gles/draw/emulation/job_chain.h"

#include <cstring>

#include "cutils/assert.h"
#include "gles/context/internal_programs.h"
#include "gles/program/builtin_uniforms.h"

namespace quor {

void* gles_emu_alloc_bound(gles_context& ctx, gles_draw_record& draw, EmuMemory kind, size_t length,
                           gles_draw_state& state, EmuBinding binding) {
  void* memory = gles_pool_alloc<std::byte>(*cframe_frame_get_pool_context(*draw.frame).second, length);
  if (!memory) {
    gles_report_failure(ctx, Result::Failure);
    return nullptr;
  }
  if (kind == EmuMemory::Zeroed) std::memset(memory, 0, length);
  gles_draw_state_set_uniform_data(state, to_underlying(binding), {gpu_address_of(memory), length});
  return memory;
}

void gles_emu_bind_view_descs(gles_draw_record& draw, gles_draw_state& state, const void* descriptors, size_t size) {
  if (!descriptors) return;
  gles_draw_state_set_uniform_data(state, to_underlying(EmuBinding::ViewJobs),
                                   {gpu_address_of(descriptors), size * draw.view_count});
}

EmuJobChain::EmuJobChain(gles_context& ctx, gles_draw_record& draw)
    : ctx_(ctx), draw_(draw), state_(ctx.draw->secondary_state) {
  gles_draw_state_set_frame_context(state_, ctx.draw_state->pools);
  // The secondary state belongs to the context, so what an earlier user bound there has to go
  // before the first pass.
  gles_draw_state_clear_uniform_data(state_);
  draw.jobs.uses_second_pool = true;
}

void EmuJobChain::fail(Result result) {
  // The exchange lets only the first failure raise an error.
  if (std::exchange(ok_, false)) gles_report_failure(ctx_, result);
}

EmuJobChain& EmuJobChain::bind(EmuBinding binding, gpu::Address address) {
  gles_draw_state_set_uniform_data(state_, to_underlying(binding), {address, kUnboundedLength});
  return *this;
}

EmuJobChain& EmuJobChain::bind(EmuTarget target, gles_buffer_range range) {
  QUOR_ASSERT(program_);
  gles_draw_state_set_uniform_data(state_, gles_emu_target_binding(*program_, target), range);
  return *this;
}

EmuJobChain& EmuJobChain::begin_pass(EmuProgram program) {
  // Set even after a failure, so that a bind by EmuTarget, which finds its number by program,
  // still passes its assertion.
  program_ = program;
  gles_program_state* state =
      ok_ ? gles_internal_program_get(ctx_, ProgramStage::Compute, gles_emu_program_source(program)) : nullptr;
  ok_ = state != nullptr;
  if (!ok_) return *this;
  gles_draw_state_set_program(state_, state);
  draw_.kept.emplace_back(RefPtr(state));
  reads_draw_block_ = gles_builtin_uniforms_bind_draw_block(state->program(ProgramStage::Compute).interface,
                                                            *state->instances[ProgramStage::Compute]);
  return *this;
}

EmuJobChain& EmuJobChain::set_words(std::string_view uniform, const void* words) {
  if (ok_) gles_program_set_named_uniform(*state_.program->instances[ProgramStage::Compute], uniform, words);
  return *this;
}

void EmuJobChain::run(uint32_t workgroups, bool after_all) {
  const gles_draw_params params = {
      .kind = DrawKind::Dispatch, .groups = {workgroups, 1, 1}, .dependencies_by_caller = true};
  // Comes before the job is built, so that the job sees the block, and before ok_ is read, since
  // the upload may fail.
  if (reads_draw_block_) bind_own_draw_block(params.groups);
  ok_ = ok_ && gles_check(ctx_, gles_draw_state_build_job(state_, params, draw_.jobs));
  if (!ok_) return;
  draw_.jobs.jobs()
      .back()
      .descriptor->set(gpu::JobHeader::kSuppressPrefetch, true)
      .set(gpu::JobHeader::kBarrier, after_all);
  append(draw_.jobs.job_count - 1);
}

// A pass that reads gl_NumWorkGroups finds it in a block of its own, like an application's dispatch.
void EmuJobChain::bind_own_draw_block(const std::array<uint32_t, 3>& groups) {
  gles_draw_block block;
  block.workgroup_count = groups;
  const gpu::Address address = upload_one(block);
  if (address) gles_draw_state_set_uniform_buffer(state_, gles_draw_block::kBinding, {address, sizeof block});
}

void EmuJobChain::append(gles_job_index job) {
  if (!ok_ || job == kNoJob) return;
  // Appending job 2 and then job 0 gives positions_[2] = 0 and positions_[0] = 1. A job must be
  // appended only once, or its first position is left without a job.
  positions_[job] = length_++;
  // The first job gets kNoJob here, as last_ starts with it.
  gles_job_list_add_dependency(draw_.jobs, job, std::exchange(last_, job));
  if (draw_.jobs.entries[job].role == JobRole::Tiler) gles_job_list_add_dependency(draw_.jobs, job, kJobBeforeList);
}

void EmuJobChain::append_each(JobRole role) {
  const auto built = static_cast<gles_job_index>(draw_.jobs.job_count);
  for (gles_job_index job = 0; job < built; ++job)
    if (draw_.jobs.entries[job].role == role) append(job);
}

bool EmuJobChain::finish() {
  // Only the first length_ entries are read, and they are all filled only if every job of the list
  // was appended.
  if (ok_) gles_job_list_reorder(draw_.jobs, std::span(positions_).first(length_));
  return ok_;
}

}  // namespace quor
