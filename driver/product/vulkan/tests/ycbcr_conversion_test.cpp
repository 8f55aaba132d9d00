/*
 * Checks the driver's description of a Vulkan YCbCr conversion. The first two tests turn create
 * infos from info_of straight into descriptions and compare the fields. The last creates a
 * conversion object, chains its handle to a sampler's create info and follows it back to the
 * description inside the object, then checks that destroying the object leaves no allocation
 * behind.
 */
#include "vulkan/src/resources/ycbcr_conversion.h"

#include <gtest/gtest.h>

#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/sampler.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

// Fields not set here stay zero, which in Vulkan means identity swizzles and a nearest chroma
// filter; a test overrides what it needs.
VkSamplerYcbcrConversionCreateInfo info_of(VkFormat format, VkChromaLocation x, VkChromaLocation y) {
  VkSamplerYcbcrConversionCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
  info.format = format;
  info.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
  info.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
  info.xChromaOffset = x;
  info.yChromaOffset = y;
  return info;
}

// The siting is of the directions in which the format is subsampled.
TEST(YcbcrConversion, ChromaSitingFollowsTheSubsampling) {
  constexpr auto kEven = VK_CHROMA_LOCATION_COSITED_EVEN, kMid = VK_CHROMA_LOCATION_MIDPOINT;
  struct Case {
    VkFormat format;
    VkChromaLocation x, y;
    uint8_t siting;
  };
  // With 4:2:0 both midpoints count and give 3, while 4:4:4 gives 0 for the same pair, since it
  // has no subsampled direction.
  const Case cases[] = {
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, kMid, kMid, 3},   {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, kMid, kEven, 1},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, kEven, kMid, 2},  {VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, kMid, kEven, 2},
      {VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, kEven, kMid, 0}, {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, kMid, kMid, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.format);
    ycbcr_description description = ycbcr_description_of(info_of(test.format, test.x, test.y));
    EXPECT_EQ(description.format, format_id_of(test.format));
    EXPECT_EQ(description.chroma_siting, test.siting);
    EXPECT_EQ(description.component_bits, format_component_bits(description.format));
  }
}

TEST(YcbcrConversion, ComponentsAndRangeInTheDriversCodes) {
  VkSamplerYcbcrConversionCreateInfo info =
      info_of(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_CHROMA_LOCATION_COSITED_EVEN, VK_CHROMA_LOCATION_COSITED_EVEN);
  // Identity stands for a component's own index, 0 in the first place, so it and the explicit R in
  // the second place both come out as 0.
  info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ZERO,
                     VK_COMPONENT_SWIZZLE_ONE};
  info.chromaFilter = VK_FILTER_LINEAR;
  ycbcr_description description = ycbcr_description_of(info);
  EXPECT_EQ(description.swizzle, (std::array<uint8_t, 4>{0, 0, kReadsZero, kReadsOne}));
  EXPECT_EQ(description.model, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709);
  EXPECT_TRUE(description.narrow_range);
  EXPECT_TRUE(description.linear_chroma);

  // 9 is past the models that Vulkan defines, 0 to 4; such a value has to come out as the RGB
  // identity instead of being passed on.
  info.ycbcrModel = static_cast<VkSamplerYcbcrModelConversion>(9);
  info.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
  description = ycbcr_description_of(info);
  EXPECT_EQ(description.model, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY);
  EXPECT_FALSE(description.narrow_range);
}

// A sampler refers to the description of the conversion that its create info names.
TEST(YcbcrConversion, ASamplerFindsItsConversion) {
  test::FailingAllocator memory;
  allocation_callbacks callbacks = callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {});
  ycbcr_conversion* conversion = nullptr;
  ASSERT_EQ(ycbcr_conversion_create(
                callbacks,
                info_of(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_CHROMA_LOCATION_MIDPOINT, VK_CHROMA_LOCATION_MIDPOINT),
                conversion),
            VK_SUCCESS);
  VkSamplerYcbcrConversionInfo link{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO};
  link.conversion = to_handle<VkSamplerYcbcrConversion>(conversion);
  VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO, &link};
  // The addresses are compared, not the contents: the sampler's description points into the
  // conversion, which has to live as long as that pointer is used.
  EXPECT_EQ(sampler_desc_of(sampler_info).ycbcr, &conversion->description);
  sampler_info.pNext = nullptr;
  EXPECT_EQ(sampler_desc_of(sampler_info).ycbcr, nullptr);
  ycbcr_conversion_destroy(callbacks, conversion);
  EXPECT_EQ(memory.live(), 0u);
}

}  // namespace
}  // namespace quor::vulkan
