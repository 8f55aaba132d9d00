/*
 * Checks where buffers, sub-buffers and SVM place their storage, what it first holds, and how
 * creation fails once the simulator's GPU memory is limited. Tests that need a context take it
 * from the ClContextTest fixture. Sub-buffers are released before their parents, and the SVM
 * allocation is freed only after the buffers that lie in it.
 */
#include <cstring>

#include "cl/memory.h"
#include "cl/svm.h"
#include "cl/tests/cl_context.h"
#include "simulator/kernel/control.h"

namespace quor::test {
namespace {

using Memory = ClContextTest;

// The storage of a sub-buffer of a buffer in SVM is its parent's, further on by the sub-buffer's own origin.
TEST_F(Memory, ASubBufferInSvmLiesWithinItsParent) {
  constexpr size_t kParentOffset = 256;
  constexpr size_t kOrigin = 128;
  auto* svm = static_cast<uint8_t*>(qcl_svm_alloc(*context_, CL_MEM_READ_WRITE, 4096, 0));
  ASSERT_NE(svm, nullptr);
  qcl_status status = QCL_FAILURE;
  qcl_mem_object* buffer =
      qcl_buffer_create(*context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, 1024, svm + kParentOffset, status);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(qcl_mem_cpu_address(*buffer), svm + kParentOffset);
  qcl_mem_object* sub = qcl_sub_buffer_create(*buffer, CL_MEM_READ_WRITE, kOrigin, 128, status);
  ASSERT_NE(sub, nullptr);
  // Both offsets add up: 256 + 128 puts the sub-buffer 384 bytes into the SVM allocation.
  EXPECT_EQ(qcl_mem_cpu_address(*sub), svm + kParentOffset + kOrigin);
  // The sub-buffer was not created with CL_MEM_USE_HOST_PTR, so it must get this flag through its
  // parent.
  EXPECT_TRUE(sub->has(kMemFlagUsesSvmPointer));
  qcl_release(sub);
  qcl_release(buffer);
  qcl_svm_free(*context_, svm);
}

TEST_F(Memory, BuffersCopyTheirInitialContents) {
  std::array<uint8_t, 300> bytes;
  // The pattern repeats only after 256 bytes. Byte 128 is 896 mod 256 = 128 while byte 0 is 0, so
  // a sub-buffer that wrongly began at its parent's start would not match.
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<uint8_t>(at * 7);
  qcl_status status = QCL_FAILURE;
  qcl_mem_object* buffer =
      qcl_buffer_create(*context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(), bytes.data(), status);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::memcmp(qcl_mem_cpu_address(*buffer), bytes.data(), bytes.size()), 0);
  qcl_mem_object* sub = qcl_sub_buffer_create(*buffer, CL_MEM_READ_WRITE, 128, 128, status);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(std::memcmp(qcl_mem_cpu_address(*sub), bytes.data() + 128, 128), 0);
  qcl_release(sub);
  qcl_release(buffer);
}

TEST(ContextProperties, RefuseANullPlatform) {
  // The first 0 is the platform's value, the second ends the list.
  const cl_context_properties null_platform[] = {CL_CONTEXT_PLATFORM, 0, 0};
  EXPECT_EQ(qcl_context_check_properties(null_platform), CL_INVALID_PROPERTY);
  const cl_context_properties none[] = {0};
  EXPECT_EQ(qcl_context_check_properties(none), CL_SUCCESS);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

class OutOfGpuMemory : public ClContextTest {
 protected:
  // Runs even when an ASSERT has ended the test early, so that the limit does not reach later
  // tests.
  void TearDown() override {
    sim::control::reset();
    ClContextTest::TearDown();
  }
};

// Memory objects that the GPU cannot hold fail as the application is told, and the context goes on working once memory
// is there again.
TEST_F(OutOfGpuMemory, MemoryObjectsFailAndTheContextRecovers) {
  constexpr size_t kLarge = 64 << 20;
  sim::control::set_memory_limit(1 << 20);
  // Starts as success, so the failure expected below must have been written by the call.
  qcl_status status = QCL_SUCCESS;
  EXPECT_EQ(qcl_buffer_create(*context_, CL_MEM_READ_WRITE, kLarge, nullptr, status), nullptr);
  EXPECT_EQ(status, QCL_MEM_OBJECT_ALLOCATION_FAILURE);
  EXPECT_EQ(qcl_svm_alloc(*context_, CL_MEM_READ_WRITE, kLarge, 0), nullptr);
  sim::control::set_memory_limit(UINT64_MAX);
  qcl_mem_object* buffer = qcl_buffer_create(*context_, CL_MEM_READ_WRITE, kLarge, nullptr, status);
  ASSERT_NE(buffer, nullptr);
  EXPECT_NE(qcl_mem_cpu_address(*buffer), nullptr);
  qcl_release(buffer);
}

}  // namespace
}  // namespace quor::test
