/*
 * Checks how the driver lays out images in memory, binds them, and describes them through views
 * and framebuffers. The ImageTest helpers make images, memory and views, record the handles and
 * destroy them at teardown, so tests mostly vary a VkImageCreateInfo from image_info and compare
 * results. Some expectations use public Vulkan queries; others follow a handle with from_handle
 * into the driver's own records, whose plane offsets turn into GPU addresses once memory is bound.
 * The later tests fail each host allocation of several kinds of object and import memory files as
 * dma-bufs.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "cutils/bits.h"
#include "tests/vulkan/vulkan_test.h"
#include "vulkan/src/objects/framebuffer.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/objects/image_view.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::test {
namespace {

using vulkan::from_handle;

// The driver's numbers of the formats that a view of one aspect of VK_FORMAT_D32_SFLOAT_S8_UINT reads.
constexpr vulkan::format_id kDepth32Id = 152;
constexpr vulkan::format_id kStencil8Id = 153;

// Describes a plain 2D image with one sample and optimal tiling; fields not set here stay zero.
// Tests change single fields of the result before they create the image.
VkImageCreateInfo image_info(VkFormat format, uint32_t width, uint32_t height, uint32_t layers = 1,
                             uint32_t levels = 1) {
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = levels;
  info.arrayLayers = layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  return info;
}

// The lists own what the helpers make. A test that creates a handle by a direct Vulkan call must
// destroy it itself or add it to its list.
class ImageTest : public OneDeviceTest {
 protected:
  // Views go before the images they refer to, and images before the memory bound to them. The base
  // class comes last because the calls above still use its device.
  void TearDown() override {
    for (VkImageView view : views) QUOR_VK(vkDestroyImageView)(device, view, nullptr);
    for (VkImage image : images) QUOR_VK(vkDestroyImage)(device, image, nullptr);
    for (VkDeviceMemory memory : memories) QUOR_VK(vkFreeMemory)(device, memory, nullptr);
    OneDeviceTest::TearDown();
  }

  // For creations that may be refused: the caller gets the result, the handle is cleared first,
  // and only an image that was made is recorded for teardown. Reusing the variable for a later
  // creation loses nothing, as the list keeps the earlier handle.
  VkResult create(const VkImageCreateInfo& info, VkImage& image) {
    image = VK_NULL_HANDLE;
    const VkResult result = QUOR_VK(vkCreateImage)(device, &info, nullptr, &image);
    if (result == VK_SUCCESS) images.push_back(image);
    return result;
  }
  // For images that a test needs: a refusal counts as a test failure here, so callers do not check
  // again.
  VkImage create(const VkImageCreateInfo& info) {
    VkImage image;
    EXPECT_EQ(create(info, image), VK_SUCCESS);
    return image;
  }
  // A format with both depth and stencil needs the aspect named, since the default asks for
  // colour.
  VkSubresourceLayout layout(VkImage image, uint32_t level, uint32_t layer,
                             VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
    VkImageSubresource subresource{aspect, level, layer};
    VkSubresourceLayout result{};
    QUOR_VK(vkGetImageSubresourceLayout)(device, image, &subresource, &result);
    return result;
  }
  VkMemoryRequirements requirements(VkImage image) {
    VkMemoryRequirements result{};
    QUOR_VK(vkGetImageMemoryRequirements)(device, image, &result);
    return result;
  }
  // Takes memory type 0, and passes chain on as pNext. The result is null when the allocation
  // fails, and then nothing is recorded.
  VkDeviceMemory allocate(VkDeviceSize size, const void* chain = nullptr) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, chain, size, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (QUOR_VK(vkAllocateMemory)(device, &info, nullptr, &memory) == VK_SUCCESS) memories.push_back(memory);
    return memory;
  }

  // Returns the driver's record inside the view and not a copy, so the reference holds until
  // teardown destroys the view. Views are appended in order of creation, and the framebuffer tests
  // below rely on that when they index the list.
  const vulkan::image_view_backend& view_of(VkImage image, VkImageViewType type, VkFormat format,
                                            VkImageSubresourceRange range, const void* chain = nullptr) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, chain, 0, image, type, format};
    info.subresourceRange = range;
    VkImageView view = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateImageView)(device, &info, nullptr, &view), VK_SUCCESS);
    views.push_back(view);
    return from_handle<vulkan::image_view>(view)->backend;
  }

  std::vector<VkImageView> views;
  std::vector<VkImage> images;
  std::vector<VkDeviceMemory> memories;
};

TEST_F(ImageTest, PlacesTheLayersOfALevelTogetherAndLevelsInOrder) {
  // Four layers of three levels: 64 x 64, 32 x 32 and 16 x 16 texels.
  VkImage image = create(image_info(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 4, 3));
  const VkSubresourceLayout first = layout(image, 0, 0);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_GE(first.size, 64u * 64 * 4);
  EXPECT_EQ(first.arrayPitch, first.size);
  // Layers of one level follow each other without a gap beyond their own size. With a layer of
  // 16384 bytes, layers 1 to 3 start at 16384, 32768 and 49152.
  for (uint32_t layer = 1; layer < 4; ++layer) EXPECT_EQ(layout(image, 0, layer).offset, layer * first.size);
  const VkSubresourceLayout level1 = layout(image, 1, 0);
  // Level 1 may begin only after all four layers of level 0, which shows that the image is ordered
  // by level first and by layer within it.
  EXPECT_GE(level1.offset, 4 * first.size);
  EXPECT_EQ(layout(image, 1, 3).offset, level1.offset + 3 * level1.size);
  // Level 2 of layer 3 is the last subresource in this order, so the image must reach at least to
  // its end.
  const VkSubresourceLayout last = layout(image, 2, 3);
  EXPECT_GE(requirements(image).size, last.offset + last.size);
  // The bits 0x3 stand for memory types 0 and 1; the helper allocate relies on type 0 being among
  // them.
  EXPECT_EQ(requirements(image).memoryTypeBits, 0x3u);
}

TEST_F(ImageTest, LaysOneDimensionalImagesOutLinearlyWhateverTheirTiling) {
  // One row of 100 texels of 4 bytes takes 400 bytes. The two images differ only in their tiling,
  // so equal pitches and sizes show that it makes no difference for one dimension.
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 100, 1);
  info.imageType = VK_IMAGE_TYPE_1D;
  const VkSubresourceLayout optimal = layout(create(info), 0, 0);
  info.tiling = VK_IMAGE_TILING_LINEAR;
  const VkSubresourceLayout linear = layout(create(info), 0, 0);
  EXPECT_EQ(optimal.rowPitch, linear.rowPitch);
  EXPECT_EQ(optimal.size, linear.size);
  EXPECT_GE(linear.size, 400u);
  EXPECT_GE(linear.rowPitch, 400u);  // A single row is given its bytes as its pitch.
}

TEST_F(ImageTest, KeepsTheSlicesAndSamplesOfALevelApart) {
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
  info.imageType = VK_IMAGE_TYPE_3D;
  info.extent.depth = 8;
  info.mipLevels = 2;
  const VkImage volume = create(info);
  const VkSubresourceLayout slices = layout(volume, 0, 0);
  // A slice holds at least 16 x 16 x 4 = 1024 bytes, and the eight slices of level 0 at least
  // 8192.
  EXPECT_GE(slices.depthPitch, 16u * 16 * 4);
  EXPECT_GE(slices.size, 8 * slices.depthPitch);
  // The depth of a volume halves with each level as its width and height do, so level 1 has four
  // slices.
  const VkSubresourceLayout level1 = layout(volume, 1, 0);
  EXPECT_GE(level1.offset, slices.size);
  EXPECT_GE(level1.size, 4 * 8 * 8 * 4u);  // 8 x 8 x 4 texels.

  // Starts from a new description, which drops the volume's type, depth and levels. Both images
  // below have the same usage, so the number of samples is all that differs between them.
  info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  const VkSubresourceLayout single = layout(create(info), 0, 0);
  info.samples = VK_SAMPLE_COUNT_4_BIT;
  const VkSubresourceLayout samples = layout(create(info), 0, 0);
  EXPECT_GE(samples.size, 4 * single.size);
}

TEST_F(ImageTest, ReportsTheMemoryTypesOfItsUse) {
  struct Case {
    VkImageCreateFlags flags;
    VkImageUsageFlags usage;
    uint32_t types;
  };
  // Each mask names memory types by bit: 0x8 is type 3, 0x4 is type 2, and 0x3 is types 0 and 1.
  // The first case is both protected and transient and must report type 3 alone, so protection
  // decides before transience does.
  for (const Case& c : {Case{VK_IMAGE_CREATE_PROTECTED_BIT, VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, 0x8},
                        Case{0, VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x4},
                        Case{0, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x3}}) {
    VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 32, 32);
    info.flags = c.flags;
    info.usage = c.usage;
    EXPECT_EQ(requirements(create(info)).memoryTypeBits, c.types) << c.usage;
  }
}

TEST_F(ImageTest, RefusesAnImageTooLargeForMemoryRatherThanWrapItsSize) {
  // 256 layers of 8192 x 8192 texels of 16 bytes: 256 GiB, far beyond 32 bits.
  VkImage image;
  // 256 GiB is 2^38 bytes, whose low 32 bits are all zero: a size kept in 32 bits would come out
  // as 0 and seem to fit.
  EXPECT_EQ(create(image_info(VK_FORMAT_R32G32B32A32_SFLOAT, 8192, 8192, 256), image), VK_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_EQ(image, VK_NULL_HANDLE);

  // As many layers as memory holds fit, with every byte of them; one more is refused.
  VkPhysicalDeviceMemoryProperties memory{};
  QUOR_VK(vkGetPhysicalDeviceMemoryProperties)(physical_device, &memory);
  // A layer is 2^13 x 2^13 x 2^4 = 2^30 bytes, or 1 GiB. The 64-bit type matters for the products
  // with the number of layers further down.
  const uint64_t layer_bytes = 8192ull * 8192 * 16;
  // The division rounds down: a heap of 3.5 GiB gives three layers, and the fourth must be
  // refused.
  const auto layers = uint32_t(memory.memoryHeaps[0].size / layer_bytes);
  // An image with no layers is not valid in Vulkan, so a heap below 1 GiB leaves nothing to test
  // here.
  if (layers == 0) GTEST_SKIP() << "the device's memory holds no layer";
  ASSERT_EQ(create(image_info(VK_FORMAT_R32G32B32A32_SFLOAT, 8192, 8192, layers), image), VK_SUCCESS);
  EXPECT_GE(requirements(image).size, layers * layer_bytes);
  EXPECT_LE(requirements(image).size, memory.memoryHeaps[0].size);
  // This is an exact comparison: layers of this size are packed without padding, which is why the
  // count from the plain division can be expected to fit.
  EXPECT_EQ(layout(image, 0, layers - 1).offset, (layers - 1) * layer_bytes);
  EXPECT_EQ(create(image_info(VK_FORMAT_R32G32B32A32_SFLOAT, 8192, 8192, layers + 1), image),
            VK_ERROR_OUT_OF_DEVICE_MEMORY);
}

TEST_F(ImageTest, KeepsTheStencilOfATwoSurfaceFormatApart) {
  VkImageCreateInfo info = image_info(VK_FORMAT_D32_SFLOAT_S8_UINT, 64, 64);
  info.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  VkImage image = create(info);
  // Depth takes 4 bytes a texel, so at least 16384 bytes, and stencil 1 byte, so at least 4096.
  // Each aspect is asked for by itself and reports its own surface.
  const VkSubresourceLayout depth = layout(image, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
  const VkSubresourceLayout stencil = layout(image, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT);
  EXPECT_EQ(depth.offset, 0u);
  EXPECT_GE(depth.size, 64u * 64 * 4);
  EXPECT_GE(stencil.offset, depth.size);
  EXPECT_GE(stencil.size, 64u * 64);
  // Being smaller than the depth shows that the stencil is measured with its own texel size and
  // not with that of the combined format.
  EXPECT_LT(stencil.size, depth.size);
  EXPECT_GE(requirements(image).size, stencil.offset + stencil.size);
}

TEST_F(ImageTest, GivesTileStatusToTheFirstEightLayersOfAColourTarget) {
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 100, 40, 12);
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImage image = create(info);
  const vulkan::image& record = *from_handle<vulkan::image>(image);
  for (uint32_t layer = 0; layer < 12; ++layer) {
    // A tile status of 0 means that the layer has none. All twelve layers are looked at, so the
    // limit is seen from both sides: layer 7 has one and layer 8 does not.
    EXPECT_EQ(record.record(0, layer).tile_status != 0, layer < 8) << layer;
    if (layer < 8) {
      EXPECT_EQ(record.record(0, layer).tile_status_stride, 64u);
    }
  }
  // Behind the layers, 64-byte aligned, each 64 + 4 rows of 64 bytes.
  const uint64_t end_of_layers = layout(image, 0, 11).offset + layout(image, 0, 11).size;
  EXPECT_GE(record.record(0, 0).tile_status, end_of_layers);
  // That makes 64 + 4 x 64 = 320 bytes from one layer's status to the next.
  EXPECT_EQ(record.record(0, 1).tile_status - record.record(0, 0).tile_status, 320u);
  // Layer 7 has the last status, and its 320 bytes must still lie within the memory that the image
  // asks for.
  EXPECT_GE(requirements(image).size, record.record(0, 7).tile_status + 320);

  info.flags = VK_IMAGE_CREATE_PROTECTED_BIT;  // Whose memory the CPU cannot clear.
  EXPECT_EQ(from_handle<vulkan::image>(create(info))->record(0, 0).tile_status, 0u);
  info.flags = 0;
  // An image that is only sampled is not a colour target and gets no tile status, although it is
  // not protected.
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  EXPECT_EQ(from_handle<vulkan::image>(create(info))->record(0, 0).tile_status, 0u);
}

TEST_F(ImageTest, BindsThePlanesOfAMultiPlanarImageTogetherOrApart) {
  VkImageCreateInfo info = image_info(VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 64, 32);
  // Created without the disjoint flag, so the three planes share one allocation, and the memory
  // asked for is the sum of their totals.
  VkImage packed = create(info);
  const vulkan::image& record = *from_handle<vulkan::image>(packed);
  ASSERT_EQ(record.plane_count, 3u);
  EXPECT_EQ(requirements(packed).size, record.totals[0].size + record.totals[1].size + record.totals[2].size);
  // Until memory is bound, plane offsets count from the start of the image. Planes 1 and 2 are
  // halved both ways, 32 x 16 at one byte a texel, so plane 2 starts at least 512 bytes after
  // plane 1. The offset is copied here because binding changes the record.
  const uint64_t plane2 = record.records[0].planes[2].offset;
  EXPECT_GE(plane2, record.records[0].planes[1].offset + 32 * 16);
  VkDeviceMemory memory = allocate(requirements(packed).size);
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(QUOR_VK(vkBindImageMemory)(device, packed, memory, 0), VK_SUCCESS);
  // Binding adds the memory's GPU address to the offsets. Plane 0 was at the start, so its new
  // offset is the base, and plane 2 must have moved by the same amount.
  const uint64_t base = record.records[0].planes[0].offset;
  EXPECT_NE(base, 0u);
  EXPECT_EQ(record.records[0].planes[2].offset, base + plane2);

  info.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
  info.flags = VK_IMAGE_CREATE_DISJOINT_BIT;
  VkImage disjoint = create(info);
  const vulkan::image& apart = *from_handle<vulkan::image>(disjoint);
  // In a disjoint image each plane has memory of its own, so plane 1 starts at 0 and does not
  // follow plane 0.
  EXPECT_EQ(apart.records[0].planes[1].offset, 0u);
  VkImagePlaneMemoryRequirementsInfo plane_info{VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO, nullptr,
                                                VK_IMAGE_ASPECT_PLANE_1_BIT};
  // The chained structure names the plane; the requirements of a disjoint image are asked for
  // plane by plane.
  VkImageMemoryRequirementsInfo2 query{VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2, &plane_info, disjoint};
  VkMemoryRequirements2 plane1{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
  QUOR_VK(vkGetImageMemoryRequirements2)(device, &query, &plane1);
  EXPECT_EQ(plane1.memoryRequirements.size, apart.totals[1].size);
  VkDeviceMemory second = allocate(plane1.memoryRequirements.size);
  VkBindImagePlaneMemoryInfo bind_plane{VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO, nullptr,
                                        VK_IMAGE_ASPECT_PLANE_1_BIT};
  VkBindImageMemoryInfo bind{VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &bind_plane, disjoint, second, 0};
  ASSERT_EQ(QUOR_VK(vkBindImageMemory2)(device, 1, &bind), VK_SUCCESS);
  // Only plane 1 was bound, so only its offset has become an address, while plane 0 keeps its 0.
  EXPECT_NE(apart.records[0].planes[1].offset, 0u);
  EXPECT_EQ(apart.records[0].planes[0].offset, 0u);
}

TEST_F(ImageTest, ChecksTheModifiersAndPlaneLayoutsThatItIsGiven) {
  // The size stays 0, as Vulkan demands of an explicit plane layout. A row of 100 texels needs 400
  // bytes, so the pitch of 512 is larger than the driver has to choose and shows that the given
  // one is kept.
  VkSubresourceLayout plane{};
  plane.rowPitch = 512;
  plane.arrayPitch = 512 * 16;
  VkImageDrmFormatModifierExplicitCreateInfoEXT explicit_info{
      VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT, nullptr, 0, 1, &plane};
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 100, 16, 2);
  info.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  info.pNext = &explicit_info;
  VkImage image = create(info);
  EXPECT_EQ(layout(image, 0, 0).rowPitch, 512u);
  // The second layer starts where the given array pitch puts it, at 512 x 16 = 8192 bytes.
  EXPECT_EQ(layout(image, 0, 1).offset, 512u * 16);
  VkImageDrmFormatModifierPropertiesEXT properties{VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT};
  // A value that is not the answer, so that the 0 of the linear modifier must have been written by
  // the query.
  properties.drmFormatModifier = 99;
  EXPECT_EQ(QUOR_VK(vkGetImageDrmFormatModifierPropertiesEXT)(device, image, &properties), VK_SUCCESS);
  EXPECT_EQ(properties.drmFormatModifier, 0u);

  const uint64_t compressed = (8ull << 56) | 1;
  struct Case {
    const char* what;
    uint64_t modifier;
    uint64_t size;
    uint64_t row_pitch;
    VkResult expected;
  };
  // The cases depart from the layout accepted above. A non-zero size and a zero pitch are invalid
  // layouts; 64 is less than the 400 bytes of a row; and 2^32 + 512 must be compared in full, as
  // its low 32 bits alone would be accepted.
  const Case cases[] = {
      {"a plane size", 0, 4096, 512, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT},
      {"no row pitch", 0, 0, 0, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT},
      {"a pitch too small", 0, 0, 64, VK_ERROR_FORMAT_NOT_SUPPORTED},
      // Cut to 32 bits, it would be the 512 above.
      {"a pitch beyond 32 bits", 0, 0, (uint64_t{1} << 32) + 512, VK_ERROR_FORMAT_NOT_SUPPORTED},
      {"an unknown modifier", 0x1234, 0, 512, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT},
      {"a compressed layout, which is not offered", compressed, 0, 512,
       VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT},
  };
  for (const Case& c : cases) {
    // The image info reaches explicit_info through pNext, and that in turn reaches plane, so
    // changing these two is enough to change what create asks for.
    explicit_info.drmFormatModifier = c.modifier;
    plane.size = c.size;
    plane.rowPitch = c.row_pitch;
    EXPECT_EQ(create(info, image), c.expected) << c.what;
  }

  const uint64_t modifiers[] = {compressed};
  VkImageDrmFormatModifierListCreateInfoEXT list{VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT,
                                                 nullptr, 1, modifiers};
  // From here on the driver chooses from a list instead of being given one layout. A list that
  // holds nothing it offers and an empty list both get the same error as an invalid layout.
  info.pNext = &list;
  EXPECT_EQ(create(info, image), VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT);
  list.drmFormatModifierCount = 0;
  EXPECT_EQ(create(info, image), VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT);

  // The linear modifier is preferred to a sparse layout of small superblocks, and is offered.
  const uint64_t small_sparse = (8ull << 56) | 2 | 0x40;
  // The linear modifier comes second, so a driver that simply took the first entry would not
  // report 0 below.
  const uint64_t linear_last[] = {small_sparse, 0};
  list = {VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT, nullptr, 2, linear_last};
  ASSERT_EQ(create(info, image), VK_SUCCESS);
  // The earlier query left 0 here, which is also the answer expected now, so the field is reset
  // first.
  properties.drmFormatModifier = 99;
  EXPECT_EQ(QUOR_VK(vkGetImageDrmFormatModifierPropertiesEXT)(device, image, &properties), VK_SUCCESS);
  EXPECT_EQ(properties.drmFormatModifier, 0u);
}

TEST_F(ImageTest, ViewsCoverTheSubresourcesOfTheirRange) {
  // Twelve layers of five levels. Twelve is two cubes of six faces, which the cube array view
  // below needs.
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 12, 5);
  info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  VkImage image = create(info);
  const vulkan::image& record = *from_handle<vulkan::image>(image);
  const vulkan::image_view_backend& cubes = view_of(image, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, info.format,
                                                    {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS});
  // The range of a cube view counts cubes, 12 / 6 = 2, while the subresources count single faces.
  EXPECT_EQ(cubes.range.layer_count, 2u);
  ASSERT_EQ(cubes.subresource_count, 12u);
  // The view points at the image's own records and does not copy them, so the comparison is of
  // addresses. Entry 7 is the second face of the second cube, which is layer 7.
  EXPECT_EQ(cubes.subresources[7], &record.record(0, 7));

  // The view starts at level 1 and layer 2, so the remaining counts become 5 - 1 = 4 levels and 12
  // - 2 = 10 layers, together 40 subresources.
  const vulkan::image_view_backend& rest =
      view_of(image, VK_IMAGE_VIEW_TYPE_2D_ARRAY, info.format,
              {VK_IMAGE_ASPECT_COLOR_BIT, 1, VK_REMAINING_MIP_LEVELS, 2, VK_REMAINING_ARRAY_LAYERS});
  EXPECT_EQ(rest.range.level_count, 4u);
  EXPECT_EQ(rest.range.layer_count, 10u);
  ASSERT_EQ(rest.subresource_count, 40u);
  EXPECT_EQ(rest.subresources[0], &record.record(1, 2));
  // With four levels to a layer, entry 5 is the second layer and second level of the view, which
  // is layer 2 + 1 and level 1 + 1 of the image.
  EXPECT_EQ(rest.subresources[5], &record.record(2, 3));  // Layer by layer, each layer's levels in order.
  // The view's width is that of its first level: 32 halved once.
  EXPECT_EQ(rest.width, 16u);
  EXPECT_EQ(rest.descriptors.texture_view.levels, 4u);
}

TEST_F(ImageTest, AViewOfTheSlicesOfAVolumeStartsAtItsFirstSlice) {
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
  info.imageType = VK_IMAGE_TYPE_3D;
  info.extent.depth = 8;
  // Vulkan needs this flag to let a 2D array view take slices of a 3D image as its layers.
  info.flags = VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  info.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  const VkImage volume = create(info);
  VkDeviceMemory memory = allocate(requirements(volume).size);
  // The memory is bound before the views are made, so that the plane offset is a GPU address which
  // the view's descriptors can be compared with.
  ASSERT_EQ(QUOR_VK(vkBindImageMemory)(device, volume, memory, 0), VK_SUCCESS);
  const vulkan::image& record = *from_handle<vulkan::image>(volume);
  const vulkan::plane_entry& level0 = record.records[0].planes[0];
  const vulkan::image_view_backend& slices =
      view_of(volume, VK_IMAGE_VIEW_TYPE_2D_ARRAY, info.format, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 2, 4});
  // The range names slices 2 to 5. The storage address must therefore lie two slice pitches into
  // level 0: with a pitch of 1024 bytes, 2048 beyond its start.
  EXPECT_EQ(slices.descriptors.storage.buffer.address(), level0.offset + 2 * uint64_t(level0.depth_pitch));
  // The plane records that sampling reads, which the driver's memory keeps at the GPU's address.
  const auto* records = reinterpret_cast<const gpu::PlaneRecord*>(slices.surface_memory.address);
  // One plane record for each slice of the view, counted from its first slice: record 0 is slice 2
  // and record 3 is slice 5.
  for (uint32_t layer = 0; layer < 4; ++layer)
    EXPECT_EQ(records[layer].address.aligned_address(), level0.offset + (2 + layer) * uint64_t(level0.depth_pitch));
  // A 3D view covers the whole depth and has a single layer, so it starts at slice 0, with no
  // shift.
  const vulkan::image_view_backend& whole =
      view_of(volume, VK_IMAGE_VIEW_TYPE_3D, info.format, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
  EXPECT_EQ(whole.descriptors.storage.buffer.address(), level0.offset);
}

TEST_F(ImageTest, ViewsReadTheAspectOrPlaneThatTheyName) {
  VkImageCreateInfo depth_info = image_info(VK_FORMAT_D32_SFLOAT_S8_UINT, 16, 16);
  depth_info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  VkImage depth = create(depth_info);
  // Both views name the combined format and differ only in their aspect, yet each must take the
  // driver's format for that aspect's surface.
  const vulkan::image_view_backend& stencil =
      view_of(depth, VK_IMAGE_VIEW_TYPE_2D, depth_info.format, {VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1});
  EXPECT_EQ(stencil.format, kStencil8Id);
  const vulkan::image_view_backend& depth_view =
      view_of(depth, VK_IMAGE_VIEW_TYPE_2D, depth_info.format, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1});
  EXPECT_EQ(depth_view.format, kDepth32Id);

  VkImageCreateInfo yuv_info = image_info(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64);
  yuv_info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  const vulkan::image_view_backend& chroma =
      view_of(create(yuv_info), VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8_UNORM, {VK_IMAGE_ASPECT_PLANE_1_BIT, 0, 1, 0, 1});
  // The chroma plane of a 64 x 64 image is halved both ways to 32 x 32, and the descriptor holds
  // each extent less one.
  EXPECT_EQ(chroma.descriptors.texture_view.width_minus1, 31u);
  EXPECT_EQ(chroma.descriptors.texture_view.height_minus1, 31u);

  // An ETC2 block covers 4 x 4 texels in 64 bits, the size of one R32G32_UINT texel. Through that
  // format the 16 x 8 image is seen as 4 x 2 texels, one for each block.
  VkImageCreateInfo etc_info = image_info(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 16, 8);
  etc_info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
  const vulkan::image_view_backend& blocks =
      view_of(create(etc_info), VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R32G32_UINT, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
  EXPECT_EQ(blocks.width, 4u);
  EXPECT_EQ(blocks.height, 2u);
}

TEST_F(ImageTest, AStorageViewOfAPlaneAddressesThatPlane) {
  VkImageCreateInfo info = image_info(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64);
  info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  info.usage = VK_IMAGE_USAGE_STORAGE_BIT;
  const VkImage yuv = create(info);
  const vulkan::image& record = *from_handle<vulkan::image>(yuv);
  const vulkan::plane_entry& chroma = record.records[0].planes[1];
  // If the planes had the same offset, a view that wrongly addressed plane 0 would pass the checks
  // below.
  ASSERT_NE(chroma.offset, record.records[0].planes[0].offset);
  const vulkan::image_view_backend& view =
      view_of(yuv, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8_UNORM, {VK_IMAGE_ASPECT_PLANE_1_BIT, 0, 1, 0, 1});
  // The descriptor's address is a multiple of kAlignment, so the plane's offset is rounded down in
  // the same way before the comparison.
  EXPECT_EQ(view.descriptors.storage.buffer.address(), align_down(chroma.offset, gpu::AttributeBuffer::kAlignment));
  // The rows must advance by the pitch of the chroma plane itself, not by that of plane 0.
  EXPECT_EQ(view.descriptors.storage.shape.get(gpu::AttributeBuffer::kRowStride), chroma.row_pitch);
}

TEST_F(ImageTest, FramebuffersKeepTheirViewsInAttachmentOrder) {
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 2);
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImage image = create(info);
  for (uint32_t layer = 0; layer < 2; ++layer)
    view_of(image, VK_IMAGE_VIEW_TYPE_2D, info.format, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, layer, 1});
  // The views were made for layer 0 and then layer 1 and are attached the other way round, so
  // keeping them in order of creation would be noticed.
  const VkImageView attachments[] = {views[1], views[0]};
  VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  framebuffer_info.width = 32;
  framebuffer_info.height = 16;
  framebuffer_info.layers = 1;
  // With a count of 0 the pointer is still set but must not be used. Such a framebuffer still
  // reports has_attachments: the flag tells it from an imageless one, not whether its list is
  // empty.
  for (uint32_t count : {2u, 0u}) {
    framebuffer_info.attachmentCount = count;
    framebuffer_info.pAttachments = attachments;
    VkFramebuffer handle = VK_NULL_HANDLE;
    ASSERT_EQ(QUOR_VK(vkCreateFramebuffer)(device, &framebuffer_info, nullptr, &handle), VK_SUCCESS);
    const vulkan::framebuffer& record = *from_handle<vulkan::framebuffer>(handle);
    ASSERT_EQ(record.attachments.count, count);
    EXPECT_TRUE(record.has_attachments);
    EXPECT_EQ(record.height, 16u);
    for (uint32_t index = 0; index < count; ++index)
      EXPECT_EQ(record.attachments.views[index], &from_handle<vulkan::image_view>(attachments[index])->backend);
    // The fixture has no list for framebuffers, so each is destroyed where it is used.
    QUOR_VK(vkDestroyFramebuffer)(device, handle, nullptr);
  }

  VkFramebufferAttachmentImageInfo image_info_of{VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENT_IMAGE_INFO};
  VkFramebufferAttachmentsCreateInfo imageless{VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENTS_CREATE_INFO, nullptr, 1,
                                               &image_info_of};
  // An imageless framebuffer only describes its attachments; the views come when a render pass
  // begins. One attachment is declared and pAttachments is null, so the record must hold no views.
  framebuffer_info.pNext = &imageless;
  framebuffer_info.flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
  framebuffer_info.attachmentCount = 1;
  framebuffer_info.pAttachments = nullptr;
  framebuffer_info.layers = 3;
  VkFramebuffer handle = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateFramebuffer)(device, &framebuffer_info, nullptr, &handle), VK_SUCCESS);
  const vulkan::framebuffer& record = *from_handle<vulkan::framebuffer>(handle);
  EXPECT_FALSE(record.has_attachments);
  EXPECT_EQ(record.attachments.count, 0u);
  EXPECT_EQ(record.layers, 3u);
  QUOR_VK(vkDestroyFramebuffer)(device, handle, nullptr);
}

// Fails each allocation of a creation in turn, through the application's callbacks: each failure is reported, and
// nothing that the creation made is left behind. The number of allocations that the creation needs.
template <typename Create>
int fail_each_allocation(const char* what, Create&& create) {
  // For a creation with three allocations, attempts 1 to 3 fail, attempt 4 succeeds, and the
  // function returns 3. That number lets a caller compare how much different creations allocate.
  for (int fail_at = 1;; ++fail_at) {
    vulkan::test::FailingAllocator allocator(fail_at);
    const VkResult result = create(allocator.callbacks());
    if (result == VK_SUCCESS) {
      // An allocation count that reached fail_at would mean that an allocation failed and the
      // creation reported success all the same.
      EXPECT_LT(allocator.allocations(), fail_at) << what;
      return allocator.allocations();
    }
    EXPECT_EQ(allocator.live(), 0u) << what << " " << fail_at;
    if (result != VK_ERROR_OUT_OF_HOST_MEMORY) {
      // The fatal assertions of GoogleTest need a function that returns void, so the failure is
      // recorded and -1 returned by hand, which also ends the loop.
      ADD_FAILURE() << what << " " << fail_at << ": " << result;
      return -1;
    }
  }
}

TEST_F(ImageTest, ReportsEveryFailedAllocationOfItsObjects) {
  // With the two levels of the image, nine layers make 18 subresources, just above the 16 whose
  // plane records fit on the stack. Fewer than nine layers would miss the extra allocation.
  constexpr uint32_t kLayers = 9;
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, kLayers, 2);
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  fail_each_allocation("image", [&](const VkAllocationCallbacks* callbacks) {
    VkImage image;
    const VkResult result = QUOR_VK(vkCreateImage)(device, &info, callbacks, &image);
    // The callback destroys what it made, since only a successful creation leaves something to
    // destroy.
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyImage)(device, image, callbacks);
    return result;
  });
  // The attempts above leave no image behind. This one is for the views and framebuffer, and
  // teardown destroys it.
  VkImage image = create(info);
  VkDeviceMemory memory = allocate(requirements(image).size);
  ASSERT_EQ(QUOR_VK(vkBindImageMemory)(device, image, memory, 0), VK_SUCCESS);
  // Counts the allocations of an array view over both levels and the given number of layers: 2
  // layers make 4 subresources, and 9 make 18.
  const auto view_allocations = [&](const char* what, uint32_t layers) {
    return fail_each_allocation(what, [&](const VkAllocationCallbacks* callbacks) {
      VkImageViewCreateInfo view_info{
          VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D_ARRAY, info.format};
      view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 0, layers};
      VkImageView view;
      const VkResult result = QUOR_VK(vkCreateImageView)(device, &view_info, callbacks, &view);
      if (result == VK_SUCCESS) QUOR_VK(vkDestroyImageView)(device, view, callbacks);
      return result;
    });
  };
  // A view of a few subresources keeps their plane records on the stack; one of more than 16 asks the callbacks for
  // them as well.
  const int few = view_allocations("view of 4 subresources", 2);
  // The larger view differs by exactly one allocation, the one that holds the records which no
  // longer fit on the stack.
  EXPECT_EQ(view_allocations("view of 18 subresources", kLayers), few + 1);
  // The returned record is not needed; the call is made for the handle it appends, which the
  // framebuffer then takes from views.back().
  view_of(image, VK_IMAGE_VIEW_TYPE_2D, info.format, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
  fail_each_allocation("framebuffer", [&](const VkAllocationCallbacks* callbacks) {
    VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &views.back();
    framebuffer_info.width = framebuffer_info.height = framebuffer_info.layers = 1;
    VkFramebuffer framebuffer;
    const VkResult result = QUOR_VK(vkCreateFramebuffer)(device, &framebuffer_info, callbacks, &framebuffer);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyFramebuffer)(device, framebuffer, callbacks);
    return result;
  });
  fail_each_allocation("fence", [&](const VkAllocationCallbacks* callbacks) {
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence;
    const VkResult result = QUOR_VK(vkCreateFence)(device, &fence_info, callbacks, &fence);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyFence)(device, fence, callbacks);
    return result;
  });
  fail_each_allocation("event", [&](const VkAllocationCallbacks* callbacks) {
    VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    VkEvent event;
    const VkResult result = QUOR_VK(vkCreateEvent)(device, &event_info, callbacks, &event);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyEvent)(device, event, callbacks);
    return result;
  });
}

TEST_F(ImageTest, ReportsEveryFailedAllocationOfBuffersMemoryAndDescriptors) {
  fail_each_allocation("memory", [&](const VkAllocationCallbacks* callbacks) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096, 0};
    VkDeviceMemory memory;
    const VkResult result = QUOR_VK(vkAllocateMemory)(device, &info, callbacks, &memory);
    if (result == VK_SUCCESS) QUOR_VK(vkFreeMemory)(device, memory, callbacks);
    return result;
  });
  VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  buffer_info.size = 4096;
  // A buffer view can be made only on a buffer created with a texel buffer usage, and the views
  // below use the same description.
  buffer_info.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  fail_each_allocation("buffer", [&](const VkAllocationCallbacks* callbacks) {
    VkBuffer buffer;
    const VkResult result = QUOR_VK(vkCreateBuffer)(device, &buffer_info, callbacks, &buffer);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyBuffer)(device, buffer, callbacks);
    return result;
  });
  VkBuffer buffer;
  // This buffer is made without the failing callbacks, because the buffer views need one that
  // exists and has memory bound.
  ASSERT_EQ(QUOR_VK(vkCreateBuffer)(device, &buffer_info, nullptr, &buffer), VK_SUCCESS);
  VkDeviceMemory memory = allocate(4096);
  ASSERT_EQ(QUOR_VK(vkBindBufferMemory)(device, buffer, memory, 0), VK_SUCCESS);
  fail_each_allocation("buffer view", [&](const VkAllocationCallbacks* callbacks) {
    VkBufferViewCreateInfo info{
        VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer, VK_FORMAT_R8G8B8A8_UNORM, 0, VK_WHOLE_SIZE};
    VkBufferView view;
    const VkResult result = QUOR_VK(vkCreateBufferView)(device, &info, callbacks, &view);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyBufferView)(device, view, callbacks);
    return result;
  });
  // The fixture keeps no list of buffers, so this one is destroyed by hand; its memory was
  // recorded by allocate and is freed at teardown.
  QUOR_VK(vkDestroyBuffer)(device, buffer, nullptr);

  // The binding numbers leave a gap at 1 and 2, so the layout is not simply an array indexed by
  // position in this list.
  const VkDescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_ALL, nullptr},
      {3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL, nullptr}};
  VkDescriptorSetLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2,
                                              bindings};
  fail_each_allocation("descriptor set layout", [&](const VkAllocationCallbacks* callbacks) {
    VkDescriptorSetLayout layout;
    const VkResult result = QUOR_VK(vkCreateDescriptorSetLayout)(device, &layout_info, callbacks, &layout);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyDescriptorSetLayout)(device, layout, callbacks);
    return result;
  });
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}};
  // Room for two sets of the layout above: each takes two combined image samplers and one uniform
  // buffer, which gives 4 and 2.
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 2, 2, sizes};
  fail_each_allocation("descriptor pool", [&](const VkAllocationCallbacks* callbacks) {
    VkDescriptorPool pool;
    const VkResult result = QUOR_VK(vkCreateDescriptorPool)(device, &pool_info, callbacks, &pool);
    if (result == VK_SUCCESS) QUOR_VK(vkDestroyDescriptorPool)(device, pool, callbacks);
    return result;
  });
}

// A dma-buf of the simulator: a memory file of that many bytes.
int dma_buf_of(uint64_t size) {
  // The caller owns the descriptor that comes back and gets -1 on failure. If the file cannot be
  // made, the size is not set and that -1 is returned as it is.
  const int fd = memfd_create("image-test", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, off_t(size)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ImageTest, ImportsOnlyADmaBufThatHoldsAllOfItsImage) {
  VkSubresourceLayout plane{};
  // 256 texels of 4 bytes fill exactly 1024 bytes, and 64 such rows make the 65536 bytes expected
  // as the least size.
  plane.rowPitch = 1024;
  VkImageDrmFormatModifierExplicitCreateInfoEXT explicit_info{
      VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT, nullptr, 0, 1, &plane};
  // The chain runs from the external memory structure to the explicit layout, so changing
  // handleTypes at the end of the test leaves the layout as it was.
  VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, &explicit_info,
                                           VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, 256, 64);
  info.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  info.pNext = &external;
  VkImage image = create(info);
  const uint64_t size = requirements(image).size;
  EXPECT_GE(size, 1024u * 64);
  EXPECT_EQ(layout(image, 0, 0).rowPitch, 1024u);

  // One byte short finds a check that rounds sizes up, and 8192 bytes short is a plain lack. The
  // file and the allocation size shrink together, so they agree with each other and only the image
  // is too large.
  for (uint64_t short_by : {uint64_t{1}, uint64_t{8192}}) {
    const int fd = dma_buf_of(size - short_by);
    ASSERT_GE(fd, 0);
    // The dedicated allocation names the image, so that the file can be measured against it while
    // importing, before anything is bound.
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, nullptr, image};
    VkImportMemoryFdInfoKHR import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, &dedicated,
                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd};
    VkMemoryAllocateInfo allocate_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import, size - short_by, 1};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkAllocateMemory)(device, &allocate_info, nullptr, &memory), VK_ERROR_INVALID_EXTERNAL_HANDLE)
        << short_by;
    // A failed import leaves the descriptor with the caller, who closes it.
    close(fd);
  }

  const int fd = dma_buf_of(size);
  VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, nullptr, image};
  VkImportMemoryFdInfoKHR import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, &dedicated,
                                 VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd};
  VkMemoryAllocateInfo allocate_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import, size, 1};
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // A successful import hands the descriptor to the driver, so it is not closed here; the memory
  // is added to the list by hand because allocate did not make it.
  ASSERT_EQ(QUOR_VK(vkAllocateMemory)(device, &allocate_info, nullptr, &memory), VK_SUCCESS);
  memories.push_back(memory);
  EXPECT_EQ(QUOR_VK(vkBindImageMemory)(device, image, memory, 0), VK_SUCCESS);

  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
  // The layout is the one accepted above, so the refusal comes from the handle type. The variable
  // is overwritten, but the first image stays in the list for teardown.
  EXPECT_EQ(create(info, image), VK_ERROR_INVALID_EXTERNAL_HANDLE);
}

}  // namespace
}  // namespace quor::test
