// Render passes that only clear, run on the GPU and read back from a linear image in host-visible memory.
#include <cstring>
#include <vector>

#include "tests/vulkan/vulkan_test.h"

namespace quor::test {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
constexpr uint8_t kBefore = 0x5a;  // What the image holds before the pass.

class RenderPassTest : public OneDeviceTest {
 protected:
  void SetUp() override {
    OneDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    QUOR_VK(vkGetDeviceQueue)(device, 0, 0, &queue);
    make_target();
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ASSERT_EQ(QUOR_VK(vkCreateCommandPool)(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(QUOR_VK(vkDeviceWaitIdle)(device), VK_SUCCESS);
      QUOR_VK(vkDestroyCommandPool)(device, pool, nullptr);
      QUOR_VK(vkDestroyFramebuffer)(device, framebuffer, nullptr);
      QUOR_VK(vkDestroyRenderPass)(device, render_pass, nullptr);
      QUOR_VK(vkDestroyImageView)(device, view, nullptr);
      QUOR_VK(vkDestroyImage)(device, image, nullptr);
      QUOR_VK(vkFreeMemory)(device, memory, nullptr);
    }
    OneDeviceTest::TearDown();
  }

  // A linear RGBA8 image in host-visible memory, filled with kBefore.
  void make_target() {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {kWidth, kHeight, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    ASSERT_EQ(QUOR_VK(vkCreateImage)(device, &info, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements requirements;
    QUOR_VK(vkGetImageMemoryRequirements)(device, image, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    QUOR_VK(vkGetPhysicalDeviceMemoryProperties)(physical_device, &properties);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = UINT32_MAX;
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t type = 0; type < properties.memoryTypeCount; ++type) {
      if ((requirements.memoryTypeBits >> type & 1) &&
          (properties.memoryTypes[type].propertyFlags & wanted) == wanted) {
        allocate.memoryTypeIndex = type;
        break;
      }
    }
    ASSERT_NE(allocate.memoryTypeIndex, UINT32_MAX);
    ASSERT_EQ(QUOR_VK(vkAllocateMemory)(device, &allocate, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(QUOR_VK(vkBindImageMemory)(device, image, memory, 0), VK_SUCCESS);
    ASSERT_EQ(QUOR_VK(vkMapMemory)(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::memset(mapped, kBefore, requirements.size);
    const VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    QUOR_VK(vkGetImageSubresourceLayout)(device, image, &subresource, &layout);

    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = info.format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ASSERT_EQ(QUOR_VK(vkCreateImageView)(device, &view_info, nullptr, &view), VK_SUCCESS);
  }

  void make_pass(VkAttachmentLoadOp load) {
    VkAttachmentDescription attachment{0,
                                       VK_FORMAT_R8G8B8A8_UNORM,
                                       VK_SAMPLE_COUNT_1_BIT,
                                       load,
                                       VK_ATTACHMENT_STORE_OP_STORE,
                                       VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                       VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                       VK_IMAGE_LAYOUT_PREINITIALIZED,
                                       VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    VkSubpassDependency after{0,
                              VK_SUBPASS_EXTERNAL,
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                              VK_PIPELINE_STAGE_HOST_BIT,
                              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                              VK_ACCESS_HOST_READ_BIT,
                              0};
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &after;
    ASSERT_EQ(QUOR_VK(vkCreateRenderPass)(device, &info, nullptr, &render_pass), VK_SUCCESS);
    VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebuffer_info.renderPass = render_pass;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &view;
    framebuffer_info.width = kWidth;
    framebuffer_info.height = kHeight;
    framebuffer_info.layers = 1;
    ASSERT_EQ(QUOR_VK(vkCreateFramebuffer)(device, &framebuffer_info, nullptr, &framebuffer), VK_SUCCESS);
  }

  // Records the pass over the area into `buffer`; the command buffer's end result.
  VkResult record_pass(VkCommandBuffer& buffer, VkRect2D area, VkClearColorValue colour) {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    EXPECT_EQ(QUOR_VK(vkAllocateCommandBuffers)(device, &allocate, &buffer), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    EXPECT_EQ(QUOR_VK(vkBeginCommandBuffer)(buffer, &begin), VK_SUCCESS);
    VkClearValue clear;
    clear.color = colour;
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = render_pass;
    pass.framebuffer = framebuffer;
    pass.renderArea = area;
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    QUOR_VK(vkCmdBeginRenderPass)(buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    QUOR_VK(vkCmdEndRenderPass)(buffer);
    return QUOR_VK(vkEndCommandBuffer)(buffer);
  }
  void submit(VkCommandBuffer buffer) {
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &buffer;
    EXPECT_EQ(QUOR_VK(vkQueueSubmit)(queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(QUOR_VK(vkQueueWaitIdle)(queue), VK_SUCCESS);
  }
  VkResult run_pass(VkRect2D area, VkClearColorValue colour) {
    VkCommandBuffer buffer;
    const VkResult result = record_pass(buffer, area, colour);
    if (result == VK_SUCCESS) submit(buffer);
    return result;
  }

  const uint8_t* pixel(uint32_t x, uint32_t y) const {
    return static_cast<const uint8_t*>(mapped) + layout.offset + y * layout.rowPitch + x * 4;
  }

  VkQueue queue = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkSubresourceLayout layout{};
  VkImageView view = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
};

TEST_F(RenderPassTest, AClearLoadOpFillsTheRenderAreaAndKeepsThePixelsOutsideIt) {
  struct Case {
    const char* name;
    VkRect2D area;
  };
  const Case cases[] = {
      {"the whole framebuffer", {{0, 0}, {kWidth, kHeight}}},
      {"part of a tile row", {{8, 0}, {24, 32}}},
      {"an area that ends inside a tile", {{3, 5}, {20, 9}}},
  };
  make_pass(VK_ATTACHMENT_LOAD_OP_CLEAR);
  const VkClearColorValue colour{{1.0f, 0.0f, 0.5f, 1.0f}};
  const uint8_t expected[4] = {255, 0, 128, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(mapped, kBefore, layout.offset + layout.size);
    ASSERT_EQ(run_pass(c.area, colour), VK_SUCCESS);
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool inside = x >= uint32_t(c.area.offset.x) && x < c.area.offset.x + c.area.extent.width &&
                            y >= uint32_t(c.area.offset.y) && y < c.area.offset.y + c.area.extent.height;
        const uint8_t before[4] = {kBefore, kBefore, kBefore, kBefore};
        wrong += std::memcmp(pixel(x, y), inside ? expected : before, 4) != 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(RenderPassTest, SubmittingACommandBufferAgainClearsAgain) {
  make_pass(VK_ATTACHMENT_LOAD_OP_CLEAR);
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(buffer, {{0, 0}, {kWidth, kHeight}}, {{0.0f, 1.0f, 0.0f, 1.0f}}), VK_SUCCESS);
  const uint8_t expected[4] = {0, 255, 0, 255};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::memset(mapped, kBefore, layout.offset + layout.size);
    submit(buffer);
    EXPECT_EQ(std::memcmp(pixel(0, 0), expected, 4), 0);
    EXPECT_EQ(std::memcmp(pixel(kWidth - 1, kHeight - 1), expected, 4), 0);
  }
}

TEST_F(RenderPassTest, LoadingAnAttachmentIsRefusedUntilTilesCanBePreloaded) {
  make_pass(VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_NE(run_pass({{0, 0}, {kWidth, kHeight}}, {}), VK_SUCCESS);
}

}  // namespace
}  // namespace quor::test
