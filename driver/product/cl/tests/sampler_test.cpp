/*
 * Checks how a sampler's description is encoded for kernels and for the GPU, and how the API's
 * addressing and filter constants become indices. The first test creates samplers in the fixture's
 * context, the second calls the index functions alone.
 */
#include "cl/sampler.h"
#include "cl/tests/cl_context.h"

namespace quor::test {
namespace {

using Sampler = ClContextTest;

// The OpenCL C value of a sampler and the first bytes of its GPU descriptor; the rest are zero.
TEST_F(Sampler, EncodesItsValueAndDescriptor) {
  struct Case {
    qcl_sampler_description description;
    uint32_t value;
    std::array<uint8_t, 4> head;
  };
  // In these rows the leading bool is bit 0, the addressing index starts at bit 1, and the filter
  // adds 0x10 for Nearest or 0x20 for Linear. With Repeat as 3, the third row gives 1 + (3 << 1) +
  // 0x10 = 0x17.
  const Case cases[] = {
      {{true, qcl_addressing::ClampToEdge, qcl_filter::Linear}, 0x23, {0x01, 0x99, 0x09, 0xC3}},
      {{false, qcl_addressing::None, qcl_filter::Nearest}, 0x10, {0x01, 0xBB, 0x0B, 0x18}},
      {{true, qcl_addressing::Repeat, qcl_filter::Nearest}, 0x17, {0x01, 0x88, 0x08, 0x1A}},
      {{true, qcl_addressing::MirroredRepeat, qcl_filter::Linear}, 0x29, {0x01, 0xCC, 0x0C, 0xC2}},
      {{false, qcl_addressing::Clamp, qcl_filter::Linear}, 0x24, {0x01, 0xBB, 0x0B, 0xC0}},
  };
  for (const Case& test : cases) {
    qcl_status status = QCL_FAILURE;
    qcl_sampler* sampler = qcl_sampler_create(*context_, test.description, status);
    ASSERT_NE(sampler, nullptr);
    const qcl_device_sampler& device = *sampler->device_samplers[0];
    EXPECT_EQ(device.value, test.value);
    // Zeroed, so the comparison also covers the 28 bytes after the head.
    std::array<uint8_t, 32> expected{};
    std::ranges::copy(test.head, expected.begin());
    EXPECT_EQ(device.descriptor.bytes, expected) << "value " << test.value;
    qcl_release(sampler);
  }
}

TEST(SamplerIndices, FlagValuesBeyondTheirKind) {
  // Starts as true to show that a valid constant clears the flag.
  bool invalid = true;
  EXPECT_EQ(qcl_sampler_addressing_index(CL_ADDRESS_MIRRORED_REPEAT, invalid), 4u);
  EXPECT_FALSE(invalid);
  qcl_sampler_addressing_index(CL_ADDRESS_MIRRORED_REPEAT + 1, invalid);
  EXPECT_TRUE(invalid);
  qcl_sampler_addressing_index(CL_ADDRESS_NONE - 1, invalid);
  EXPECT_TRUE(invalid);
  EXPECT_EQ(qcl_sampler_filter_index(CL_FILTER_LINEAR, invalid), 1u);
  EXPECT_FALSE(invalid);
  qcl_sampler_filter_index(CL_FILTER_LINEAR + 1, invalid);
  EXPECT_TRUE(invalid);
}

}  // namespace
}  // namespace quor::test
