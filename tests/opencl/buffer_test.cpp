/*
 * Checks OpenCL memory objects by creating them through the API and comparing handles, error codes
 * and query answers with expected values. Tables of cases drive the refusals: a row changes the
 * arguments, and the loop checks that the code matches and that a handle comes back only with
 * success. The other tests follow a single object, so that sub-buffers are compared with their
 * parents, SVM-backed buffers with their allocation, and destructor callbacks with the order of
 * their registration. ContextTest supplies a fresh context to each test, but the memory objects
 * are released by the tests themselves, before the context goes.
 */
#include <array>
#include <cstring>
#include <vector>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

using Buffer = ContextTest;

// The origins that the tests expect to succeed, 128, 256 and kSize - 128 = 896, are all multiples
// of 128 within this size.
constexpr size_t kSize = 1024;

// The flags and the presence of a host pointer vary separately, so a row can pair them wrongly in
// either direction.
struct CreateCase {
  const char* name;
  cl_mem_flags flags;
  size_t size;
  bool host_ptr;
  cl_int error;
};

// A row with two faults fixes the order of the checks: size 0 with a stray pointer must report the
// size, so the size is judged before the pointer.
TEST_F(Buffer, RefusesBadArgumentsByTheirFirstFault) {
  // The memory group is a number placed from bit 32 upwards: group 2 sets bit 33 and is accepted,
  // while bit 36 must be refused as an unknown flag.
  const CreateCase cases[] = {
      {"plain", 0, kSize, false, CL_SUCCESS},
      {"copy", CL_MEM_COPY_HOST_PTR, kSize, true, CL_SUCCESS},
      {"use", CL_MEM_USE_HOST_PTR | CL_MEM_READ_ONLY, kSize, true, CL_SUCCESS},
      {"memory group 2", CL_MEM_READ_WRITE | (cl_mem_flags{2} << 32), kSize, false, CL_SUCCESS},
      {"bit 36", cl_mem_flags{1} << 36, kSize, false, CL_INVALID_VALUE},
      {"size 0 and a stray pointer", 0, 0, true, CL_INVALID_BUFFER_SIZE},
      {"copy without a pointer", CL_MEM_COPY_HOST_PTR, kSize, false, CL_INVALID_HOST_PTR},
      {"a pointer without use or copy", CL_MEM_ALLOC_HOST_PTR, kSize, true, CL_INVALID_HOST_PTR},
      {"kernel read and write with read", CL_MEM_KERNEL_READ_AND_WRITE | CL_MEM_READ_ONLY, kSize, false,
       CL_INVALID_VALUE},
      {"two host accesses", CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS, kSize, false, CL_INVALID_VALUE},
      {"two accesses", CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, kSize, false, CL_INVALID_VALUE},
      {"use and copy", CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR, kSize, true, CL_INVALID_VALUE},
  };
  // Buffers made with CL_MEM_USE_HOST_PTR keep using these bytes, so the vector is declared
  // outside the loop and outlives them all.
  std::vector<uint8_t> host(kSize);
  for (const CreateCase& test : cases) {
    // Starts as a failure that no row expects, so a call that leaves the error unwritten cannot
    // pass for a success.
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem buffer = clCreateBuffer(context_, test.flags, test.size, test.host_ptr ? host.data() : nullptr, &error);
    EXPECT_EQ(error, test.error) << test.name;
    EXPECT_EQ(buffer != nullptr, test.error == CL_SUCCESS) << test.name;
    if (buffer) clReleaseMemObject(buffer);
  }
  cl_int error = CL_SUCCESS;
  // A device handle is a non-null pointer to an object of another kind, so a null check alone
  // would not refuse it. The error starts as success here, because the refusal has to write it.
  EXPECT_EQ(clCreateBuffer(reinterpret_cast<cl_context>(the_device()), 0, kSize, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_CONTEXT);
}

TEST_F(Buffer, AnswersItsQueries) {
  std::vector<uint8_t> host(kSize);
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_USE_HOST_PTR | CL_MEM_HOST_READ_ONLY, kSize, host.data(), nullptr);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(answer<cl_mem_object_type>(clGetMemObjectInfo, buffer, CL_MEM_TYPE),
            cl_mem_object_type{CL_MEM_OBJECT_BUFFER});
  // The creation flags name no kernel access, so the answer must carry the default,
  // CL_MEM_READ_WRITE, besides the two flags given.
  EXPECT_EQ(answer<cl_mem_flags>(clGetMemObjectInfo, buffer, CL_MEM_FLAGS),
            CL_MEM_USE_HOST_PTR | CL_MEM_HOST_READ_ONLY | CL_MEM_READ_WRITE);
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, buffer, CL_MEM_SIZE), kSize);
  EXPECT_EQ(answer<void*>(clGetMemObjectInfo, buffer, CL_MEM_HOST_PTR), host.data());
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, buffer, CL_MEM_MAP_COUNT), 0u);
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, buffer, CL_MEM_REFERENCE_COUNT), 1u);
  EXPECT_EQ(answer<cl_context>(clGetMemObjectInfo, buffer, CL_MEM_CONTEXT), context_);
  EXPECT_EQ(answer<cl_mem>(clGetMemObjectInfo, buffer, CL_MEM_ASSOCIATED_MEMOBJECT), nullptr);
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, buffer, CL_MEM_OFFSET), 0u);
  EXPECT_EQ(answer<cl_bool>(clGetMemObjectInfo, buffer, CL_MEM_USES_SVM_POINTER), cl_bool{CL_FALSE});
  cl_uint value = 0;
  // Two separate causes of one error: here the name is unknown though the room suffices, and next
  // the name is good but a 4-byte cl_uint cannot hold a size_t.
  EXPECT_EQ(clGetMemObjectInfo(buffer, CL_MEM_USES_SVM_POINTER + 1, sizeof value, &value, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof value, &value, nullptr), CL_INVALID_VALUE);

  // The origin comes first, then the size: bytes 256 to 383 of the parent. The sub-buffer's host
  // pointer is therefore host.data() + 256 and its offset 256.
  const cl_buffer_region region = {256, 128};
  cl_mem sub = clCreateSubBuffer(buffer, 0, CL_BUFFER_CREATE_TYPE_REGION, &region, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(answer<void*>(clGetMemObjectInfo, sub, CL_MEM_HOST_PTR), host.data() + region.origin);
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, sub, CL_MEM_OFFSET), region.origin);
  EXPECT_EQ(answer<cl_mem>(clGetMemObjectInfo, sub, CL_MEM_ASSOCIATED_MEMOBJECT), buffer);
  // Created with flags 0, the sub-buffer takes over its parent's flags, including the default
  // access.
  EXPECT_EQ(answer<cl_mem_flags>(clGetMemObjectInfo, sub, CL_MEM_FLAGS),
            CL_MEM_USE_HOST_PTR | CL_MEM_HOST_READ_ONLY | CL_MEM_READ_WRITE);
  // One reference is the test's own and the other is held by the living sub-buffer, which keeps
  // its parent from going first.
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, buffer, CL_MEM_REFERENCE_COUNT), 2u) << "the sub-buffer's";
  EXPECT_EQ(clReleaseMemObject(sub), CL_SUCCESS);
  EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
  EXPECT_EQ(clReleaseMemObject(nullptr), CL_INVALID_MEM_OBJECT);
}

