// A hand-assembled job on its whole way: through the command runtime, the kernel interface and the job manager.

#include <gtest/gtest.h>

#include <numeric>

#include "cctx/tests/test_context.h"
#include "cmar/executor.h"
#include "cmem/gpu_heap.h"
#include "cmem/linear.h"
#include "gpu/descriptors/job.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/isa/assembly.h"

namespace quor {
namespace {

using namespace gpu;

class SubmittedJob : public testing::Test {
 protected:
  // Must be a multiple of 3, as run splits the threads into three groups, here of 32.
  static constexpr uint32_t kThreads = 96;
  using Vector = std::array<float, kThreads>;

  SubmittedJob() { cmem_linear2_init(data_, *context_, 16, {MemChannel::Unnamed, MemFlag::ReadWrite}); }

  template <typename T>
  T& gpu_new() {
    return *new (cmem_linear2_alloc(data_, sizeof(T), 6)) T{};
  }

  EventStatus run(const std::string& text, std::array<Address, 2> uniforms) {
    isa::Assembled assembled = isa::assemble(text);
    EXPECT_EQ(assembled.error, "");
    cmem_gpu_handle code;
    EXPECT_EQ(cmem_gpu_upload(cmem_gpu_program_heap(*context_), code, assembled.code.data(), assembled.code.size(), 7),
              Result::Ok);

    // The assignment yields the object in GPU memory, not a copy, so the descriptor addresses set
    // below land in the job that is submitted.
    auto& job = gpu_new<ComputeJob>() = {JobHeader::make(JobType::Compute),
                                         *Invocation::for_compute({kThreads / 3, 1, 1}, {3, 1, 1}, false)};
    job.draw.set(DrawDescriptor::kState,
                 gpu_address_of(&gpu_new<RendererState>().set(RendererState::kShader, code.address)));
    // The uniforms are copied into GPU memory because the parameter itself lives on the host's
    // stack.
    job.draw.set(DrawDescriptor::kPushUniforms, gpu_address_of(&(gpu_new<decltype(uniforms)>() = uniforms)));
    cmar_job_chain chain{gpu_address_of(&job), CoreRequirement::Compute};
    RefPtr<cmar_queue> queue = cmar_create_queue(*context_, QueueFlag::OutOfOrder);
    RefPtr<cmar_event> event;
    EXPECT_EQ(cmar_enqueue_commands(*queue, context_->gl_executor, &chain, nullptr, nullptr, nullptr, &event),
              Result::Ok);
    EXPECT_EQ(cmar_queue_flush(*queue), Result::Ok);
    EventStatus status = cmar_event_wait(*event);
    // The code may go only now that the wait has returned, since the job runs from it until then.
    cmem_gpu_free(code);
    return status;
  }

 private:
  TestContext context_;
  cmem_linear2 data_;
};

// Element i starts as i + 0.5 and gains 100, both exact in a float, so the sums can be compared
// for equality. r60 counts through the three groups, otherwise elements from 32 on would keep
// their old values. The second run passes address 0 for the addend, where nothing can be loaded,
// so the job must not report completion. It comes after the sums are checked because both runs use
// the same vector.
TEST_F(SubmittedJob, AddsTwoVectorsOrReportsAFault) {
  const std::string add = R"(
    {
      LSHIFT_I32 r2, r60, 2
      *NOP
      LOAD_I32 r0, u0, u0.w1, r2
    }
    { wait(0)
      LOAD_I32 r1, u1, u1.w1, r2
    }
    { end
      FADD_F32 r0, r0, r1
      *NOP
      STORE_I32 r0, u0, u0.w1, r2
    }
  )";
  Vector& sum = gpu_new<Vector>();
  Vector& addend = gpu_new<Vector>();
  std::iota(sum.begin(), sum.end(), 0.5f);
  addend.fill(100);
  ASSERT_EQ(run(add, {gpu_address_of(&sum), gpu_address_of(&addend)}), EventStatus::Complete);
  for (uint32_t index = 0; index < kThreads; ++index) EXPECT_EQ(sum[index], index + 100.5f);
  EXPECT_NE(run(add, {gpu_address_of(&sum), 0}), EventStatus::Complete);
}

}  // namespace
}  // namespace quor
