/*
 * Checks how sampler create infos turn into the descriptor that the hardware reads. Most tests
 * start from plain_info(), change a few members, pack the result with descriptor_of() and compare
 * single fields or whole descriptors, which takes no device and no sampler object. The last two
 * tests check the bytes of the default sampler and a creation whose memory allocation fails.
 */
#include "vulkan/src/resources/sampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

using gpu::SamplerDescriptor;

// A linear, edge-clamped sampler in which optional features are off, so that a case changes only
// what it is about. Members not set here are zero.
VkSamplerCreateInfo plain_info() {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.maxLod = VK_LOD_CLAMP_NONE;
  // Has no effect until a case sets anisotropyEnable; the disabled case relies on this to show
  // that the limit alone changes nothing.
  info.maxAnisotropy = 16;
  return info;
}

SamplerDescriptor descriptor_of(const VkSamplerCreateInfo& info) {
  return sampler_descriptor_pack(sampler_desc_of(info));
}

// Each row changes the plain create info and says what the descriptor then holds.
TEST(Sampler, CreateInfosPackAsTheHardwareReadsThem) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the plain info, so no case sees the changes of another.
    std::function<void(VkSamplerCreateInfo&)> change;
    std::function<void(const SamplerDescriptor&)> check;
  };
  // Levels of detail and biases are scaled by 256. A bias of -0.5 becomes -128, while -1000 would
  // be -256000 and stops at the lowest 16-bit value instead of wrapping.
  const Case cases[] = {
      {"levels of detail in 5.8 fixed point",
       [](auto& info) {
         info.minLod = 0.25f;
         info.maxLod = 20;
       },
       [](auto& d) {
         // 0.25 * 256 = 64.
         EXPECT_EQ(d.get(SamplerDescriptor::kMinLod), 64);
         EXPECT_EQ(d.get(SamplerDescriptor::kMaxLod), 8191);
       }},
      {"a negative bias", [](auto& info) { info.mipLodBias = -0.5f; },
       [](auto& d) { EXPECT_EQ(d.get(SamplerDescriptor::kLodBias), -128); }},
      {"a bias beyond the field", [](auto& info) { info.mipLodBias = -1000; },
       [](auto& d) { EXPECT_EQ(d.get(SamplerDescriptor::kLodBias), INT16_MIN); }},
      {"subsampled", [](auto& info) { info.flags = VK_SAMPLER_CREATE_SUBSAMPLED_BIT_EXT; },
       [](auto& d) { EXPECT_EQ(d.get(SamplerDescriptor::kMaxLod), 3 * gpu::kLodOne); }},
      {"anisotropy of 16", [](auto& info) { info.anisotropyEnable = VK_TRUE; },
       [](auto& d) {
         // The field holds the limit less one, so 16 is stored as 15. Anisotropy also changes the
         // algorithm and the mipmap mode, which must agree with it.
         EXPECT_EQ(d.get(SamplerDescriptor::kMaxAnisotropyMinus1), 15);
         EXPECT_EQ(d.get(SamplerDescriptor::kLodAlgorithm), gpu::LodAlgorithm::Anisotropic);
         EXPECT_EQ(d.get(SamplerDescriptor::kMipmapMode), gpu::MipmapMode::AnisotropicLinear);
       }},
      {"anisotropy of exactly 1 is none",
       [](auto& info) {
         // Enabled with a limit of 1 must give the same modes as not enabled at all.
         info.anisotropyEnable = VK_TRUE;
         info.maxAnisotropy = 1;
       },
       [](auto& d) {
         EXPECT_EQ(d.get(SamplerDescriptor::kLodAlgorithm), gpu::LodAlgorithm::Isotropic);
         EXPECT_EQ(d.get(SamplerDescriptor::kMipmapMode), gpu::MipmapMode::Linear);
       }},
      {"anisotropy disabled", [](auto&) {},
       [](auto& d) { EXPECT_EQ(d.get(SamplerDescriptor::kMaxAnisotropyMinus1), 0); }},
      {"nearest filters",
       [](auto& info) {
         info.minFilter = VK_FILTER_NEAREST;
         info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
       },
       [](auto& d) {
         EXPECT_TRUE(d.get(SamplerDescriptor::kMinifyNearest));
         // Magnification stays linear, which shows that the two filters are packed independently.
         EXPECT_FALSE(d.get(SamplerDescriptor::kMagnifyNearest));
         EXPECT_EQ(d.get(SamplerDescriptor::kMipmapMode), gpu::MipmapMode::Nearest);
       }},
      {"each address mode",
       [](auto& info) {
         // Three different modes, so that a mix-up of the axes would show: U goes to S, V to T and
         // W to R.
         info.addressModeU = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
         info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
         info.addressModeW = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
       },
       [](auto& d) {
         EXPECT_EQ(d.get(SamplerDescriptor::kWrapS), gpu::WrapMode::MirroredRepeat);
         EXPECT_EQ(d.get(SamplerDescriptor::kWrapT), gpu::WrapMode::ClampToBorder);
         EXPECT_EQ(d.get(SamplerDescriptor::kWrapR), gpu::WrapMode::MirroredClampToEdge);
       }},
      {"texel coordinates",
       [](auto& info) {
         info.unnormalizedCoordinates = VK_TRUE;
         // The repeat asked for on W is not kept: with texel coordinates the descriptor clamps
         // that axis to the edge.
         info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
       },
       [](auto& d) {
         EXPECT_FALSE(d.get(SamplerDescriptor::kNormalizedCoordinates));
         EXPECT_EQ(d.get(SamplerDescriptor::kWrapR), gpu::WrapMode::ClampToEdge);
       }},
      {"a depth comparison, with its operands exchanged",
       [](auto& info) {
         info.compareEnable = VK_TRUE;
         // Vulkan tests reference <= texel, and with the operands exchanged this reads texel >=
         // reference. Exchanging is not negating, which would have given a strict comparison.
         info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
       },
       [](auto& d) { EXPECT_EQ(d.get(SamplerDescriptor::kCompareFunction), gpu::CompareFunction::GreaterEqual); }},
      {"no comparison whatever the operation", [](auto& info) { info.compareOp = VK_COMPARE_OP_LESS; },
       [](auto& d) { EXPECT_EQ(d.get(SamplerDescriptor::kCompareFunction), gpu::CompareFunction::Always); }},
      {"a border colour that is read",
       [](auto& info) {
         // One axis that clamps to the border is enough for the colour to be packed.
         info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
         info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
       },
       [](auto& d) {
         // Opaque white is 1.0 in all four channels, stored as the bits of the float.
         for (unsigned channel = 0; channel < 4; ++channel)
           EXPECT_EQ(d.get(SamplerDescriptor::border_color(channel)), std::bit_cast<uint32_t>(1.0f));
       }},
      {"an unknown border colour",
       [](auto& info) {
         info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
         info.borderColor = static_cast<VkBorderColor>(1000287003);
       },
       [](auto& d) {
         EXPECT_EQ(d.get(SamplerDescriptor::border_color(0)), 0u);
         // The fallback for a value that is not recognised has the integer 1 in its last channel,
         // not the bits of 1.0f as in the row above.
         EXPECT_EQ(d.get(SamplerDescriptor::border_color(3)), 1u);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    VkSamplerCreateInfo info = plain_info();
    test.change(info);
    SamplerDescriptor descriptor = descriptor_of(info);
    // Holds for every row, whatever it changed.
    EXPECT_EQ(descriptor.get(SamplerDescriptor::kType), gpu::DescriptorType::Sampler);
    test.check(descriptor);
  }
}

TEST(Sampler, AnUnusedBorderColourDoesNotChangeTheDescriptor) {
  VkSamplerCreateInfo white = plain_info(), black = plain_info();
  white.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  black.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  // No axis clamps to the border, so the colours must not reach the descriptor; the two infos
  // differ in nothing else.
  EXPECT_EQ(descriptor_of(white), descriptor_of(black));
  white.addressModeV = black.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  // With V clamped to the border the same two colours count, so the equality above was not due to
  // the colour being ignored throughout.
  EXPECT_NE(descriptor_of(white), descriptor_of(black));
}

TEST(Sampler, TheDefaultSamplerIsNearestAndClampedInTexels) {
  uint8_t bytes[32];
  // The filler is not zero, so a byte that the write skips fails the checks below.
  std::memset(bytes, 0xEE, sizeof(bytes));
  default_sampler_write(bytes);
  const uint8_t expected[8] = {1, 0x99, 0x89, 0x18, 0, 0, 0xFF, 0x1F};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);
  // The write must clear the rest of the 32 bytes too, not only set the first eight.
  for (size_t i = sizeof(expected); i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(Sampler, RunningOutOfMemoryMakesNothing) {
  // The first allocation fails, so creation has to report it and leave nothing allocated.
  test::FailingAllocator memory(1);
  sampler* created = nullptr;
  EXPECT_EQ(
      sampler_create(callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {}), plain_info(), created),
      VK_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(memory.live(), 0u);
}

}  // namespace
}  // namespace quor::vulkan