// These flags are the ones asked of the sub-buffer; 0 asks for whatever the parent has.
struct SubBufferCase {
  const char* name;
  cl_mem_flags flags;
  cl_buffer_region region;
  cl_int error;
};

// The parent is read-only for kernels and closed to the host, so a sub-buffer may repeat or
// inherit these limits but not widen them.
TEST_F(Buffer, SplitsOnlyWhatItsParentAllows) {
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS, kSize, nullptr, nullptr);
  ASSERT_NE(buffer, nullptr);
  // The range rows differ in where they fail: {kSize, 1} starts just past the end, {128, kSize}
  // starts inside but ends at 1152 of 1024, and {64, 128} fits but starts at an origin that is too
  // finely aligned.
  const SubBufferCase cases[] = {
      {"whole", 0, {0, kSize}, CL_SUCCESS},
      {"last byte", 0, {kSize - 128, 128}, CL_SUCCESS},
      {"write to a read-only parent", CL_MEM_WRITE_ONLY, {0, 128}, CL_INVALID_VALUE},
      {"host read of a host-inaccessible parent", CL_MEM_HOST_READ_ONLY, {0, 128}, CL_INVALID_VALUE},
      {"a host pointer", CL_MEM_COPY_HOST_PTR, {0, 128}, CL_INVALID_VALUE},
      {"size 0", 0, {0, 0}, CL_INVALID_BUFFER_SIZE},
      {"origin at the end", 0, {kSize, 1}, CL_INVALID_VALUE},
      {"beyond the end", 0, {128, kSize}, CL_INVALID_VALUE},
      {"misaligned", 0, {64, 128}, CL_MISALIGNED_SUB_BUFFER_OFFSET},
  };
  for (const SubBufferCase& test : cases) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem sub = clCreateSubBuffer(buffer, test.flags, CL_BUFFER_CREATE_TYPE_REGION, &test.region, &error);
    EXPECT_EQ(error, test.error) << test.name;
    // Refused rows end here; what follows needs a live sub-buffer.
    if (!sub) continue;
    EXPECT_EQ(answer<cl_mem_flags>(clGetMemObjectInfo, sub, CL_MEM_FLAGS), CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS)
        << test.name;
    cl_int again = CL_SUCCESS;
    // The region is reused as it stands. For the row at origin 896 it would not fit into a
    // sub-buffer of 128 bytes, yet the expected error names the object, so the kind of parent is
    // judged before the region.
    EXPECT_EQ(clCreateSubBuffer(sub, 0, CL_BUFFER_CREATE_TYPE_REGION, &test.region, &again), nullptr);
    EXPECT_EQ(again, CL_INVALID_MEM_OBJECT) << "a sub-buffer of a sub-buffer";
    clReleaseMemObject(sub);
  }
  cl_int error = CL_SUCCESS;
  const cl_buffer_region region = {0, 128};
  // The region is valid, which leaves the unknown creation type as the only fault; the next call
  // has a good type and no region.
  EXPECT_EQ(clCreateSubBuffer(buffer, 0, CL_BUFFER_CREATE_TYPE_REGION + 1, &region, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  EXPECT_EQ(clCreateSubBuffer(buffer, 0, CL_BUFFER_CREATE_TYPE_REGION, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  clReleaseMemObject(buffer);
}

// A sub-buffer of a buffer made on memory inside an SVM allocation lies where its parent does in that allocation.
TEST_F(Buffer, ASubBufferInSvmKeepsItsParentsPlace) {
  constexpr size_t kAllocation = 4096;
  constexpr size_t kParentOffset = 256;
  auto* svm = static_cast<uint8_t*>(clSVMAlloc(context_, CL_MEM_READ_WRITE, kAllocation, 0));
  ASSERT_NE(svm, nullptr);
  // The buffer covers bytes 256 to 1279 of the 4096 allocated, so its host pointer is not the
  // start of the allocation.
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_USE_HOST_PTR, kSize, svm + kParentOffset, nullptr);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(answer<cl_bool>(clGetMemObjectInfo, buffer, CL_MEM_USES_SVM_POINTER), cl_bool{CL_TRUE});
  EXPECT_EQ(answer<void*>(clGetMemObjectInfo, buffer, CL_MEM_HOST_PTR), svm + kParentOffset);
  // The offset counts from the parent buffer, not from the SVM allocation, so it is 0 here despite
  // the 256 bytes before it.
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, buffer, CL_MEM_OFFSET), 0u);
  // The sub-buffer starts 256 + 128 = 384 bytes into the allocation but reports an offset of 128.
  const cl_buffer_region region = {128, 256};
  cl_mem sub = clCreateSubBuffer(buffer, 0, CL_BUFFER_CREATE_TYPE_REGION, &region, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(answer<cl_bool>(clGetMemObjectInfo, sub, CL_MEM_USES_SVM_POINTER), cl_bool{CL_TRUE});
  EXPECT_EQ(answer<void*>(clGetMemObjectInfo, sub, CL_MEM_HOST_PTR), svm + kParentOffset + region.origin);
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, sub, CL_MEM_OFFSET), region.origin);
  clReleaseMemObject(sub);
  clReleaseMemObject(buffer);
  // From offset 256, a buffer of 4096 bytes would end at 4352, 256 past the allocation.
  EXPECT_EQ(clCreateBuffer(context_, CL_MEM_USE_HOST_PTR, kAllocation, svm + kParentOffset, nullptr), nullptr)
      << "more than the allocation holds";
  // The allocation is freed last, after both memory objects that lie in it.
  clSVMFree(context_, svm);
}

