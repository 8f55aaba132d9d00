/*
 * Checks that memory an application already holds can serve as an OpenCL buffer in place. The
 * fixture looks up the import function at run time and builds one kernel that doubles ints. A test
 * fills memory through a CPU pointer, imports it, runs the kernel, and expects the doubled values
 * through that same pointer, so a hidden copy would show. Host memory and a file descriptor are
 * imported this way, and a last test passes arguments that must be refused. Host pages are freed
 * only after their buffer is released.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

// The vendor's import extension, as an application spells it.
constexpr cl_bitfield kImportType = 0x40B2;
constexpr cl_bitfield kImportHost = 0x40B3;
constexpr cl_bitfield kImportDmaBuf = 0x40B4;
constexpr cl_bitfield kConsistentWithHost = 0x41E3;
using ImportMemory = cl_mem(CL_API_CALL*)(cl_context, cl_mem_flags, const cl_bitfield*, void*, size_t, cl_int*);

// Not constexpr: clCreateProgramWithSource takes a const char**, and the address of a constant
// pointer would not convert to it.
const char* kDouble = R"(
kernel void twice(global int* data, int count) {
  for (int i = 0; i < count; ++i) data[i] *= 2;
}
)";

class Import : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    import_ =
        reinterpret_cast<ImportMemory>(clGetExtensionFunctionAddressForPlatform(the_platform(), "clImportMemoryOXU"));
    ASSERT_NE(import_, nullptr);
    cl_int error = CL_OUT_OF_RESOURCES;
    program_ = clCreateProgramWithSource(context_, 1, &kDouble, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program_, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
    twice_ = clCreateKernel(program_, "twice", &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }
  void TearDown() override {
    // Either handle is still null when an assertion stopped SetUp early, hence the checks.
    if (twice_) clReleaseKernel(twice_);
    if (program_) clReleaseProgram(program_);
    QueueTest::TearDown();
  }

  // An empty property list is passed as a null pointer. A buffer that was made is noted in
  // objects_, so a test that releases it must also take it out of there; a refused import notes
  // nothing.
  cl_mem import(void* memory, size_t size, const std::vector<cl_bitfield>& properties, cl_int& error) {
    cl_mem buffer =
        import_(context_, CL_MEM_READ_WRITE, properties.empty() ? nullptr : properties.data(), memory, size, &error);
    if (buffer) objects_.push_back(buffer);
    return buffer;
  }
  // Doubles the first `count` ints of the buffer on the GPU.
  void double_on_gpu(cl_mem buffer, int count) {
    ASSERT_EQ(clSetKernelArg(twice_, 0, sizeof buffer, &buffer), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(twice_, 1, sizeof count, &count), CL_SUCCESS);
    // A task is a single work-item, which is why the kernel loops over the ints itself.
    ASSERT_EQ(clEnqueueTask(queue_, twice_, 0, nullptr, nullptr), CL_SUCCESS);
    // The callers read the memory through the CPU next, so the kernel must have ended.
    ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  }

  ImportMemory import_ = nullptr;
  cl_program program_ = nullptr;
  cl_kernel twice_ = nullptr;
};

TEST_F(Import, HostMemoryIsTheBufferItself) {
  constexpr size_t kPage = 4096;
  // At the start of a page, and 100 bytes into one.
  for (size_t offset : {size_t{0}, size_t{100}}) {
    // Two pages, because at offset 100 the 4096-byte buffer ends at byte 4196, inside the second
    // one. The offset is a multiple of 4, so the ints stay aligned.
    void* pages = aligned_alloc(kPage, 2 * kPage);
    ASSERT_NE(pages, nullptr);
    auto* values = reinterpret_cast<int*>(static_cast<uint8_t*>(pages) + offset);
    constexpr int kCount = 64;
    std::iota(values, values + kCount, -5);
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem buffer = import(values, kPage, {kImportType, kImportHost, 0}, error);
    ASSERT_EQ(error, CL_SUCCESS) << offset;
    EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, buffer, CL_MEM_SIZE), kPage);
    EXPECT_EQ(answer<void*>(clGetMemObjectInfo, buffer, CL_MEM_HOST_PTR), values);
    double_on_gpu(buffer, kCount);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(values[i], 2 * (i - 5)) << offset << " " << i;
    std::vector<int> read(kCount);
    ASSERT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, kCount * sizeof(int), read.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), values));
    // The buffer lies on these pages, so it goes before they are freed.
    clReleaseMemObject(buffer);
    objects_.pop_back();
    free(pages);
  }
}

TEST_F(Import, ADmaBufTakesItsWholeSizeWhenAskedFor) {
  constexpr size_t kSize = 3 * 4096;
  const int fd = memfd_create("import-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  // A shared mapping shows writes made to the descriptor's pages, which is how the GPU's results
  // become visible in values.
  void* view = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  auto* values = static_cast<int*>(view);
  constexpr int kCount = 100;
  std::iota(values, values + kCount, 1);
  cl_int error = CL_OUT_OF_RESOURCES;
  // The descriptor's number itself travels in the pointer argument, not the address of a variable
  // holding it.
  void* descriptor = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
  // SIZE_MAX asks for everything behind the descriptor, here 12288 bytes, as the size query below
  // confirms.
  cl_mem buffer = import(descriptor, SIZE_MAX, {kImportType, kImportDmaBuf, kConsistentWithHost, 1, 0}, error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(answer<size_t>(clGetMemObjectInfo, buffer, CL_MEM_SIZE), kSize);
  double_on_gpu(buffer, kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(values[i], 2 * (i + 1)) << i;

  // More bytes than the pages hold.
  EXPECT_EQ(import(descriptor, kSize + 1, {kImportType, kImportDmaBuf, 0}, error), nullptr);
  EXPECT_EQ(error, CL_OUT_OF_HOST_MEMORY);
  munmap(view, kSize);
  clReleaseMemObject(buffer);
  objects_.clear();
  close(fd);
}

TEST_F(Import, RefusesWhatCannotBeImported) {
  int word = 0;
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(import(&word, 0, {}, error), nullptr);
  EXPECT_EQ(error, CL_INVALID_BUFFER_SIZE);
  EXPECT_EQ(import(&word, sizeof word, {kImportType, kImportHost, kConsistentWithHost, 1, 0}, error), nullptr);
  EXPECT_EQ(error, CL_INVALID_PROPERTY);
  EXPECT_EQ(import(&word, sizeof word, {kImportType, 0x1234, 0}, error), nullptr);
  EXPECT_EQ(error, CL_INVALID_PROPERTY);
  EXPECT_EQ(import(nullptr, sizeof word, {}, error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  // Calls the extension directly, since import() always passes CL_MEM_READ_WRITE.
  EXPECT_EQ(import_(context_, CL_MEM_COPY_HOST_PTR, nullptr, &word, sizeof word, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  // A host import has no whole size to take.
  EXPECT_EQ(import(&word, SIZE_MAX, {}, error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
}

}  // namespace
}  // namespace quor::test
