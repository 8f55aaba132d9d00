// The jobs of an emulated draw or dispatch run one after the other: the draw's own, and the passes between them.
#pragma once

#include "gles/context/context.h"
#include "gles/draw/draw_context.h"
#include "gles/draw/emulation/programs.h"

namespace quor {

// What a pass binds: zeroed, or left as it is for the passes that write it before they read it.
enum class EmuMemory : uint8_t { Zeroed, Written };

// `length` bytes of the draw's frame memory, aligned for descriptors, bound at `binding` of `state` with that length.
// Null after reporting that GPU memory ran out.
void* gles_emu_alloc_bound(gles_context& ctx, gles_draw_record& draw, EmuMemory kind, size_t length,
                           gles_draw_state& state, EmuBinding binding);

// Binds the jobs that the passes rewrite for each view at EmuBinding::ViewJobs: `size` bytes for each view of the draw,
// consecutive. Does nothing when there are none.
void gles_emu_bind_view_descs(gles_draw_record& draw, gles_draw_state& state, const void* descriptors, size_t size);

// The programs never ask for the length of an array, so that most buffers are bound without one.
inline constexpr uint64_t kUnboundedLength = UINT32_MAX;

// After a failure, which has been raised as an error, all calls do nothing; only finish() tells.
class EmuJobChain {
 public:
  // The draw's own jobs are in its list already.
  EmuJobChain(gles_context& ctx, gles_draw_record& draw);

  bool ok() const { return ok_; }
  void fail(Result result);
  void abandon() { ok_ = false; }  // The error has been raised.

  // A copy in frame memory, which passes may write. 0 after a failure.
  template <typename T>
  gpu::Address upload(std::span<const T> values) {
    gpu::Address address = ok_ ? gpu_address_of(gles_pool_copy(*state_.pools->second, values)) : 0;
    if (!address) fail(Result::Failure);
    return address;
  }
  template <typename T>
  gpu::Address upload_one(const T& value) {
    return upload(std::span(&value, 1));
  }
  // Room in frame memory for `count` of T, left as it is, which passes write before they read it. 0 after a failure.
  template <typename T>
  gpu::Address reserve(size_t count) {
    gpu::Address address = ok_ ? gpu_address_of(gles_pool_alloc<T>(*state_.pools->second, count)) : 0;
    if (!address) fail(Result::Failure);
    return address;
  }

  // Bindings stay from pass to pass.
  EmuJobChain& bind(EmuBinding binding, gpu::Address address);
  // At the number that the pass that has begun gives the buffer; without a length, the buffer has no end.
  EmuJobChain& bind(EmuTarget target, gpu::Address address) { return bind(target, {address, kUnboundedLength}); }
  EmuJobChain& bind(EmuTarget target, gles_buffer_range range);

  EmuJobChain& begin_pass(EmuProgram program);
  EmuJobChain& set(std::string_view uniform, uint32_t value) { return set_words(uniform, &value); }
  EmuJobChain& set_words(std::string_view uniform, const void* words);
  // Appends the pass. `after_all` has it wait for everything in the frame, and not only for the job before it.
  void run(uint32_t workgroups = 1, bool after_all = false);

  // Appends one of the draw's own jobs; kNoJob is ignored.
  void append(gles_job_index job);
  // Appends every job of the draw's own of the role, in the order in which they were built.
  void append_each(JobRole role);

  // Once every job of the list has been appended.
  bool finish();

 private:
  void bind_own_draw_block(const std::array<uint32_t, 3>& groups);

  gles_context& ctx_;
  gles_draw_record& draw_;
  gles_draw_state& state_;
  bool ok_ = true;
  std::optional<EmuProgram> program_;
  bool reads_draw_block_ = false;  // The program of the pass that has begun.
  gles_job_index last_ = kNoJob;
  gles_job_index length_ = 0;
  std::array<gles_job_index, gles_job_list::kMaxJobs> positions_;
};

}  // namespace quor