TEST_F(Buffer, AllocatesSvmOfTheAlignmentsAndFlagsAsked) {
  // What an alignment argument of 0 must yield at least. Of the explicit requests below, 256 goes
  // beyond it and 48 is not a power of two; both must give null.
  constexpr size_t kAlignment = 128;
  void* memory = clSVMAlloc(context_, 0, kSize, 0);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kAlignment, 0u);
  clSVMFree(context_, memory);
  EXPECT_EQ(clSVMAlloc(context_, 0, kSize, 256), nullptr);
  EXPECT_EQ(clSVMAlloc(context_, 0, kSize, 48), nullptr);
  // Atomics are asked for without the fine-grained flag that they depend on.
  EXPECT_EQ(clSVMAlloc(context_, CL_MEM_SVM_ATOMICS, kSize, 0), nullptr);
  EXPECT_EQ(clSVMAlloc(context_, CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, kSize, 0), nullptr);
  EXPECT_EQ(clSVMAlloc(context_, 0, 0, 0), nullptr);
  // Fine-grained buffers need a coherent GPU.
  EXPECT_EQ(clSVMAlloc(context_, CL_MEM_SVM_FINE_GRAIN_BUFFER, kSize, 0), nullptr);
  // Freeing null has to be accepted and do nothing.
  clSVMFree(context_, nullptr);
}

