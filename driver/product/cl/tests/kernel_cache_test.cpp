// The cache of the kernels that device-side enqueues launch: kept while a launch family of their program lives, never
// shared between two users at once, and let go of with the program's last family.
#include <vector>

#include "cl/kernel.h"
#include "cl/kernel_cache.h"
#include "cl/program.h"
#include "cl/tests/cl_context.h"

namespace quor::test {
namespace {

class KernelCache : public ClContextTest {
 protected:
  void SetUp() override {
    ClContextTest::SetUp();
    const char* source = "kernel void child(global int* out) { out[0] = 1; }";
    qcl_status status = QCL_OUT_OF_RESOURCES;
    program_ = qcl_program_create_from_source(*context_, {&source, 1}, nullptr, status);
    ASSERT_EQ(status, QCL_SUCCESS);
    ASSERT_EQ(qcl_program_build(*program_, program_->devices, "", nullptr, nullptr), QCL_SUCCESS);
  }
  void TearDown() override {
    qcl_release(program_);
    ClContextTest::TearDown();
  }
  qcl_kernel* take() {
    qcl_status status = QCL_OUT_OF_RESOURCES;
    qcl_kernel* kernel = qcl_kernel_cache_take(*program_, "child", status);
    EXPECT_EQ(status, QCL_SUCCESS);
    return kernel;
  }
  int32_t program_references() const { return program_->references.load(); }

  qcl_program* program_ = nullptr;
};

TEST_F(KernelCache, AKernelIsMadeOnceWhileAFamilyOfItsProgramLives) {
  qcl_kernel_cache_family_begin(*program_);
  qcl_kernel* first = take();
  qcl_kernel_cache_give_back(first);
  qcl_kernel* second = take();
  EXPECT_EQ(second, first);
  qcl_kernel_cache_give_back(second);
  // The cached kernel holds the program until the family ends, and not after.
  EXPECT_EQ(program_references(), 2);
  qcl_kernel_cache_family_end(*program_);
  EXPECT_EQ(program_references(), 1);
  EXPECT_EQ(program_->attached_kernels.load(), 0);
}

TEST_F(KernelCache, AKernelInUseIsNotHandedOutAgain) {
  qcl_kernel_cache_family_begin(*program_);
  // More users at once than the cache has entries: each has a kernel of its own, and those past the entries are not
  // kept.
  std::vector<qcl_kernel*> taken;
  for (size_t at = 0; at <= kKernelCacheEntries; ++at) taken.push_back(take());
  for (size_t at = 1; at < taken.size(); ++at) EXPECT_NE(taken[at], taken[at - 1]);
  EXPECT_EQ(program_references(), 1 + static_cast<int32_t>(taken.size()));
  for (qcl_kernel* kernel : taken) qcl_kernel_cache_give_back(kernel);
  EXPECT_EQ(program_references(), 1 + static_cast<int32_t>(kKernelCacheEntries));
  qcl_kernel_cache_family_end(*program_);
  EXPECT_EQ(program_references(), 1);
}

// A kernel in use when the program's last family ends goes once it is given back.
TEST_F(KernelCache, APurgedKernelInUseGoesWhenGivenBack) {
  qcl_kernel_cache_family_begin(*program_);
  qcl_kernel* kernel = take();
  qcl_kernel_cache_family_end(*program_);
  EXPECT_EQ(program_references(), 2);
  qcl_kernel_cache_give_back(kernel);
  EXPECT_EQ(program_references(), 1);
  // Without a family nothing is kept.
  qcl_kernel_cache_give_back(take());
  EXPECT_EQ(program_references(), 1);
}

}  // namespace
}  // namespace quor::test
