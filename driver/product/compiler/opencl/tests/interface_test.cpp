/*
 * Exercises the C interface of the compiler: creating contexts and compilers, the answers before a
 * program is built, and the choice of a kernel variant for a launch. The fixture owns the context,
 * and the tests destroy their compilers before it goes. The launch tests need no compiler: they
 * call the constraint functions directly or assemble a kernel by hand. A variant must first accept
 * a range, and only then is the range adapted to it.
 */
#include <gtest/gtest.h>

#include <string>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/kernel.h"
#include "gpu/products/products.h"

namespace quor {
namespace {

constexpr clcc_device_desc kDevice = {CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};

struct ContextFixture : testing::Test {
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor.
  ContextFixture() { EXPECT_EQ(clcc_context_create(&context), CLCC_SUCCESS); }
  ~ContextFixture() override { clcc_context_destroy(context); }

  clcc_compiler* create(const clcc_device_desc& device) {
    // Starts from a pointer that is not null, so a null result shows that the failing call cleared
    // it.
    clcc_compiler* job = reinterpret_cast<clcc_compiler*>(1);
    last_status = clcc_compiler_create(&device, context, &job);
    return job;
  }

  clcc_context* context = nullptr;
  int32_t last_status = 0;
};

TEST_F(ContextFixture, DefaultDeviceRunsTheDefaultGpusWarp) {
  clcc_compiler* job = create(kDevice);
  ASSERT_EQ(last_status, CLCC_SUCCESS);
  gpu::cmpbep_hw_features features;
  // The expected width comes from the features of the default GPU, not from a fixed number, so the
  // test follows a change of that default.
  gpu::cmpbep_hw_init_features(features, gpu::kDefaultGpuId, nullptr);
  EXPECT_EQ(clcc_get_warp_width(job), gpu::cmpbep_hw_get_warp_width(features));
  EXPECT_STREQ(clcc_get_build_log(job), "");
  clcc_compiler_destroy(job);
}

TEST_F(ContextFixture, RefusesDevicesItCannotServe) {
  // An unknown device kind and widths other than 32 and 64 are refused; the 32-bit device below is
  // accepted.
  const clcc_device_desc devices[] = {{1, 64, 0}, {CLCC_DEVICE_KIND_GPU, 48, 0}, {CLCC_DEVICE_KIND_GPU, 0, 0}};
  for (const clcc_device_desc& device : devices) {
    EXPECT_EQ(create(device), nullptr);
    EXPECT_EQ(last_status, CLCC_INVALID_BUILD_OPTIONS);
  }
  clcc_compiler* job = create({CLCC_DEVICE_KIND_GPU, 32, 0});
  EXPECT_EQ(last_status, CLCC_SUCCESS);
  clcc_compiler_destroy(job);
}

TEST_F(ContextFixture, UnknownKernelIsNotAnExecutable) {
  clcc_compiler* job = create(kDevice);
  clcc_kernel* kernel = nullptr;
  // No program has been built yet. Asking for a kernel is an error, while listing the names
  // succeeds with a count of zero.
  EXPECT_EQ(clcc_create_kernel(job, "k", &kernel), CLCC_INVALID_PROGRAM_EXECUTABLE);
  EXPECT_EQ(kernel, nullptr);
  clcc_kernel_names names{};
  EXPECT_EQ(clcc_get_kernel_names(job, &names), CLCC_SUCCESS);
  EXPECT_EQ(names.count, 0u);
  clcc_kernel_arg_info info{};
  // Set beforehand so that the check below proves the call resets it for an unknown kernel.
  info.valid = 1;
  clcc_get_kernel_arg_info(job, "k", 0, &info);
  EXPECT_EQ(info.valid, 0);
  clcc_compiler_destroy(job);
}

TEST(ContextTest, NullHandlesAreIgnored) {
  clcc_context_destroy(nullptr);
  clcc_spirv_destroy(nullptr);
}

clcc_ndrange ndrange(size_t gx, size_t gy, size_t gz, size_t lx, size_t ly, size_t lz) {
  return {3, {gx, gy, gz}, {lx, ly, lz}, {0, 0, 0}};
}

TEST(LaunchConstraintsTest, AcceptsMultiplesAndDividesThem) {
  struct Case {
    clcc_launch_constraints constraints;
    clcc_ndrange in;
    bool accepted;
    clcc_ndrange out;
  };
  const clcc_launch_constraints by4 = {{4, 1, 1}, false, 0, 0};
  const clcc_launch_constraints swap01 = {{1, 1, 1}, true, 0, 1};
  const clcc_launch_constraints zero = {{0, 1, 1}, false, 0, 0};
  // Dividing by 4 turns 1024 into 256 and the local 64 into 16, while 1022 leaves a remainder and
  // is refused. A local size of 0 stays 0. A factor of 0 accepts only a global size of 0, which is
  // passed on without a division.
  const Case cases[] = {
      {by4, ndrange(1024, 8, 1, 64, 8, 1), true, ndrange(256, 8, 1, 16, 8, 1)},
      {by4, ndrange(1022, 8, 1, 64, 8, 1), false, {}},
      {by4, ndrange(1024, 8, 1, 0, 0, 0), true, ndrange(256, 8, 1, 0, 0, 0)},
      {swap01, ndrange(64, 32, 1, 8, 4, 1), true, ndrange(32, 64, 1, 4, 8, 1)},
      {zero, ndrange(0, 8, 1, 0, 8, 1), true, ndrange(0, 8, 1, 0, 8, 1)},
      {zero, ndrange(4, 8, 1, 0, 8, 1), false, {}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(clcc_variant_accepts(test.constraints, test.in), test.accepted);
    // A refused range has no adapted form to compare.
    if (!test.accepted) continue;
    clcc_ndrange out = clcc_variant_adapt_ndrange(test.constraints, test.in);
    for (unsigned d = 0; d < kMaxDimensions; ++d) {
      EXPECT_EQ(out.global_work_size[d], test.out.global_work_size[d]);
      EXPECT_EQ(out.local_work_size[d], test.out.local_work_size[d]);
    }
  }
}

TEST(LaunchConstraintsTest, InterchangeSwapsOffsetsButDoesNotDivideThem) {
  const clcc_launch_constraints constraints = {{2, 1, 1}, true, 0, 1};
  clcc_ndrange in = {2, {64, 32, 1}, {0, 0, 0}, {3, 5, 0}};
  clcc_ndrange out = clcc_variant_adapt_ndrange(constraints, in);
  // The swap comes before the division: 64 x 32 becomes 32 x 64, and the factor 2 then applies to
  // the new first dimension, giving 16 x 64. Dividing first would give 32 x 32. The offsets 3 and
  // 5 only change places.
  EXPECT_EQ(out.global_work_size[0], 16u);
  EXPECT_EQ(out.global_work_size[1], 64u);
  EXPECT_EQ(out.global_work_offset[0], 5u);
  EXPECT_EQ(out.global_work_offset[1], 3u);
  EXPECT_EQ(out.work_dim, 2u);
}

TEST(LaunchSelectionTest, AnOffsetSelectsTheDefaultVariant) {
  clcc_kernel kernel;
  kernel.variants.push_back(
      std::make_unique<clcc_kernel_variant>("", std::vector<uint8_t>{1}, clcc_launch_constraints{}));
  kernel.variants.push_back(
      std::make_unique<clcc_kernel_variant>("4_1_1", std::vector<uint8_t>{2}, clcc_launch_constraints{{4, 1, 1}}));
  // The pointer stays valid while the list grows, because the list owns the variants through
  // unique_ptr and moves only the pointers.
  kernel.default_variant = kernel.variants[0].get();
  clcc_ndrange launch = ndrange(1024, 1, 1, 64, 1, 1);
  clcc_launch_record record;
  ASSERT_EQ(clcc_kernel_select_launch(&kernel, nullptr, &launch, &record), CLCC_SUCCESS);
  // Each variant has its own code bytes, so the address tells which one was chosen. The second
  // accepts 1024, since it is a multiple of 4, and is preferred to the default.
  EXPECT_EQ(record.code.code, kernel.variants[1]->code_bytes().data());
  EXPECT_EQ(record.ndrange.global_work_size[0], 256u);
  // An offset in a single dimension is enough to fall back to the default variant, whose range
  // stays at 1024.
  launch.global_work_offset[2] = 1;
  ASSERT_EQ(clcc_kernel_select_launch(&kernel, nullptr, &launch, &record), CLCC_SUCCESS);
  EXPECT_EQ(record.code.code, kernel.variants[0]->code_bytes().data());
  EXPECT_EQ(record.ndrange.global_work_size[0], 1024u);
  ASSERT_EQ(clcc_kernel_get_launch(&kernel, nullptr, &launch, &record), CLCC_SUCCESS);
  EXPECT_EQ(record.code.size, 1u);
}

}  // namespace
}  // namespace quor