// Global because the callback is a plain function; it collects the numbers in the order in which
// the callbacks run.
std::vector<int> destroyed;
void CL_CALLBACK note_destruction(cl_mem, void* user_data) { destroyed.push_back(*static_cast<int*>(user_data)); }

TEST_F(Buffer, RunsDestructorCallbacksLastFirst) {
  cl_mem buffer = clCreateBuffer(context_, 0, kSize, nullptr, nullptr);
  ASSERT_NE(buffer, nullptr);
  // The callbacks read their number through a pointer into this array, so it has to live until the
  // buffer has been released.
  std::array<int, 10> numbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int& number : numbers)
    ASSERT_EQ(clSetMemObjectDestructorCallback(buffer, note_destruction, &number), CL_SUCCESS);
  // A refused registration must not add an entry either: the list compared below holds exactly the
  // ten numbers.
  EXPECT_EQ(clSetMemObjectDestructorCallback(buffer, nullptr, nullptr), CL_INVALID_VALUE);
  destroyed.clear();
  // This drops the only reference with no command pending. The list is compared without any wait,
  // so the callbacks must have run before the call returns.
  clReleaseMemObject(buffer);
  EXPECT_EQ(destroyed, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

using Pipe = ContextTest;

TEST_F(Pipe, HoldsItsPacketsAndAnswersTheirShape) {
  cl_int error = CL_OUT_OF_RESOURCES;
  // One packet of 16 bytes, so the size reported must be 16, with nothing added for bookkeeping.
  cl_mem pipe = clCreatePipe(context_, CL_MEM_READ_WRITE, 16, 1, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, pipe, CL_MEM_SIZE), 16u);
  EXPECT_EQ(answer<cl_mem_object_type>(clGetMemObjectInfo, pipe, CL_MEM_TYPE), cl_mem_object_type{CL_MEM_OBJECT_PIPE});
  EXPECT_EQ(answer<cl_uint>(clGetPipeInfo, pipe, CL_PIPE_PACKET_SIZE), 16u);
  EXPECT_EQ(answer<cl_uint>(clGetPipeInfo, pipe, CL_PIPE_MAX_PACKETS), 1u);
  uint16_t small = 0;
  // The two bytes of a uint16_t are too few for the cl_uint answer; the next query fails for its
  // name alone, as it asks for no value.
  EXPECT_EQ(clGetPipeInfo(pipe, CL_PIPE_PACKET_SIZE, sizeof small, &small, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetPipeInfo(pipe, CL_PIPE_MAX_PACKETS + 1, 0, nullptr, nullptr), CL_INVALID_VALUE);
  clReleaseMemObject(pipe);

  // More than 2^32 bytes of packets neither wraps nor claims success with less.
  cl_mem huge = clCreatePipe(context_, 0, 1024, (1 << 22) + 1, nullptr, &error);
  // Either outcome passes, since memory may not suffice. The size is 1024 * 4194305 = 4294968320,
  // which 32-bit arithmetic would cut to 1024.
  if (huge) {
    EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, huge, CL_MEM_SIZE), size_t{1024} * ((1 << 22) + 1));
    clReleaseMemObject(huge);
  } else {
    EXPECT_EQ(error, CL_MEM_OBJECT_ALLOCATION_FAILURE);
  }
}

