#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

using FillKernelsTest = LaunchFixture;

constexpr uint8_t kUntouched = 0xee;

// The fill that the buffer kernels must match: `count` patterns from pattern `first` on.
std::vector<u8> host_fill(std::vector<u8> buffer, const std::vector<u8>& pattern, size_t first, size_t count) {
  for (size_t i = 0; i < count; ++i)
    std::memcpy(buffer.data() + (first + i) * pattern.size(), pattern.data(), pattern.size());
  return buffer;
}

TEST_F(FillKernelsTest, LoadsTheNamedKernelsAlone) {
  ASSERT_EQ(clcc_load_builtin_kernels(job, "fill_buffer_4;fill_image2d_float4"), CLCC_SUCCESS) << log();
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  ASSERT_EQ(names.count, 2u);
  clcc_kernel* kernel = nullptr;
  EXPECT_EQ(clcc_create_kernel(job, "fill_buffer_4", &kernel), CLCC_SUCCESS);
  EXPECT_EQ(clcc_create_kernel(job, "fill_image2d_float4", &kernel), CLCC_SUCCESS);
  EXPECT_EQ(clcc_create_kernel(job, "fill_buffer_8", &kernel), CLCC_INVALID_KERNEL_NAME);

  recreate();
  EXPECT_EQ(clcc_load_builtin_kernels(job, "fill_buffer_3"), CLCC_INVALID_BINARY);
  recreate({CLCC_DEVICE_KIND_GPU, 32, CLCC_DEFAULT_PRODUCT});
  EXPECT_EQ(clcc_load_builtin_kernels(job, "fill_buffer_4"), CLCC_INVALID_BINARY);
}

// The fill commands' 26 kernels, in the order of their container, each with the code of a compute entry.
TEST_F(FillKernelsTest, EveryFillKernelHasCode) {
  std::vector<std::string> expected;
  for (int size = 1; size <= 128; size *= 2) expected.push_back("fill_buffer_" + std::to_string(size));
  for (const char* kind : {"image1d", "image1d_buffer", "image1d_array", "image2d", "image2d_array", "image3d"}) {
    for (const char* channels : {"int4", "uint4", "float4"})
      expected.push_back(std::string("fill_") + kind + "_" + channels);
  }
  std::string names;
  for (const std::string& name : expected) names += (names.empty() ? "" : ";") + name;
  ASSERT_EQ(clcc_load_builtin_kernels(job, names.c_str()), CLCC_SUCCESS) << log();
  clcc_kernel_names loaded{};
  clcc_get_kernel_names(job, &loaded);
  EXPECT_THAT(std::vector<std::string>(loaded.names, loaded.names + loaded.count),
              testing::UnorderedElementsAreArray(expected));
  for (const std::string& name : expected) {
    const cmpbe_chunk_QBS2* root = compile(name.c_str());
    EXPECT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin) << name;
  }
}

// Each pattern size, over a range that starts inside the buffer, leaves the bytes around it as they were.
TEST_F(FillKernelsTest, BufferFillsWriteEachPatternOfTheirRange) {
  constexpr size_t kSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
  constexpr size_t kFirst = 3;
  constexpr size_t kCount = 37;
  std::string names;
  for (size_t size : kSizes) names += std::string(names.empty() ? "" : ";") + "fill_buffer_" + std::to_string(size);
  ASSERT_EQ(clcc_load_builtin_kernels(job, names.c_str()), CLCC_SUCCESS) << log();
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    std::vector<u8> pattern(size);
    for (size_t i = 0; i < size; ++i) pattern[i] = static_cast<u8>(i * 37 + size + 1);
    std::span<u8> buffer = machine.allocate<u8>((kFirst + kCount + 2) * size);
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    std::vector<u8> expected = host_fill({buffer.begin(), buffer.end()}, pattern, kFirst, kCount);
    NdRange range{1, {kCount, 1, 1}, {8, 1, 1}, {kFirst, 0, 0}};
    std::string name = "fill_buffer_" + std::to_string(size);
    ASSERT_EQ(launch(name.c_str(), {bytes_of(machine.address_of(buffer)), pattern}, range), "");
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.end()), expected);
  }
}

}  // namespace
}  // namespace quor