TEST_F(Pipe, RefusesWhatItCannotHold) {
  struct Case {
    cl_mem_flags flags;
    cl_uint packet_size;
    cl_uint packets;
    bool with_properties;
    cl_int error;
  };
  // A packet size of 1025 is one more than the 1024 used for the huge pipe above. Each row has a
  // single fault, so these rows say nothing about the order of the checks.
  const Case cases[] = {
      {CL_MEM_READ_WRITE, 0, 4, false, CL_INVALID_PIPE_SIZE},
      {CL_MEM_READ_WRITE, 1025, 4, false, CL_INVALID_PIPE_SIZE},
      {CL_MEM_READ_WRITE, 4, 0, false, CL_INVALID_PIPE_SIZE},
      {CL_MEM_READ_WRITE, 4, 4, true, CL_INVALID_VALUE},
      {CL_MEM_COPY_HOST_PTR, 4, 4, false, CL_INVALID_VALUE},
      {CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, 4, 4, false, CL_INVALID_VALUE},
  };
  // A list with nothing but its terminator: passing any list at all is refused, even an empty one.
  const cl_pipe_properties properties[] = {0};
  for (const Case& test : cases) {
    cl_int error = CL_SUCCESS;
    EXPECT_EQ(clCreatePipe(context_, test.flags, test.packet_size, test.packets,
                           test.with_properties ? properties : nullptr, &error),
              nullptr);
    EXPECT_EQ(error, test.error) << test.flags << " " << test.packet_size;
  }
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 16, nullptr, &error);
  // A buffer is a valid cl_mem but not a pipe, so the query must look at the object's kind. With
  // size 0 and no pointer, nothing else can be at fault.
  EXPECT_EQ(clGetPipeInfo(buffer, CL_PIPE_PACKET_SIZE, 0, nullptr, nullptr), CL_INVALID_MEM_OBJECT);
  clReleaseMemObject(buffer);
}

}  // namespace
}  // namespace quor::test
