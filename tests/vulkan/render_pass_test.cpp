// Render passes that only clear, run on the GPU and read back from linear images in host-visible memory; resolves of
// what they cleared and blits; and the graphics pipelines of their subpasses. Everything goes through the Vulkan
// loader, with the driver's manifest as its only driver.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include "tests/vulkan/loader_device.h"
#include "tests/vulkan/shaders/bulging_quad_tese.h"
#include "tests/vulkan/shaders/bulging_triangle_tese.h"
#include "tests/vulkan/shaders/captured_strip_geom.h"
#include "tests/vulkan/shaders/captured_strips_geom.h"
#include "tests/vulkan/shaders/captured_vert.h"
#include "tests/vulkan/shaders/colour_input_frag.h"
#include "tests/vulkan/shaders/depth_input_frag.h"
#include "tests/vulkan/shaders/depth_vert.h"
#include "tests/vulkan/shaders/fixed_levels_tesc.h"
#include "tests/vulkan/shaders/flat_frag.h"
#include "tests/vulkan/shaders/instanced_vert.h"
#include "tests/vulkan/shaders/isolines_tese.h"
#include "tests/vulkan/shaders/levels_by_patch_tesc.h"
#include "tests/vulkan/shaders/lines_right_of_point_geom.h"
#include "tests/vulkan/shaders/numbered_frag.h"
#include "tests/vulkan/shaders/numbered_vert.h"
#include "tests/vulkan/shaders/odd_levels_tesc.h"
#include "tests/vulkan/shaders/pass_adjacent_triangle_geom.h"
#include "tests/vulkan/shaders/pass_point_geom.h"
#include "tests/vulkan/shaders/pass_triangle_geom.h"
#include "tests/vulkan/shaders/pass_triangles_but_second_geom.h"
#include "tests/vulkan/shaders/points_around_point_geom.h"
#include "tests/vulkan/shaders/position_vert.h"
#include "tests/vulkan/shaders/push_frag.h"
#include "tests/vulkan/shaders/push_pair_frag.h"
#include "tests/vulkan/shaders/quad_points_equal_tese.h"
#include "tests/vulkan/shaders/quad_points_even_tese.h"
#include "tests/vulkan/shaders/quad_points_odd_tese.h"
#include "tests/vulkan/shaders/square_ccw_tese.h"
#include "tests/vulkan/shaders/square_cw_tese.h"
#include "tests/vulkan/shaders/storage_frag.h"
#include "tests/vulkan/shaders/tint_frag.h"
#include "tests/vulkan/shaders/triangle_around_point_geom.h"
#include "tests/vulkan/shaders/triangle_levels_tesc.h"
#include "tests/vulkan/shaders/triangle_per_layer_geom.h"
#include "tests/vulkan/shaders/triangle_vert.h"
#include "tests/vulkan/shaders/triangles_by_primitive_geom.h"
#include "tests/vulkan/shaders/two_triangles_per_point_geom.h"
#include "tests/vulkan/shaders/uniform_frag.h"
#include "tests/vulkan/shaders/view_frag.h"
#include "tests/vulkan/shaders/view_vert.h"
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/objects/device_memory.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/wsi/render_pass.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::test {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
constexpr uint8_t kBefore = 0x5a;  // What an image holds before the pass.
constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;

// A linear RGBA8 image of some layers in host-visible memory, filled with kBefore, and a view of all its layers.
struct Target {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  uint8_t* mapped = nullptr;
  VkDeviceSize size = 0;
  uint32_t pixel_bytes = 4;
  std::vector<VkSubresourceLayout> layouts;  // By layer.

  const uint8_t* pixel(uint32_t x, uint32_t y, uint32_t layer = 0) const {
    const VkSubresourceLayout& layout = layouts[layer];
    return mapped + layout.offset + y * layout.rowPitch + x * pixel_bytes;
  }
  void fill() const { std::memset(mapped, kBefore, size); }
  // The pixels of the layer that differ from what they should be: `inside` the box, else kBefore.
  unsigned wrong(uint32_t layer, VkRect2D box, const uint8_t* inside) const {
    const std::vector<uint8_t> before(pixel_bytes, kBefore);
    unsigned count = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool in = x >= uint32_t(box.offset.x) && x < box.offset.x + box.extent.width &&
                        y >= uint32_t(box.offset.y) && y < box.offset.y + box.extent.height;
        count += std::memcmp(pixel(x, y, layer), in ? inside : before.data(), pixel_bytes) != 0;
      }
    }
    return count;
  }
};

constexpr VkRect2D kWhole{{0, 0}, {kWidth, kHeight}};
constexpr VkRect2D kEmpty{{0, 0}, {0, 0}};  // A render pass over it draws nothing.

VkAttachmentDescription attachment(VkAttachmentLoadOp load, VkFormat format = kFormat) {
  return {0,
          format,
          VK_SAMPLE_COUNT_1_BIT,
          load,
          VK_ATTACHMENT_STORE_OP_STORE,
          VK_ATTACHMENT_LOAD_OP_DONT_CARE,
          VK_ATTACHMENT_STORE_OP_DONT_CARE,
          VK_IMAGE_LAYOUT_PREINITIALIZED,
          VK_IMAGE_LAYOUT_GENERAL};
}

// A cleared and stored attachment that the pass leaves in `final_layout`.
VkAttachmentDescription ending_in(VkImageLayout final_layout) {
  VkAttachmentDescription described = attachment(VK_ATTACHMENT_LOAD_OP_CLEAR);
  described.finalLayout = final_layout;
  return described;
}

class RenderPassTest : public ::testing::Test, protected LoaderDevice {
 protected:
  void SetUp() override {
    ASSERT_EQ(open_loader_device(*this, false, device_extensions), VK_SUCCESS);
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ASSERT_EQ(vkCreateCommandPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
      vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyFramebuffer(device, framebuffer, nullptr);
      vkDestroyRenderPass(device, render_pass, nullptr);
      for (const auto& target : targets) {
        vkDestroyImageView(device, target->view, nullptr);
        vkDestroyImage(device, target->image, nullptr);
        vkFreeMemory(device, target->memory, nullptr);
      }
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  // A multisampled target is tiled, and not read back.
  const Target& make_target(uint32_t layers = 1, VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                            VkFormat format = kFormat, uint32_t pixel_bytes = 4, VkImageUsageFlags usage = 0) {
    auto& target = *targets.emplace_back(std::make_unique<Target>());
    target.pixel_bytes = pixel_bytes;
    const bool linear = samples == VK_SAMPLE_COUNT_1_BIT;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {kWidth, kHeight, 1};
    info.mipLevels = 1;
    info.arrayLayers = layers;
    info.samples = samples;
    info.tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    info.usage =
        usage | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.initialLayout = linear ? VK_IMAGE_LAYOUT_PREINITIALIZED : VK_IMAGE_LAYOUT_UNDEFINED;
    EXPECT_EQ(vkCreateImage(device, &info, nullptr, &target.image), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, target.image, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(physical_device, &properties);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = target.size = requirements.size;
    allocate.memoryTypeIndex = UINT32_MAX;
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t type = 0; type < properties.memoryTypeCount && allocate.memoryTypeIndex == UINT32_MAX; ++type) {
      if ((requirements.memoryTypeBits >> type & 1) && (properties.memoryTypes[type].propertyFlags & wanted) == wanted)
        allocate.memoryTypeIndex = type;
    }
    EXPECT_NE(allocate.memoryTypeIndex, UINT32_MAX);
    EXPECT_EQ(vkAllocateMemory(device, &allocate, nullptr, &target.memory), VK_SUCCESS);
    EXPECT_EQ(vkBindImageMemory(device, target.image, target.memory, 0), VK_SUCCESS);
    void* mapped = nullptr;
    EXPECT_EQ(vkMapMemory(device, target.memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    target.mapped = static_cast<uint8_t*>(mapped);
    target.fill();
    for (uint32_t layer = 0; layer < layers && linear; ++layer) {
      const VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, layer};
      vkGetImageSubresourceLayout(device, target.image, &subresource, &target.layouts.emplace_back());
    }
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = target.image;
    view_info.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
    EXPECT_EQ(vkCreateImageView(device, &view_info, nullptr, &target.view), VK_SUCCESS);
    return target;
  }

  // One subpass for each attachment, which it writes, or with `one_subpass` one that writes them all; dependencies only
  // order the host after all of them.
  void make_pass(std::vector<VkAttachmentDescription> attachments, const void* chain = nullptr, uint32_t layers = 1,
                 bool one_subpass = false) {
    std::vector<VkAttachmentReference> references;
    for (uint32_t a = 0; a < attachments.size(); ++a)
      references.push_back({a, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    std::vector<VkSubpassDescription> subpasses;
    std::vector<VkSubpassDependency> dependencies;
    const uint32_t per_subpass = one_subpass ? uint32_t(attachments.size()) : 1;
    for (uint32_t s = 0; s < attachments.size() / per_subpass; ++s) {
      VkSubpassDescription subpass{};
      subpass.colorAttachmentCount = per_subpass;
      subpass.pColorAttachments = &references[s];
      subpasses.push_back(subpass);
      dependencies.push_back({s, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                              VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_HOST_READ_BIT,
                              0});
    }
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, chain};
    info.attachmentCount = uint32_t(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = subpass_count = uint32_t(subpasses.size());
    info.pSubpasses = subpasses.data();
    info.dependencyCount = uint32_t(dependencies.size());
    info.pDependencies = dependencies.data();
    ASSERT_EQ(vkCreateRenderPass(device, &info, nullptr, &render_pass), VK_SUCCESS);
    std::vector<VkImageView> views;
    // The targets made last, one for each attachment.
    for (size_t t = targets.size() - attachments.size(); t < targets.size(); ++t) views.push_back(targets[t]->view);
    make_framebuffer(views, layers);
  }

  // A target of three layers, and a pass of one cleared attachment over the views {0, 2} of its layers.
  const Target& make_multiview_pass(VkAttachmentDescription described = attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)) {
    const Target& target = make_target(3);
    const uint32_t masks[] = {0b101};
    VkRenderPassMultiviewCreateInfo multiview{VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
    multiview.subpassCount = 1;
    multiview.pViewMasks = masks;
    make_pass({described}, &multiview);
    return target;
  }

  // A pass of one subpass that draws into a 4-sample attachment and resolves it into a second attachment.
  VkRenderPass make_resolving_pass(VkAttachmentLoadOp load, VkAttachmentStoreOp store, VkFormat format) {
    VkAttachmentDescription described[2] = {attachment(load, format),
                                            attachment(VK_ATTACHMENT_LOAD_OP_DONT_CARE, format)};
    described[0].samples = VK_SAMPLE_COUNT_4_BIT;
    described[0].storeOp = store;
    described[0].initialLayout =
        load == VK_ATTACHMENT_LOAD_OP_LOAD ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED;
    const VkAttachmentReference colour_reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference resolve_reference{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_reference;
    subpass.pResolveAttachments = &resolve_reference;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 2;
    info.pAttachments = described;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass made = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateRenderPass(device, &info, nullptr, &made), VK_SUCCESS);
    return made;
  }

  // The framebuffer of the render pass over the views.
  void make_framebuffer(const std::vector<VkImageView>& views, uint32_t layers = 1) {
    VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebuffer_info.renderPass = render_pass;
    framebuffer_info.attachmentCount = uint32_t(views.size());
    framebuffer_info.pAttachments = views.data();
    framebuffer_info.width = kWidth;
    framebuffer_info.height = kHeight;
    framebuffer_info.layers = layers;
    ASSERT_EQ(vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer), VK_SUCCESS);
  }

  // Begins the render pass over `area` of the framebuffer, with its subpasses' contents inline.
  void begin_render_pass(VkCommandBuffer buffer, VkRect2D area, const std::vector<VkClearValue>& clears) {
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = render_pass;
    pass.framebuffer = framebuffer;
    pass.renderArea = area;
    pass.clearValueCount = uint32_t(clears.size());
    pass.pClearValues = clears.data();
    vkCmdBeginRenderPass(buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
  }

  // Records the pass over the area, with `between` between each subpass and the next; the end result.
  // `inside` records into the first subpass.
  template <typename Between, typename Inside = void (*)(VkCommandBuffer)>
  VkResult record_pass(
      VkCommandBuffer& buffer, VkRect2D area, std::vector<VkClearValue> clears, Between between,
      Inside inside = [](VkCommandBuffer) {}) {
    buffer = begin_buffer();
    begin_render_pass(buffer, area, clears);
    inside(buffer);
    for (uint32_t s = 1; s < subpass_count; ++s) {
      between(buffer);
      vkCmdNextSubpass(buffer, VK_SUBPASS_CONTENTS_INLINE);
    }
    vkCmdEndRenderPass(buffer);
    return vkEndCommandBuffer(buffer);
  }
  VkResult record_pass(VkCommandBuffer& buffer, VkRect2D area, std::vector<VkClearValue> clears) {
    return record_pass(buffer, area, std::move(clears), [](VkCommandBuffer) {});
  }
  // A primary command buffer of the pool, begun.
  VkCommandBuffer begin_buffer() {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device, &allocate, &buffer), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    EXPECT_EQ(vkBeginCommandBuffer(buffer, &begin), VK_SUCCESS);
    return buffer;
  }
  // Ends the command buffer behind a barrier that lets the host read what its transfers wrote, and runs it.
  void finish_transfers(VkCommandBuffer buffer) {
    const VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr,
                         0, nullptr);
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    submit(buffer);
  }
  void submit(VkCommandBuffer buffer) {
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &buffer;
    EXPECT_EQ(vkQueueSubmit(queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(vkQueueWaitIdle(queue), VK_SUCCESS);
  }
  VkResult run_pass(VkRect2D area, std::vector<VkClearValue> clears) {
    VkCommandBuffer buffer;
    const VkResult result = record_pass(buffer, area, std::move(clears));
    if (result == VK_SUCCESS) submit(buffer);
    return result;
  }

  // Runs a pass of one attachment, described as given, over the target made last, and leaves the test's own render
  // pass and framebuffer as they were.
  VkResult run_pass_of(const VkAttachmentDescription& described, VkRect2D area, std::vector<VkClearValue> clears) {
    const VkRenderPass own = std::exchange(render_pass, VK_NULL_HANDLE);
    const VkFramebuffer own_framebuffer = std::exchange(framebuffer, VK_NULL_HANDLE);
    const uint32_t own_subpasses = subpass_count;
    make_pass({described});
    const VkResult result = run_pass(area, std::move(clears));
    vkDestroyFramebuffer(device, std::exchange(framebuffer, own_framebuffer), nullptr);
    vkDestroyRenderPass(device, std::exchange(render_pass, own), nullptr);
    subpass_count = own_subpasses;
    return result;
  }

  // Fills the memory of the target's first layer with `value` through a buffer bound to the same memory, by a transfer
  // of which the image knows nothing.
  void fill_through_alias(const Target& target, uint8_t value) {
    VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    buffer_info.size = target.layouts[0].size;
    buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer alias = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(device, &buffer_info, nullptr, &alias), VK_SUCCESS);
    ASSERT_EQ(vkBindBufferMemory(device, alias, target.memory, target.layouts[0].offset), VK_SUCCESS);
    const VkCommandBuffer buffer = begin_buffer();
    vkCmdFillBuffer(buffer, alias, 0, VK_WHOLE_SIZE, value * 0x01010101u);
    finish_transfers(buffer);
    vkDestroyBuffer(device, alias, nullptr);
  }

  // A command buffer of `from`, begun, and inside the pass over the whole framebuffer; the first failure, if any.
  VkResult begin_pass(VkCommandPool from, const std::vector<VkClearValue>& clears, VkCommandBuffer& buffer) {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, from,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkResult result = vkAllocateCommandBuffers(device, &allocate, &buffer);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    if (result == VK_SUCCESS) result = vkBeginCommandBuffer(buffer, &begin);
    if (result != VK_SUCCESS) return result;
    begin_render_pass(buffer, kWhole, clears);
    return VK_SUCCESS;
  }

  // Records with `record` in a pool whose n-th host allocation fails, for each n, until a recording succeeds: each
  // that fails reports that it ran out of host memory, and nothing of any is left once its pool is gone.
  void expect_each_failed_allocation_reported(const std::function<VkResult(VkCommandPool)>& record) {
    for (int fail_at = 1;; ++fail_at) {
      vulkan::test::FailingAllocator allocator(fail_at);
      VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      VkCommandPool own = VK_NULL_HANDLE;
      VkResult result = vkCreateCommandPool(device, &pool_info, allocator.callbacks(), &own);
      if (result == VK_SUCCESS) result = record(own);
      if (own) vkDestroyCommandPool(device, own, allocator.callbacks());
      EXPECT_EQ(allocator.live(), 0u) << fail_at;
      if (result == VK_SUCCESS) {
        EXPECT_LT(allocator.allocations(), fail_at);
        break;
      }
      ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY) << fail_at;
    }
  }

  // The synchronisation word of the target's layer, the head of its tile status area, in the target's mapping; null
  // for a layer without one.
  static uint64_t* synchronisation_word(const Target& target, uint32_t layer = 0) {
    const uint64_t tile_status = vulkan::from_handle<vulkan::image>(target.image)->record(0, layer).tile_status;
    const uint64_t base = vulkan::from_handle<vulkan::device_memory>(target.memory)->memory.address;
    return tile_status ? reinterpret_cast<uint64_t*>(target.mapped + (tile_status - base)) : nullptr;
  }

  std::vector<std::unique_ptr<Target>> targets;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  uint32_t subpass_count = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  std::vector<const char*> device_extensions;  // That a test's device enables.
};

VkClearValue colour(float r, float g, float b, float a) {
  VkClearValue value;
  value.color = {{r, g, b, a}};
  return value;
}

TEST_F(RenderPassTest, AClearLoadOpFillsTheRenderAreaAndKeepsThePixelsOutsideIt) {
  struct Case {
    const char* name;
    VkRect2D area;
  };
  const Case cases[] = {
      {"the whole framebuffer", kWhole},
      {"part of a tile row", {{8, 0}, {24, 32}}},
      {"an area that ends inside a tile", {{3, 5}, {20, 9}}},
      {"an empty area", kEmpty},
      {"an area of no width inside the framebuffer", {{8, 4}, {0, 16}}},
  };
  const Target& target = make_target();
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  const uint8_t expected[4] = {255, 0, 128, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.fill();
    ASSERT_EQ(run_pass(c.area, {colour(1.0f, 0.0f, 0.5f, 1.0f)}), VK_SUCCESS);
    EXPECT_EQ(target.wrong(0, c.area, expected), 0u);
  }
}

TEST_F(RenderPassTest, SubmittingACommandBufferAgainClearsAgain) {
  const Target& target = make_target();
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(buffer, kWhole, {colour(0.0f, 1.0f, 0.0f, 1.0f)}), VK_SUCCESS);
  const uint8_t expected[4] = {0, 255, 0, 255};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    target.fill();
    submit(buffer);
    EXPECT_EQ(target.wrong(0, kWhole, expected), 0u);
  }
}

// Each format's clear value is packed as the format stores it, and written back in its own bytes.
TEST_F(RenderPassTest, ClearValuesArePackedAsEachFormatStoresThem) {
  struct Case {
    VkFormat format;
    VkClearValue clear;
    std::vector<uint8_t> bytes;
  };
  VkClearValue uints;
  uints.color.uint32[0] = 7;
  uints.color.uint32[1] = 65535;
  uints.color.uint32[2] = uints.color.uint32[3] = 0;
  const float floats[4] = {1.5f, -2.0f, 0.25f, 1.0f};
  std::vector<uint8_t> float_bytes(sizeof(floats));
  std::memcpy(float_bytes.data(), floats, sizeof(floats));
  const Case cases[] = {
      {VK_FORMAT_R8_UNORM, colour(0.5f, 0, 0, 0), {128}},
      {VK_FORMAT_B8G8R8A8_UNORM, colour(1, 0, 0.2f, 1), {51, 0, 255, 255}},
      {VK_FORMAT_R16G16_UINT, uints, {7, 0, 255, 255}},
      {VK_FORMAT_R32G32B32A32_SFLOAT, colour(floats[0], floats[1], floats[2], floats[3]), float_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(physical_device, c.format, &properties);
    ASSERT_TRUE(properties.linearTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
    const Target& target = make_target(1, VK_SAMPLE_COUNT_1_BIT, c.format, uint32_t(c.bytes.size()));
    make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR, c.format)});
    ASSERT_EQ(run_pass(kWhole, {c.clear}), VK_SUCCESS);
    EXPECT_EQ(target.wrong(0, kWhole, c.bytes.data()), 0u);
    vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
    vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  }
}

// The subpasses share no attachment, so each is a hardware pass of its own, a frame of its own.
TEST_F(RenderPassTest, EachHardwarePassClearsItsOwnAttachments) {
  const Target& first = make_target();
  const Target& second = make_target();
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR), attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  ASSERT_EQ(run_pass(kWhole, {colour(1, 0, 0, 1), colour(0, 0, 1, 1)}), VK_SUCCESS);
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  EXPECT_EQ(first.wrong(0, kWhole, red), 0u);
  EXPECT_EQ(second.wrong(0, kWhole, blue), 0u);
}

TEST_F(RenderPassTest, EveryViewOfAMultiviewPassClearsItsLayer) {
  const Target& target = make_multiview_pass();
  ASSERT_EQ(run_pass(kWhole, {colour(1, 1, 1, 1)}), VK_SUCCESS);
  const uint8_t white[4] = {255, 255, 255, 255};
  EXPECT_EQ(target.wrong(0, kWhole, white), 0u);
  EXPECT_EQ(target.wrong(1, {}, white), 0u);  // Not a view of the mask: untouched.
  EXPECT_EQ(target.wrong(2, kWhole, white), 0u);
}

constexpr uint64_t kSignaturesHeld = 0x600d5167;  // A synchronisation word that the GPU has not cleared.

// A hardware pass that leaves its targets in a layout that keeps tile status clears, before its frames run, the
// synchronisation word of each layer that they write and do not sign, and no other. The first target is the one that
// the frames sign; the second is only written.
TEST_F(RenderPassTest, APassClearsTheSynchronisationWordsOfTheLayersThatItWrites) {
  const Target& signed_target = make_target(3);
  const Target& written = make_target(3);
  const uint32_t masks[] = {0b101};
  VkRenderPassMultiviewCreateInfo multiview{VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
  multiview.subpassCount = 1;
  multiview.pViewMasks = masks;
  make_pass({ending_in(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL), ending_in(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)},
            &multiview, 1, true);
  for (const Target* target : {&signed_target, &written}) {
    for (uint32_t layer = 0; layer < 3; ++layer) {
      ASSERT_NE(synchronisation_word(*target, layer), nullptr) << layer;
      *synchronisation_word(*target, layer) = kSignaturesHeld;
    }
  }
  ASSERT_EQ(run_pass(kWhole, {colour(1, 1, 1, 1), colour(0, 0, 1, 1)}), VK_SUCCESS);
  for (uint32_t layer : {0u, 2u}) {
    EXPECT_EQ(*synchronisation_word(written, layer), 0u) << layer;
    // The frames rewrite every tile of the signed target, so its signatures are true of it afterwards.
    EXPECT_EQ(*synchronisation_word(signed_target, layer), vulkan::kSignaturesTrue) << layer;
  }
  // Not a view of the mask.
  EXPECT_EQ(*synchronisation_word(written, 1), kSignaturesHeld);
  EXPECT_EQ(*synchronisation_word(signed_target, 1), kSignaturesHeld);
  const uint8_t white[4] = {255, 255, 255, 255}, blue[4] = {0, 0, 255, 255};
  EXPECT_EQ(signed_target.wrong(0, kWhole, white), 0u);
  EXPECT_EQ(written.wrong(0, kWhole, blue), 0u);  // Cleared before the frames, not after them.
}

// A render pass that leaves its attachment in a layout that keeps no tile status, where the host and transfers may
// write it unseen, clears the words of all the attachment's layers once its frames have run, as a barrier out of the
// layouts that keep tile status does.
TEST_F(RenderPassTest, APassThatLeavesTheLayoutsThatKeepTileStatusClearsTheWordsOfEveryLayer) {
  const Target& target = make_multiview_pass(ending_in(VK_IMAGE_LAYOUT_GENERAL));
  for (uint32_t layer = 0; layer < 3; ++layer) *synchronisation_word(target, layer) = kSignaturesHeld;
  ASSERT_EQ(run_pass(kWhole, {colour(1, 1, 1, 1)}), VK_SUCCESS);
  for (uint32_t layer = 0; layer < 3; ++layer) EXPECT_EQ(*synchronisation_word(target, layer), 0u) << layer;
  const uint8_t white[4] = {255, 255, 255, 255};
  EXPECT_EQ(target.wrong(0, kWhole, white), 0u);
  EXPECT_EQ(target.wrong(1, {{0, 0}, {0, 0}}, nullptr), 0u);  // Its pixels are not touched.
}

// A resolve or a blit into an image clears the destination's synchronisation word, once the frame that writes it
// has run.
TEST_F(RenderPassTest, AResolveOrABlitClearsTheDestinationsSynchronisationWord) {
  const Target& source = make_target(1, VK_SAMPLE_COUNT_4_BIT);
  const Target& destination = make_target();
  ASSERT_NE(synchronisation_word(destination), nullptr);
  const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  const Target& pattern = make_target();
  struct Case {
    const char* name;
    std::function<void(VkCommandBuffer)> record;
  };
  const Case cases[] = {
      {"resolve",
       [&](VkCommandBuffer buffer) {
         const VkImageResolve region{layers, {0, 0, 0}, layers, {0, 0, 0}, {kWidth, kHeight, 1}};
         vkCmdResolveImage(buffer, source.image, VK_IMAGE_LAYOUT_GENERAL, destination.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                           &region);
       }},
      {"blit",
       [&](VkCommandBuffer buffer) {
         const VkImageBlit region{layers, {{0, 0, 0}, {kWidth, kHeight, 1}}, layers, {{0, 0, 0}, {kWidth, kHeight, 1}}};
         vkCmdBlitImage(buffer, pattern.image, VK_IMAGE_LAYOUT_GENERAL, destination.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                        &region, VK_FILTER_NEAREST);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *synchronisation_word(destination) = kSignaturesHeld;
    *synchronisation_word(pattern) = kSignaturesHeld;
    const VkCommandBuffer buffer = begin_buffer();
    c.record(buffer);
    finish_transfers(buffer);
    EXPECT_EQ(*synchronisation_word(destination), 0u);
    EXPECT_EQ(*synchronisation_word(pattern), kSignaturesHeld);  // Read, not written.
  }
}

// ---- Tile signatures
//
// A pass signs the tiles of its first stored colour target. Once they are true of what memory holds, a later frame
// skips the write-back of a tile whose signature matches. The tests scribble over the pixels (not over the tile
// status area behind them) where the driver cannot see it: the tiles that keep the scribble were not written back.

constexpr uint8_t kScribble = 0x33;

// An attachment that stays in a layout that keeps tile status: a pass signs its tiles.
VkAttachmentDescription signed_attachment(VkAttachmentLoadOp load) {
  VkAttachmentDescription described = attachment(load);
  described.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  return described;
}
constexpr uint32_t kTilesAcross = kWidth / gpu::kTileSize, kTilesDown = kHeight / gpu::kTileSize;

void scribble(const Target& target, uint32_t layer = 0) {
  for (uint32_t y = 0; y < kHeight; ++y)
    std::memset(const_cast<uint8_t*>(target.pixel(0, y, layer)), kScribble, kWidth * target.pixel_bytes);
}

// The tiles of the layer that some pixel was written back to since it was scribbled on.
unsigned tiles_written(const Target& target, uint32_t layer = 0) {
  unsigned written = 0;
  for (uint32_t tile = 0; tile < kTilesAcross * kTilesDown; ++tile) {
    const uint32_t x0 = tile % kTilesAcross * gpu::kTileSize, y0 = tile / kTilesAcross * gpu::kTileSize;
    bool any = false;
    for (uint32_t y = y0; y < y0 + gpu::kTileSize && !any; ++y) {
      for (uint32_t x = x0; x < x0 + gpu::kTileSize && !any; ++x)
        any = target.pixel(x, y, layer)[0] != kScribble || target.pixel(x, y, layer)[1] != kScribble;
    }
    written += any;
  }
  return written;
}

// The pixels of the box that differ from `value`.
unsigned differing(const Target& target, VkRect2D box, const uint8_t* value, uint32_t layer = 0) {
  unsigned count = 0;
  for (uint32_t y = uint32_t(box.offset.y); y < box.offset.y + box.extent.height; ++y) {
    for (uint32_t x = uint32_t(box.offset.x); x < box.offset.x + box.extent.width; ++x)
      count += std::memcmp(target.pixel(x, y, layer), value, target.pixel_bytes) != 0;
  }
  return count;
}

constexpr uint8_t kBluePixel[4] = {0, 0, 255, 255};
constexpr uint8_t kRedPixel[4] = {255, 0, 0, 255};

// Rounds of a pass that clears the target blue, and in some rounds clears its second tile red inside the pass. Each
// writes back the tiles that differ from the round before, and, without scribbling, leaves the pixels that it
// renders.
TEST_F(RenderPassTest, ASignedTargetWritesBackOnlyTheTilesThatChanged) {
  const Target& target = make_target();
  make_pass({signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  const VkClearAttachment red{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(1, 0, 0, 1)};
  const VkClearRect tile{{{int32_t(gpu::kTileSize), 0}, {gpu::kTileSize, gpu::kTileSize}}, 0, 1};
  struct Round {
    const char* name;
    bool reddens;
    unsigned written;
  };
  const Round rounds[] = {
      {"the first, after the host filled the image", false, kTilesAcross * kTilesDown},
      {"the same again", false, 0},
      {"one tile changed", true, 1},
      {"that tile again", true, 0},
      {"that tile changed back", false, 1},
  };
  for (const bool scribbles : {true, false}) {
    target.fill();
    for (const Round& round : rounds) {
      SCOPED_TRACE(std::string(round.name) + (scribbles ? ", scribbled on" : ""));
      if (scribbles) scribble(target);
      VkCommandBuffer buffer;
      ASSERT_EQ(record_pass(
                    buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                    [&](VkCommandBuffer cb) {
                      if (round.reddens) vkCmdClearAttachments(cb, 1, &red, 1, &tile);
                    }),
                VK_SUCCESS);
      submit(buffer);
      EXPECT_EQ(*synchronisation_word(target), vulkan::kSignaturesTrue);
      if (scribbles) {
        EXPECT_EQ(tiles_written(target), round.written);
        continue;
      }
      EXPECT_EQ(differing(target, tile.rect, round.reddens ? kRedPixel : kBluePixel), 0u);
      const uint32_t rest = kWidth * kHeight - gpu::kTileSize * gpu::kTileSize;
      EXPECT_EQ(differing(target, kWhole, kBluePixel), round.reddens ? gpu::kTileSize * gpu::kTileSize : 0u);
      EXPECT_EQ(differing(target, kWhole, kRedPixel), round.reddens ? rest : kWidth * kHeight);
    }
  }
}

// What writes the target outside a signing pass leaves its signatures behind: a resolve into it, or the host between
// a barrier out of the layouts that keep tile status and one back, or after a pass that draws nothing and leaves the
// target outside them. The next pass writes every tile, so that memory holds what it renders.
TEST_F(RenderPassTest, AResolveOrABarrierOutOfTheTileStatusLayoutsHasTheNextPassWriteEveryTile) {
  const Target& source = make_target(1, VK_SAMPLE_COUNT_4_BIT);
  const Target& target = make_target();
  make_pass({signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  const auto barrier = [&](VkImageLayout from, VkImageLayout to) {
    const VkCommandBuffer buffer = begin_buffer();
    VkImageMemoryBarrier image_barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    image_barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
    image_barrier.dstAccessMask = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    image_barrier.oldLayout = from;
    image_barrier.newLayout = to;
    image_barrier.srcQueueFamilyIndex = image_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    image_barrier.image = target.image;
    image_barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &image_barrier);
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    submit(buffer);
  };
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"resolve",
       [&] {
         const VkCommandBuffer buffer = begin_buffer();
         const VkImageResolve region{layers, {0, 0, 0}, layers, {0, 0, 0}, {kWidth, kHeight, 1}};
         vkCmdResolveImage(buffer, source.image, VK_IMAGE_LAYOUT_GENERAL, target.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                           &region);
         finish_transfers(buffer);
       }},
      {"host writes between barriers",
       [&] {
         barrier(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
         scribble(target);
         barrier(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
       }},
      // The barrier back from VK_IMAGE_LAYOUT_GENERAL ends no tile status: only the empty pass can.
      {"host writes after an empty pass that leaves the layouts",
       [&] {
         VkAttachmentDescription leaving = ending_in(VK_IMAGE_LAYOUT_GENERAL);
         leaving.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         EXPECT_EQ(run_pass_of(leaving, kEmpty, {colour(1, 0, 0, 1)}), VK_SUCCESS);
         scribble(target);
         barrier(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
    ASSERT_EQ(*synchronisation_word(target), vulkan::kSignaturesTrue);
    c.write();
    EXPECT_EQ(*synchronisation_word(target), 0u);
    ASSERT_EQ(differing(target, kWhole, kBluePixel) != 0, true);
    ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
    EXPECT_EQ(differing(target, kWhole, kBluePixel), 0u);
  }
}

// Memory that another resource shares with the target may be written without a word of it: what held there is
// undefined afterwards, and a pass that takes the target from VK_IMAGE_LAYOUT_UNDEFINED, as a barrier from it does,
// forgets the signatures, so that memory holds every tile that it renders.
TEST_F(RenderPassTest, APassFromTheUndefinedLayoutWritesEveryTileOverAnAliasedWrite) {
  const Target& target = make_target();
  VkAttachmentDescription described = signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR);
  described.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  make_pass({described});
  ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
  ASSERT_EQ(*synchronisation_word(target), vulkan::kSignaturesTrue);
  fill_through_alias(target, kScribble);
  ASSERT_NE(differing(target, kWhole, kBluePixel), 0u);
  ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
  EXPECT_EQ(differing(target, kWhole, kBluePixel), 0u);
  EXPECT_EQ(*synchronisation_word(target), vulkan::kSignaturesTrue);
}

// A pass that draws nothing takes its attachment from VK_IMAGE_LAYOUT_UNDEFINED as one that runs does: it forgets the
// signatures, whether the aliasing write comes before it or after it, and the next signing pass writes every tile.
TEST_F(RenderPassTest, AnEmptyPassFromTheUndefinedLayoutForgetsTheSignaturesOverAnAliasedWrite) {
  const Target& target = make_target();
  make_pass({signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  VkAttachmentDescription from_undefined = signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR);
  from_undefined.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  for (const bool written_first : {true, false}) {
    SCOPED_TRACE(written_first ? "written before the empty pass" : "written after it");
    ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
    ASSERT_EQ(*synchronisation_word(target), vulkan::kSignaturesTrue);
    if (written_first) fill_through_alias(target, kScribble);
    ASSERT_EQ(run_pass_of(from_undefined, kEmpty, {colour(1, 0, 0, 1)}), VK_SUCCESS);
    if (!written_first) fill_through_alias(target, kScribble);
    ASSERT_NE(differing(target, kWhole, kBluePixel), 0u);
    ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
    EXPECT_EQ(differing(target, kWhole, kBluePixel), 0u);
  }
}

// The layers that no frame of a render pass instance renders (each layer in a pass that draws nothing, each of an
// attachment that no subpass uses, those outside a multiview pass's views) change from the initial layout to the final
// one as across a barrier between the two: their words are cleared where such a barrier clears them, and kept where it
// keeps them. The target is the second attachment of one subpass, after one that the subpass draws into.
TEST_F(RenderPassTest, TheLayersThatNoFrameRendersChangeLayoutsAsAcrossABarrier) {
  make_target(3);
  const Target& target = make_target(3);
  constexpr VkImageLayout kUnused = VK_IMAGE_LAYOUT_MAX_ENUM;  // No subpass uses the target.
  constexpr VkImageLayout kUndefined = VK_IMAGE_LAYOUT_UNDEFINED, kColour = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          kGeneral = VK_IMAGE_LAYOUT_GENERAL, kPreinitialized = VK_IMAGE_LAYOUT_PREINITIALIZED;
  constexpr std::array kAll{true, true, true}, kNone{false, false, false};
  struct Case {
    const char* name;
    VkImageLayout initial, used_in, final;
    uint32_t view_mask;
    VkRect2D area;
    std::array<bool, 3> cleared;  // By layer.
  };
  const Case cases[] = {
      {"an empty pass from the undefined layout", kUndefined, kColour, kColour, 0, kEmpty, kAll},
      {"an empty pass that uses it in another layout and ends there", kColour, kGeneral, kGeneral, 0, kEmpty, kAll},
      {"an empty pass that uses it in another layout", kColour, kGeneral, kColour, 0, kEmpty, kNone},
      {"an empty pass from the preinitialized layout", kPreinitialized, kColour, kColour, 0, kEmpty, kNone},
      {"an unused attachment from the undefined layout", kUndefined, kUnused, kColour, 0, kWhole, kAll},
      {"an unused attachment that leaves the layouts", kColour, kUnused, kGeneral, 0, kWhole, kAll},
      {"an unused attachment that keeps the layouts", kColour, kUnused, kColour, 0, kWhole, kNone},
      {"the views of a multiview pass from the undefined layout", kUndefined, kColour, kColour, 0b101, kWhole, kAll},
      {"the views of a multiview pass in another layout", kColour, kGeneral, kGeneral, 0b101, kWhole, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VkAttachmentDescription described[2] = {signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR),
                                            signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)};
    described[1].initialLayout = c.initial;
    described[1].finalLayout = c.final;
    const VkAttachmentReference references[2] = {{0, kColour}, {1, c.used_in}};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = c.used_in == kUnused ? 1 : 2;
    subpass.pColorAttachments = references;
    VkRenderPassMultiviewCreateInfo multiview{VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
    multiview.subpassCount = 1;
    multiview.pViewMasks = &c.view_mask;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, c.view_mask ? &multiview : nullptr};
    info.attachmentCount = 2;
    info.pAttachments = described;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    ASSERT_EQ(vkCreateRenderPass(device, &info, nullptr, &render_pass), VK_SUCCESS);
    make_framebuffer({targets[0]->view, target.view});
    for (uint32_t layer = 0; layer < 3; ++layer) *synchronisation_word(target, layer) = kSignaturesHeld;
    ASSERT_EQ(run_pass(c.area, {colour(1, 1, 1, 1), colour(0, 0, 1, 1)}), VK_SUCCESS);
    for (uint32_t layer = 0; layer < 3; ++layer)
      EXPECT_EQ(*synchronisation_word(target, layer), c.cleared[layer] ? 0u : kSignaturesHeld) << layer;
    vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
    vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  }
}

// A frame that writes tiles in part, or starts them from undefined contents, reads no signatures, and leaves them
// untrue: it writes back every tile that it renders, and so does the next pass.
TEST_F(RenderPassTest, APassOfPartTilesOrUndefinedContentsReadsNoSignatures) {
  const Target& target = make_target();
  const VkClearAttachment blue{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(0, 0, 1, 1)};
  const VkClearRect whole{kWhole, 0, 1};
  struct Case {
    const char* name;
    VkAttachmentLoadOp load;
    VkRect2D area;
  };
  const Case cases[] = {
      {"an area that ends inside a tile", VK_ATTACHMENT_LOAD_OP_CLEAR, {{8, 0}, {24, 32}}},
      {"undefined contents", VK_ATTACHMENT_LOAD_OP_DONT_CARE, kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_pass({signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
    ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
    ASSERT_EQ(*synchronisation_word(target), vulkan::kSignaturesTrue);
    vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
    vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
    make_pass({signed_attachment(c.load)});
    scribble(target);
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, c.area, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer cb) {
                    if (c.load == VK_ATTACHMENT_LOAD_OP_DONT_CARE) vkCmdClearAttachments(cb, 1, &blue, 1, &whole);
                  }),
              VK_SUCCESS);
    submit(buffer);
    EXPECT_EQ(differing(target, c.area, kBluePixel), 0u);
    EXPECT_EQ(*synchronisation_word(target), 0u);
    scribble(target);
    ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
    EXPECT_EQ(tiles_written(target), kTilesAcross * kTilesDown);
    vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
    vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  }
}

// Every view's frame signs its own layer, and waits for the fragment pass in view 0's batch to decide for it: a
// second pass that renders what both layers hold writes back no tile of either.
TEST_F(RenderPassTest, EveryViewOfAMultiviewPassReadsTheSignaturesOfItsLayer) {
  const Target& target = make_multiview_pass(signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR));
  ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
  for (const uint32_t layer : {0u, 2u}) {
    SCOPED_TRACE(layer);
    EXPECT_EQ(*synchronisation_word(target, layer), vulkan::kSignaturesTrue);
    EXPECT_EQ(differing(target, kWhole, kBluePixel, layer), 0u);
    scribble(target, layer);
  }
  ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1)}), VK_SUCCESS);
  EXPECT_EQ(tiles_written(target, 0), 0u);
  EXPECT_EQ(tiles_written(target, 2), 0u);
  // A different clear makes every tile differ in both.
  ASSERT_EQ(run_pass(kWhole, {colour(1, 0, 0, 1)}), VK_SUCCESS);
  EXPECT_EQ(differing(target, kWhole, kRedPixel, 0), 0u);
  EXPECT_EQ(differing(target, kWhole, kRedPixel, 2), 0u);
}

// A recording of a signing pass in a pool whose n-th host allocation fails, for each n: the command buffer reports
// that it ran out of host memory, and nothing of it is left once the pool is gone.
TEST_F(RenderPassTest, EveryFailedAllocationOfASigningPassIsReported) {
  make_target();
  make_pass({signed_attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  const VkClearAttachment red{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(1, 0, 0, 1)};
  const VkClearRect tile{{{0, 0}, {gpu::kTileSize, gpu::kTileSize}}, 0, 1};
  expect_each_failed_allocation_reported([&](VkCommandPool own) {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    const VkResult result = begin_pass(own, {colour(0, 0, 1, 1)}, buffer);
    if (result != VK_SUCCESS) return result;
    vkCmdClearAttachments(buffer, 1, &red, 1, &tile);
    vkCmdEndRenderPass(buffer);
    return vkEndCommandBuffer(buffer);
  });
}

// A multisampled attachment is averaged into its resolve attachment where the tiles are written back.
TEST_F(RenderPassTest, AResolveAttachmentReceivesTheAverageOfTheSamples) {
  make_target(1, VK_SAMPLE_COUNT_4_BIT);
  const Target& resolved = make_target();
  render_pass = make_resolving_pass(VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE, kFormat);
  ASSERT_NE(render_pass, VK_NULL_HANDLE);
  make_framebuffer({targets[0]->view, targets[1]->view});
  ASSERT_EQ(run_pass(kWhole, {colour(0, 0, 1, 1), colour(0, 0, 0, 0)}), VK_SUCCESS);
  const uint8_t blue[4] = {0, 0, 255, 255};
  EXPECT_EQ(resolved.wrong(0, kWhole, blue), 0u);
}

// A multisampled attachment that a pass stores, with a resolve attachment, and that a later pass loads and changes:
// the later pass resolves it again, in formats that write-back resolves and in one that is resolved in the tile.
TEST_F(RenderPassTest, APassThatLoadsAStoredMultisampledAttachmentResolvesItAgain) {
  const struct {
    VkFormat format;
    uint32_t pixel_bytes;
    std::array<uint8_t, 8> red, green;  // The resolved pixels' bytes.
  } cases[] = {
      {kFormat, 4, {255, 0, 0, 255}, {0, 255, 0, 255}},
      {VK_FORMAT_R16G16B16A16_SFLOAT, 8, {0, 0x3c, 0, 0, 0, 0, 0, 0x3c}, {0, 0, 0, 0x3c, 0, 0, 0, 0x3c}},
  };
  for (const auto& c : cases) {
    make_target(1, VK_SAMPLE_COUNT_4_BIT, c.format, c.pixel_bytes);
    const Target& resolved = make_target(1, VK_SAMPLE_COUNT_1_BIT, c.format, c.pixel_bytes);
    const std::array<VkRenderPass, 2> passes = {
        make_resolving_pass(VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, c.format),
        make_resolving_pass(VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, c.format)};
    ASSERT_TRUE(passes[0] && passes[1]);
    render_pass = passes[0];
    const size_t first = targets.size() - 2;
    make_framebuffer({targets[first]->view, targets[first + 1]->view});
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(buffer, kWhole, {colour(1, 0, 0, 1), colour(0, 0, 0, 0)}), VK_SUCCESS);
    submit(buffer);
    EXPECT_EQ(resolved.wrong(0, kWhole, c.red.data()), 0u) << c.format << ": the first pass";
    // The second pass clears a rectangle of the loaded attachment.
    render_pass = passes[1];
    const VkClearAttachment green{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(0, 1, 0, 1)};
    const VkClearRect rectangle{{{0, 0}, {16, 16}}, 0, 1};
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {}, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer cb) { vkCmdClearAttachments(cb, 1, &green, 1, &rectangle); }),
              VK_SUCCESS);
    submit(buffer);
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint8_t* expected = x < 16 && y < 16 ? c.green.data() : c.red.data();
        wrong += std::memcmp(resolved.pixel(x, y), expected, c.pixel_bytes) != 0;
      }
    }
    EXPECT_EQ(wrong, 0u) << c.format << ": the second pass";
    vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
    vkDestroyRenderPass(device, passes[0], nullptr);
    vkDestroyRenderPass(device, passes[1], nullptr);
    render_pass = VK_NULL_HANDLE;
  }
}

// An imageless framebuffer is given its views when the pass begins.
TEST_F(RenderPassTest, AnImagelessFramebufferRendersToTheViewsOfTheBegin) {
  const Target& target = make_target();
  const VkAttachmentDescription described = attachment(VK_ATTACHMENT_LOAD_OP_CLEAR);
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &described;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  ASSERT_EQ(vkCreateRenderPass(device, &info, nullptr, &render_pass), VK_SUCCESS);
  const VkFormat format = kFormat;
  VkFramebufferAttachmentImageInfo image{VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENT_IMAGE_INFO};
  image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  image.width = kWidth;
  image.height = kHeight;
  image.layerCount = 1;
  image.viewFormatCount = 1;
  image.pViewFormats = &format;
  VkFramebufferAttachmentsCreateInfo images{VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENTS_CREATE_INFO};
  images.attachmentImageInfoCount = 1;
  images.pAttachmentImageInfos = &image;
  VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, &images};
  framebuffer_info.flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
  framebuffer_info.renderPass = render_pass;
  framebuffer_info.attachmentCount = 1;
  framebuffer_info.width = kWidth;
  framebuffer_info.height = kHeight;
  framebuffer_info.layers = 1;
  ASSERT_EQ(vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer), VK_SUCCESS);

  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                       VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  VkCommandBuffer buffer;
  ASSERT_EQ(vkAllocateCommandBuffers(device, &allocate, &buffer), VK_SUCCESS);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  ASSERT_EQ(vkBeginCommandBuffer(buffer, &begin), VK_SUCCESS);
  const VkClearValue clear = colour(0, 1, 1, 1);
  VkRenderPassAttachmentBeginInfo views{VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO};
  views.attachmentCount = 1;
  views.pAttachments = &target.view;
  VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, &views};
  pass.renderPass = render_pass;
  pass.framebuffer = framebuffer;
  pass.renderArea = kWhole;
  pass.clearValueCount = 1;
  pass.pClearValues = &clear;
  vkCmdBeginRenderPass(buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  submit(buffer);
  const uint8_t cyan[4] = {0, 255, 255, 255};
  EXPECT_EQ(target.wrong(0, kWhole, cyan), 0u);
}

// A pass that loads its attachment writes back what memory held, pixel for pixel, over any render area.
TEST_F(RenderPassTest, ALoadOpKeepsWhatTheAttachmentHeld) {
  const Target& target = make_target();
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_LOAD)});
  const auto pattern = [](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 4>{uint8_t(x * 4), uint8_t(y * 8), uint8_t(x ^ y), uint8_t(255 - x)};
  };
  for (const VkRect2D area : {kWhole, VkRect2D{{8, 0}, {24, 32}}, VkRect2D{{3, 5}, {20, 9}}}) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x)
        std::memcpy(const_cast<uint8_t*>(target.pixel(x, y)), pattern(x, y).data(), 4);
    }
    ASSERT_EQ(run_pass(area, {colour(0, 0, 0, 0)}), VK_SUCCESS);
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) wrong += std::memcmp(target.pixel(x, y), pattern(x, y).data(), 4) != 0;
    }
    EXPECT_EQ(wrong, 0u) << area.offset.x << ", " << area.offset.y;
  }
}

// vkCmdClearAttachments inside a pass: each rectangle of the colour attachment takes its clear value, the rest keeps
// what the pass's own clear wrote, and a later rectangle over an earlier one wins.
TEST_F(RenderPassTest, ClearingAttachmentsFillsTheirRectanglesInOrder) {
  const Target& target = make_target();
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  const VkClearAttachment red{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(1, 0, 0, 1)};
  const VkClearAttachment green{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(0, 1, 0, 1)};
  const VkClearRect first{{{8, 4}, {17, 9}}, 0, 1}, second{{{20, 10}, {30, 20}}, 0, 1};
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(
                buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                [&](VkCommandBuffer cb) {
                  vkCmdClearAttachments(cb, 1, &red, 1, &first);
                  vkCmdClearAttachments(cb, 1, &green, 1, &second);
                }),
            VK_SUCCESS);
  submit(buffer);
  const auto inside = [](const VkClearRect& r, uint32_t x, uint32_t y) {
    return x >= uint32_t(r.rect.offset.x) && x < r.rect.offset.x + r.rect.extent.width &&
           y >= uint32_t(r.rect.offset.y) && y < r.rect.offset.y + r.rect.extent.height;
  };
  unsigned wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t expected[4] = {uint8_t(inside(first, x, y) && !inside(second, x, y) ? 255 : 0),
                                   uint8_t(inside(second, x, y) ? 255 : 0),
                                   uint8_t(inside(first, x, y) || inside(second, x, y) ? 0 : 255), 255};
      wrong += std::memcmp(target.pixel(x, y), expected, 4) != 0;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// vkCmdClearColorImage clears the layers of its ranges and nothing else, in each format's own encoding.
TEST_F(RenderPassTest, AColourClearOfAnImageFillsTheLayersOfItsRanges) {
  struct Case {
    VkFormat format;
    uint32_t pixel_bytes;
    VkClearColorValue value;
    std::vector<uint8_t> stored;
  };
  const Case cases[] = {
      {VK_FORMAT_R8G8B8A8_UNORM, 4, {.float32 = {1, 0, 0.5f, 1}}, {255, 0, 128, 255}},
      {VK_FORMAT_R16G16B16A16_SFLOAT, 8, {.float32 = {0.5f, 1, 0, 0.25f}}, {0, 0x38, 0, 0x3c, 0, 0, 0, 0x34}},
      {VK_FORMAT_R32_UINT, 4, {.uint32 = {0x12345678, 0, 0, 0}}, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const Case& test : cases) {
    const Target& target = make_target(3, VK_SAMPLE_COUNT_1_BIT, test.format, test.pixel_bytes);
    const VkCommandBuffer buffer = begin_buffer();
    // Layer 1 and every layer from 2 on.
    const VkImageSubresourceRange ranges[2] = {
        {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1, 1},
        {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 2, VK_REMAINING_ARRAY_LAYERS}};
    vkCmdClearColorImage(buffer, target.image, VK_IMAGE_LAYOUT_GENERAL, &test.value, 2, ranges);
    finish_transfers(buffer);
    const VkRect2D nothing{{0, 0}, {0, 0}};
    EXPECT_EQ(target.wrong(0, nothing, nullptr), 0u) << test.format;
    EXPECT_EQ(target.wrong(1, kWhole, test.stored.data()), 0u) << test.format;
    EXPECT_EQ(target.wrong(2, kWhole, test.stored.data()), 0u) << test.format;
  }
}

// vkCmdResolveImage of a multisampled image whose quarters render passes clear to four colours, region by region, into
// a linear image; each pixel is compared with what the regions' offsets and extents say it must hold.
struct ResolveFormat {
  VkFormat format;
  uint32_t pixel_bytes;
};

// Colours that every format of the test holds exactly, one for each quarter of the source.
constexpr std::array<std::array<float, 4>, 4> kQuarters = {
    {{1, 0, 0, 1}, {0, 0.5f, 0, 1}, {0, 0, 1, 0.25f}, {1, 1, 1, 1}}};

// The bytes of a colour in the format, as the GPU stores it.
std::vector<uint8_t> stored(VkFormat format, const std::array<float, 4>& colour) {
  std::vector<uint8_t> bytes;
  for (float channel : colour) {
    if (format == VK_FORMAT_R8G8B8A8_UNORM) {
      bytes.push_back(uint8_t(channel * 255 + 0.5f));
      continue;
    }
    // Half floats of 0, 1/4, 1/2 and 1.
    const uint16_t half = channel == 0 ? 0 : channel == 0.25f ? 0x3400 : channel == 0.5f ? 0x3800 : 0x3c00;
    bytes.push_back(uint8_t(half));
    bytes.push_back(uint8_t(half >> 8));
  }
  return bytes;
}

const std::array<float, 4>& quarter_colour(uint32_t x, uint32_t y) {
  return kQuarters[(y >= kHeight / 2) * 2 + (x >= kWidth / 2)];
}

class ResolveImageTest : public RenderPassTest,
                         public ::testing::WithParamInterface<std::tuple<ResolveFormat, VkSampleCountFlagBits>> {};

TEST_P(ResolveImageTest, EachRegionReceivesTheSamplesOfItsSourceRectangle) {
  const auto [format_case, samples] = GetParam();
  const VkFormat format = format_case.format;
  VkImageFormatProperties properties;
  ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties(physical_device, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &properties),
            VK_SUCCESS);
  if (!(properties.sampleCounts & samples)) GTEST_SKIP() << "the format has no " << samples << " samples";
  const Target& source = make_target(1, samples, format, format_case.pixel_bytes);
  VkAttachmentDescription described = attachment(VK_ATTACHMENT_LOAD_OP_CLEAR, format);
  described.samples = samples;
  described.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  make_pass({described});
  for (unsigned quarter = 0; quarter < 4; ++quarter) {
    const auto& [r, g, b, a] = kQuarters[quarter];
    const VkRect2D area{{int32_t(quarter % 2 * kWidth / 2), int32_t(quarter / 2 * kHeight / 2)},
                        {kWidth / 2, kHeight / 2}};
    ASSERT_EQ(run_pass(area, {colour(r, g, b, a)}), VK_SUCCESS);
  }
  const Target& destination = make_target(1, VK_SAMPLE_COUNT_1_BIT, format, format_case.pixel_bytes);

  const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Across the middle of the source, onto an offset that ends inside a tile; a corner of one quarter; and regions of
  // no columns and of no rows, which resolve nothing.
  const std::array<VkImageResolve, 4> regions = {{
      {layers, {16, 8, 0}, layers, {4, 2, 0}, {32, 16, 1}},
      {layers, {0, 0, 0}, layers, {45, 21, 0}, {7, 9, 1}},
      {layers, {0, 0, 0}, layers, {0, 0, 0}, {0, 16, 1}},
      {layers, {0, 0, 0}, layers, {20, 0, 0}, {10, 0, 1}},
  }};
  const VkCommandBuffer buffer = begin_buffer();
  vkCmdResolveImage(buffer, source.image, VK_IMAGE_LAYOUT_GENERAL, destination.image, VK_IMAGE_LAYOUT_GENERAL,
                    uint32_t(regions.size()), regions.data());
  finish_transfers(buffer);

  const std::vector<uint8_t> before(format_case.pixel_bytes, kBefore);
  unsigned wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      std::vector<uint8_t> expected = before;
      for (const VkImageResolve& region : regions) {
        const int32_t dx = int32_t(x) - region.dstOffset.x, dy = int32_t(y) - region.dstOffset.y;
        if (dx < 0 || dy < 0 || dx >= int32_t(region.extent.width) || dy >= int32_t(region.extent.height)) continue;
        expected = stored(format, quarter_colour(uint32_t(region.srcOffset.x + dx), uint32_t(region.srcOffset.y + dy)));
      }
      wrong += std::memcmp(destination.pixel(x, y), expected.data(), expected.size()) != 0;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(FormatsAndSamples, ResolveImageTest,
                         ::testing::Combine(::testing::Values(ResolveFormat{VK_FORMAT_R8G8B8A8_UNORM, 4},
                                                              ResolveFormat{VK_FORMAT_R16G16B16A16_SFLOAT, 8}),
                                            ::testing::Values(VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_8_BIT,
                                                              VK_SAMPLE_COUNT_16_BIT)));

// vkCmdBlitImage from a linear RGBA8 image that the host fills with a pattern into a linear image, against the
// texels that the region's transform of each destination pixel's centre reads, nearest or bilinear, converted to the
// destination's format.
using Texel = std::array<float, 4>;

uint8_t pattern_channel(uint32_t x, uint32_t y, unsigned c) {
  const uint32_t values[4] = {x * 4, y * 8, (x * 7 + y * 3) & 0xff, 255 - x};
  return uint8_t(values[c]);
}

Texel pattern_texel(int32_t x, int32_t y) {
  const auto clamp = [](int32_t v, uint32_t size) { return uint32_t(std::clamp<int32_t>(v, 0, int32_t(size) - 1)); };
  Texel texel;
  for (unsigned c = 0; c < 4; ++c) texel[c] = pattern_channel(clamp(x, kWidth), clamp(y, kHeight), c);
  return texel;
}

struct BlitCase {
  const char* name;
  VkImageBlit region;
  VkFilter filter;
  VkFormat destination;
  uint32_t pixel_bytes;
  float tolerance;  // In units of the destination's last place.
};

// What the destination holds for source channel values in 0 to 255.
std::vector<uint8_t> blit_stored(VkFormat format, const Texel& texel) {
  std::vector<uint8_t> bytes;
  switch (format) {
    case VK_FORMAT_B8G8R8A8_UNORM:
      for (unsigned c : {2u, 1u, 0u, 3u}) bytes.push_back(uint8_t(std::lround(texel[c])));
      break;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
      for (float channel : texel) {
        const float value = channel / 255.0f;
        const auto* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + 4);
      }
      break;
    default:
      for (float channel : texel) bytes.push_back(uint8_t(std::lround(channel)));
  }
  return bytes;
}

bool blit_close(VkFormat format, const uint8_t* pixel, const std::vector<uint8_t>& expected, float tolerance) {
  if (format != VK_FORMAT_R32G32B32A32_SFLOAT) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (std::abs(int(pixel[i]) - int(expected[i])) > tolerance) return false;
    }
    return true;
  }
  for (size_t i = 0; i < expected.size(); i += 4) {
    float got, want;
    std::memcpy(&got, pixel + i, 4);
    std::memcpy(&want, expected.data() + i, 4);
    if (std::abs(got - want) > (tolerance + 0.01f) / 255.0f) return false;
  }
  return true;
}

class BlitImageTest : public RenderPassTest, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(BlitImageTest, EachPixelReadsTheSourceWhereTheRegionMapsIt) {
  const BlitCase& test = GetParam();
  const Target& source = make_target();
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (unsigned c = 0; c < 4; ++c) const_cast<uint8_t*>(source.pixel(x, y))[c] = pattern_channel(x, y, c);
    }
  }
  const Target& destination = make_target(1, VK_SAMPLE_COUNT_1_BIT, test.destination, test.pixel_bytes);
  const VkCommandBuffer buffer = begin_buffer();
  vkCmdBlitImage(buffer, source.image, VK_IMAGE_LAYOUT_GENERAL, destination.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                 &test.region, test.filter);
  finish_transfers(buffer);

  // Each axis maps the destination's range onto the source's, either of which may run backwards.
  const VkOffset3D* s = test.region.srcOffsets;
  const VkOffset3D* d = test.region.dstOffsets;
  const auto source_of = [](float pixel, int32_t d0, int32_t d1, int32_t s0, int32_t s1) {
    return s0 + (pixel - d0) * float(s1 - s0) / float(d1 - d0);
  };
  const std::vector<uint8_t> before(test.pixel_bytes, kBefore);
  unsigned wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool in_x = int32_t(x) >= std::min(d[0].x, d[1].x) && int32_t(x) < std::max(d[0].x, d[1].x);
      const bool in_y = int32_t(y) >= std::min(d[0].y, d[1].y) && int32_t(y) < std::max(d[0].y, d[1].y);
      std::vector<uint8_t> expected = before;
      if (in_x && in_y) {
        const float u = source_of(float(x) + 0.5f, d[0].x, d[1].x, s[0].x, s[1].x);
        const float v = source_of(float(y) + 0.5f, d[0].y, d[1].y, s[0].y, s[1].y);
        Texel texel{};
        if (test.filter == VK_FILTER_NEAREST) {
          texel = pattern_texel(int32_t(std::floor(u)), int32_t(std::floor(v)));
        } else {
          const float fu = u - 0.5f, fv = v - 0.5f;
          const int32_t iu = int32_t(std::floor(fu)), iv = int32_t(std::floor(fv));
          const float a = fu - float(iu), b = fv - float(iv);
          const Texel t00 = pattern_texel(iu, iv), t10 = pattern_texel(iu + 1, iv);
          const Texel t01 = pattern_texel(iu, iv + 1), t11 = pattern_texel(iu + 1, iv + 1);
          for (unsigned c = 0; c < 4; ++c)
            texel[c] = (t00[c] * (1 - a) + t10[c] * a) * (1 - b) + (t01[c] * (1 - a) + t11[c] * a) * b;
        }
        expected = blit_stored(test.destination, texel);
      }
      wrong += !blit_close(test.destination, destination.pixel(x, y), expected, test.tolerance);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

constexpr VkImageSubresourceLayers kColourLayer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};

VkImageBlit blit_of(VkOffset3D s0, VkOffset3D s1, VkOffset3D d0, VkOffset3D d1) {
  return {kColourLayer, {s0, s1}, kColourLayer, {d0, d1}};
}

INSTANTIATE_TEST_SUITE_P(
    Regions, BlitImageTest,
    ::testing::Values(BlitCase{"copy", blit_of({0, 0, 0}, {20, 10, 1}, {5, 7, 0}, {25, 17, 1}), VK_FILTER_NEAREST,
                               VK_FORMAT_R8G8B8A8_UNORM, 4, 0},
                      BlitCase{"mirrored", blit_of({3, 2, 0}, {40, 30, 1}, {50, 28, 0}, {13, 0, 1}), VK_FILTER_NEAREST,
                               VK_FORMAT_R8G8B8A8_UNORM, 4, 0},
                      BlitCase{"mirrored_source", blit_of({40, 30, 0}, {3, 2, 1}, {13, 0, 0}, {50, 28, 1}),
                               VK_FILTER_NEAREST, VK_FORMAT_R8G8B8A8_UNORM, 4, 0},
                      BlitCase{"halved", blit_of({0, 0, 0}, {64, 32, 1}, {0, 0, 0}, {32, 16, 1}), VK_FILTER_NEAREST,
                               VK_FORMAT_R8G8B8A8_UNORM, 4, 0},
                      BlitCase{"tripled_linear", blit_of({10, 10, 0}, {30, 20, 1}, {2, 1, 0}, {62, 31, 1}),
                               VK_FILTER_LINEAR, VK_FORMAT_R8G8B8A8_UNORM, 4, 1},
                      BlitCase{"shrunk_linear", blit_of({0, 0, 0}, {64, 32, 1}, {3, 3, 0}, {43, 23, 1}),
                               VK_FILTER_LINEAR, VK_FORMAT_R8G8B8A8_UNORM, 4, 1},
                      BlitCase{"to_bgra", blit_of({0, 0, 0}, {64, 32, 1}, {0, 0, 0}, {64, 32, 1}), VK_FILTER_NEAREST,
                               VK_FORMAT_B8G8R8A8_UNORM, 4, 0},
                      BlitCase{"to_float", blit_of({8, 4, 0}, {40, 28, 1}, {0, 0, 0}, {64, 32, 1}), VK_FILTER_LINEAR,
                               VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1},
                      // A destination of no columns, or of no rows, is written nowhere.
                      BlitCase{"no_columns", blit_of({0, 0, 0}, {20, 10, 1}, {5, 7, 0}, {5, 17, 1}), VK_FILTER_NEAREST,
                               VK_FORMAT_R8G8B8A8_UNORM, 4, 0},
                      BlitCase{"no_rows", blit_of({0, 0, 0}, {20, 10, 1}, {0, 9, 0}, {25, 9, 1}), VK_FILTER_NEAREST,
                               VK_FORMAT_R8G8B8A8_UNORM, 4, 0}),
    [](const ::testing::TestParamInfo<BlitCase>& info) { return std::string(info.param.name); });

// A pipeline for the pass's subpass, with the state that a draw over the whole framebuffer needs.
class GraphicsPipelineTest : public RenderPassTest {
 protected:
  void TearDown() override {
    if (device) {
      vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
      vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
      vkDestroyPipeline(device, pipeline, nullptr);
      vkDestroyPipelineLayout(device, layout, nullptr);
      for (VkShaderModule module : modules) vkDestroyShaderModule(device, module, nullptr);
      EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
      for (VkBuffer buffer : buffers) vkDestroyBuffer(device, buffer, nullptr);
      for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, nullptr);
    }
    RenderPassTest::TearDown();
  }

  template <size_t N>
  VkShaderModule module_of(const uint32_t (&code)[N]) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = sizeof(code);
    info.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateShaderModule(device, &info, nullptr, &module), VK_SUCCESS);
    modules.push_back(module);
    return module;
  }

  // What a test's pipeline differs in.
  struct pipeline_config {
    VkShaderModule vertex = VK_NULL_HANDLE;    // The triangle of the vertex number by default.
    VkShaderModule fragment = VK_NULL_HANDLE;  // A constant orange by default.
    VkShaderModule geometry = VK_NULL_HANDLE;  // None by default.
    // Tessellation stages, both or neither, over patches of `patch_points`.
    VkShaderModule tess_control = VK_NULL_HANDLE;
    VkShaderModule tess_evaluation = VK_NULL_HANDLE;
    uint32_t patch_points = 0;
    bool domain_origin_lower_left = false;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    uint32_t push_bytes = 0;  // Of the fragment stage.
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineColorBlendAttachmentState blend{.colorWriteMask = 0xF};
    std::array<float, 4> blend_constants{};
    uint32_t colour_targets = 1;  // Of its subpass, each blended as `blend`.
    std::vector<VkDynamicState> dynamic_states;
    uint32_t subpass = 0;
    const VkPipelineDepthStencilStateCreateInfo* depth = nullptr;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    bool primitive_restart = false;
    VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;  // Of triangles whose front winds counter-clockwise.
    bool discard = false;                           // Rasterization is discarded.
    bool no_fragment = false;  // Of a pipeline that discards rasterization: it has no fragment stage.
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  };

  // The fixture's pipeline and its layout give way to those of `config`.
  VkResult remake_pipeline(const pipeline_config& config) {
    vkDestroyPipeline(device, std::exchange(pipeline, VK_NULL_HANDLE), nullptr);
    vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
    return make_pipeline(config);
  }

  VkResult make_pipeline(const pipeline_config& config) {
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, config.push_bytes};
    layout_info.pushConstantRangeCount = config.push_bytes ? 1 : 0;
    layout_info.pPushConstantRanges = &push;
    layout_info.setLayoutCount = config.set_layout ? 1 : 0;
    layout_info.pSetLayouts = &config.set_layout;
    EXPECT_EQ(vkCreatePipelineLayout(device, &layout_info, nullptr, &layout), VK_SUCCESS);
    std::vector<VkPipelineShaderStageCreateInfo> stages = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
         config.vertex ? config.vertex : module_of(k_triangle_vert), "main", nullptr}};
    if (!config.no_fragment) {
      stages.push_back({VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                        config.fragment ? config.fragment : module_of(k_flat_frag), "main", nullptr});
    }
    const std::pair<VkShaderStageFlagBits, VkShaderModule> optional[] = {
        {VK_SHADER_STAGE_GEOMETRY_BIT, config.geometry},
        {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, config.tess_control},
        {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, config.tess_evaluation}};
    for (const auto& [stage, module] : optional) {
      if (module)
        stages.push_back(
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, stage, module, "main", nullptr});
    }
    VkPipelineTessellationStateCreateInfo tessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
    tessellation.patchControlPoints = config.patch_points;
    VkPipelineTessellationDomainOriginStateCreateInfo origin{
        VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO};
    origin.domainOrigin = VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT;
    if (config.domain_origin_lower_left) tessellation.pNext = &origin;
    VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex_input.vertexBindingDescriptionCount = uint32_t(config.bindings.size());
    vertex_input.pVertexBindingDescriptions = config.bindings.data();
    vertex_input.vertexAttributeDescriptionCount = uint32_t(config.attributes.size());
    vertex_input.pVertexAttributeDescriptions = config.attributes.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = config.topology;
    assembly.primitiveRestartEnable = config.primitive_restart;
    const VkViewport viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
    VkPipelineViewportStateCreateInfo viewport_state{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport_state.viewportCount = viewport_state.scissorCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.pScissors = &kWhole;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.lineWidth = 1;
    raster.cullMode = config.cull_mode;
    raster.rasterizerDiscardEnable = config.discard;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = config.samples;
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    const std::vector<VkPipelineColorBlendAttachmentState> blends(config.colour_targets, config.blend);
    blend.attachmentCount = config.colour_targets;
    blend.pAttachments = blends.data();
    std::copy(config.blend_constants.begin(), config.blend_constants.end(), blend.blendConstants);
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = uint32_t(config.dynamic_states.size());
    dynamic.pDynamicStates = config.dynamic_states.data();
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    if (config.tess_control) info.pTessellationState = &tessellation;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.pDepthStencilState = config.depth;
    info.layout = layout;
    info.renderPass = render_pass;
    info.subpass = config.subpass;
    return vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  }

  // A pool of `count` queries of the type, reset; the caller destroys it.
  VkQueryPool reset_query_pool(VkQueryType type, uint32_t count) {
    VkQueryPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    pool_info.queryType = type;
    pool_info.queryCount = count;
    VkQueryPool queries = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateQueryPool(device, &pool_info, nullptr, &queries), VK_SUCCESS);
    VkCommandBuffer buffer = begin_buffer();
    vkCmdResetQueryPool(buffer, queries, 0, count);
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    submit(buffer);
    return queries;
  }

  // What the GPU copies of the results of the first `count` queries, of `values` values each, is what the host reads of
  // them: 64-bit values with their availability, and 32-bit ones.
  void expect_copied_as_read(VkQueryPool queries, uint32_t count, uint32_t values) {
    const uint32_t wide_stride = (values + 1) * sizeof(uint64_t), narrow_stride = (values + 1) * sizeof(uint32_t);
    const uint32_t wide_bytes = count * wide_stride, bytes = wide_bytes + count * narrow_stride;
    const std::vector<uint8_t> untouched(bytes, 0xa5);
    const VkBuffer copies = make_buffer(untouched.data(), bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    const void* copied = mapped_buffers.back();
    constexpr VkQueryResultFlags kNarrow = VK_QUERY_RESULT_WITH_AVAILABILITY_BIT | VK_QUERY_RESULT_WAIT_BIT;
    constexpr VkQueryResultFlags kWide = kNarrow | VK_QUERY_RESULT_64_BIT;
    VkCommandBuffer buffer = begin_buffer();
    vkCmdCopyQueryPoolResults(buffer, queries, 0, count, copies, 0, wide_stride, kWide);
    vkCmdCopyQueryPoolResults(buffer, queries, 0, count, copies, wide_bytes, narrow_stride, kNarrow);
    finish_transfers(buffer);
    std::vector<uint8_t> read(bytes);
    EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, count, wide_bytes, read.data(), wide_stride, kWide),
              VK_SUCCESS);
    EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, count, bytes - wide_bytes, read.data() + wide_bytes,
                                    narrow_stride, kNarrow),
              VK_SUCCESS);
    EXPECT_EQ(std::memcmp(copied, read.data(), bytes), 0);
  }

  // The counts of occlusion queries 0 and 1 of a pool, reset first, around the draws that `inside` records into a pass
  // over the whole framebuffer that clears to blue.
  template <typename Inside>
  std::array<uint64_t, 2> occlusion_counts(Inside inside) {
    const VkQueryPool queries = reset_query_pool(VK_QUERY_TYPE_OCCLUSION, 2);
    VkCommandBuffer buffer;
    EXPECT_EQ(begin_pass(pool, {colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
    inside(buffer, queries);
    vkCmdEndRenderPass(buffer);
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    submit(buffer);
    std::array<uint64_t, 2> counts = {~0ull, ~0ull};
    EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, 2, sizeof(counts), counts.data(), sizeof(uint64_t),
                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
              VK_SUCCESS);
    expect_copied_as_read(queries, 2, 1);
    vkDestroyQueryPool(device, queries, nullptr);
    return counts;
  }

  // A buffer in host-visible memory that holds the bytes.
  VkBuffer make_buffer(const void* data, VkDeviceSize size,
                       VkBufferUsageFlags usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    VkBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateBuffer(device, &info, nullptr, &buffer), VK_SUCCESS);
    buffers.push_back(buffer);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(physical_device, &properties);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t type = properties.memoryTypeCount; type-- > 0;) {
      if ((requirements.memoryTypeBits >> type & 1) && (properties.memoryTypes[type].propertyFlags & wanted) == wanted)
        allocate.memoryTypeIndex = type;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateMemory(device, &allocate, nullptr, &memory), VK_SUCCESS);
    memories.push_back(memory);
    EXPECT_EQ(vkBindBufferMemory(device, buffer, memory, 0), VK_SUCCESS);
    void* mapped = nullptr;
    EXPECT_EQ(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::memcpy(mapped, data, size);
    mapped_buffers.push_back(mapped);
    return buffer;
  }

  // Points the one descriptor of `set` at a buffer or, for an image type, at an image.
  void write_descriptor(VkDescriptorSet set, VkDescriptorType type, const VkDescriptorBufferInfo* buffer_info,
                        const VkDescriptorImageInfo* image_info = nullptr) {
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = type;
    write.pBufferInfo = buffer_info;
    write.pImageInfo = image_info;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  }

  // `count` sets of a layout of one descriptor of `type` for the fragment stage, in `set_layout`.
  std::vector<VkDescriptorSet> sets_of(VkDescriptorType type, uint32_t count) {
    const VkDescriptorSetLayoutBinding binding{0, type, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_info.bindingCount = 1;
    set_info.pBindings = &binding;
    EXPECT_EQ(vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout), VK_SUCCESS);
    const VkDescriptorPoolSize size{type, count};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = count;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &size;
    EXPECT_EQ(vkCreateDescriptorPool(device, &pool_info, nullptr, &descriptor_pool), VK_SUCCESS);
    const std::vector<VkDescriptorSetLayout> layouts(count, set_layout);
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptor_pool,
                                         count, layouts.data()};
    std::vector<VkDescriptorSet> sets(count);
    EXPECT_EQ(vkAllocateDescriptorSets(device, &allocate, sets.data()), VK_SUCCESS);
    return sets;
  }

  // A secondary command buffer that continues the fixture's pass, with the commands that `draws` records.
  template <typename Draws>
  VkCommandBuffer record_secondary(bool told_framebuffer, Draws draws,
                                   VkCommandBufferUsageFlags usage = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                         VK_COMMAND_BUFFER_LEVEL_SECONDARY, 1};
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device, &allocate, &buffer), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    inheritance.renderPass = render_pass;
    inheritance.framebuffer = told_framebuffer ? framebuffer : VK_NULL_HANDLE;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = usage;
    begin.pInheritanceInfo = &inheritance;
    EXPECT_EQ(vkBeginCommandBuffer(buffer, &begin), VK_SUCCESS);
    draws(buffer);
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    return buffer;
  }

  // Begins the fixture's pass over the area, cleared to blue, for the commands of secondaries.
  void begin_pass_of_secondaries(VkCommandBuffer primary, VkRect2D area = kWhole) {
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = render_pass;
    pass.framebuffer = framebuffer;
    pass.renderArea = area;
    const VkClearValue blue = colour(0, 0, 1, 1);
    pass.clearValueCount = 1;
    pass.pClearValues = &blue;
    vkCmdBeginRenderPass(primary, &pass, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
  }

  std::vector<VkShaderModule> modules;
  std::vector<VkBuffer> buffers;
  std::vector<void*> mapped_buffers;  // By buffer.
  std::vector<VkDeviceMemory> memories;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
};

// The pixels whose centres a triangle of window coordinates covers, with the top-left rule for centres on an edge
// (y grows downwards): an edge of a counter-clockwise triangle owns its centres when it is a top edge (horizontal, with
// the triangle below it) or a left edge.
std::vector<bool> covered_pixels(const std::array<std::array<float, 2>, 3>& corners) {
  std::array<std::array<double, 2>, 3> v;
  for (unsigned i = 0; i < 3; ++i) v[i] = {corners[i][0], corners[i][1]};
  const auto area = [](auto a, auto b, auto c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  };
  if (area(v[0], v[1], v[2]) < 0) std::swap(v[1], v[2]);
  std::vector<bool> inside(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const std::array<double, 2> p{x + 0.5, y + 0.5};
      bool in = true;
      for (unsigned e = 0; e < 3 && in; ++e) {
        const auto a = v[e], b = v[(e + 1) % 3];
        const double w = area(a, b, p);
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const bool owns = (dy == 0 && dx < 0) || dy > 0;
        in = w > 0 || (w == 0 && owns);
      }
      inside[y * kWidth + x] = in;
    }
  }
  return inside;
}

using Corners = std::array<std::array<float, 2>, 3>;
using Rgba = std::array<uint8_t, 4>;
constexpr Rgba kOrange = {255, 128, 0, 255};  // What flat.frag writes.
constexpr Rgba kBlue = {0, 0, 255, 255};      // What the passes of the draw tests clear to.

// A triangle of a picture: its corners in normalised device coordinates, and its colour.
struct painted {
  Corners corners;
  Rgba colour = kOrange;
  VkViewport viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
  VkRect2D scissor = kWhole;
};

// The colours of the pixels of the triangles painted in order over blue.
std::vector<Rgba> picture_of(const std::vector<painted>& triangles) {
  std::vector<Rgba> pixels(kWidth * kHeight, kBlue);
  for (const painted& triangle : triangles) {
    const VkViewport& v = triangle.viewport;
    Corners window;
    for (unsigned i = 0; i < 3; ++i) {
      window[i] = {v.x + (triangle.corners[i][0] + 1) * 0.5f * v.width,
                   v.y + (triangle.corners[i][1] + 1) * 0.5f * v.height};
    }
    const std::vector<bool> inside = covered_pixels(window);
    const VkRect2D& box = triangle.scissor;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool in_box = x >= uint32_t(box.offset.x) && x < box.offset.x + box.extent.width &&
                            y >= uint32_t(box.offset.y) && y < box.offset.y + box.extent.height;
        if (inside[y * kWidth + x] && in_box) pixels[y * kWidth + x] = triangle.colour;
      }
    }
  }
  return pixels;
}

// The pixels of the target that differ from the picture by more than `tolerance` in some channel.
unsigned wrong_pixels(const Target& target, const std::vector<Rgba>& expected, int tolerance = 0) {
  unsigned wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* pixel = target.pixel(x, y);
      for (unsigned c = 0; c < 4; ++c) {
        if (std::abs(int(pixel[c]) - int(expected[y * kWidth + x][c])) > tolerance) {
          ++wrong;
          break;
        }
      }
    }
  }
  return wrong;
}

// The jobs of a batch's chain in link order, and the job that each dependency of each names: the latest job of that
// number before it; null for none, for a job before the chain and for job 1, which submission puts in front.
struct chain_jobs {
  std::vector<const gpu::JobHeader*> jobs;
  std::vector<std::array<const gpu::JobHeader*, 2>> named;
};

chain_jobs jobs_of(const vulkan::job_batch& batch) {
  chain_jobs chain;
  for (const gpu::JobHeader* job = batch.head; job;
       job = job == batch.tail ? nullptr : reinterpret_cast<const gpu::JobHeader*>(job->get(gpu::JobHeader::kNext)))
    chain.jobs.push_back(job);
  const auto index_of = [&](size_t at) { return chain.jobs[at]->get(gpu::JobHeader::kIndex); };
  for (size_t at = 0; at < chain.jobs.size(); ++at) {
    auto& named = chain.named.emplace_back();
    const uint16_t dependencies[2] = {chain.jobs[at]->get(gpu::JobHeader::kFirstDependency),
                                      chain.jobs[at]->get(gpu::JobHeader::kSecondDependency)};
    for (unsigned d = 0; d < 2; ++d) {
      if (dependencies[d] <= 1) continue;
      for (size_t before = at; before-- > 0 && !named[d];) {
        if (index_of(before) == dependencies[d]) named[d] = chain.jobs[before];
      }
    }
  }
  return chain;
}

const vulkan::backend_command_list& list_of(VkCommandBuffer buffer) { return vulkan::state_of(buffer).backend->list; }

// A draw test's pass: one colour attachment, cleared to blue.
class DrawTest : public GraphicsPipelineTest {
 protected:
  void SetUp() override {
    GraphicsPipelineTest::SetUp();
    make_target();
    make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  }

  // The fixture's pass and pipeline give way to a pass of two cleared targets in one subpass.
  void use_two_targets() {
    vkDestroyPipeline(device, std::exchange(pipeline, VK_NULL_HANDLE), nullptr);
    vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
    vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
    vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
    make_target();
    make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR), attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)}, nullptr, 1, true);
  }

  // Records `draws` into the pass and submits it twice, each time over a fresh target, whose pixels must be those of
  // the triangles each time.
  // Blending may round each channel either way: `tolerance` is how far it may be off.
  template <typename Draws>
  void expect_picture(const std::vector<painted>& triangles, Draws draws, int tolerance = 0) {
    expect_pixels(picture_of(triangles), draws, tolerance);
  }
  template <typename Draws>
  void expect_pixels(const std::vector<Rgba>& expected, Draws draws, int tolerance = 0) {
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {}, draws),
              VK_SUCCESS);
    for (unsigned run = 0; run < 2; ++run) {
      targets[0]->fill();
      submit(buffer);
      EXPECT_EQ(wrong_pixels(*targets[0], expected, tolerance), 0u) << "run " << run;
    }
  }

  // Records `draws` into the pass of two targets, both cleared to blue, submits it over fresh targets and expects
  // each target to hold the picture of its own triangles.
  template <typename Draws>
  void expect_pictures(Draws draws, const std::vector<std::vector<painted>>& triangles_per_target) {
    ASSERT_EQ(triangles_per_target.size(), targets.size());
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {colour(0, 0, 1, 1), colour(0, 0, 1, 1)}, [](VkCommandBuffer) {}, draws),
              VK_SUCCESS);
    for (const std::unique_ptr<Target>& target : targets) target->fill();
    submit(buffer);
    for (size_t t = 0; t < targets.size(); ++t)
      EXPECT_EQ(wrong_pixels(*targets[t], picture_of(triangles_per_target[t])), 0u) << "target " << t;
  }

  // The pipeline of two-component positions whose viewport and scissor the command buffer sets.
  VkResult make_dynamic_viewport_pipeline() {
    return make_pipeline({.vertex = module_of(k_position_vert),
                          .bindings = {per_vertex},
                          .attributes = {position},
                          .dynamic_states = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}});
  }

  VkBuffer vertices_of(const std::vector<Corners>& triangles) {
    return make_buffer(triangles.data(), triangles.size() * sizeof(Corners));
  }
  void bind(VkCommandBuffer cb, std::initializer_list<VkBuffer> vertex_buffers) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const std::vector<VkBuffer> list(vertex_buffers);
    const std::vector<VkDeviceSize> offsets(list.size(), 0);
    vkCmdBindVertexBuffers(cb, 0, uint32_t(list.size()), list.data(), offsets.data());
  }

  // Runs the secondaries in a pass of a primary, submitted twice over fresh targets, whose pixels must be those of
  // the triangles each time.
  void expect_secondaries_picture(const std::vector<VkCommandBuffer>& secondaries,
                                  const std::vector<painted>& triangles) {
    VkCommandBuffer primary = begin_buffer();
    begin_pass_of_secondaries(primary);
    vkCmdExecuteCommands(primary, uint32_t(secondaries.size()), secondaries.data());
    vkCmdEndRenderPass(primary);
    ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);
    const std::vector<Rgba> expected = picture_of(triangles);
    for (unsigned run = 0; run < 2; ++run) {
      targets[0]->fill();
      submit(primary);
      EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u) << "run " << run;
    }
  }

  // The fixture's pipeline gives way to one of two-component positions through the tessellation stages, and through
  // a `geometry` stage after them when one is given, which tints what it emits.
  VkResult remake_patch_pipeline(VkShaderModule control, VkShaderModule evaluation, uint32_t patch_points,
                                 VkShaderModule geometry = VK_NULL_HANDLE) {
    return remake_pipeline({.vertex = module_of(k_position_vert),
                            .fragment = geometry ? module_of(k_tint_frag) : VK_NULL_HANDLE,
                            .geometry = geometry,
                            .tess_control = control,
                            .tess_evaluation = evaluation,
                            .patch_points = patch_points,
                            .bindings = {per_vertex},
                            .attributes = {position},
                            .topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST});
  }

  const VkVertexInputBindingDescription per_vertex{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
};

constexpr Corners kTriangle = {{{-0.8f, -0.6f}, {0.7f, -0.9f}, {0.1f, 0.8f}}};

// A triangle from a vertex buffer, in a constant colour over the cleared target, against the CPU's coverage of it: in
// the target, and in the buffer that the target is copied to after the pass.
TEST_F(DrawTest, ATriangleFromAVertexBufferCoversThePixelsThatTheModelCovers) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  expect_picture({{kTriangle}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdDraw(cb, 3, 1, 0, 0);
  });

  const std::vector<uint8_t> unwritten(kWidth * kHeight * 4, kBefore);
  const VkBuffer copy = make_buffer(unwritten.data(), unwritten.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  bind(buffer, {vertices});
  vkCmdDraw(buffer, 3, 1, 0, 0);
  vkCmdEndRenderPass(buffer);
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT};
  vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
  const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kWidth, kHeight, 1}};
  vkCmdCopyImageToBuffer(buffer, targets[0]->image, VK_IMAGE_LAYOUT_GENERAL, copy, 1, &region);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  submit(buffer);
  const std::vector<Rgba> expected = picture_of({{kTriangle}});
  EXPECT_EQ(std::memcmp(mapped_buffers.back(), expected.data(), unwritten.size()), 0);
}

// Secondary command buffers that continue the pass draw into the primary's attachment: one that clears a rectangle
// first, one told the framebuffer, one not, one with more draws than a group holds, and one of simultaneous use. The
// primary, submitted twice, paints what the draws paint.
TEST_F(DrawTest, SecondaryCommandBuffersDrawInsideThePrimarysPass) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  // A grid of small triangles, 10 by 7 cells, each its own draw.
  std::vector<Corners> grid;
  for (int row = 0; row < 7; ++row) {
    for (int column = 0; column < 10; ++column) {
      const float x = -1.0f + column * 0.2f, y = -1.0f + row * 0.2f;
      grid.push_back({{{x + 0.02f, y + 0.02f}, {x + 0.18f, y + 0.03f}, {x + 0.05f, y + 0.17f}}});
    }
  }
  constexpr Corners kOther = {{{0.2f, 0.5f}, {0.9f, 0.4f}, {0.6f, 0.95f}}};
  const VkBuffer one = vertices_of({kTriangle});
  const VkBuffer other = vertices_of({kOther});
  const VkBuffer cells = vertices_of(grid);
  constexpr Corners kFar = {{{-0.95f, 0.5f}, {-0.6f, 0.6f}, {-0.9f, 0.95f}}};
  const VkBuffer far = vertices_of({kFar});

  const auto secondary = [&](bool told_framebuffer, auto draws,
                             VkCommandBufferUsageFlags usage = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) {
    return record_secondary(told_framebuffer, draws, usage);
  };
  const VkCommandBuffer secondaries[] = {
      secondary(true,
                [&](VkCommandBuffer cb) {
                  bind(cb, {one});
                  vkCmdDraw(cb, 3, 1, 0, 0);
                }),
      secondary(false,
                [&](VkCommandBuffer cb) {
                  bind(cb, {other});
                  vkCmdDraw(cb, 3, 1, 0, 0);
                }),
      secondary(true,
                [&](VkCommandBuffer cb) {
                  bind(cb, {cells});
                  for (uint32_t cell = 0; cell < grid.size(); ++cell) vkCmdDraw(cb, 3, 1, 3 * cell, 0);
                }),
      // One that clears a rectangle before the others draw.
      secondary(false,
                [&](VkCommandBuffer cb) {
                  const VkClearAttachment green{VK_IMAGE_ASPECT_COLOR_BIT, 0, colour(0, 1, 0, 1)};
                  const VkClearRect rectangle{{{40, 2}, {20, 12}}, 0, 1};
                  vkCmdClearAttachments(cb, 1, &green, 1, &rectangle);
                }),
      // One that may run in several primaries at once.
      secondary(
          false,
          [&](VkCommandBuffer cb) {
            bind(cb, {far});
            vkCmdDraw(cb, 3, 1, 0, 0);
          },
          VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT | VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT),
  };

  VkCommandBuffer primary = begin_buffer();
  begin_pass_of_secondaries(primary);
  vkCmdExecuteCommands(primary, 1, &secondaries[3]);
  vkCmdExecuteCommands(primary, 2, secondaries);
  vkCmdExecuteCommands(primary, 1, &secondaries[2]);
  vkCmdExecuteCommands(primary, 1, &secondaries[4]);
  vkCmdEndRenderPass(primary);
  ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);

  std::vector<painted> triangles = {{kTriangle}, {kOther}, {kFar}};
  for (const Corners& cell : grid) triangles.push_back({cell});
  std::vector<Rgba> expected = picture_of(triangles);
  constexpr Rgba kGreen = {0, 255, 0, 255};
  for (uint32_t y = 2; y < 14; ++y) {
    for (uint32_t x = 40; x < 60; ++x) {
      if (expected[y * kWidth + x] == kBlue) expected[y * kWidth + x] = kGreen;
    }
  }
  for (unsigned run = 0; run < 2; ++run) {
    targets[0]->fill();
    submit(primary);
    EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u) << "run " << run;
  }

  // The secondaries' draws count no samples, so running them inside an occlusion query is refused.
  VkQueryPoolCreateInfo query_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  query_info.queryType = VK_QUERY_TYPE_OCCLUSION;
  query_info.queryCount = 1;
  VkQueryPool queries = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateQueryPool(device, &query_info, nullptr, &queries), VK_SUCCESS);
  VkCommandBuffer counted = begin_buffer();
  vkCmdResetQueryPool(counted, queries, 0, 1);
  begin_pass_of_secondaries(counted);
  vkCmdBeginQuery(counted, queries, 0, 0);
  vkCmdExecuteCommands(counted, 1, &secondaries[0]);
  vkCmdEndQuery(counted, queries, 0);
  vkCmdEndRenderPass(counted);
  EXPECT_EQ(vkEndCommandBuffer(counted), VK_ERROR_INITIALIZATION_FAILED);
  vkDestroyQueryPool(device, queries, nullptr);
}

// Secondaries run inside a pass whose render area is empty draw nothing, as the primary's own draws there do; one
// that records its commands for replay still writes its timestamp there.
TEST_F(DrawTest, SecondariesInsideAPassThatDrawsNothingDrawNothing) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer one = vertices_of({kTriangle});
  const VkQueryPool queries = reset_query_pool(VK_QUERY_TYPE_TIMESTAMP, 1);
  const VkCommandBuffer secondaries[] = {
      record_secondary(true,
                       [&](VkCommandBuffer cb) {
                         bind(cb, {one});
                         vkCmdDraw(cb, 3, 1, 0, 0);
                       }),
      record_secondary(
          true,
          [&](VkCommandBuffer cb) {
            bind(cb, {one});
            vkCmdDraw(cb, 3, 1, 0, 0);
            vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries, 0);
          },
          VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT | VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT),
  };
  VkCommandBuffer primary = begin_buffer();
  begin_pass_of_secondaries(primary, {{0, 0}, {0, 0}});
  vkCmdExecuteCommands(primary, 2, secondaries);
  vkCmdEndRenderPass(primary);
  ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);
  targets[0]->fill();
  submit(primary);
  EXPECT_EQ(targets[0]->wrong(0, {{0, 0}, {0, 0}}, nullptr), 0u);
  std::array<uint64_t, 2> time = {};
  EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, 1, sizeof(time), time.data(), sizeof(time),
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
            VK_SUCCESS);
  EXPECT_EQ(time[1], 1u);
  vkDestroyQueryPool(device, queries, nullptr);
}

// Two secondaries run one after the other in a primary's pass: their jobs, numbered when each was recorded alone,
// are numbered again behind the primary's own, so that no number names two jobs of the primary's chain, and each
// dependency of a secondary's job still names the job that it named in the secondary.
TEST_F(DrawTest, ASecondarysJobsAreNumberedBehindThePrimarysOwn) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer one = vertices_of({kTriangle});
  const std::array<VkCommandBuffer, 2> secondaries = {record_secondary(true,
                                                                       [&](VkCommandBuffer cb) {
                                                                         bind(cb, {one});
                                                                         vkCmdDraw(cb, 3, 1, 0, 0);
                                                                       }),
                                                      record_secondary(true, [&](VkCommandBuffer cb) {
                                                        bind(cb, {one});
                                                        for (unsigned draw = 0; draw < 70; ++draw)
                                                          vkCmdDraw(cb, 3, 1, 0, 0);
                                                      })};
  // What each secondary's jobs name, recorded alone.
  std::map<const gpu::JobHeader*, std::array<const gpu::JobHeader*, 2>> named_alone;
  std::map<const gpu::JobHeader*, size_t> owner;
  for (size_t s = 0; s < secondaries.size(); ++s) {
    for (const vulkan::job_batch* batch = list_of(secondaries[s]).first; batch; batch = batch->next) {
      const chain_jobs chain = jobs_of(*batch);
      for (size_t at = 0; at < chain.jobs.size(); ++at) {
        named_alone[chain.jobs[at]] = chain.named[at];
        owner[chain.jobs[at]] = s + 1;
      }
    }
  }
  ASSERT_FALSE(named_alone.empty());

  VkCommandBuffer primary = begin_buffer();
  begin_pass_of_secondaries(primary);
  for (VkCommandBuffer secondary : secondaries) vkCmdExecuteCommands(primary, 1, &secondary);
  vkCmdEndRenderPass(primary);
  ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);

  size_t seen = 0;
  for (const vulkan::job_batch* batch = list_of(primary).first; batch; batch = batch->next) {
    const chain_jobs chain = jobs_of(*batch);
    std::map<uint16_t, size_t> owner_of_index;
    for (size_t at = 0; at < chain.jobs.size(); ++at) {
      const gpu::JobHeader* job = chain.jobs[at];
      const uint16_t index = job->get(gpu::JobHeader::kIndex);
      const size_t job_owner = owner.contains(job) ? owner[job] : 0;
      const auto [known, added] = owner_of_index.emplace(index, job_owner);
      EXPECT_EQ(known->second, job_owner)
          << "job number " << index << " of command buffers " << known->second << " and " << job_owner;
      if (!job_owner) continue;
      ++seen;
      EXPECT_EQ(chain.named[at], named_alone[job]) << "the dependencies of job number " << index;
    }
  }
  EXPECT_EQ(seen, named_alone.size());
  targets[0]->fill();
  submit(primary);
  EXPECT_EQ(wrong_pixels(*targets[0], picture_of({{kTriangle}})), 0u);
}

// A secondary that does not know the framebuffer draws through a viewport larger than it, and through a scissor that
// starts outside it: running the secondary clamps each scissor box that it recorded to the primary's framebuffer, an
// outside one to none.
TEST_F(DrawTest, ASecondaryWithoutTheFramebufferHasItsScissorsClampedToThePrimarys) {
  ASSERT_EQ(make_dynamic_viewport_pipeline(), VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  const VkViewport large{0, 0, 2 * kWidth, 2 * kHeight, 0, 1};
  const VkRect2D far_reaching{{0, 0}, {4096, 4096}}, outside{{kWidth + 8, 4}, {16, 16}};
  const VkCommandBuffer secondary = record_secondary(false, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdSetViewport(cb, 0, 1, &large);
    for (const VkRect2D& scissor : {far_reaching, outside}) {
      vkCmdSetScissor(cb, 0, 1, &scissor);
      vkCmdDraw(cb, 3, 1, 0, 0);
    }
  });
  VkCommandBuffer primary = begin_buffer();
  begin_pass_of_secondaries(primary);
  vkCmdExecuteCommands(primary, 1, &secondary);
  vkCmdEndRenderPass(primary);
  ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);

  std::vector<std::array<uint16_t, 4>> boxes;
  for (const vulkan::job_batch* batch = list_of(secondary).first; batch; batch = batch->next) {
    for (const gpu::JobHeader* job : jobs_of(*batch).jobs) {
      if (job->get(gpu::JobHeader::kType) != gpu::JobType::Tiler) continue;
      const auto& draw = reinterpret_cast<const gpu::TilerJob*>(job)->draw;
      const auto& viewport = *reinterpret_cast<const gpu::Viewport*>(draw.get(gpu::DrawDescriptor::kViewport));
      boxes.push_back({viewport.scissor_min_x, viewport.scissor_min_y, viewport.scissor_max_x, viewport.scissor_max_y});
    }
  }
  const std::vector<std::array<uint16_t, 4>> clamped = {{0, 0, kWidth - 1, kHeight - 1}, {1, 1, 0, 0}};
  EXPECT_EQ(boxes, clamped);
  targets[0]->fill();
  submit(primary);
  painted triangle{kTriangle};
  triangle.viewport = large;
  EXPECT_EQ(wrong_pixels(*targets[0], picture_of({triangle})), 0u);
}

// framebuffer and over a render area that splits tiles.
TEST_F(DrawTest, ADrawOverALoadedAttachmentKeepsWhatItHeld) {
  vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
  vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_LOAD)});
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  const auto held = [](uint32_t x, uint32_t y) {
    return Rgba{uint8_t(x * 4), uint8_t(y * 8), uint8_t(x ^ y), uint8_t(255 - x)};
  };
  const std::vector<Rgba> triangle = picture_of({{kTriangle}});
  for (const VkRect2D area : {kWhole, VkRect2D{{8, 0}, {24, 32}}}) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x)
        std::memcpy(const_cast<uint8_t*>(targets[0]->pixel(x, y)), held(x, y).data(), 4);
    }
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, area, {colour(0, 0, 0, 0)}, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer cb) {
                    bind(cb, {vertices});
                    vkCmdDraw(cb, 3, 1, 0, 0);
                  }),
              VK_SUCCESS);
    submit(buffer);
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool in_area = x >= uint32_t(area.offset.x) && x < area.offset.x + area.extent.width;
        const bool drawn = in_area && triangle[y * kWidth + x] == kOrange;
        wrong += std::memcmp(targets[0]->pixel(x, y), (drawn ? kOrange : held(x, y)).data(), 4) != 0;
      }
    }
    EXPECT_EQ(wrong, 0u) << "area from x " << area.offset.x;
  }
}

// A quad of four corners as two triangles, through 16-bit and 32-bit indices, and one of them alone through its first
// index and a vertex offset.
TEST_F(DrawTest, IndexedDrawsTakeTheirVerticesThroughTheIndices) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  // Two corners in front that no index names without the offset.
  const std::array<std::array<float, 2>, 6> corners = {
      {{0.9f, 0.9f}, {0.95f, 0.9f}, {-0.7f, -0.7f}, {0.6f, -0.8f}, {-0.6f, 0.5f}, {0.5f, 0.7f}}};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const Corners first = {{corners[2], corners[3], corners[4]}}, second = {{corners[4], corners[3], corners[5]}};
  const uint16_t short_indices[6] = {2, 3, 4, 4, 3, 5};
  const uint32_t long_indices[6] = {0, 1, 2, 2, 1, 3};
  const VkBuffer shorts = make_buffer(short_indices, sizeof(short_indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const VkBuffer longs = make_buffer(long_indices, sizeof(long_indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  expect_picture({{first}, {second}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdBindIndexBuffer(cb, shorts, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexed(cb, 6, 1, 0, 0, 0);
  });
  expect_picture({{first}, {second}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdBindIndexBuffer(cb, longs, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(cb, 6, 1, 0, 2, 0);
  });
  expect_picture({{second}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdBindIndexBuffer(cb, longs, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(cb, 3, 1, 3, 2, 0);
  });
}

// Draws of more indices than a group's closing job scans itself, direct and indirect: the quad's two triangles come
// last, behind thousands of empty ones, and its lowest index only there.
TEST_F(DrawTest, DrawsOfManyIndicesTakeTheirRangeFromTheIndexScan) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const std::array<std::array<float, 2>, 6> corners = {
      {{0.9f, 0.9f}, {0.95f, 0.9f}, {-0.7f, -0.7f}, {0.6f, -0.8f}, {-0.6f, 0.5f}, {0.5f, 0.7f}}};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const Corners first = {{corners[2], corners[3], corners[4]}}, second = {{corners[4], corners[3], corners[5]}};
  std::vector<uint32_t> indices(3 * 5000, 4);
  for (uint32_t index : {2, 3, 4, 4, 3, 5}) indices.push_back(index);
  const VkBuffer index_buffer =
      make_buffer(indices.data(), indices.size() * sizeof(uint32_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const VkDrawIndexedIndirectCommand command{uint32_t(indices.size()), 1, 0, 0, 0};
  const VkBuffer indirect = make_buffer(&command, sizeof(command), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  expect_picture({{first}, {second}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(cb, uint32_t(indices.size()), 1, 0, 0, 0);
  });
  expect_picture({{first}, {second}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexedIndirect(cb, indirect, 0, 1, sizeof(command));
  });
}

// Topologies with adjacency draw their primitives without the neighbours, which lie off the target: a list of one
// triangle from its vertices, and a strip of two through 16-bit indices with a restart between strips.
TEST_F(DrawTest, TopologiesWithAdjacencyDrawWithoutTheirNeighbours) {
  constexpr std::array<float, 2> kAway = {3.0f, 3.0f};  // Where a neighbour drawn by mistake would lie.
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY}),
            VK_SUCCESS);
  const std::vector<std::array<float, 2>> list = {kTriangle[0], kAway, kTriangle[1], kAway, kTriangle[2], kAway};
  const VkBuffer list_vertices = make_buffer(list.data(), list.size() * sizeof(list[0]));
  expect_picture({{kTriangle}}, [&](VkCommandBuffer cb) {
    bind(cb, {list_vertices});
    vkCmdDraw(cb, uint32_t(list.size()), 1, 0, 0);
  });

  vkDestroyPipeline(device, std::exchange(pipeline, VK_NULL_HANDLE), nullptr);
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
                           .primitive_restart = true}),
            VK_SUCCESS);
  // Vertex 0 lies away; 1 to 4 are the quad's corners.
  const std::vector<std::array<float, 2>> corners = {kAway, {-0.7f, -0.7f}, {0.6f, -0.8f}, {-0.6f, 0.5f}, {0.5f, 0.7f}};
  const VkBuffer strip_vertices = make_buffer(corners.data(), corners.size() * sizeof(corners[0]));
  // A strip of one lone corner's worth first, too short to draw, then the quad's two triangles.
  const std::vector<uint16_t> indices = {1, 0, 2, 0xffff, 1, 0, 2, 0, 3, 0, 4, 0};
  const VkBuffer index_buffer =
      make_buffer(indices.data(), indices.size() * sizeof(uint16_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const Corners first = {{corners[1], corners[2], corners[3]}}, second = {{corners[3], corners[2], corners[4]}};
  expect_picture({{first}, {second}}, [&](VkCommandBuffer cb) {
    bind(cb, {strip_vertices});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexed(cb, uint32_t(indices.size()), 1, 0, 0, 0);
  });
}

// What triangle_around_point.geom emits around a point.
Corners triangle_around(const std::array<float, 2>& point) {
  constexpr Corners kAround = {{{-0.3f, -0.2f}, {0.3f, -0.25f}, {0.05f, 0.3f}}};
  Corners corners = kAround;
  for (auto& corner : corners) corner = {point[0] + corner[0], point[1] + corner[1]};
  return corners;
}

// ---- Tessellation

using Point = std::array<float, 2>;
using QuadCorners = std::array<Point, 4>;  // At (0, 0), (1, 0), (1, 1) and (0, 1) of the domain.

enum class Spacing { equal, fractional_even, fractional_odd };

// Where an edge at `level` is cut: into the level rounded up, within 1 to 64, pieces of one length; or, for fractional
// spacing, into the level's even number within 2 to 64 or odd one within 1 to 63, which are of one length only when
// the level is that number.
std::vector<float> cuts_of(Spacing spacing, float level) {
  int pieces = int(std::ceil(std::clamp(level, 1.0f, 64.0f)));
  if (spacing != Spacing::equal) {
    const bool even = spacing == Spacing::fractional_even;
    const float clamped = even ? std::clamp(level, 2.0f, 64.0f) : std::clamp(level, 1.0f, 63.0f);
    pieces = even ? 2 * int(std::ceil(clamped / 2)) : 2 * int(std::ceil((clamped - 1) / 2)) + 1;
    EXPECT_EQ(float(pieces), clamped) << "a level whose pieces are not of one length";
  }
  std::vector<float> cuts;
  for (int k = 0; k <= pieces; ++k) cuts.push_back(float(k) / float(pieces));
  return cuts;
}

// What bulging_quad.tese makes of a point of the domain.
Point bulged(const QuadCorners& corners, float u, float v) {
  const auto mix = [](float a, float b, float t) { return a * (1.0f - t) + b * t; };
  Point p;
  for (unsigned c = 0; c < 2; ++c)
    p[c] = mix(mix(corners[0][c], corners[1][c], u), mix(corners[3][c], corners[2][c], u), v);
  p[0] += 1.2f * ((u - 0.5f) * v * (1.0f - v));
  p[1] += 1.2f * ((v - 0.5f) * u * (1.0f - u));
  return p;
}

// The outline of a tessellated patch of equal spacing, edge by edge: where each edge is cut at its level, but for its
// end, where the next edge begins.
struct Outline {
  std::vector<Point> points;

  template <typename PointAt>
  void edge(float level, PointAt point_at) {
    const std::vector<float> cuts = cuts_of(Spacing::equal, level);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) points.push_back(point_at(cuts[k]));
  }
  // Triangles that cover what the patch covers, whatever triangles cut its inside: a fan from its centre to each
  // piece of the outline.
  std::vector<painted> fan(const Point& centre) const {
    std::vector<painted> triangles;
    for (size_t k = 0; k < points.size(); ++k)
      triangles.push_back({{centre, points[k], points[(k + 1) % points.size()]}});
    return triangles;
  }
};

// What a tessellated quad covers, whose edges the domain makes in the order of the outer levels (u = 0, v = 0, u = 1,
// v = 1).
std::vector<painted> bulged_quad_outline(const QuadCorners& corners, const std::array<float, 4>& outer) {
  Outline outline;
  outline.edge(outer[1], [&](float t) { return bulged(corners, t, 0); });
  outline.edge(outer[2], [&](float t) { return bulged(corners, 1, t); });
  outline.edge(outer[3], [&](float t) { return bulged(corners, 1 - t, 1); });
  outline.edge(outer[0], [&](float t) { return bulged(corners, 0, 1 - t); });
  return outline.fan(bulged(corners, 0.5f, 0.5f));
}

// One quad patch whose control stage gives each edge a level of its own: each edge of what it draws is cut as its
// level says, and nothing inside is left out, in one submission and the next; also when a geometry stage passes the
// triangles on.
TEST_F(DrawTest, AQuadPatchIsCutAsTheLevelsOfTheControlStageSay) {
  const QuadCorners corners = {{{-0.7f, -0.6f}, {0.7f, -0.6f}, {0.7f, 0.6f}, {-0.7f, 0.6f}}};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  for (const VkShaderModule geometry : {VkShaderModule(VK_NULL_HANDLE), module_of(k_pass_triangle_geom)}) {
    SCOPED_TRACE(geometry ? "through a geometry stage" : "without one");
    ASSERT_EQ(remake_patch_pipeline(module_of(k_fixed_levels_tesc), module_of(k_bulging_quad_tese), 4, geometry),
              VK_SUCCESS);
    expect_picture(bulged_quad_outline(corners, {2, 4, 8, 1}), [&](VkCommandBuffer cb) {
      bind(cb, {vertices});
      vkCmdDraw(cb, 4, 1, 0, 0);
    });
  }
}

// What bulging_triangle.tese makes of a point of the domain.
Point pushed(const std::array<Point, 3>& corners, float u, float v, float w) {
  Point p;
  for (unsigned c = 0; c < 2; ++c) p[c] = u * corners[0][c] + v * corners[1][c] + w * corners[2][c];
  return {p[0] + 0.9f * (u * v), p[1] + 0.9f * (v * w)};
}

// An indirect draw whose command makes no whole patch draws nothing, and its next submission, whose command makes
// one, draws the patch: the jobs that the first made empty get their types back, a geometry stage's after them too.
TEST_F(DrawTest, APatchDrawsAfterASubmissionWhoseCommandMadeNone) {
  for (const VkShaderModule geometry : {VkShaderModule(VK_NULL_HANDLE), module_of(k_pass_triangle_geom)}) {
    SCOPED_TRACE(geometry ? "through a geometry stage after them" : "without one");
    ASSERT_EQ(remake_patch_pipeline(module_of(k_fixed_levels_tesc), module_of(k_bulging_quad_tese), 4, geometry),
              VK_SUCCESS);
    const QuadCorners corners = {{{-0.7f, -0.6f}, {0.7f, -0.6f}, {0.7f, 0.6f}, {-0.7f, 0.6f}}};
    const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
    VkDrawIndirectCommand command{};
    const VkBuffer indirect = make_buffer(&command, sizeof(command), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device, memories.back(), 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer cb) {
                    bind(cb, {vertices});
                    vkCmdDrawIndirect(cb, indirect, 0, 1, sizeof(command));
                  }),
              VK_SUCCESS);
    const std::vector<Rgba> drawn = picture_of(bulged_quad_outline(corners, {2, 4, 8, 1})), none = picture_of({});
    struct Run {
      uint32_t vertices;
      const std::vector<Rgba>& expected;
    };
    const Run runs[] = {{3, none}, {4, drawn}, {0, none}, {7, drawn}};
    for (const Run& run : runs) {
      command = {run.vertices, 1, 0, 0};
      std::memcpy(mapped, &command, sizeof(command));
      targets[0]->fill();
      submit(buffer);
      EXPECT_EQ(wrong_pixels(*targets[0], run.expected), 0u) << run.vertices << " vertices";
    }
    vkUnmapMemory(device, memories.back());
  }
}

// Triangle patches of equal spacing, of three points, which the control stage makes four: as for quads, each edge of
// what each draws is cut as its level says (outer levels 0, 1 and 2 for the edges where u, v and w are 0), and
// nothing inside is left out.
TEST_F(DrawTest, TrianglePatchesAreCutAsTheLevelsOfTheirEdgesSay) {
  ASSERT_EQ(remake_patch_pipeline(module_of(k_triangle_levels_tesc), module_of(k_bulging_triangle_tese), 3),
            VK_SUCCESS);
  const std::array<std::array<Point, 3>, 2> triangles = {
      {{{{-0.9f, -0.8f}, {0.1f, -0.7f}, {-0.6f, 0.8f}}}, {{{0.2f, -0.6f}, {0.9f, 0.7f}, {-0.1f, 0.9f}}}}};
  const VkBuffer vertices = make_buffer(triangles.data(), sizeof(triangles));
  std::vector<painted> fans;
  for (const std::array<Point, 3>& triangle : triangles) {
    // The levels of triangle_levels.tesc: 2 where u is 0, 4 where v is 0, 8 where w is 0.
    Outline outline;
    outline.edge(8.0f, [&](float t) { return pushed(triangle, 1 - t, t, 0); });
    outline.edge(2.0f, [&](float t) { return pushed(triangle, 0, 1 - t, t); });
    outline.edge(4.0f, [&](float t) { return pushed(triangle, t, 0, 1 - t); });
    const float third = 1.0f / 3.0f;
    for (const painted& piece : outline.fan(pushed(triangle, third, third, third))) fans.push_back(piece);
  }
  expect_picture(fans, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdDraw(cb, 6, 1, 0, 0);
  });
}

// Quad patches in point mode with each spacing, of levels that cut every edge into pieces of one length: one point on
// each cut of each edge, and one at each crossing of the inner levels' cuts inside, each covering its pixel.
TEST_F(DrawTest, AQuadPatchInPointModeHasAPointAtEachCutOfItsEdgesAndInside) {
  struct Case {
    const char* name;
    VkShaderModule control, evaluation;
    Spacing spacing;
    std::array<float, 4> outer;
    std::array<float, 2> inner;
  };
  const Case cases[] = {
      {"equal",
       module_of(k_fixed_levels_tesc),
       module_of(k_quad_points_equal_tese),
       Spacing::equal,
       {2, 4, 8, 1},
       {4, 2}},
      {"fractional even",
       module_of(k_fixed_levels_tesc),
       module_of(k_quad_points_even_tese),
       Spacing::fractional_even,
       {2, 4, 8, 2},
       {4, 2}},
      {"fractional odd",
       module_of(k_odd_levels_tesc),
       module_of(k_quad_points_odd_tese),
       Spacing::fractional_odd,
       {3, 5, 1, 3},
       {5, 3}},
  };
  const std::array<Point, 4> corners{};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  // Behind a geometry stage that passes each point on, the points reach it as a list that the reorder job makes.
  for (const Case& c : cases) {
    for (const VkShaderModule geometry : {VkShaderModule(VK_NULL_HANDLE), module_of(k_pass_point_geom)}) {
      SCOPED_TRACE(std::string(c.name) + (geometry ? ", through a geometry stage" : ""));
      ASSERT_EQ(remake_patch_pipeline(c.control, c.evaluation, 4, geometry), VK_SUCCESS);
      std::vector<Rgba> expected(kWidth * kHeight, kBlue);
      const auto point = [&](float u, float v) {
        const uint32_t x = uint32_t(4.3f + u * 53.0f), y = uint32_t(2.3f + v * 27.0f);
        expected[y * kWidth + x] = kOrange;
      };
      const auto along = [&](float level, auto at) {
        for (float t : cuts_of(c.spacing, level)) at(t);
      };
      along(c.outer[0], [&](float t) { point(0, t); });
      along(c.outer[1], [&](float t) { point(t, 0); });
      along(c.outer[2], [&](float t) { point(1, t); });
      along(c.outer[3], [&](float t) { point(t, 1); });
      const std::vector<float> across = cuts_of(c.spacing, c.inner[0]), down = cuts_of(c.spacing, c.inner[1]);
      for (size_t i = 1; i + 1 < across.size(); ++i) {
        for (size_t j = 1; j + 1 < down.size(); ++j) point(across[i], down[j]);
      }
      expect_pixels(expected, [&](VkCommandBuffer cb) {
        bind(cb, {vertices});
        vkCmdDraw(cb, 4, 1, 0, 0);
      });
    }
  }
}

// Tessellated triangles wind as the evaluation stage says, in a domain whose origin is at the upper left unless the
// pipeline puts it at the lower left: with the back faces culled, a square of the domain's u to the right and v down
// draws whole where its triangles wind counter-clockwise in the framebuffer, and not at all where they wind clockwise.
TEST_F(DrawTest, TessellatedTrianglesWindAsTheDomainsOrderAndOriginSay) {
  struct Case {
    const char* name;
    VkShaderModule evaluation;
    bool lower_left, drawn;
  };
  const Case cases[] = {
      {"counter-clockwise", module_of(k_square_ccw_tese), false, true},
      {"clockwise", module_of(k_square_cw_tese), false, false},
      {"clockwise from the lower left", module_of(k_square_cw_tese), true, true},
      {"counter-clockwise from the lower left", module_of(k_square_ccw_tese), true, false},
  };
  const std::array<Point, 4> corners{};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const std::vector<painted> square = {{{{{-0.8f, -0.8f}, {0.8f, -0.8f}, {0.8f, 0.8f}}}},
                                       {{{{-0.8f, -0.8f}, {0.8f, 0.8f}, {-0.8f, 0.8f}}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(remake_pipeline({.vertex = module_of(k_position_vert),
                               .tess_control = module_of(k_fixed_levels_tesc),
                               .tess_evaluation = c.evaluation,
                               .patch_points = 4,
                               .domain_origin_lower_left = c.lower_left,
                               .bindings = {per_vertex},
                               .attributes = {position},
                               .topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST,
                               .cull_mode = VK_CULL_MODE_BACK_BIT}),
              VK_SUCCESS);
    expect_picture(c.drawn ? square : std::vector<painted>{}, [&](VkCommandBuffer cb) {
      bind(cb, {vertices});
      vkCmdDraw(cb, 4, 1, 0, 0);
    });
  }
}

// Isolines: as many lines as the first outer level says, at v = 0 and every step of v up to, but without, 1, each
// from u = 0 to 1 and covering the pixels whose diamonds it leaves.
TEST_F(DrawTest, AnIsolinePatchDrawsAsManyLinesAsItsFirstLevelSays) {
  struct Case {
    const char* name;
    VkShaderModule control;
    uint32_t lines;
  };
  const Case cases[] = {{"two lines", module_of(k_fixed_levels_tesc), 2},
                        {"three lines", module_of(k_odd_levels_tesc), 3}};
  const std::array<Point, 4> corners{};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(remake_patch_pipeline(c.control, module_of(k_isolines_tese), 4), VK_SUCCESS);
    std::vector<Rgba> expected(kWidth * kHeight, kBlue);
    for (uint32_t line = 0; line < c.lines; ++line) {
      const uint32_t y = 2 + 24 * line / c.lines;
      for (uint32_t x = 4; x < 52; ++x) expected[y * kWidth + x] = kOrange;
    }
    expect_pixels(expected, [&](VkCommandBuffer cb) {
      bind(cb, {vertices});
      vkCmdDraw(cb, 4, 1, 0, 0);
    });
  }
}

// Patches of indexed, instanced and indirect draws each take their own corners, moved by their instance's offset,
// and their own levels, which levels_by_patch.tesc turns by one edge from each patch of an instance to the next.
TEST_F(DrawTest, EachPatchOfIndexedOrInstancedDrawsTakesItsOwnCornersAndLevels) {
  const VkVertexInputBindingDescription per_instance{1, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_INSTANCE};
  const VkVertexInputAttributeDescription offset{1, 1, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_instanced_vert),
                           .tess_control = module_of(k_levels_by_patch_tesc),
                           .tess_evaluation = module_of(k_bulging_quad_tese),
                           .patch_points = 4,
                           .bindings = {per_vertex, per_instance},
                           .attributes = {position, offset},
                           .topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST}),
            VK_SUCCESS);
  const std::array<QuadCorners, 2> quads = {{{{{-0.9f, -0.9f}, {-0.2f, -0.85f}, {-0.25f, -0.2f}, {-0.85f, -0.15f}}},
                                             {{{0.1f, -0.8f}, {0.8f, -0.9f}, {0.9f, -0.1f}, {0.2f, -0.2f}}}}};
  const std::array<Point, 3> offsets = {{{0, 0}, {0.05f, 1.0f}, {-0.05f, 0.95f}}};
  const VkBuffer vertices = make_buffer(quads.data(), sizeof(quads));
  const VkBuffer instances = make_buffer(offsets.data(), sizeof(offsets));
  const std::vector<uint16_t> indices = {4, 5, 6, 7, 0, 1, 2, 3};
  const VkBuffer index_buffer =
      make_buffer(indices.data(), indices.size() * sizeof(uint16_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  // The quads of each instance in turn, the n-th patch of an instance taking quad `picked[n]`.
  const auto painted_of = [&](std::initializer_list<uint32_t> picked, std::initializer_list<uint32_t> drawn) {
    std::vector<painted> all;
    for (uint32_t instance : drawn) {
      uint32_t patch = 0;
      for (uint32_t quad : picked) {
        QuadCorners corners = quads[quad];
        for (Point& corner : corners) corner = {corner[0] + offsets[instance][0], corner[1] + offsets[instance][1]};
        std::array<float, 4> outer;
        for (uint32_t edge = 0; edge < 4; ++edge) outer[edge] = std::array{2.0f, 4.0f, 8.0f, 1.0f}[(edge + patch) % 4];
        for (const painted& triangle : bulged_quad_outline(corners, outer)) all.push_back(triangle);
        ++patch;
      }
    }
    return all;
  };
  expect_picture(painted_of({0, 1}, {0, 1}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, 8, 2, 0, 0);
  });
  // A vertex left over makes no patch.
  expect_picture(painted_of({1}, {1, 2}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, 5, 2, 4, 1);
  });
  expect_picture(painted_of({1, 0}, {0, 1}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexed(cb, 8, 2, 0, 0, 0);
  });
  const VkDrawIndexedIndirectCommand command{4, 2, 4, 0, 1};
  const VkBuffer indirect = make_buffer(&command, sizeof(command), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  expect_picture(painted_of({0}, {1, 2}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexedIndirect(cb, indirect, 0, 1, sizeof(command));
  });
}

// A geometry stage makes a triangle of each point, whose colour the fragment stage reads from the stage's outputs: all
// points of the buffer, then those from the second, both in one group and again in the next submission.
TEST_F(DrawTest, AGeometryStageDrawsATriangleAroundEachPoint) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_tint_frag),
                           .geometry = module_of(k_triangle_around_point_geom),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
            VK_SUCCESS);
  const std::vector<std::array<float, 2>> points = {{-0.6f, -0.5f}, {0.4f, -0.6f}, {-0.2f, 0.5f}, {0.6f, 0.55f}};
  const VkBuffer vertices = make_buffer(points.data(), points.size() * sizeof(points[0]));
  std::vector<painted> all;
  for (const auto& point : points) all.push_back({triangle_around(point)});
  expect_picture(all, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdDraw(cb, uint32_t(points.size()), 1, 0, 0);
  });
  expect_picture({all[1], all[2]}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdDraw(cb, 2, 1, 1, 0);
  });
}

// What two_triangles_per_point.geom emits around a point: for each invocation, two triangles.
std::vector<painted> triangles_of_invocations(const std::array<float, 2>& point) {
  constexpr Corners kCorners = {{{-0.1f, -0.1f}, {0.15f, -0.12f}, {0.02f, 0.15f}}};
  std::vector<painted> triangles;
  for (int invocation = 0; invocation < 2; ++invocation) {
    for (int triangle = 0; triangle < 2; ++triangle) {
      Corners corners = kCorners;
      for (auto& corner : corners) {
        const std::array<float, 2> moved = {corner[0] + 0.5f * float(invocation), corner[1] + 0.4f * float(triangle)};
        corner = {point[0] + moved[0], point[1] + moved[1]};
      }
      triangles.push_back({corners});
    }
  }
  return triangles;
}

// Geometry stages of several invocations that end primitives, over indexed, instanced and indirect draws: the indices
// pick points out of order and skip one, the instances move the points by their offsets, from the first instance given.
TEST_F(DrawTest, GeometryInvocationsEmitStripsForEachIndexedOrInstancedPoint) {
  const VkVertexInputBindingDescription per_instance{1, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_INSTANCE};
  const VkVertexInputAttributeDescription offset{1, 1, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_instanced_vert),
                           .fragment = module_of(k_tint_frag),
                           .geometry = module_of(k_two_triangles_per_point_geom),
                           .bindings = {per_vertex, per_instance},
                           .attributes = {position, offset},
                           .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
            VK_SUCCESS);
  const std::vector<std::array<float, 2>> points = {{-0.87f, -0.77f}, {0.13f, -0.69f}, {-0.47f, 0.11f}, {0.29f, 0.23f}};
  const std::array<std::array<float, 2>, 3> offsets = {{{0, 0}, {0.0f, 0.3f}, {0.2f, 0.55f}}};
  const VkBuffer vertices = make_buffer(points.data(), points.size() * sizeof(points[0]));
  const VkBuffer instances = make_buffer(offsets.data(), sizeof(offsets));
  const std::vector<uint16_t> indices = {3, 1, 2};
  const VkBuffer index_buffer =
      make_buffer(indices.data(), indices.size() * sizeof(uint16_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const auto moved = [](std::array<float, 2> point, const std::array<float, 2>& by) {
    return std::array<float, 2>{point[0] + by[0], point[1] + by[1]};
  };
  const auto painted_of = [&](std::initializer_list<uint32_t> picked, std::initializer_list<uint32_t> drawn) {
    std::vector<painted> all;
    for (uint32_t instance : drawn) {
      for (uint32_t point : picked) {
        for (const painted& triangle : triangles_of_invocations(moved(points[point], offsets[instance])))
          all.push_back(triangle);
      }
    }
    return all;
  };
  expect_picture(painted_of({0, 1, 2, 3}, {0}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, uint32_t(points.size()), 1, 0, 0);
  });
  expect_picture(painted_of({1, 2}, {1, 2}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, 2, 2, 1, 1);
  });
  const VkDrawIndirectCommand command{2, 2, 1, 1};
  const VkBuffer indirect = make_buffer(&command, sizeof(command), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  expect_picture(painted_of({1, 2}, {1, 2}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDrawIndirect(cb, indirect, 0, 1, sizeof(command));
  });
  expect_picture(painted_of({3, 1, 2}, {0, 1}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexed(cb, uint32_t(indices.size()), 2, 0, 0, 0);
  });
}

// A geometry stage whose output the compiler cannot count counts it as it runs, and the device's programs sum the
// counts and find the memory: each point gets a triangle, every other point one more. Indexed and instanced, and
// with more invocations than a block of counters holds, the instances after the second lying off the target but for
// one in the second block.
TEST_F(DrawTest, AGeometryStageThatOnlyItsRunCountsEmitsWhatEachInvocationEmits) {
  const VkVertexInputBindingDescription per_instance{1, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_INSTANCE};
  const VkVertexInputAttributeDescription offset{1, 1, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_instanced_vert),
                           .fragment = module_of(k_tint_frag),
                           .geometry = module_of(k_triangles_by_primitive_geom),
                           .bindings = {per_vertex, per_instance},
                           .attributes = {position, offset},
                           .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
            VK_SUCCESS);
  const std::vector<std::array<float, 2>> points = {{-0.87f, -0.77f}, {0.13f, -0.69f}, {-0.47f, 0.11f}, {0.29f, 0.23f}};
  constexpr uint32_t kInstances = 30, kOnTarget = 25;
  std::vector<std::array<float, 2>> offsets(kInstances, {5.0f, 5.0f});
  offsets[0] = {0, 0};
  offsets[1] = {0.5f, 0.05f};
  offsets[kOnTarget] = {0.3f, 0.41f};
  const VkBuffer vertices = make_buffer(points.data(), points.size() * sizeof(points[0]));
  const VkBuffer instances = make_buffer(offsets.data(), offsets.size() * sizeof(offsets[0]));
  const std::vector<uint16_t> indices = {3, 1, 2};
  const VkBuffer index_buffer =
      make_buffer(indices.data(), indices.size() * sizeof(uint16_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  constexpr Corners kCorners = {{{-0.1f, -0.1f}, {0.15f, -0.12f}, {0.02f, 0.15f}}};
  // The triangles of the points picked in order, the primitive numbers starting again with each instance.
  const auto painted_of = [&](std::initializer_list<uint32_t> picked, std::initializer_list<uint32_t> drawn) {
    std::vector<painted> all;
    for (uint32_t instance : drawn) {
      uint32_t primitive = 0;
      for (uint32_t point : picked) {
        for (int triangle = 0; triangle < (primitive % 2 == 1 ? 2 : 1); ++triangle) {
          Corners corners = kCorners;
          for (auto& corner : corners) {
            const float x = points[point][0] + offsets[instance][0], y = points[point][1] + offsets[instance][1];
            corner = {x + corner[0], y + (corner[1] + 0.4f * float(triangle))};
          }
          all.push_back({corners});
        }
        ++primitive;
      }
    }
    return all;
  };
  expect_picture(painted_of({0, 1, 2, 3}, {0}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, uint32_t(points.size()), 1, 0, 0);
  });
  expect_picture(painted_of({3, 1, 2}, {0, 1}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexed(cb, uint32_t(indices.size()), 2, 0, 0, 0);
  });
  expect_picture(painted_of({0, 1, 2, 3}, {0, 1, kOnTarget}), [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, uint32_t(points.size()), kInstances, 0, 0);
  });
}

// Geometry stages that emit points and line strips, from points of the draw at pixel centres: three points, each
// covering its pixel; and two strips, the first of two segments, each covering the pixels whose diamonds it leaves.
TEST_F(DrawTest, AGeometryStageEmitsPointsAndLineStripsThatCoverTheirPixels) {
  const std::vector<std::array<uint32_t, 2>> pixels = {{3, 2}, {20, 9}, {41, 17}, {52, 26}};
  std::vector<std::array<float, 2>> points;
  for (const auto& [x, y] : pixels)
    points.push_back({(float(x) + 0.5f) * 2.0f / kWidth - 1.0f, (float(y) + 0.5f) * 2.0f / kHeight - 1.0f});
  const VkBuffer vertices = make_buffer(points.data(), points.size() * sizeof(points[0]));
  // The pixels that each point's primitives cover, from the point's pixel: a row of pixels for each run.
  struct run {
    uint32_t x, y, length;
  };
  struct output_case {
    const char* name;
    VkShaderModule geometry;
    std::vector<run> runs;
  };
  const std::vector<output_case> cases = {
      {"points", module_of(k_points_around_point_geom), {{0, 0, 1}, {4, 0, 1}, {0, 4, 1}}},
      {"line strips", module_of(k_lines_right_of_point_geom), {{0, 0, 9}, {0, 3, 6}}},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(remake_pipeline({.vertex = module_of(k_position_vert),
                               .fragment = module_of(k_tint_frag),
                               .geometry = c.geometry,
                               .bindings = {per_vertex},
                               .attributes = {position},
                               .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
              VK_SUCCESS);
    std::vector<Rgba> expected(kWidth * kHeight, kBlue);
    for (const auto& [x, y] : pixels) {
      for (const run& r : c.runs) {
        for (uint32_t k = 0; k < r.length; ++k) expected[(y + r.y) * kWidth + x + r.x + k] = kOrange;
      }
    }
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer cb) {
                    bind(cb, {vertices});
                    vkCmdDraw(cb, uint32_t(points.size()), 1, 0, 0);
                  }),
              VK_SUCCESS);
    targets[0]->fill();
    submit(buffer);
    EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u);
  }
}

// A geometry stage that writes gl_Layer draws into each layer of a layered framebuffer: a triangle around each point
// in layer 0 and one moved in layer 1, each layer holding only its own.
TEST_F(DrawTest, AGeometryStageDrawsIntoTheLayerThatItsPrimitivesName) {
  vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
  vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  const Target& target = make_target(2);
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)}, nullptr, 2);
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_tint_frag),
                           .geometry = module_of(k_triangle_per_layer_geom),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
            VK_SUCCESS);
  const std::vector<std::array<float, 2>> points = {{-0.87f, -0.77f}, {0.13f, -0.69f}, {-0.47f, 0.11f}};
  const VkBuffer vertices = make_buffer(points.data(), points.size() * sizeof(points[0]));
  constexpr Corners kCorners = {{{-0.1f, -0.1f}, {0.15f, -0.12f}, {0.02f, 0.15f}}};
  std::array<std::vector<painted>, 2> layers;
  for (const auto& point : points) {
    for (uint32_t layer = 0; layer < 2; ++layer) {
      Corners corners = kCorners;
      for (auto& corner : corners)
        corner = {point[0] + (corner[0] + 0.3f * float(layer)), point[1] + (corner[1] + 0.4f * float(layer))};
      layers[layer].push_back({corners});
    }
  }
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(
                buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                [&](VkCommandBuffer cb) {
                  bind(cb, {vertices});
                  vkCmdDraw(cb, uint32_t(points.size()), 1, 0, 0);
                }),
            VK_SUCCESS);
  for (unsigned run = 0; run < 2; ++run) {
    target.fill();
    submit(buffer);
    for (uint32_t layer = 0; layer < 2; ++layer) {
      const std::vector<Rgba> expected = picture_of(layers[layer]);
      unsigned wrong = 0;
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x)
          wrong += std::memcmp(target.pixel(x, y, layer), expected[y * kWidth + x].data(), 4) != 0;
      }
      EXPECT_EQ(wrong, 0u) << "run " << run << ", layer " << layer;
    }
  }
}

// The device offers no geometry stage in a pass of several views, and turns down a device that asks for one: a draw
// through one there all the same ends its recording with an error.
TEST_F(DrawTest, AGeometryStageInAPassOfSeveralViewsIsRefused) {
  vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
  vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  make_multiview_pass();
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_tint_frag),
                           .geometry = module_of(k_pass_triangle_geom),
                           .bindings = {per_vertex},
                           .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = make_buffer(kTriangle.data(), sizeof(kTriangle));
  VkCommandBuffer buffer;
  EXPECT_EQ(record_pass(
                buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                [&](VkCommandBuffer cb) {
                  bind(cb, {vertices});
                  vkCmdDraw(cb, 3, 1, 0, 0);
                }),
            VK_ERROR_INITIALIZATION_FAILED);
}

// Secondary command buffers that continue the pass draw through geometry stages, one told the framebuffer and one
// not: a stage that the compiler counts, and one that only its run counts, whose allocation job takes its memory from
// the primary's subpass.
TEST_F(DrawTest, SecondaryCommandBuffersDrawThroughGeometryStages) {
  const std::vector<std::array<float, 2>> points = {{-0.87f, -0.77f}, {0.13f, -0.69f}, {-0.47f, 0.11f}, {0.29f, 0.23f}};
  const VkBuffer vertices = make_buffer(points.data(), points.size() * sizeof(points[0]));
  const std::array<float, 2> kStill = {0, 0};
  const VkBuffer instances = make_buffer(&kStill, sizeof(kStill));
  std::vector<painted> triangles;
  std::vector<VkCommandBuffer> secondaries;
  const VkVertexInputBindingDescription per_instance{1, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_INSTANCE};
  const VkVertexInputAttributeDescription offset{1, 1, VK_FORMAT_R32G32_SFLOAT, 0};
  std::vector<VkPipeline> pipelines;
  std::vector<VkPipelineLayout> layouts;
  for (const bool counted : {true, false}) {
    ASSERT_EQ(make_pipeline({.vertex = module_of(k_instanced_vert),
                             .fragment = module_of(k_tint_frag),
                             .geometry = counted ? module_of(k_triangle_around_point_geom)
                                                 : module_of(k_triangles_by_primitive_geom),
                             .bindings = {per_vertex, per_instance},
                             .attributes = {position, offset},
                             .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
              VK_SUCCESS);
    pipelines.push_back(std::exchange(pipeline, VK_NULL_HANDLE));
    layouts.push_back(std::exchange(layout, VK_NULL_HANDLE));
    const uint32_t first = counted ? 0 : 2;
    secondaries.push_back(record_secondary(counted, [&, first, drawing = pipelines.back()](VkCommandBuffer cb) {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, drawing);
      const VkBuffer buffers[] = {vertices, instances};
      const VkDeviceSize offsets[] = {0, 0};
      vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
      vkCmdDraw(cb, 2, 1, first, 0);
    }));
    for (uint32_t point = first; point < first + 2; ++point) {
      if (counted) {
        triangles.push_back({triangle_around(points[point])});
        continue;
      }
      constexpr Corners kCorners = {{{-0.1f, -0.1f}, {0.15f, -0.12f}, {0.02f, 0.15f}}};
      for (uint32_t triangle = 0; triangle < (point - first) + 1; ++triangle) {
        Corners corners = kCorners;
        for (auto& corner : corners)
          corner = {points[point][0] + corner[0], points[point][1] + (corner[1] + 0.4f * float(triangle))};
        triangles.push_back({corners});
      }
    }
  }
  expect_secondaries_picture(secondaries, triangles);
  for (VkPipeline made : pipelines) vkDestroyPipeline(device, made, nullptr);
  for (VkPipelineLayout made : layouts) vkDestroyPipelineLayout(device, made, nullptr);
}

// A secondary command buffer draws through tessellation stages, and through a geometry stage after them, whether it
// knows the framebuffer or not, from its primary's frame and the subpass's memory.
TEST_F(DrawTest, SecondaryCommandBuffersDrawThroughTessellationStages) {
  const std::array<QuadCorners, 2> quads = {{{{{-0.9f, -0.7f}, {-0.1f, -0.8f}, {-0.2f, 0.7f}, {-0.8f, 0.6f}}},
                                             {{{0.1f, -0.6f}, {0.8f, -0.7f}, {0.9f, 0.8f}, {0.2f, 0.5f}}}}};
  const VkBuffer vertices = make_buffer(quads.data(), sizeof(quads));
  for (const VkShaderModule geometry : {VkShaderModule(VK_NULL_HANDLE), module_of(k_pass_triangle_geom)}) {
    SCOPED_TRACE(geometry ? "through a geometry stage after them" : "without one");
    ASSERT_EQ(remake_patch_pipeline(module_of(k_fixed_levels_tesc), module_of(k_bulging_quad_tese), 4, geometry),
              VK_SUCCESS);
    std::vector<VkCommandBuffer> secondaries;
    std::vector<painted> all;
    for (const bool told : {true, false}) {
      const uint32_t first = told ? 0 : 4;
      secondaries.push_back(record_secondary(told, [&, first](VkCommandBuffer cb) {
        bind(cb, {vertices});
        vkCmdDraw(cb, 4, 1, first, 0);
      }));
      for (const painted& triangle : bulged_quad_outline(quads[first / 4], {2, 4, 8, 1})) all.push_back(triangle);
    }
    expect_secondaries_picture(secondaries, all);
  }
}

// Strips, fans, restarts and neighbours reach a geometry stage as whole primitives of its input: the stage draws
// each triangle that it gets. Vertex 0 lies off the target, where a neighbour drawn by mistake or a corner read at
// the wrong place would show; the corners 1 to 5 make a fan about corner 1 or a strip.
TEST_F(DrawTest, AGeometryStageGetsEachWholePrimitiveOfTheDrawsTopology) {
  constexpr std::array<float, 2> kAway = {3.0f, 3.0f};
  const std::vector<std::array<float, 2>> corners = {kAway,           {-0.77f, -0.71f}, {-0.23f, -0.87f},
                                                     {-0.58f, 0.19f}, {0.05f, -0.33f},  {-0.17f, 0.62f}};
  const VkBuffer vertices = make_buffer(corners.data(), corners.size() * sizeof(corners[0]));
  const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    return painted{{{corners[a], corners[b], corners[c]}}};
  };
  struct topology_case {
    const char* name;
    VkPrimitiveTopology topology;
    bool restart;
    std::vector<uint16_t> indices;  // None: the corners 1 to 5 in order.
    std::vector<painted> triangles;
  };
  const std::vector<topology_case> cases = {
      {"strip",
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
       false,
       {},
       {triangle(1, 2, 3), triangle(2, 3, 4), triangle(3, 4, 5)}},
      {"fan", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, false, {}, {triangle(1, 2, 3), triangle(1, 3, 4), triangle(1, 4, 5)}},
      {"strips parted by a restart, the first too short",
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
       true,
       {1, 2, 0xffff, 2, 3, 4, 5},
       {triangle(2, 3, 4), triangle(3, 4, 5)}},
      {"a list cut by a restart",
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
       true,
       {1, 2, 3, 0xffff, 3, 4, 5},
       {triangle(1, 2, 3), triangle(3, 4, 5)}},
      {"a list with neighbours",
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
       false,
       {1, 0, 2, 0, 3, 0, 3, 0, 4, 0, 5, 0},
       {triangle(1, 2, 3), triangle(3, 4, 5)}},
      {"a strip with neighbours",
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
       false,
       {1, 0, 2, 0, 3, 0, 4, 0},
       {triangle(1, 2, 3), triangle(2, 3, 4)}},
  };
  for (const topology_case& c : cases) {
    SCOPED_TRACE(c.name);
    vkDestroyPipeline(device, std::exchange(pipeline, VK_NULL_HANDLE), nullptr);
    vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
    const bool adjacent = c.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY ||
                          c.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
    ASSERT_EQ(make_pipeline(
                  {.vertex = module_of(k_position_vert),
                   .fragment = module_of(k_tint_frag),
                   .geometry = adjacent ? module_of(k_pass_adjacent_triangle_geom) : module_of(k_pass_triangle_geom),
                   .bindings = {per_vertex},
                   .attributes = {position},
                   .topology = c.topology,
                   .primitive_restart = c.restart}),
              VK_SUCCESS);
    const VkBuffer index_buffer = c.indices.empty() ? VK_NULL_HANDLE
                                                    : make_buffer(c.indices.data(), c.indices.size() * sizeof(uint16_t),
                                                                  VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    expect_picture(c.triangles, [&](VkCommandBuffer cb) {
      bind(cb, {vertices});
      if (c.indices.empty()) return vkCmdDraw(cb, uint32_t(corners.size() - 1), 1, 1, 0);
      vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
      vkCmdDrawIndexed(cb, uint32_t(c.indices.size()), 1, 0, 0, 0);
    });
  }
}

// A stage whose output only its run counts, over strips that restarts cut: the stage runs and counts for the whole
// primitives alone, the second of which it drops, and a draw without one draws nothing. Vertex 0, off the target, is
// what a primitive read beyond the whole ones would take.
TEST_F(DrawTest, AStageThatCountsAsItRunsGetsOnlyTheWholePrimitivesOfCutStrips) {
  constexpr std::array<float, 2> kAway = {3.0f, 3.0f};
  const std::vector<std::array<float, 2>> corners = {kAway,           {-0.77f, -0.71f}, {-0.23f, -0.87f},
                                                     {-0.58f, 0.19f}, {0.05f, -0.33f},  {-0.17f, 0.62f}};
  const VkBuffer vertices = make_buffer(corners.data(), corners.size() * sizeof(corners[0]));
  const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    return painted{{{corners[a], corners[b], corners[c]}}};
  };
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_tint_frag),
                           .geometry = module_of(k_pass_triangles_but_second_geom),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                           .primitive_restart = true}),
            VK_SUCCESS);
  constexpr uint16_t kRestart = 0xffff;
  const struct {
    const char* name;
    std::vector<uint16_t> indices;
    std::vector<painted> triangles;
  } cases[] = {
      {"three whole primitives of nine",
       {1, 2, kRestart, 1, 2, 3, kRestart, 2, 3, 4, 5},
       {triangle(1, 2, 3), triangle(3, 4, 5)}},
      {"no whole primitive", {1, 2, kRestart, 3, 4, kRestart, 5}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VkBuffer index_buffer =
        make_buffer(c.indices.data(), c.indices.size() * sizeof(uint16_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    expect_picture(c.triangles, [&](VkCommandBuffer cb) {
      bind(cb, {vertices});
      vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
      vkCmdDrawIndexed(cb, uint32_t(c.indices.size()), 1, 0, 0, 0);
    });
  }
}

// Instances of one triangle, each moved by the offset of its instance in a buffer that advances by instance; the
// first instance skips offsets.
TEST_F(DrawTest, InstancesTakeTheirAttributesByInstance) {
  const VkVertexInputBindingDescription per_instance{1, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_INSTANCE};
  const VkVertexInputAttributeDescription offset{1, 1, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_instanced_vert),
                           .bindings = {per_vertex, per_instance},
                           .attributes = {position, offset}}),
            VK_SUCCESS);
  const Corners small = {{{-0.9f, -0.9f}, {-0.5f, -0.9f}, {-0.7f, -0.3f}}};
  const std::array<std::array<float, 2>, 4> offsets = {{{0, 0}, {0.6f, 0.1f}, {1.2f, 0.6f}, {0.3f, 1.0f}}};
  const VkBuffer vertices = vertices_of({small});
  const VkBuffer instances = make_buffer(offsets.data(), sizeof(offsets));
  std::vector<painted> moved;
  for (const auto& by : offsets) {
    Corners corners = small;
    for (auto& corner : corners) corner = {corner[0] + by[0], corner[1] + by[1]};
    moved.push_back({corners});
  }
  expect_picture(moved, [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, 3, 4, 0, 0);
  });
  expect_picture({moved[2], moved[3]}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices, instances});
    vkCmdDraw(cb, 3, 2, 0, 2);
  });
}

// More draws than one group holds, each of its own triangle in the colour that it pushes: the 65th is completed by a
// second group.
TEST_F(DrawTest, SixtyFiveDrawsWithPushedColoursFillTwoGroups) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_push_frag),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .push_bytes = 16}),
            VK_SUCCESS);
  constexpr unsigned kDraws = 65, kColumns = 13;
  std::vector<Corners> triangles;
  std::vector<painted> picture;
  for (unsigned n = 0; n < kDraws; ++n) {
    const float x = -1 + 2.0f * (n % kColumns) / kColumns, y = -1 + 2.0f * (n / kColumns) / (kDraws / kColumns);
    const Corners corners = {{{x, y}, {x + 0.14f, y}, {x, y + 0.35f}}};
    triangles.push_back(corners);
    picture.push_back({corners, {uint8_t(n * 3), uint8_t(255 - n), uint8_t(n % 2 ? 255 : 0), 255}});
  }
  const VkBuffer vertices = vertices_of(triangles);
  expect_picture(picture, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    for (unsigned n = 0; n < kDraws; ++n) {
      const Rgba& rgba = picture[n].colour;
      const float values[4] = {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, 1.0f};
      vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(values), values);
      vkCmdDraw(cb, 3, 1, 3 * n, 0);
    }
  });
}

// The parameters of a draw in a buffer.
TEST_F(DrawTest, AnIndirectDrawTakesItsParametersFromTheBuffer) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const Corners other = {{{-0.2f, -0.9f}, {0.9f, 0.1f}, {-0.9f, 0.9f}}};
  const VkBuffer vertices = vertices_of({kTriangle, other});
  const VkDrawIndirectCommand commands[2] = {{0, 1, 0, 0}, {3, 1, 3, 0}};
  const VkBuffer indirect = make_buffer(commands, sizeof(commands), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  expect_picture({{other}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdDrawIndirect(cb, indirect, 0, 2, sizeof(VkDrawIndirectCommand));
  });
}

// Draws of at most two commands each, plain and indexed, whose counts a buffer holds: each submission of the one
// recording draws as many as the counts hold when it runs, and no more than the largest count of the command.
TEST_F(DrawTest, ACountBufferSaysHowManyOfTheIndirectDrawsRun) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const std::vector<Corners> quadrants = {{{{-0.9f, -0.9f}, {-0.2f, -0.9f}, {-0.9f, -0.2f}}},
                                          {{{0.2f, -0.9f}, {0.9f, -0.9f}, {0.2f, -0.2f}}},
                                          {{{-0.9f, 0.2f}, {-0.2f, 0.2f}, {-0.9f, 0.9f}}},
                                          {{{0.2f, 0.2f}, {0.9f, 0.2f}, {0.2f, 0.9f}}}};
  const VkBuffer vertices = vertices_of(quadrants);
  const uint32_t indices[6] = {6, 7, 8, 9, 10, 11};
  const VkBuffer index_buffer = make_buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const VkDrawIndirectCommand plain[2] = {{3, 1, 0, 0}, {3, 1, 3, 0}};
  const VkDrawIndexedIndirectCommand indexed[2] = {{3, 1, 0, 0, 0}, {3, 1, 3, 0, 0}};
  const VkBuffer plain_commands = make_buffer(plain, sizeof(plain), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  const VkBuffer indexed_commands = make_buffer(indexed, sizeof(indexed), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  const uint32_t no_counts[2] = {};
  const VkBuffer counts = make_buffer(no_counts, sizeof(no_counts), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  auto* mapped_counts = static_cast<uint32_t*>(mapped_buffers.back());
  const auto vkCmdDrawIndirectCount =
      reinterpret_cast<PFN_vkCmdDrawIndirectCount>(vkGetDeviceProcAddr(device, "vkCmdDrawIndirectCount"));
  const auto vkCmdDrawIndexedIndirectCount =
      reinterpret_cast<PFN_vkCmdDrawIndexedIndirectCount>(vkGetDeviceProcAddr(device, "vkCmdDrawIndexedIndirectCount"));
  ASSERT_TRUE(vkCmdDrawIndirectCount && vkCmdDrawIndexedIndirectCount);
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  bind(buffer, {vertices});
  vkCmdBindIndexBuffer(buffer, index_buffer, 0, VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndirectCount(buffer, plain_commands, 0, counts, 0, 2, sizeof(VkDrawIndirectCommand));
  vkCmdDrawIndexedIndirectCount(buffer, indexed_commands, 0, counts, sizeof(uint32_t), 2,
                                sizeof(VkDrawIndexedIndirectCommand));
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  const struct { uint32_t plain, indexed; } cases[] = {{1, 2}, {0, 1}, {5, 0}, {2, 2}};
  for (const auto& counted : cases) {
    mapped_counts[0] = counted.plain;
    mapped_counts[1] = counted.indexed;
    std::vector<painted> drawn;
    for (uint32_t n = 0; n < std::min(counted.plain, 2u); ++n) drawn.push_back({quadrants[n]});
    for (uint32_t n = 0; n < std::min(counted.indexed, 2u); ++n) drawn.push_back({quadrants[2 + n]});
    const std::vector<Rgba> expected = picture_of(drawn);
    targets[0]->fill();
    submit(buffer);
    EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u) << "counts " << counted.plain << " and " << counted.indexed;
  }
}

// Points on the pixels of the vertex and instance numbers that buffers give by vertex and by instance, coloured by
// the numbers that the shader sees (numbered.vert): the vertex number counts from the first vertex, or is the index
// plus the vertex offset, and the instance number counts from the first instance, whether the draw's parameters are
// recorded or read from a buffer, alone or with a count.
class NumberedDrawTest : public DrawTest {
 protected:
  static constexpr uint32_t kIndices[] = {5, 3, 9, 4, 12, 6, 20, 8};

  NumberedDrawTest() { device_extensions = {VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME}; }
  void SetUp() override {
    DrawTest::SetUp();
    const VkVertexInputBindingDescription per_instance{1, sizeof(int32_t), VK_VERTEX_INPUT_RATE_INSTANCE};
    const VkVertexInputBindingDescription by_vertex{0, sizeof(int32_t), VK_VERTEX_INPUT_RATE_VERTEX};
    ASSERT_EQ(make_pipeline({.vertex = module_of(k_numbered_vert),
                             .fragment = module_of(k_numbered_frag),
                             .bindings = {by_vertex, per_instance},
                             .attributes = {{0, 0, VK_FORMAT_R32_SINT, 0}, {1, 1, VK_FORMAT_R32_SINT, 0}},
                             .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST}),
              VK_SUCCESS);
    std::array<int32_t, kWidth> values;
    std::iota(values.begin(), values.end(), 0);
    numbers = make_buffer(values.data(), sizeof values);
    indices = make_buffer(kIndices, sizeof kIndices, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  }
  void bind_numbers(VkCommandBuffer cb) {
    bind(cb, {numbers, numbers});
    vkCmdBindIndexBuffer(cb, indices, 0, VK_INDEX_TYPE_UINT32);
  }

  // A draw's parameters: for indexed draws `first` is the first index.
  struct numbered {
    bool indexed;
    uint32_t count, instances, first;
    int32_t vertex_offset;
    uint32_t first_instance;
  };
  // The pixels that the draws paint over blue, each point in the colour of its numbers and its draw's bases.
  static std::vector<Rgba> picture_of(const std::vector<numbered>& draws) {
    std::vector<Rgba> pixels(kWidth * kHeight, kBlue);
    for (const numbered& draw : draws) {
      const int32_t base_vertex = draw.indexed ? draw.vertex_offset : int32_t(draw.first);
      for (uint32_t instance = draw.first_instance; instance < draw.first_instance + draw.instances; ++instance) {
        for (uint32_t k = 0; k < draw.count; ++k) {
          const uint32_t vertex = draw.indexed ? kIndices[draw.first + k] + draw.vertex_offset : draw.first + k;
          pixels[instance * kWidth + vertex] = {uint8_t(vertex), uint8_t(instance), uint8_t(base_vertex),
                                                uint8_t(255 - draw.first_instance)};
        }
      }
    }
    return pixels;
  }

  // Records the draws in one pass, submits it twice and expects their picture each time.
  void expect_drawn(const std::vector<numbered>& draws) {
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer cb) {
                    bind_numbers(cb);
                    for (const numbered& d : draws) {
                      if (d.indexed)
                        vkCmdDrawIndexed(cb, d.count, d.instances, d.first, d.vertex_offset, d.first_instance);
                      else
                        vkCmdDraw(cb, d.count, d.instances, d.first, d.first_instance);
                    }
                  }),
              VK_SUCCESS);
    const std::vector<Rgba> expected = picture_of(draws);
    for (unsigned run = 0; run < 2; ++run) {
      targets[0]->fill();
      submit(buffer);
      EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u) << "run " << run;
    }
  }

  VkBuffer numbers = VK_NULL_HANDLE, indices = VK_NULL_HANDLE;
};

// Each draw's numbers and bases, recorded, from a buffer, from a buffer with a count, and for the plain draws from
// vertex 0 by the bytes of a counter past its offset, whose base vertex is 0.
TEST_F(NumberedDrawTest, VertexAndInstanceNumbersCountFromTheDrawsFirstVertexAndInstance) {
  enum class source { recorded, buffer, counted, by_bytes };
  const auto vkCmdDrawIndirectByteCountEXT =
      reinterpret_cast<PFN_vkCmdDrawIndirectByteCountEXT>(vkGetDeviceProcAddr(device, "vkCmdDrawIndirectByteCountEXT"));
  ASSERT_TRUE(vkCmdDrawIndirectByteCountEXT);
  constexpr uint32_t kCounterOffset = 12, kVertexStride = 4;
  const auto vkCmdDrawIndirectCount =
      reinterpret_cast<PFN_vkCmdDrawIndirectCount>(vkGetDeviceProcAddr(device, "vkCmdDrawIndirectCount"));
  const auto vkCmdDrawIndexedIndirectCount =
      reinterpret_cast<PFN_vkCmdDrawIndexedIndirectCount>(vkGetDeviceProcAddr(device, "vkCmdDrawIndexedIndirectCount"));
  ASSERT_TRUE(vkCmdDrawIndirectCount && vkCmdDrawIndexedIndirectCount);
  const uint32_t one = 1;
  const VkBuffer count = make_buffer(&one, sizeof one, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  std::vector<numbered> cases;
  for (uint32_t first_instance : {0u, 3u}) {
    for (uint32_t first : {0u, 2u, 7u}) cases.push_back({false, 5, 2, first, 0, first_instance});
    for (int32_t offset : {0, 10, -2}) cases.push_back({true, 6, 2, 1, offset, first_instance});
  }
  for (const source from : {source::recorded, source::buffer, source::counted, source::by_bytes}) {
    for (const numbered& draw : cases) {
      if (from == source::by_bytes && (draw.indexed || draw.first != 0)) continue;
      SCOPED_TRACE(testing::Message() << "source " << int(from) << (draw.indexed ? ", indexed" : "") << ", first "
                                      << draw.first << ", vertex offset " << draw.vertex_offset << ", first instance "
                                      << draw.first_instance);
      const VkDrawIndexedIndirectCommand by_index{draw.count, draw.instances, draw.first, draw.vertex_offset,
                                                  draw.first_instance};
      const VkDrawIndirectCommand by_vertex{draw.count, draw.instances, draw.first, draw.first_instance};
      const VkBuffer command = draw.indexed
                                   ? make_buffer(&by_index, sizeof by_index, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)
                                   : make_buffer(&by_vertex, sizeof by_vertex, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      const uint32_t bytes = kCounterOffset + draw.count * kVertexStride;
      const VkBuffer counter =
          make_buffer(&bytes, sizeof bytes, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
      const std::vector<Rgba> expected = picture_of({draw});
      VkCommandBuffer buffer;
      ASSERT_EQ(record_pass(
                    buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                    [&](VkCommandBuffer cb) {
                      bind_numbers(cb);
                      if (from == source::recorded && draw.indexed)
                        vkCmdDrawIndexed(cb, draw.count, draw.instances, draw.first, draw.vertex_offset,
                                         draw.first_instance);
                      else if (from == source::recorded)
                        vkCmdDraw(cb, draw.count, draw.instances, draw.first, draw.first_instance);
                      else if (from == source::buffer && draw.indexed)
                        vkCmdDrawIndexedIndirect(cb, command, 0, 1, sizeof by_index);
                      else if (from == source::buffer)
                        vkCmdDrawIndirect(cb, command, 0, 1, sizeof by_vertex);
                      else if (from == source::by_bytes)
                        vkCmdDrawIndirectByteCountEXT(cb, draw.instances, draw.first_instance, counter, 0,
                                                      kCounterOffset, kVertexStride);
                      else if (draw.indexed)
                        vkCmdDrawIndexedIndirectCount(cb, command, 0, count, 0, 1, sizeof by_index);
                      else
                        vkCmdDrawIndirectCount(cb, command, 0, count, 0, 1, sizeof by_vertex);
                    }),
                VK_SUCCESS);
      targets[0]->fill();
      submit(buffer);
      EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u);
    }
  }
}

// More draws than a group holds, one point each, plain and indexed by turns, each of its own first vertex or vertex
// offset and first instance: each sees its own numbers, also in the second group. Behind them two indexed draws of
// the same vertex offset and first instance whose lowest indices differ.
TEST_F(NumberedDrawTest, EachDrawOfAGroupSeesItsOwnNumbers) {
  constexpr uint32_t kDraws = 65;
  std::vector<numbered> draws;
  for (uint32_t n = 0; n < kDraws; ++n) {
    const uint32_t column = n % kWidth, row = n / kWidth + n % 3;
    draws.push_back(n % 2 ? numbered{true, 1, 1, 1, int32_t(column - kIndices[1]), row}
                          : numbered{false, 1, 1, column, 0, row});
  }
  draws.push_back({true, 2, 1, 0, 0, 6});
  draws.push_back({true, 2, 1, 2, 0, 6});
  expect_drawn(draws);
}

// Two draws that read their colours from uniform buffers of the sets bound before each.
TEST_F(DrawTest, EachDrawReadsTheDescriptorSetBoundBeforeIt) {
  const std::vector<VkDescriptorSet> sets = sets_of(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2);
  const float colours[2][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}};
  for (unsigned n = 0; n < 2; ++n) {
    const VkBuffer uniform = make_buffer(colours[n], sizeof(colours[n]), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    const VkDescriptorBufferInfo buffer_info{uniform, 0, VK_WHOLE_SIZE};
    write_descriptor(sets[n], VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &buffer_info);
  }
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_uniform_frag),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .set_layout = set_layout}),
            VK_SUCCESS);
  const Corners left = {{{-0.9f, -0.9f}, {-0.1f, -0.9f}, {-0.5f, 0.9f}}},
                right = {{{0.1f, 0.9f}, {0.5f, -0.9f}, {0.9f, 0.9f}}};
  const VkBuffer vertices = vertices_of({left, right});
  expect_picture({{left, {0, 255, 0, 255}}, {right, {255, 0, 0, 255}}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    for (unsigned n = 0; n < 2; ++n) {
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &sets[n], 0, nullptr);
      vkCmdDraw(cb, 3, 1, 3 * n, 0);
    }
  });
}

// A fragment stage that stores into a storage image: each covered pixel stores its coordinates, and the others keep
// what the image held.
TEST_F(DrawTest, EachCoveredPixelStoresIntoAStorageImage) {
  const Target& image = make_target(1, VK_SAMPLE_COUNT_1_BIT, VK_FORMAT_R32_UINT, 4, VK_IMAGE_USAGE_STORAGE_BIT);
  const VkDescriptorSet set = sets_of(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1)[0];
  const VkDescriptorImageInfo image_info{VK_NULL_HANDLE, image.view, VK_IMAGE_LAYOUT_GENERAL};
  write_descriptor(set, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, nullptr, &image_info);
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_storage_frag),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .set_layout = set_layout}),
            VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  expect_picture({{kTriangle}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    vkCmdDraw(cb, 3, 1, 0, 0);
  });
  Corners window;
  for (unsigned i = 0; i < 3; ++i)
    window[i] = {(kTriangle[i][0] + 1) * 0.5f * kWidth, (kTriangle[i][1] + 1) * 0.5f * kHeight};
  const std::vector<bool> inside = covered_pixels(window);
  uint32_t before;
  std::memset(&before, kBefore, sizeof(before));
  unsigned wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t stored;
      std::memcpy(&stored, image.pixel(x, y), sizeof(stored));
      wrong += stored != (inside[y * kWidth + x] ? x * 256 + y + 1 : before);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Half of white over blue.
TEST_F(DrawTest, ABlendedDrawMixesItsColourWithTheTarget) {
  ASSERT_EQ(
      make_pipeline({.vertex = module_of(k_position_vert),
                     .fragment = module_of(k_push_frag),
                     .bindings = {per_vertex},
                     .attributes = {position},
                     .push_bytes = 16,
                     .blend = {VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                               VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}}),
      VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  const float white[4] = {1, 1, 1, 0.5f};
  expect_picture(
      {{kTriangle, {128, 128, 255, 128}}},
      [&](VkCommandBuffer cb) {
        bind(cb, {vertices});
        vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(white), white);
        vkCmdDraw(cb, 3, 1, 0, 0);
      },
      1);
}

// Orange weighted by a constant over blue weighted by one minus it: the pipeline's constant, and two constants that
// the command buffer sets between draws.
TEST_F(DrawTest, BlendConstantsComeFromThePipelineOrFromTheCommandBuffer) {
  const VkPipelineColorBlendAttachmentState by_constant{VK_TRUE,
                                                        VK_BLEND_FACTOR_CONSTANT_COLOR,
                                                        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                                        VK_BLEND_OP_ADD,
                                                        VK_BLEND_FACTOR_ONE,
                                                        VK_BLEND_FACTOR_ZERO,
                                                        VK_BLEND_OP_ADD,
                                                        0xF};
  const auto blended = [](float c) {
    const auto mix = [c](float source, float target) {
      return uint8_t(std::lround((c * source + (1 - c) * target) * 255));
    };
    return Rgba{mix(1, 0), mix(128 / 255.0f, 0), mix(0, 1), 255};
  };
  const Corners other = {{{-0.9f, 0.3f}, {-0.4f, 0.3f}, {-0.9f, 0.9f}}};
  const VkBuffer vertices = vertices_of({kTriangle, other});
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .blend = by_constant,
                           .blend_constants = {0.25f, 0.25f, 0.25f, 0.25f}}),
            VK_SUCCESS);
  expect_picture(
      {{kTriangle, blended(0.25f)}},
      [&](VkCommandBuffer cb) {
        bind(cb, {vertices});
        vkCmdDraw(cb, 3, 1, 0, 0);
      },
      1);
  ASSERT_EQ(remake_pipeline({.vertex = module_of(k_position_vert),
                             .bindings = {per_vertex},
                             .attributes = {position},
                             .blend = by_constant,
                             .dynamic_states = {VK_DYNAMIC_STATE_BLEND_CONSTANTS}}),
            VK_SUCCESS);
  expect_picture(
      {{kTriangle, blended(0.25f)}, {other, blended(0.75f)}},
      [&](VkCommandBuffer cb) {
        bind(cb, {vertices});
        const float quarters[4] = {0.25f, 0.25f, 0.25f, 0.25f}, three_quarters[4] = {0.75f, 0.75f, 0.75f, 0.75f};
        vkCmdSetBlendConstants(cb, quarters);
        vkCmdDraw(cb, 3, 1, 0, 0);
        vkCmdSetBlendConstants(cb, three_quarters);
        vkCmdDraw(cb, 3, 1, 3, 0);
      },
      1);
}

// A strip of four triangles that a restart index cuts after the second, and draws of no vertices or no instances
// beside it, which draw nothing.
TEST_F(DrawTest, ARestartIndexEndsAStripAndEmptyDrawsDrawNothing) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                           .primitive_restart = true}),
            VK_SUCCESS);
  const std::array<std::array<float, 2>, 6> corners = {
      {{-0.9f, -0.8f}, {-0.9f, 0.8f}, {-0.3f, -0.8f}, {-0.3f, 0.8f}, {0.4f, -0.8f}, {0.4f, 0.8f}}};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const uint16_t indices[7] = {0, 1, 2, 0xffff, 3, 4, 5};
  const VkBuffer index_buffer = make_buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  // Strips alternate their winding; coverage does not depend on it.
  expect_picture({{{{corners[0], corners[1], corners[2]}}}, {{{corners[3], corners[4], corners[5]}}}},
                 [&](VkCommandBuffer cb) {
                   bind(cb, {vertices});
                   vkCmdDraw(cb, 0, 1, 0, 0);
                   vkCmdDraw(cb, 3, 0, 0, 0);
                   vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
                   vkCmdDrawIndexed(cb, 7, 1, 0, 0, 0);
                   vkCmdDrawIndexed(cb, 0, 1, 0, 0, 0);
                 });
}

// A precise occlusion query counts the samples of the draws between its begin and end: those of the triangle, whose
// pixels the CPU counts, and none of a draw of no vertices.
TEST_F(DrawTest, AnOcclusionQueryCountsTheSamplesThatTheTriangleCovers) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  const std::array<uint64_t, 2> counts = occlusion_counts([&](VkCommandBuffer buffer, VkQueryPool queries) {
    bind(buffer, {vertices});
    vkCmdBeginQuery(buffer, queries, 0, VK_QUERY_CONTROL_PRECISE_BIT);
    vkCmdDraw(buffer, 3, 1, 0, 0);
    vkCmdEndQuery(buffer, queries, 0);
    vkCmdBeginQuery(buffer, queries, 1, VK_QUERY_CONTROL_PRECISE_BIT);
    vkCmdDraw(buffer, 0, 1, 0, 0);
    vkCmdEndQuery(buffer, queries, 1);
  });
  const std::vector<Rgba> picture = picture_of({{kTriangle}});
  EXPECT_EQ(counts[0], uint64_t(std::count(picture.begin(), picture.end(), kOrange)));
  EXPECT_EQ(counts[1], 0u);
}

// Timestamps written inside a render pass, before and after a draw, are written once the work before them has run,
// in order.
TEST_F(DrawTest, TimestampsInsideARenderPassAreWrittenInOrder) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  const VkQueryPool queries = reset_query_pool(VK_QUERY_TYPE_TIMESTAMP, 2);
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  bind(buffer, {vertices});
  vkCmdWriteTimestamp(buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries, 0);
  vkCmdDraw(buffer, 3, 1, 0, 0);
  vkCmdWriteTimestamp(buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries, 1);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  submit(buffer);
  std::array<uint64_t, 2> times = {};
  EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, 2, sizeof(times), times.data(), sizeof(uint64_t),
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
            VK_SUCCESS);
  EXPECT_NE(times[0], 0u);
  EXPECT_LE(times[0], times[1]);
  vkDestroyQueryPool(device, queries, nullptr);
}

// Orange weighted by constants whose channels differ, which fixed function cannot apply: each draw blends through a
// blend shader that holds its constants, and the first draw's shader still blends when the command buffer runs.
TEST_F(DrawTest, ConstantsThatFixedFunctionCannotApplyBlendThroughAShader) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .blend = {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                     VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF},
                           .dynamic_states = {VK_DYNAMIC_STATE_BLEND_CONSTANTS}}),
            VK_SUCCESS);
  // The C++ model of the blend: each colour channel of orange times its constant, alpha as it is.
  const auto blended = [](const std::array<float, 4>& constants) {
    const std::array<float, 3> orange = {1, 128 / 255.0f, 0};
    Rgba pixel{0, 0, 0, 255};
    for (unsigned channel = 0; channel < orange.size(); ++channel)
      pixel[channel] = uint8_t(std::lround(orange[channel] * constants[channel] * 255));
    return pixel;
  };
  const std::array<float, 4> rainbow = {0.2f, 0.4f, 0.6f, 0.8f}, other_constants = {0.6f, 0.3f, 0.5f, 0.25f};
  const Corners other = {{{-0.9f, 0.3f}, {-0.4f, 0.3f}, {-0.9f, 0.9f}}};
  const VkBuffer vertices = vertices_of({kTriangle, other});
  expect_picture(
      {{kTriangle, blended(rainbow)}, {other, blended(other_constants)}},
      [&](VkCommandBuffer cb) {
        bind(cb, {vertices});
        vkCmdSetBlendConstants(cb, rainbow.data());
        vkCmdDraw(cb, 3, 1, 0, 0);
        vkCmdSetBlendConstants(cb, other_constants.data());
        vkCmdDraw(cb, 3, 1, 3, 0);
      },
      1);

  // Two targets of one subpass read the constants, each through a shader of its own.
  use_two_targets();
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_push_pair_frag),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .push_bytes = 16,
                           .blend = {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                     VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF},
                           .colour_targets = 2,
                           .dynamic_states = {VK_DYNAMIC_STATE_BLEND_CONSTANTS}}),
            VK_SUCCESS);
  const std::array<float, 4> source = {0.8f, 0.6f, 0.2f, 1.0f};
  const auto weighted = [&](bool inverse) {
    Rgba pixel{};
    for (unsigned channel = 0; channel < 4; ++channel) {
      const float colour = inverse ? 1 - source[channel] : source[channel];
      pixel[channel] = uint8_t(std::lround(colour * (channel < 3 ? rainbow[channel] : 1) * 255));
    }
    return pixel;
  };
  expect_pictures(
      [&](VkCommandBuffer cb) {
        bind(cb, {vertices});
        vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(source), source.data());
        vkCmdSetBlendConstants(cb, rainbow.data());
        vkCmdDraw(cb, 3, 1, 0, 0);
      },
      {{{kTriangle, weighted(false)}}, {{kTriangle, weighted(true)}}});
}

// Colour that blends by the source's alpha while alpha takes the larger of the two and is not written: the GPU blends
// such a target only through a blend shader. With two targets of one subpass, the program goes on after the first
// target's blend shader to write the second.
TEST_F(DrawTest, ADrawWhoseBlendingTakesAShaderBlendsThroughIt) {
  const std::array<float, 4> source = {0.8f, 0.6f, 0.2f, 0.25f};
  std::array<float, 4> inverse;  // What push_pair.frag writes into the second target.
  for (unsigned c = 0; c < 4; ++c) inverse[c] = 1 - source[c];
  // The C++ model of the blend: the colour by its alpha over the cleared blue, whose alpha stays.
  const auto blended = [](const std::array<float, 4>& colour) {
    Rgba pixel = kBlue;
    for (unsigned c = 0; c < 3; ++c) {
      const float destination = kBlue[c] / 255.0f;
      pixel[c] = uint8_t(std::lround((colour[c] * colour[3] + destination * (1 - colour[3])) * 255));
    }
    return pixel;
  };
  const VkPipelineColorBlendAttachmentState alpha_by_maximum = {
      .blendEnable = VK_TRUE,
      .srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA,
      .dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      .colorBlendOp = VK_BLEND_OP_ADD,
      .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
      .dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO,
      .alphaBlendOp = VK_BLEND_OP_MAX,
      .colorWriteMask = 0x7};
  const VkBuffer vertices = vertices_of({kTriangle});
  const auto draw = [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(source), source.data());
    vkCmdDraw(cb, 3, 1, 0, 0);
  };
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_push_frag),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .push_bytes = 16,
                           .blend = alpha_by_maximum}),
            VK_SUCCESS);
  expect_picture({{kTriangle, blended(source)}}, draw);

  use_two_targets();
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_push_pair_frag),
                           .bindings = {per_vertex},
                           .attributes = {position},
                           .push_bytes = 16,
                           .blend = alpha_by_maximum,
                           .colour_targets = 2}),
            VK_SUCCESS);
  expect_pictures(draw, {{{kTriangle, blended(source)}}, {{kTriangle, blended(inverse)}}});
}

// A viewport over the right half and a scissor inside it, set after the pipeline is bound; a second draw with the
// whole framebuffer again.
TEST_F(DrawTest, DynamicViewportsAndScissorsPlaceAndCutTheirDraws) {
  ASSERT_EQ(make_dynamic_viewport_pipeline(), VK_SUCCESS);
  const Corners small = {{{-0.9f, -0.9f}, {-0.6f, -0.9f}, {-0.9f, -0.5f}}};
  const VkBuffer vertices = vertices_of({kTriangle, small});
  const VkViewport right{32, 0, 32, 32, 0, 1}, whole{0, 0, float(kWidth), float(kHeight), 0, 1};
  const VkRect2D cut{{36, 6}, {20, 16}};
  expect_picture({{kTriangle, kOrange, right, cut}, {small}}, [&](VkCommandBuffer cb) {
    bind(cb, {vertices});
    vkCmdSetViewport(cb, 0, 1, &right);
    vkCmdSetScissor(cb, 0, 1, &cut);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdSetViewport(cb, 0, 1, &whole);
    vkCmdSetScissor(cb, 0, 1, &kWhole);
    vkCmdDraw(cb, 3, 1, 3, 0);
  });
}

// A scissor set between two draws, with the viewport left as it was, cuts the second draw and not the first.
TEST_F(DrawTest, AScissorSetBetweenDrawsCutsTheDrawsAfterIt) {
  ASSERT_EQ(make_dynamic_viewport_pipeline(), VK_SUCCESS);
  const Corners right_half = {{{0.1f, -0.9f}, {0.9f, -0.8f}, {0.5f, 0.9f}}};
  const VkBuffer vertices = vertices_of({kTriangle, right_half});
  const VkViewport whole{0, 0, float(kWidth), float(kHeight), 0, 1};
  const VkRect2D left{{0, 0}, {kWidth / 2, kHeight}}, lower_right{{kWidth / 2, kHeight / 2}, {kWidth / 2, kHeight / 2}};
  expect_picture({{kTriangle, kOrange, whole, left}, {right_half, kOrange, whole, lower_right}},
                 [&](VkCommandBuffer cb) {
                   bind(cb, {vertices});
                   vkCmdSetViewport(cb, 0, 1, &whole);
                   vkCmdSetScissor(cb, 0, 1, &left);
                   vkCmdDraw(cb, 3, 1, 0, 0);
                   vkCmdSetScissor(cb, 0, 1, &lower_right);
                   vkCmdDraw(cb, 3, 1, 3, 0);
                 });
}

// A recording of many draws in a pool whose n-th host allocation fails, for each n: the command buffer reports that it
// ran out of host memory, and nothing of it is left once the pool is gone.
TEST_F(DrawTest, EveryFailedAllocationOfARecordingOfDrawsIsReported) {
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {per_vertex}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = vertices_of({kTriangle});
  expect_each_failed_allocation_reported([&](VkCommandPool own) {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    const VkResult result = begin_pass(own, {colour(0, 0, 1, 1)}, buffer);
    if (result != VK_SUCCESS) return result;
    bind(buffer, {vertices});
    // Three groups of draws.
    constexpr unsigned kDraws = 129;
    for (unsigned n = 0; n < kDraws; ++n) vkCmdDraw(buffer, 3, 1, 0, 0);
    vkCmdEndRenderPass(buffer);
    return vkEndCommandBuffer(buffer);
  });
}

// A pass of a colour target and a depth/stencil attachment of the format, which it clears and does not keep.
class DepthStencilTest : public GraphicsPipelineTest {
 protected:
  void TearDown() override {
    if (device) {
      vkDestroyImageView(device, depth_view, nullptr);
      vkDestroyImage(device, depth_image, nullptr);
    }
    GraphicsPipelineTest::TearDown();
  }

  // The depth/stencil image of the pass and its view, with `usage` besides the attachment's.
  void make_depth_image(VkFormat format, VkImageAspectFlags aspects, VkImageUsageFlags usage = 0, uint32_t layers = 1) {
    VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    image_info.imageType = VK_IMAGE_TYPE_2D;
    image_info.format = format;
    image_info.extent = {kWidth, kHeight, 1};
    image_info.mipLevels = 1;
    image_info.arrayLayers = layers;
    image_info.samples = VK_SAMPLE_COUNT_1_BIT;
    image_info.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | usage;
    EXPECT_EQ(vkCreateImage(device, &image_info, nullptr, &depth_image), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, depth_image, &requirements);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    while (!(requirements.memoryTypeBits >> allocate.memoryTypeIndex & 1)) ++allocate.memoryTypeIndex;
    VkDeviceMemory depth_memory;
    EXPECT_EQ(vkAllocateMemory(device, &allocate, nullptr, &depth_memory), VK_SUCCESS);
    memories.push_back(depth_memory);
    EXPECT_EQ(vkBindImageMemory(device, depth_image, depth_memory, 0), VK_SUCCESS);
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = depth_image;
    view_info.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange = {aspects, 0, 1, 0, layers};
    EXPECT_EQ(vkCreateImageView(device, &view_info, nullptr, &depth_view), VK_SUCCESS);
  }

  void make_depth_pass(VkFormat format, VkImageAspectFlags aspects) {
    make_target();
    make_depth_image(format, aspects);
    const VkAttachmentDescription attachments[2] = {
        attachment(VK_ATTACHMENT_LOAD_OP_CLEAR),
        {0, format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}};
    const VkAttachmentReference colour_reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_reference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_reference;
    subpass.pDepthStencilAttachment = &depth_reference;
    const VkSubpassDependency dependency{0,
                                         VK_SUBPASS_EXTERNAL,
                                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                         VK_PIPELINE_STAGE_HOST_BIT,
                                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                         VK_ACCESS_HOST_READ_BIT,
                                         0};
    VkRenderPassCreateInfo pass_info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    pass_info.attachmentCount = 2;
    pass_info.pAttachments = attachments;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    pass_info.dependencyCount = 1;
    pass_info.pDependencies = &dependency;
    EXPECT_EQ(vkCreateRenderPass(device, &pass_info, nullptr, &render_pass), VK_SUCCESS);
    make_framebuffer({targets[0]->view, depth_view});
  }

  // Records the draws into the pass, cleared to blue and depth 1, submits it over a fresh target and gives the
  // pixels that differ from the triangles.
  template <typename Draws>
  unsigned wrong_pixels(const std::vector<painted>& triangles, Draws draws) {
    VkCommandBuffer buffer;
    VkClearValue far{};
    far.depthStencil = {1.0f, 0};
    EXPECT_EQ(begin_pass(pool, {colour(0, 0, 1, 1), far}, buffer), VK_SUCCESS);
    draws(buffer);
    vkCmdEndRenderPass(buffer);
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    targets[0]->fill();
    submit(buffer);
    return test::wrong_pixels(*targets[0], picture_of(triangles));
  }
  // Triangles of three-component positions in the pushed colour, drawn where they are nearer than the depth held.
  VkResult make_nearer_pipeline() {
    static const VkPipelineDepthStencilStateCreateInfo depth = [] {
      VkPipelineDepthStencilStateCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
      info.depthTestEnable = info.depthWriteEnable = VK_TRUE;
      info.depthCompareOp = VK_COMPARE_OP_LESS;
      return info;
    }();
    const VkVertexInputBindingDescription binding{0, 3 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
    return make_pipeline({.vertex = module_of(k_depth_vert),
                          .fragment = module_of(k_push_frag),
                          .bindings = {binding},
                          .attributes = {position},
                          .push_bytes = 16,
                          .depth = &depth});
  }
  void push_colour(VkCommandBuffer cb, const Rgba& rgba) {
    const float values[4] = {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, 1.0f};
    vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(values), values);
  }

  VkImage depth_image = VK_NULL_HANDLE;
  VkImageView depth_view = VK_NULL_HANDLE;
};

// A near triangle drawn before a far one that overlaps it, and a far one before a near one, through a depth test:
// where they overlap, the near one is seen either way.
TEST_F(DepthStencilTest, TheDepthTestKeepsTheNearerTriangle) {
  make_depth_pass(VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT);
  ASSERT_EQ(make_nearer_pipeline(), VK_SUCCESS);
  // Near and far, at constant depths.
  const float triangles[2][3][3] = {{{-0.9f, -0.9f, 0.25f}, {0.5f, -0.8f, 0.25f}, {-0.6f, 0.8f, 0.25f}},
                                    {{-0.5f, -0.7f, 0.75f}, {0.9f, -0.2f, 0.75f}, {0.3f, 0.9f, 0.75f}}};
  const VkBuffer vertices = make_buffer(triangles, sizeof(triangles));
  const Rgba near_colour = {0, 255, 0, 255}, far_colour = {255, 0, 0, 255};
  std::array<painted, 2> painted_triangles;
  for (unsigned t = 0; t < 2; ++t) {
    for (unsigned v = 0; v < 3; ++v) painted_triangles[t].corners[v] = {triangles[t][v][0], triangles[t][v][1]};
    painted_triangles[t].colour = t == 0 ? near_colour : far_colour;
  }
  for (bool near_first : {true, false}) {
    const unsigned wrong = wrong_pixels({painted_triangles[1], painted_triangles[0]}, [&](VkCommandBuffer cb) {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
      for (unsigned n = 0; n < 2; ++n) {
        const unsigned t = near_first ? n : 1 - n;
        push_colour(cb, painted_triangles[t].colour);
        vkCmdDraw(cb, 3, 1, 3 * t, 0);
      }
    });
    EXPECT_EQ(wrong, 0u) << (near_first ? "near first" : "far first");
  }
}

// A clear of the depth attachment over the left half, nearer than the triangle drawn after it, hides the triangle
// there and leaves the colours as they were.
TEST_F(DepthStencilTest, ClearingTheDepthAttachmentHidesWhatLiesBehindIt) {
  make_depth_pass(VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT);
  ASSERT_EQ(make_nearer_pipeline(), VK_SUCCESS);
  const float triangle[3][3] = {{-0.9f, -0.9f, 0.75f}, {0.9f, -0.7f, 0.75f}, {0.1f, 0.9f, 0.75f}};
  const VkBuffer vertices = make_buffer(triangle, sizeof(triangle));
  painted behind{
      {{{triangle[0][0], triangle[0][1]}, {triangle[1][0], triangle[1][1]}, {triangle[2][0], triangle[2][1]}}},
      {255, 0, 0, 255}};
  behind.scissor = {{kWidth / 2, 0}, {kWidth / 2, kHeight}};
  VkClearValue near_value{};
  near_value.depthStencil = {0.5f, 0};
  const VkClearAttachment near{VK_IMAGE_ASPECT_DEPTH_BIT, 0, near_value};
  const VkClearRect left{{{0, 0}, {kWidth / 2, kHeight}}, 0, 1};
  const unsigned wrong = wrong_pixels({behind}, [&](VkCommandBuffer cb) {
    vkCmdClearAttachments(cb, 1, &near, 1, &left);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
    push_colour(cb, behind.colour);
    vkCmdDraw(cb, 3, 1, 0, 0);
  });
  EXPECT_EQ(wrong, 0u);
}

// A triangle that writes the stencil reference set after the pipeline is bound, and a larger one that draws only where
// the stencil holds it.
TEST_F(DepthStencilTest, AStencilTestDrawsOnlyWhereAnEarlierDrawWroteTheReference) {
  make_depth_pass(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
  const VkVertexInputBindingDescription binding{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  VkPipelineDepthStencilStateCreateInfo writes{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  writes.stencilTestEnable = VK_TRUE;
  writes.front = writes.back = {
      VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0xff, 0xff, 0};
  VkPipelineDepthStencilStateCreateInfo tests = writes;
  tests.front =
      tests.back = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_EQUAL, 0xff, 0xff, 0};
  std::array<VkPipeline, 2> pipelines{};
  for (unsigned n = 0; n < 2; ++n) {
    ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                             .fragment = module_of(k_push_frag),
                             .bindings = {binding},
                             .attributes = {position},
                             .push_bytes = 16,
                             .dynamic_states = {VK_DYNAMIC_STATE_STENCIL_REFERENCE},
                             .depth = n == 0 ? &writes : &tests}),
              VK_SUCCESS);
    pipelines[n] = std::exchange(pipeline, VK_NULL_HANDLE);
    if (n == 0) vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
  }
  const Corners large = {{{-1.0f, -1.0f}, {1.0f, -1.0f}, {0.0f, 1.0f}}};
  const std::array<Corners, 2> corners = {kTriangle, large};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const Rgba green = {0, 255, 0, 255}, red = {255, 0, 0, 255};
  const unsigned wrong = wrong_pixels({{kTriangle, red}}, [&](VkCommandBuffer cb) {
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
    for (unsigned n = 0; n < 2; ++n) {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[n]);
      vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 5);
      push_colour(cb, n == 0 ? green : red);
      vkCmdDraw(cb, 3, 1, 3 * n, 0);
    }
  });
  EXPECT_EQ(wrong, 0u);
  for (VkPipeline made : pipelines) vkDestroyPipeline(device, made, nullptr);
}

// A pass of two subpasses, each a hardware pass of its own over its own target, with a draw in each.
TEST_F(GraphicsPipelineTest, EachSubpassDrawsIntoItsOwnTarget) {
  make_target();
  make_target();
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR), attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
  const VkVertexInputBindingDescription binding{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  std::array<VkPipeline, 2> pipelines{};
  for (uint32_t subpass = 0; subpass < 2; ++subpass) {
    ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                             .bindings = {binding},
                             .attributes = {position},
                             .subpass = subpass}),
              VK_SUCCESS);
    pipelines[subpass] = std::exchange(pipeline, VK_NULL_HANDLE);
    vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
  }
  const Corners other = {{{-0.2f, -0.9f}, {0.9f, 0.1f}, {-0.9f, 0.9f}}};
  const std::array<Corners, 2> corners = {kTriangle, other};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  uint32_t subpass = 0;
  const auto draw = [&](VkCommandBuffer cb) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[subpass]);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
    vkCmdDraw(cb, 3, 1, 3 * subpass, 0);
    ++subpass;
  };
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1), colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  draw(buffer);
  vkCmdNextSubpass(buffer, VK_SUBPASS_CONTENTS_INLINE);
  draw(buffer);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  submit(buffer);
  for (unsigned t = 0; t < 2; ++t) {
    EXPECT_EQ(wrong_pixels(*targets[t], picture_of({{corners[t]}})), 0u) << "target " << t;
  }
  for (VkPipeline made : pipelines) vkDestroyPipeline(device, made, nullptr);
}

// A pass of the views {0, 2} over three layers: a draw and an indexed draw reach each view's layer, moved and coloured
// by the view's index in both stages, and the layer of no view keeps what it held. Submitting again repeats it, and
// so do the same draws recorded in a secondary command buffer.
TEST_F(GraphicsPipelineTest, EachViewOfAMultiviewPassDrawsWithItsOwnViewIndex) {
  const Target& target = make_multiview_pass();
  const VkVertexInputBindingDescription binding{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_view_vert),
                           .fragment = module_of(k_view_frag),
                           .bindings = {binding},
                           .attributes = {position}}),
            VK_SUCCESS);
  const Corners small = {{{-0.9f, 0.4f}, {-0.5f, 0.4f}, {-0.9f, 0.9f}}};
  const std::array<Corners, 2> corners = {kTriangle, small};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const uint16_t indices[3] = {5, 4, 3};
  const VkBuffer index_buffer = make_buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const auto draws = [&](VkCommandBuffer cb) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdDrawIndexed(cb, 3, 1, 0, 0, 0);
  };
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  draws(buffer);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);

  // The same draws from a secondary command buffer that continues the pass, each view joined to the primary's.
  const VkCommandBuffer secondary = record_secondary(false, draws);
  VkCommandBuffer through_secondary = begin_buffer();
  begin_pass_of_secondaries(through_secondary);
  vkCmdExecuteCommands(through_secondary, 1, &secondary);
  vkCmdEndRenderPass(through_secondary);
  ASSERT_EQ(vkEndCommandBuffer(through_secondary), VK_SUCCESS);
  // A quarter of the width further right, and a quarter more green, for each view; red in view 0.
  const auto view_of = [](uint32_t view) {
    std::vector<painted> triangles;
    for (Corners moved : {kTriangle, Corners{{{-0.9f, 0.4f}, {-0.5f, 0.4f}, {-0.9f, 0.9f}}}}) {
      for (auto& corner : moved) corner[0] += 0.25f * float(view);
      triangles.push_back({moved, Rgba{uint8_t(view == 0 ? 255 : 0), uint8_t(view == 2 ? 128 : 0), 0, 255}});
    }
    return picture_of(triangles);
  };
  for (unsigned run = 0; run < 4; ++run) {
    target.fill();
    submit(run < 2 ? buffer : through_secondary);
    for (uint32_t view : {0u, 2u}) {
      const std::vector<Rgba> expected = view_of(view);
      unsigned wrong = 0;
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x)
          wrong += std::memcmp(target.pixel(x, y, view), expected[y * kWidth + x].data(), 4) != 0;
      }
      EXPECT_EQ(wrong, 0u) << "run " << run << ", view " << view;
    }
    EXPECT_EQ(target.wrong(1, {}, nullptr), 0u) << "run " << run;
  }
}

// Each view of a pass of the views {0, 2} draws with the colours that the draws push, which its copy of their jobs
// finds in a push table of its own.
TEST_F(GraphicsPipelineTest, EachViewOfAMultiviewPassReadsTheDrawsPushConstants) {
  const Target& target = make_multiview_pass();
  const VkVertexInputBindingDescription binding{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .fragment = module_of(k_push_frag),
                           .bindings = {binding},
                           .attributes = {position},
                           .push_bytes = 16}),
            VK_SUCCESS);
  const Corners small = {{{-0.9f, 0.4f}, {-0.5f, 0.4f}, {-0.9f, 0.9f}}};
  const std::array<Corners, 2> corners = {kTriangle, small};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(buffer, 0, 1, &vertices, &offset);
  vkCmdPushConstants(buffer, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(green), green);
  vkCmdDraw(buffer, 3, 1, 0, 0);
  vkCmdPushConstants(buffer, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(red), red);
  vkCmdDraw(buffer, 3, 1, 3, 0);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  target.fill();
  submit(buffer);
  const std::vector<Rgba> expected = picture_of({{kTriangle, {0, 255, 0, 255}}, {small, {255, 0, 0, 255}}});
  for (uint32_t view : {0u, 2u}) {
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x)
        wrong += std::memcmp(target.pixel(x, y, view), expected[y * kWidth + x].data(), 4) != 0;
    }
    EXPECT_EQ(wrong, 0u) << "view " << view;
  }
}

// An occlusion query in a pass of the views {0, 2} takes a query for each view; the first counts the samples of both.
TEST_F(GraphicsPipelineTest, AnOcclusionQueryOfAMultiviewPassTakesAQueryForEachView) {
  make_multiview_pass();
  const VkVertexInputBindingDescription binding{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert), .bindings = {binding}, .attributes = {position}}),
            VK_SUCCESS);
  const VkBuffer vertices = make_buffer(kTriangle.data(), sizeof(kTriangle));
  const std::array<uint64_t, 2> counts = occlusion_counts([&](VkCommandBuffer buffer, VkQueryPool queries) {
    vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(buffer, 0, 1, &vertices, &offset);
    vkCmdBeginQuery(buffer, queries, 0, VK_QUERY_CONTROL_PRECISE_BIT);
    vkCmdDraw(buffer, 3, 1, 0, 0);
    vkCmdEndQuery(buffer, queries, 0);
  });
  const std::vector<Rgba> picture = picture_of({{kTriangle}});
  EXPECT_EQ(counts[0], 2 * uint64_t(std::count(picture.begin(), picture.end(), kOrange)));
  EXPECT_EQ(counts[1], 0u);
}

// A pass over an empty area draws nothing, but a timestamp or an occlusion query inside it still takes a query for
// each view of its subpass, and each becomes available, the occlusion counting nothing: the view {0} of the first
// subpass, then the views {0, 2} of the second.
TEST_F(GraphicsPipelineTest, QueriesInAnEmptyMultiviewPassTakeAQueryForEachViewOfTheirSubpass) {
  make_target(3);
  make_target(3);
  const uint32_t masks[] = {0b001, 0b101};
  VkRenderPassMultiviewCreateInfo multiview{VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
  multiview.subpassCount = 2;
  multiview.pViewMasks = masks;
  make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR), attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)}, &multiview);
  constexpr uint32_t kTimestamps = 3, kOcclusions = 2;
  const VkQueryPool timestamps = reset_query_pool(VK_QUERY_TYPE_TIMESTAMP, kTimestamps);
  const VkQueryPool occlusion = reset_query_pool(VK_QUERY_TYPE_OCCLUSION, kOcclusions);
  VkCommandBuffer buffer = begin_buffer();
  begin_render_pass(buffer, {{0, 0}, {0, 0}}, {colour(0, 0, 1, 1), colour(0, 0, 1, 1)});
  vkCmdWriteTimestamp(buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps, 0);
  vkCmdNextSubpass(buffer, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdWriteTimestamp(buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps, 1);
  vkCmdBeginQuery(buffer, occlusion, 0, VK_QUERY_CONTROL_PRECISE_BIT);
  vkCmdEndQuery(buffer, occlusion, 0);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  submit(buffer);
  constexpr VkQueryResultFlags kAvailability = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
  for (const auto& [queries, count] : {std::pair{timestamps, kTimestamps}, std::pair{occlusion, kOcclusions}}) {
    std::vector<std::array<uint64_t, 2>> results(count);
    EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, count, count * sizeof(results[0]), results.data(),
                                    sizeof(results[0]), kAvailability),
              VK_SUCCESS);
    for (uint32_t query = 0; query < count; ++query) EXPECT_EQ(results[query][1], 1u) << query;
    if (queries == occlusion) {
      EXPECT_EQ(results[0][0], 0u);
    }
  }
  vkDestroyQueryPool(device, timestamps, nullptr);
  vkDestroyQueryPool(device, occlusion, nullptr);
}

// The edge of a triangle drawn into a 4-sample floating-point attachment, which is averaged in the tile before it is
// written back to its resolve attachment: every pixel holds a whole number of quarters of orange over blue, those
// inside the triangle all of it, and some on its edge only a part.
TEST_F(GraphicsPipelineTest, AFloatingPointResolveAveragesTheSamplesOfAnEdge) {
  constexpr VkFormat kHalfFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
  make_target(1, VK_SAMPLE_COUNT_4_BIT, kHalfFormat, 8);
  const Target& resolved = make_target(1, VK_SAMPLE_COUNT_1_BIT, kHalfFormat, 8);
  render_pass = make_resolving_pass(VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE, kHalfFormat);
  ASSERT_NE(render_pass, VK_NULL_HANDLE);
  make_framebuffer({targets[0]->view, targets[1]->view});
  const VkVertexInputBindingDescription binding{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                           .bindings = {binding},
                           .attributes = {position},
                           .samples = VK_SAMPLE_COUNT_4_BIT}),
            VK_SUCCESS);
  const VkBuffer vertices = make_buffer(kTriangle.data(), sizeof(kTriangle));
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(
                buffer, kWhole, {colour(0, 0, 1, 1), colour(0, 0, 0, 0)}, [](VkCommandBuffer) {},
                [&](VkCommandBuffer cb) {
                  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
                  const VkDeviceSize offset = 0;
                  vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
                  vkCmdDraw(cb, 3, 1, 0, 0);
                }),
            VK_SUCCESS);
  submit(buffer);
  // k quarters of orange (1, 0.5, 0, 1) over blue (0, 0, 1, 1), as half floats.
  constexpr uint16_t kQuarters[5] = {0x0000, 0x3400, 0x3800, 0x3a00, 0x3c00};
  constexpr uint16_t kEighths[5] = {0x0000, 0x3000, 0x3400, 0x3600, 0x3800};
  const auto quarters_of = [&](const uint8_t* pixel) {
    uint16_t channels[4];
    std::memcpy(channels, pixel, sizeof(channels));
    for (int k = 0; k <= 4; ++k) {
      if (channels[0] == kQuarters[k] && channels[1] == kEighths[k] && channels[2] == kQuarters[4 - k] &&
          channels[3] == kQuarters[4])
        return k;
    }
    return -1;
  };
  std::array<unsigned, 5> pixels_of{};
  unsigned others = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const int k = quarters_of(resolved.pixel(x, y));
      k < 0 ? ++others : ++pixels_of[k];
    }
  }
  EXPECT_EQ(others, 0u);
  EXPECT_EQ(quarters_of(resolved.pixel(kWidth / 2, kHeight / 2)), 4);
  EXPECT_EQ(quarters_of(resolved.pixel(0, 0)), 0);
  EXPECT_GT(pixels_of[1] + pixels_of[2] + pixels_of[3], 0u);
}

// Two subpasses that the render pass keeps in one hardware pass: the first draws a triangle into colour attachment A
// (and, at a depth of its own, into the depth attachment), the second reads what the first left in the tile through
// an input attachment and draws over the whole framebuffer into colour attachment B.
Rgba depth_in_red(Rgba, float depth) { return Rgba{uint8_t(std::lround(depth * 255.0f)), 0, 0, 255}; }

class TileInputTest : public DepthStencilTest {
 protected:
  enum class Input { colour, depth };
  static constexpr float kNear = 0.25f;
  static constexpr uint32_t kMultiviewLayers = 3;

  static unsigned wrong_layer_pixels(const Target& target, uint32_t layer, const std::vector<Rgba>& expected) {
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x)
        wrong += std::memcmp(target.pixel(x, y, layer), expected[y * kWidth + x].data(), 4) != 0;
    }
    return wrong;
  }

  void TearDown() override {
    if (device) {
      EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
      for (unsigned n = 0; n < 2; ++n) {
        vkDestroyPipeline(device, pipelines[n], nullptr);
        vkDestroyPipelineLayout(device, layouts[n], nullptr);
      }
    }
    DepthStencilTest::TearDown();
  }

  // A set of one input attachment, `view` in `image_layout`.
  VkDescriptorSet input_set(VkImageView view, VkImageLayout image_layout) {
    const VkDescriptorSet set = sets_of(VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1)[0];
    const VkDescriptorImageInfo image{VK_NULL_HANDLE, view, image_layout};
    write_descriptor(set, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, nullptr, &image);
    return set;
  }
  // The fixture's pipeline and its layout become the test's pipeline n.
  void keep_pipeline(unsigned n) {
    pipelines[n] = std::exchange(pipeline, VK_NULL_HANDLE);
    layouts[n] = std::exchange(layout, VK_NULL_HANDLE);
  }

  std::array<VkPipeline, 2> pipelines{};
  std::array<VkPipelineLayout, 2> layouts{};

  // The render pass of two subpasses, its host-read dependency from the second added, and its framebuffer.
  void make_two_subpass_pass(std::span<const VkAttachmentDescription> attachments,
                             const std::array<VkSubpassDescription, 2>& subpasses, const VkSubpassDependency& between,
                             const std::vector<VkImageView>& views, const void* chain = nullptr) {
    const VkSubpassDependency dependencies[2] = {
        between,
        {1, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_HOST_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, 0}};
    VkRenderPassCreateInfo pass_info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    pass_info.pNext = chain;
    pass_info.attachmentCount = uint32_t(attachments.size());
    pass_info.pAttachments = attachments.data();
    pass_info.subpassCount = 2;
    pass_info.pSubpasses = subpasses.data();
    pass_info.dependencyCount = 2;
    pass_info.pDependencies = dependencies;
    ASSERT_EQ(vkCreateRenderPass(device, &pass_info, nullptr, &render_pass), VK_SUCCESS);
    make_framebuffer(views);
  }

  // With `view_mask`, both subpasses draw the views of the mask into the layers of three-layer targets. With `split`
  // the dependency between them also names a read from memory, which puts each subpass into a hardware pass of its own.
  void make_tile_input_pass(Input input, uint32_t view_mask, bool split) {
    const uint32_t layers = view_mask ? kMultiviewLayers : 1;
    make_target(layers, VK_SAMPLE_COUNT_1_BIT, kFormat, 4, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    make_target(layers);
    make_depth_image(VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, layers);
    const VkAttachmentDescription attachments[3] = {
        attachment(VK_ATTACHMENT_LOAD_OP_CLEAR),
        attachment(VK_ATTACHMENT_LOAD_OP_CLEAR),
        {0, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}};
    const VkAttachmentReference a{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference b{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_written{2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_read{2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
    const VkAttachmentReference a_read{0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const bool depth = input == Input::depth;
    const uint32_t masks[] = {view_mask, view_mask};
    VkRenderPassMultiviewCreateInfo multiview{VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
    multiview.subpassCount = 2;
    multiview.pViewMasks = masks;
    std::array<VkSubpassDescription, 2> subpasses{};
    subpasses[0].colorAttachmentCount = subpasses[1].colorAttachmentCount = 1;
    subpasses[0].pColorAttachments = &a;
    subpasses[1].pColorAttachments = &b;
    subpasses[0].pDepthStencilAttachment = depth ? &depth_written : nullptr;
    subpasses[1].pDepthStencilAttachment = depth ? &depth_read : nullptr;
    subpasses[1].inputAttachmentCount = 1;
    subpasses[1].pInputAttachments = depth ? &depth_read : &a_read;
    make_two_subpass_pass(
        attachments, subpasses,
        {0, 1, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
         VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | (split ? VkAccessFlags{VK_ACCESS_SHADER_READ_BIT} : VkAccessFlags{0}),
         VK_DEPENDENCY_BY_REGION_BIT},
        {targets[0]->view, targets[1]->view, depth_view}, view_mask ? &multiview : nullptr);
    if (!depth) {
      ASSERT_EQ(vulkan::from_handle<vulkan::render_pass>(render_pass)->pass_count, split ? 2u : 1u);
    }
  }

  // Draws the triangle in green at kNear in the first subpass and, with the input read as `fragment` reads it, over
  // the whole framebuffer in the second; B must then hold `expected` of A's picture and the depth held.
  void expect_tile_input(Input input, VkShaderModule fragment, const std::function<Rgba(Rgba, float)>& expected,
                         uint32_t view_mask = 0, bool split = false) {
    make_tile_input_pass(input, view_mask, split);
    const VkDescriptorSet set = input == Input::depth
                                    ? input_set(depth_view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL)
                                    : input_set(targets[0]->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    static const VkPipelineDepthStencilStateCreateInfo writes = [] {
      VkPipelineDepthStencilStateCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
      info.depthTestEnable = info.depthWriteEnable = VK_TRUE;
      info.depthCompareOp = VK_COMPARE_OP_LESS;
      return info;
    }();
    static const VkPipelineDepthStencilStateCreateInfo reads{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    const VkVertexInputBindingDescription binding{0, 3 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
    for (uint32_t subpass = 0; subpass < 2; ++subpass) {
      ASSERT_EQ(make_pipeline({.vertex = module_of(k_depth_vert),
                               .fragment = subpass == 0 ? module_of(k_push_frag) : fragment,
                               .bindings = {binding},
                               .attributes = {position},
                               .push_bytes = 16,
                               .set_layout = subpass == 1 ? set_layout : VK_NULL_HANDLE,
                               .subpass = subpass,
                               .depth = input == Input::depth ? (subpass == 0 ? &writes : &reads) : nullptr}),
                VK_SUCCESS);
      keep_pipeline(subpass);
    }
    const float vertices[2][3][3] = {{{-0.8f, -0.6f, kNear}, {0.7f, -0.9f, kNear}, {0.1f, 0.8f, kNear}},
                                     {{-1.0f, -1.0f, 0.5f}, {3.0f, -1.0f, 0.5f}, {-1.0f, 3.0f, 0.5f}}};
    const VkBuffer buffer_of_vertices = make_buffer(vertices, sizeof(vertices));
    const Rgba green = {0, 255, 0, 255};
    VkCommandBuffer buffer;
    VkClearValue far{};
    far.depthStencil = {1.0f, 0};
    ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1), colour(1, 1, 1, 1), far}, buffer), VK_SUCCESS);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(buffer, 0, 1, &buffer_of_vertices, &offset);
    for (uint32_t subpass = 0; subpass < 2; ++subpass) {
      if (subpass == 1) {
        vkCmdNextSubpass(buffer, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts[1], 0, 1, &set, 0, nullptr);
      }
      vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[subpass]);
      const float pushed[4] = {0.0f, 1.0f, 0.0f, 1.0f};
      vkCmdPushConstants(buffer, layouts[subpass], VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pushed), pushed);
      vkCmdDraw(buffer, 3, 1, 3 * subpass, 0);
    }
    vkCmdEndRenderPass(buffer);
    ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    Corners triangle;
    for (unsigned v = 0; v < 3; ++v) triangle[v] = {vertices[0][v][0], vertices[0][v][1]};
    const std::vector<Rgba> a_picture = picture_of({{triangle, green}});
    std::vector<Rgba> b_picture(kWidth * kHeight);
    for (size_t p = 0; p < b_picture.size(); ++p)
      b_picture[p] = expected(a_picture[p], a_picture[p] == green ? kNear : 1.0f);
    // A layer of no view keeps what it held.
    const std::vector<Rgba> untouched(kWidth * kHeight, Rgba{kBefore, kBefore, kBefore, kBefore});
    for (unsigned run = 0; run < 2; ++run) {
      for (const std::unique_ptr<Target>& target : targets) target->fill();
      submit(buffer);
      for (uint32_t layer = 0; layer < (view_mask ? kMultiviewLayers : 1); ++layer) {
        const bool drawn = !view_mask || (view_mask >> layer & 1);
        EXPECT_EQ(wrong_layer_pixels(*targets[0], layer, drawn ? a_picture : untouched), 0u)
            << "A, layer " << layer << ", run " << run;
        EXPECT_EQ(wrong_layer_pixels(*targets[1], layer, drawn ? b_picture : untouched), 0u)
            << "B, layer " << layer << ", run " << run;
      }
    }
  }
};

TEST_F(TileInputTest, ALaterSubpassReadsTheColourThatAnEarlierOneLeftInTheTile) {
  expect_tile_input(Input::colour, module_of(k_colour_input_frag), [](Rgba held, float) {
    return Rgba{held[2], held[1], held[0], held[3]};
  });
}

// The depth is read after its last write in the hardware pass, in a read-only layout.
TEST_F(TileInputTest, ALaterSubpassReadsTheDepthThatAnEarlierOneLeftInTheTile) {
  expect_tile_input(Input::depth, module_of(k_depth_input_frag), depth_in_red);
}

// The same in the views {0, 2} of a multiview pass, each view's write-back draw in its own view's chain.
TEST_F(TileInputTest, EachViewReadsTheDepthThatItsEarlierSubpassLeftInTheTile) {
  expect_tile_input(Input::depth, module_of(k_depth_input_frag), depth_in_red, 0b101);
}

// The same two subpasses, each a hardware pass of its own, give the same pixels: the second reads A from memory.
TEST_F(TileInputTest, TwoSubpassesGiveTheSamePixelsInOneHardwarePassOrInTwo) {
  expect_tile_input(
      Input::colour, module_of(k_colour_input_frag),
      [](Rgba held, float) {
        return Rgba{held[2], held[1], held[0], held[3]};
      },
      0, true);
}

// A subpass that reads its own colour attachment from the tile, after a barrier between its draws: in a second hardware
// pass, which an earlier subpass of another attachment begins, a triangle is drawn, then the whole framebuffer reads
// what the tile holds and writes it back with red and blue exchanged.
TEST_F(TileInputTest, ASubpassReadsItsOwnColourAttachmentFromTheTile) {
  make_target();
  make_target();
  const VkAttachmentDescription attachments[2] = {attachment(VK_ATTACHMENT_LOAD_OP_CLEAR),
                                                  attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)};
  const VkAttachmentReference other{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference own{1, VK_IMAGE_LAYOUT_GENERAL};
  std::array<VkSubpassDescription, 2> subpasses{};
  subpasses[0].colorAttachmentCount = subpasses[1].colorAttachmentCount = 1;
  subpasses[0].pColorAttachments = &other;
  subpasses[1].pColorAttachments = &own;
  subpasses[1].inputAttachmentCount = 1;
  subpasses[1].pInputAttachments = &own;
  make_two_subpass_pass(
      attachments, subpasses,
      {1, 1, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT},
      {targets[0]->view, targets[1]->view});
  const VkDescriptorSet set = input_set(targets[1]->view, VK_IMAGE_LAYOUT_GENERAL);
  const VkVertexInputBindingDescription per_vertex{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription position{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  for (unsigned n = 0; n < 2; ++n) {
    ASSERT_EQ(make_pipeline({.vertex = module_of(k_position_vert),
                             .fragment = n == 0 ? VK_NULL_HANDLE : module_of(k_colour_input_frag),
                             .bindings = {per_vertex},
                             .attributes = {position},
                             .set_layout = n == 1 ? set_layout : VK_NULL_HANDLE,
                             .subpass = 1}),
              VK_SUCCESS);
    keep_pipeline(n);
  }
  const Corners whole = {{{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}}};
  const std::array<Corners, 2> corners = {kTriangle, whole};
  const VkBuffer vertices = make_buffer(corners.data(), sizeof(corners));
  VkCommandBuffer buffer;
  ASSERT_EQ(begin_pass(pool, {colour(0, 0, 1, 1), colour(0, 0, 1, 1)}, buffer), VK_SUCCESS);
  vkCmdNextSubpass(buffer, VK_SUBPASS_CONTENTS_INLINE);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(buffer, 0, 1, &vertices, &offset);
  vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[0]);
  vkCmdDraw(buffer, 3, 1, 0, 0);
  const VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                VK_ACCESS_INPUT_ATTACHMENT_READ_BIT};
  vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                       VK_DEPENDENCY_BY_REGION_BIT, 1, &barrier, 0, nullptr, 0, nullptr);
  vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[1]);
  vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts[1], 0, 1, &set, 0, nullptr);
  vkCmdDraw(buffer, 3, 1, 3, 0);
  vkCmdEndRenderPass(buffer);
  ASSERT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
  std::vector<Rgba> expected = picture_of({{kTriangle}});
  for (Rgba& pixel : expected) std::swap(pixel[0], pixel[2]);
  targets[1]->fill();
  submit(buffer);
  EXPECT_EQ(test::wrong_pixels(*targets[1], expected), 0u);
}

// Transform feedback through the loader: a vertex shader whose outputs go to two buffers (captured.vert), against a
// model of the bytes that each captured vertex leaves there.
class CaptureTest : public GraphicsPipelineTest {
 protected:
  static constexpr uint32_t kStrides[2] = {32, 16};
  static constexpr uint8_t kUntouched = 0xCD;
  static constexpr uint32_t kRestart = 0xFFFFFFFF;

  CaptureTest() { device_extensions = {VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME}; }
  void SetUp() override {
    GraphicsPipelineTest::SetUp();
    make_target();
    make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)});
    bind_buffers = function<PFN_vkCmdBindTransformFeedbackBuffersEXT>("vkCmdBindTransformFeedbackBuffersEXT");
    begin_capture = function<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT");
    end_capture = function<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT");
  }

  // The configuration with captured.vert, whose vertex and instance numbers come from two buffers.
  pipeline_config capturing(pipeline_config config) {
    config.vertex = module_of(k_captured_vert);
    config.bindings = {{0, sizeof(int32_t), VK_VERTEX_INPUT_RATE_VERTEX},
                       {1, sizeof(int32_t), VK_VERTEX_INPUT_RATE_INSTANCE}};
    config.attributes = {{0, 0, VK_FORMAT_R32_SINT, 0}, {1, 1, VK_FORMAT_R32_SINT, 0}};
    return config;
  }

  template <typename F>
  F function(const char* name) {
    auto f = reinterpret_cast<F>(vkGetDeviceProcAddr(device, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // A captured vertex: its vertex and instance numbers.
  struct Vertex {
    int32_t vertex, instance;
  };

  // Of instance 0, `count` vertices from vertex number `first` on.
  static std::vector<Vertex> vertices_from(int32_t first, int32_t count) {
    std::vector<Vertex> out;
    for (int32_t v = first; v < first + count; ++v) out.push_back({v, 0});
    return out;
  }

  // A buffer of `bytes` that nothing has written, bound for capture from `offset`.
  struct Capture {
    VkBuffer buffer = VK_NULL_HANDLE;
    const uint8_t* bytes = nullptr;
    VkDeviceSize size = 0, offset = 0;
  };
  Capture make_capture(VkDeviceSize size, VkDeviceSize offset) {
    const std::vector<uint8_t> untouched(size, kUntouched);
    Capture capture{make_buffer(untouched.data(), size, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT), nullptr,
                    size, offset};
    capture.bytes = static_cast<const uint8_t*>(mapped_buffers.back());
    return capture;
  }
  void bind(VkCommandBuffer cb, const std::array<Capture, 2>& captures, VkDeviceSize bound_size = VK_WHOLE_SIZE) {
    const VkBuffer handles[2] = {captures[0].buffer, captures[1].buffer};
    const VkDeviceSize offsets[2] = {captures[0].offset, captures[1].offset};
    const VkDeviceSize sizes[2] = {bound_size, VK_WHOLE_SIZE};
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bind_buffers(cb, 0, 2, handles, offsets, sizes);
    if (!numbers) {
      std::array<int32_t, 64> values;
      std::iota(values.begin(), values.end(), 0);
      numbers = make_buffer(values.data(), sizeof values);
    }
    const VkBuffer inputs[2] = {numbers, numbers};
    const VkDeviceSize input_offsets[2] = {0, 0};
    vkCmdBindVertexBuffers(cb, 0, 2, inputs, input_offsets);
  }

  // The bytes that buffer `b` must hold when the vertices were captured from its binding's offset.
  std::vector<uint8_t> model(unsigned b, const Capture& capture, const std::vector<Vertex>& vertices) const {
    std::vector<uint8_t> bytes(capture.size, kUntouched);
    for (size_t n = 0; n < vertices.size(); ++n) {
      const auto [v, i] = vertices[n];
      uint8_t* at = bytes.data() + capture.offset + n * kStrides[b];
      if (b == 0) {
        const float values[8] = {float(v) / 64, float(i) / 8, 0.5f, 1, float(v), float(i), float(v * 2), 1};
        std::memcpy(at, values, sizeof values);
      } else {
        const int32_t values[2] = {v, -i};
        std::memcpy(at + 4, values, sizeof values);
      }
    }
    return bytes;
  }
  void expect_captured(const std::array<Capture, 2>& captures, const std::vector<Vertex>& vertices) const {
    for (unsigned b = 0; b < 2; ++b) {
      const std::vector<uint8_t> held(captures[b].bytes, captures[b].bytes + captures[b].size);
      EXPECT_EQ(held, model(b, captures[b], vertices)) << "buffer " << b;
    }
  }

  // Records into the pass, then runs the command buffer `runs` times.
  template <typename Inside>
  void run_pass(Inside inside, unsigned runs = 1) {
    VkCommandBuffer buffer;
    ASSERT_EQ(record_pass(
                  buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {}, inside),
              VK_SUCCESS);
    for (unsigned run = 0; run < runs; ++run) submit(buffer);
  }

  VkBuffer numbers = VK_NULL_HANDLE;  // The numbers 0 to 63.
  PFN_vkCmdBindTransformFeedbackBuffersEXT bind_buffers = nullptr;
  PFN_vkCmdBeginTransformFeedbackEXT begin_capture = nullptr;
  PFN_vkCmdEndTransformFeedbackEXT end_capture = nullptr;
};

// Two buffers at offsets, the first with room for two of the draw's three triangles: each output where its buffer
// takes it, the rest untouched, and the stream query counting the triangles written and needed; with and without
// rasterization.
TEST_F(CaptureTest, EachOutputGoesWhereItsBufferTakesItAndTheQueryCountsThePrimitives) {
  const struct {
    const char* name;
    bool discard, no_fragment;
  } kinds[] = {
      {"rasterization discarded", true, false}, {"without a fragment stage", true, true}, {"drawn too", false, false}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(remake_pipeline(capturing({.discard = kind.discard, .no_fragment = kind.no_fragment})), VK_SUCCESS);
    const std::array<Capture, 2> captures = {make_capture(64 + 8 * kStrides[0] + 40, 64), make_capture(400, 16)};
    const VkQueryPool queries = reset_query_pool(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 1);
    run_pass([&](VkCommandBuffer cb) {
      bind(cb, captures, 8 * kStrides[0]);
      begin_capture(cb, 0, 0, nullptr, nullptr);
      vkCmdBeginQuery(cb, queries, 0, 0);
      vkCmdDraw(cb, 9, 1, 2, 0);
      vkCmdEndQuery(cb, queries, 0);
      end_capture(cb, 0, 0, nullptr, nullptr);
    });
    expect_captured(captures, vertices_from(2, 6));
    uint64_t counts[2] = {7, 7};
    EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, 1, sizeof counts, counts, sizeof counts,
                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
              VK_SUCCESS);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 3u);
    expect_copied_as_read(queries, 1, 2);
    vkDestroyQueryPool(device, queries, nullptr);
  }
}

// An indexed strip cut by a restart index, with a vertex offset, of two instances: each instance's triangles in the
// order of the strip, the odd ones turned.
TEST_F(CaptureTest, IndexedStripsOfSeveralInstancesCaptureTheirTrianglesInOrder) {
  ASSERT_EQ(make_pipeline(capturing(
                {.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, .primitive_restart = true, .discard = true})),
            VK_SUCCESS);
  const uint32_t indices[] = {0, 1, 2, 3, kRestart, 4, 5, 6};
  const VkBuffer index_buffer = make_buffer(indices, sizeof indices, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  const std::array<Capture, 2> captures = {make_capture(1024, 0), make_capture(512, 32)};
  run_pass([&](VkCommandBuffer cb) {
    bind(cb, captures);
    vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    vkCmdDrawIndexed(cb, 8, 2, 0, 10, 0);
    end_capture(cb, 0, 0, nullptr, nullptr);
  });
  std::vector<Vertex> expected;
  for (int32_t instance = 0; instance < 2; ++instance) {
    for (int32_t index : {0, 1, 2, 1, 3, 2, 4, 5, 6}) expected.push_back({index + 10, instance});
  }
  expect_captured(captures, expected);
}

// A capture paused into counter buffers and resumed from them continues where it stopped, a draw between them
// captures nothing, and the counters hold the bytes written; a second run of the command buffer starts again from the
// bindings' offsets.
TEST_F(CaptureTest, APausedCaptureResumesFromItsCounterBuffers) {
  ASSERT_EQ(make_pipeline(capturing({.discard = true})), VK_SUCCESS);
  const std::array<Capture, 2> captures = {make_capture(512, 32), make_capture(512, 0)};
  const uint32_t no_counts[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
  const VkBuffer counters =
      make_buffer(no_counts, sizeof no_counts, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
  const auto* counts = static_cast<const uint32_t*>(mapped_buffers.back());
  const VkBuffer counter_buffers[2] = {counters, counters};
  const VkDeviceSize counter_offsets[2] = {0, 8};
  run_pass(
      [&](VkCommandBuffer cb) {
        bind(cb, captures);
        begin_capture(cb, 0, 0, nullptr, nullptr);
        vkCmdDraw(cb, 3, 1, 0, 0);
        end_capture(cb, 0, 2, counter_buffers, counter_offsets);
        vkCmdDraw(cb, 3, 1, 40, 0);
        begin_capture(cb, 0, 2, counter_buffers, counter_offsets);
        vkCmdDraw(cb, 6, 1, 3, 0);
        end_capture(cb, 0, 2, counter_buffers, counter_offsets);
      },
      2);
  expect_captured(captures, vertices_from(0, 9));
  EXPECT_EQ(counts[0], 9 * kStrides[0]);
  EXPECT_EQ(counts[1], 0xDEADu);
  EXPECT_EQ(counts[2], 9 * kStrides[1]);
}

// Ending into counter buffers with no draw since the begin leaves in them the bytes from which the capture began:
// those of the counters that it resumed from, also when a capture earlier in the pass wrote them, and 0 without
// counters; a later capture resumes from them. Run twice over counters that the host spoils between the runs.
TEST_F(CaptureTest, EndingACaptureThatNoDrawTookLeavesItsCountersWhereItBegan) {
  ASSERT_EQ(make_pipeline(capturing({.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST, .discard = true})), VK_SUCCESS);
  const std::array<Capture, 2> captures = {make_capture(512, 0), make_capture(512, 32)};
  constexpr uint32_t kSpoilt = 0xDEAD;
  const std::array<uint32_t, 6> spoilt = {kSpoilt, kSpoilt, kSpoilt, kSpoilt, kSpoilt, kSpoilt};
  const VkBuffer counters =
      make_buffer(spoilt.data(), sizeof spoilt, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
  auto* counts = static_cast<uint32_t*>(mapped_buffers.back());
  const VkBuffer both[2] = {counters, counters};
  // Three pairs of counters: written by a draw, by an end without one behind it, by an end without counters before
  // the pass's first draw.
  const VkDeviceSize drawn[2] = {0, 4}, resumed[2] = {8, 12}, fresh[2] = {16, 20};
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(
                buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                [&](VkCommandBuffer cb) {
                  bind(cb, captures);
                  begin_capture(cb, 0, 0, nullptr, nullptr);
                  end_capture(cb, 0, 2, both, fresh);
                  begin_capture(cb, 0, 0, nullptr, nullptr);
                  vkCmdDraw(cb, 3, 1, 0, 0);
                  end_capture(cb, 0, 2, both, drawn);
                  begin_capture(cb, 0, 2, both, drawn);
                  end_capture(cb, 0, 2, both, resumed);
                  begin_capture(cb, 0, 2, both, resumed);
                  vkCmdDraw(cb, 4, 1, 3, 0);
                  end_capture(cb, 0, 0, nullptr, nullptr);
                }),
            VK_SUCCESS);
  for (unsigned run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::copy(spoilt.begin(), spoilt.end(), counts);
    submit(buffer);
    expect_captured(captures, vertices_from(0, 7));
    const std::array<uint32_t, 6> expected = {3 * kStrides[0], 3 * kStrides[1], 3 * kStrides[0], 3 * kStrides[1], 0, 0};
    EXPECT_EQ((std::array<uint32_t, 6>{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]}), expected);
  }
}

// A capture inside a pass over an empty area takes no draw, and ends into its counter buffers the bytes from which it
// began: 0 without counters, or those of the counters that it resumed from, which it leaves where the end puts them.
// Recorded in the primary, or in a secondary that the primary runs there.
TEST_F(CaptureTest, ACaptureInsideAPassThatDrawsNothingEndsWhereItBegan) {
  ASSERT_EQ(make_pipeline(capturing({.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST, .discard = true})), VK_SUCCESS);
  const std::array<Capture, 2> captures = {make_capture(512, 0), make_capture(512, 32)};
  constexpr uint32_t kSpoilt = 0xDEAD, kResumed = 5 * kStrides[0];
  const std::array<uint32_t, 6> held = {kResumed, kResumed, kSpoilt, kSpoilt, kSpoilt, kSpoilt};
  const VkBuffer counters =
      make_buffer(held.data(), sizeof held, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
  auto* counts = static_cast<uint32_t*>(mapped_buffers.back());
  const VkBuffer both[2] = {counters, counters};
  const VkDeviceSize resumed[2] = {0, 4}, fresh[2] = {8, 12}, moved[2] = {16, 20};
  const auto capture = [&](VkCommandBuffer cb) {
    bind(cb, captures);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    vkCmdDraw(cb, 3, 1, 0, 0);
    end_capture(cb, 0, 2, both, fresh);
    begin_capture(cb, 0, 2, both, resumed);
    end_capture(cb, 0, 2, both, moved);
  };
  for (const bool in_secondary : {false, true}) {
    SCOPED_TRACE(in_secondary ? "in a secondary" : "in the primary");
    std::copy(held.begin(), held.end(), counts);
    VkCommandBuffer primary = begin_buffer();
    if (in_secondary) {
      const VkCommandBuffer secondary = record_secondary(true, capture);
      begin_pass_of_secondaries(primary, {{0, 0}, {0, 0}});
      vkCmdExecuteCommands(primary, 1, &secondary);
    } else {
      begin_render_pass(primary, {{0, 0}, {0, 0}}, {colour(0, 0, 1, 1)});
      capture(primary);
    }
    vkCmdEndRenderPass(primary);
    ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);
    submit(primary);
    expect_captured(captures, {});
    EXPECT_EQ((std::array<uint32_t, 6>{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]}),
              (std::array<uint32_t, 6>{kResumed, kResumed, 0, 0, kResumed, kResumed}));
  }
}

// Captures inside secondary command buffers: the second resumes from the counters that the first ended into, draws
// by their bytes as many points as both captured, and ends a capture that no draw took into two more counters, also
// in a secondary that was not told the framebuffer. Run twice over counters that the host spoils between the runs.
TEST_F(CaptureTest, SecondaryCommandBuffersCaptureAndResumeFromEachOthersCounters) {
  for (const bool told_framebuffer : {true, false}) {
    SCOPED_TRACE(told_framebuffer);
    vkDestroyPipeline(device, std::exchange(pipeline, VK_NULL_HANDLE), nullptr);
    vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
    pipeline_config numbered =
        capturing({.fragment = module_of(k_numbered_frag), .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST});
    numbered.vertex = module_of(k_numbered_vert);
    ASSERT_EQ(make_pipeline(numbered), VK_SUCCESS);
    const VkPipeline draws = std::exchange(pipeline, VK_NULL_HANDLE);
    const VkPipelineLayout draw_layout = std::exchange(layout, VK_NULL_HANDLE);
    ASSERT_EQ(make_pipeline(capturing({.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST, .discard = true})), VK_SUCCESS);
    auto draw_by_bytes = function<PFN_vkCmdDrawIndirectByteCountEXT>("vkCmdDrawIndirectByteCountEXT");
    const std::array<Capture, 2> captures = {make_capture(512, 0), make_capture(512, 16)};
    constexpr uint32_t kSpoilt = 0xDEAD;
    const std::array<uint32_t, 4> spoilt = {kSpoilt, kSpoilt, kSpoilt, kSpoilt};
    const VkBuffer counters =
        make_buffer(spoilt.data(), sizeof spoilt, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
    auto* counts = static_cast<uint32_t*>(mapped_buffers.back());
    const VkBuffer both[2] = {counters, counters};
    const VkDeviceSize offsets[2] = {0, 4}, unmoved[2] = {8, 12};
    const std::array<VkCommandBuffer, 2> secondaries = {record_secondary(told_framebuffer,
                                                                         [&](VkCommandBuffer cb) {
                                                                           bind(cb, captures);
                                                                           begin_capture(cb, 0, 0, nullptr, nullptr);
                                                                           vkCmdDraw(cb, 4, 1, 0, 0);
                                                                           end_capture(cb, 0, 2, both, offsets);
                                                                         }),
                                                        record_secondary(told_framebuffer, [&](VkCommandBuffer cb) {
                                                          bind(cb, captures);
                                                          begin_capture(cb, 0, 2, both, offsets);
                                                          vkCmdDraw(cb, 3, 1, 4, 0);
                                                          end_capture(cb, 0, 2, both, offsets);
                                                          vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, draws);
                                                          draw_by_bytes(cb, 1, 0, counters, 0, 0, kStrides[0]);
                                                          begin_capture(cb, 0, 2, both, offsets);
                                                          end_capture(cb, 0, 2, both, unmoved);
                                                        })};
    VkCommandBuffer primary = begin_buffer();
    begin_pass_of_secondaries(primary);
    vkCmdExecuteCommands(primary, uint32_t(secondaries.size()), secondaries.data());
    vkCmdEndRenderPass(primary);
    ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);
    std::vector<Rgba> expected(kWidth * kHeight, kBlue);
    for (uint32_t v = 0; v < 7; ++v) expected[v] = {uint8_t(v), 0, 0, 255};
    for (unsigned run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      std::copy(spoilt.begin(), spoilt.end(), counts);
      targets[0]->fill();
      submit(primary);
      expect_captured(captures, vertices_from(0, 7));
      for (unsigned pair = 0; pair < 2; ++pair) {
        EXPECT_EQ(counts[2 * pair], 7 * kStrides[0]) << pair;
        EXPECT_EQ(counts[2 * pair + 1], 7 * kStrides[1]) << pair;
      }
      EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u);
    }
    vkDestroyPipeline(device, draws, nullptr);
    vkDestroyPipelineLayout(device, draw_layout, nullptr);
  }
}

// The strips that a geometry stage emits are captured as triangles, in the order of their points and of their
// emission, each odd triangle of a strip turned, also of indexed and instanced draws; the stream query counts them.
// A stage whose output is known before it runs, also into a framebuffer of two layers, and one whose output only its
// run counts. Run twice.
TEST_F(CaptureTest, AGeometryStageCapturesTheTrianglesOfTheStripsThatItEmits) {
  for (const auto& [counted, layers] : {std::pair{false, 1u}, std::pair{true, 1u}, std::pair{false, 2u}}) {
    SCOPED_TRACE(testing::Message() << (counted ? "counted as it runs, " : "known before, ") << layers << " layers");
    vkDestroyPipeline(device, std::exchange(pipeline, VK_NULL_HANDLE), nullptr);
    vkDestroyPipelineLayout(device, std::exchange(layout, VK_NULL_HANDLE), nullptr);
    if (layers > 1) {
      vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
      vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
      make_target(layers);
      make_pass({attachment(VK_ATTACHMENT_LOAD_OP_CLEAR)}, nullptr, layers);
    }
    pipeline_config config =
        capturing({.geometry = counted ? module_of(k_captured_strips_geom) : module_of(k_captured_strip_geom),
                   .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
                   .discard = true});
    config.vertex = module_of(k_numbered_vert);
    ASSERT_EQ(make_pipeline(config), VK_SUCCESS);
    const uint32_t indices[] = {6, 3, 4};
    const VkBuffer index_buffer = make_buffer(indices, sizeof indices, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    // Point v emits (10v, 10v + 1, 10v + 2), (10v + 1, 10v + 3, 10v + 2), and of the counted stage for odd v
    // (10v + 4, 10v + 5, 10v + 6).
    const auto emitted = [counted](std::vector<Vertex>& out, int32_t v, int32_t instance) {
      for (int32_t k : {0, 1, 2, 1, 3, 2}) out.push_back({10 * v + k, instance});
      if (counted && v % 2 == 1)
        for (int32_t k : {4, 5, 6}) out.push_back({10 * v + k, instance});
    };
    const struct {
      const char* name;
      bool indexed;
      uint32_t count, instances, first;
    } kDraws[] = {{"plain", false, 3, 1, 1}, {"indexed", true, 3, 1, 0}, {"instanced", false, 2, 2, 4}};
    for (const auto& d : kDraws) {
      SCOPED_TRACE(d.name);
      const std::array<Capture, 2> captures = {make_capture(1024, 0), make_capture(512, 16)};
      const VkQueryPool queries = reset_query_pool(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 1);
      VkCommandBuffer buffer;
      ASSERT_EQ(record_pass(
                    buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                    [&](VkCommandBuffer cb) {
                      bind(cb, captures);
                      vkCmdBindIndexBuffer(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
                      begin_capture(cb, 0, 0, nullptr, nullptr);
                      vkCmdBeginQuery(cb, queries, 0, 0);
                      if (d.indexed)
                        vkCmdDrawIndexed(cb, d.count, d.instances, d.first, 0, 0);
                      else
                        vkCmdDraw(cb, d.count, d.instances, d.first, 0);
                      vkCmdEndQuery(cb, queries, 0);
                      end_capture(cb, 0, 0, nullptr, nullptr);
                    }),
                VK_SUCCESS);
      std::vector<Vertex> expected;
      for (uint32_t instance = 0; instance < d.instances; ++instance) {
        for (uint32_t k = 0; k < d.count; ++k)
          emitted(expected, int32_t(d.indexed ? indices[d.first + k] : d.first + k), int32_t(instance));
      }
      for (unsigned run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        submit(buffer);
        expect_captured(captures, expected);
        // The query counts the triangles written and needed, of both runs, as nothing reset it between them.
        uint64_t counts[2] = {7, 7};
        EXPECT_EQ(vkGetQueryPoolResults(device, queries, 0, 1, sizeof counts, counts, sizeof counts,
                                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                  VK_SUCCESS);
        EXPECT_EQ(counts[0], (run + 1) * expected.size() / 3);
        EXPECT_EQ(counts[1], (run + 1) * expected.size() / 3);
      }
      vkDestroyQueryPool(device, queries, nullptr);
    }
  }
}

// An indirect draw captures what its command draws, which only the GPU reads.
TEST_F(CaptureTest, AnIndirectDrawCapturesTheVerticesOfItsCommand) {
  ASSERT_EQ(make_pipeline(capturing({.discard = true})), VK_SUCCESS);
  const VkDrawIndirectCommand command{6, 1, 5, 0};
  const VkBuffer commands = make_buffer(&command, sizeof command, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  const std::array<Capture, 2> captures = {make_capture(512, 0), make_capture(512, 0)};
  run_pass([&](VkCommandBuffer cb) {
    bind(cb, captures);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    vkCmdDrawIndirect(cb, commands, 0, 1, sizeof command);
    end_capture(cb, 0, 0, nullptr, nullptr);
  });
  expect_captured(captures, vertices_from(5, 6));
}

// A draw by the bytes that an earlier pass's capture left in its counter draws as many vertices as they hold past the
// counter's offset, and captures them again.
TEST_F(CaptureTest, ADrawByByteCountDrawsTheVerticesThatTheCounterHolds) {
  ASSERT_EQ(make_pipeline(capturing({.discard = true})), VK_SUCCESS);
  auto draw_by_bytes = function<PFN_vkCmdDrawIndirectByteCountEXT>("vkCmdDrawIndirectByteCountEXT");
  const uint32_t no_count = 0;
  const VkBuffer counter =
      make_buffer(&no_count, sizeof no_count, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
  const VkDeviceSize counter_offset = 0;
  const std::array<Capture, 2> first = {make_capture(512, 0), make_capture(512, 0)};
  const std::array<Capture, 2> again = {make_capture(512, 0), make_capture(512, 0)};
  const std::array<Capture, 2> fewer = {make_capture(512, 0), make_capture(512, 0)};
  run_pass([&](VkCommandBuffer cb) {
    bind(cb, first);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    vkCmdDraw(cb, 9, 1, 0, 0);
    end_capture(cb, 0, 1, &counter, &counter_offset);
  });
  run_pass([&](VkCommandBuffer cb) {
    bind(cb, again);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    draw_by_bytes(cb, 1, 0, counter, 0, 0, kStrides[0]);
    end_capture(cb, 0, 0, nullptr, nullptr);
    // 9 vertices of 32 bytes less 96 bytes are 6 vertices, which the draw takes as vertices of 48 bytes: 4.
    bind(cb, fewer);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    draw_by_bytes(cb, 1, 0, counter, 0, 3 * kStrides[0], 48);
    end_capture(cb, 0, 0, nullptr, nullptr);
  });
  expect_captured(first, vertices_from(0, 9));
  expect_captured(again, vertices_from(0, 9));
  expect_captured(fewer, vertices_from(0, 3));
}

// A draw by the bytes of a counter that a capture earlier in its own pass wrote draws as many points as that capture
// left in it, whatever the counter held before, run after run.
TEST_F(CaptureTest, ADrawByByteCountDrawsWhatACaptureOfItsPassLeftInTheCounter) {
  ASSERT_EQ(make_pipeline(capturing({.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST, .discard = true})), VK_SUCCESS);
  const VkPipeline captures = std::exchange(pipeline, VK_NULL_HANDLE);
  const VkPipelineLayout capture_layout = std::exchange(layout, VK_NULL_HANDLE);
  pipeline_config numbered =
      capturing({.fragment = module_of(k_numbered_frag), .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST});
  numbered.vertex = module_of(k_numbered_vert);
  ASSERT_EQ(make_pipeline(numbered), VK_SUCCESS);
  const VkPipeline draws = std::exchange(pipeline, captures);
  auto draw_by_bytes = function<PFN_vkCmdDrawIndirectByteCountEXT>("vkCmdDrawIndirectByteCountEXT");
  constexpr uint32_t kHeld = 2 * kStrides[0], kCaptured = 5;
  const VkBuffer counter = make_buffer(&kHeld, sizeof kHeld, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
  auto* count = static_cast<uint32_t*>(mapped_buffers.back());
  const VkDeviceSize counter_offset = 0;
  const std::array<Capture, 2> first = {make_capture(512, 0), make_capture(512, 0)};
  VkCommandBuffer buffer;
  ASSERT_EQ(record_pass(
                buffer, kWhole, {colour(0, 0, 1, 1)}, [](VkCommandBuffer) {},
                [&](VkCommandBuffer cb) {
                  bind(cb, first);
                  begin_capture(cb, 0, 0, nullptr, nullptr);
                  vkCmdDraw(cb, kCaptured, 1, 0, 0);
                  end_capture(cb, 0, 1, &counter, &counter_offset);
                  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, draws);
                  draw_by_bytes(cb, 1, 0, counter, 0, 0, kStrides[0]);
                }),
            VK_SUCCESS);
  std::vector<Rgba> expected(kWidth * kHeight, kBlue);
  for (uint32_t v = 0; v < kCaptured; ++v) expected[v] = {uint8_t(v), 0, 0, 255};
  for (unsigned run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    *count = kHeld;
    targets[0]->fill();
    submit(buffer);
    EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u);
    expect_captured(first, vertices_from(0, kCaptured));
    EXPECT_EQ(*count, kCaptured * kStrides[0]);
  }
  vkDestroyPipeline(device, draws, nullptr);
  vkDestroyPipelineLayout(device, capture_layout, nullptr);
}

// A secondary of the first subpass captures and ends into a counter, and the second subpass, in the same hardware pass
// and so in the same chain, draws by that counter's bytes: the closing job of the draw's group waits for every job
// before it, the secondary's capture jobs among them, as it does after a capture of the primary's own. Run twice.
TEST_F(CaptureTest, ADrawByByteCountAfterASecondarysCaptureWaitsForIt) {
  // Two subpasses of one attachment and no dependency, which share one hardware pass.
  vkDestroyFramebuffer(device, std::exchange(framebuffer, VK_NULL_HANDLE), nullptr);
  vkDestroyRenderPass(device, std::exchange(render_pass, VK_NULL_HANDLE), nullptr);
  const VkAttachmentDescription cleared = attachment(VK_ATTACHMENT_LOAD_OP_CLEAR);
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpasses[2] = {};
  for (VkSubpassDescription& subpass : subpasses) {
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
  }
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &cleared;
  info.subpassCount = subpass_count = 2;
  info.pSubpasses = subpasses;
  ASSERT_EQ(vkCreateRenderPass(device, &info, nullptr, &render_pass), VK_SUCCESS);
  make_framebuffer({targets[0]->view});
  ASSERT_EQ(make_pipeline(capturing({.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST, .discard = true})), VK_SUCCESS);
  const VkPipeline captures = std::exchange(pipeline, VK_NULL_HANDLE);
  const VkPipelineLayout capture_layout = std::exchange(layout, VK_NULL_HANDLE);
  pipeline_config numbered =
      capturing({.fragment = module_of(k_numbered_frag), .subpass = 1, .topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST});
  numbered.vertex = module_of(k_numbered_vert);
  ASSERT_EQ(make_pipeline(numbered), VK_SUCCESS);
  const VkPipeline draws = std::exchange(pipeline, captures);
  auto draw_by_bytes = function<PFN_vkCmdDrawIndirectByteCountEXT>("vkCmdDrawIndirectByteCountEXT");
  constexpr uint32_t kHeld = 2 * kStrides[0], kCaptured = 5;
  const VkBuffer counter = make_buffer(&kHeld, sizeof kHeld, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT);
  auto* count = static_cast<uint32_t*>(mapped_buffers.back());
  const VkDeviceSize counter_offset = 0;
  const std::array<Capture, 2> first = {make_capture(512, 0), make_capture(512, 0)};
  const VkCommandBuffer secondary = record_secondary(true, [&](VkCommandBuffer cb) {
    bind(cb, first);
    begin_capture(cb, 0, 0, nullptr, nullptr);
    vkCmdDraw(cb, kCaptured, 1, 0, 0);
    end_capture(cb, 0, 1, &counter, &counter_offset);
  });
  std::set<const gpu::JobHeader*> secondary_jobs;
  for (const vulkan::job_batch* batch = list_of(secondary).first; batch; batch = batch->next) {
    for (const gpu::JobHeader* job : jobs_of(*batch).jobs) secondary_jobs.insert(job);
  }
  ASSERT_FALSE(secondary_jobs.empty());

  const VkCommandBuffer primary = begin_buffer();
  VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  pass.renderPass = render_pass;
  pass.framebuffer = framebuffer;
  pass.renderArea = kWhole;
  const VkClearValue blue = colour(0, 0, 1, 1);
  pass.clearValueCount = 1;
  pass.pClearValues = &blue;
  vkCmdBeginRenderPass(primary, &pass, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
  vkCmdExecuteCommands(primary, 1, &secondary);
  vkCmdNextSubpass(primary, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(primary, VK_PIPELINE_BIND_POINT_GRAPHICS, draws);
  const VkBuffer inputs[2] = {numbers, numbers};
  const VkDeviceSize input_offsets[2] = {0, 0};
  vkCmdBindVertexBuffers(primary, 0, 2, inputs, input_offsets);
  draw_by_bytes(primary, 1, 0, counter, 0, 0, kStrides[0]);
  vkCmdEndRenderPass(primary);
  ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);

  // The first group-closing job after the secondary's jobs: a compute job behind the chain's first job alone.
  const gpu::JobHeader* closing = nullptr;
  bool after_secondary = false;
  for (const vulkan::job_batch* batch = list_of(primary).first; batch && !closing; batch = batch->next) {
    for (const gpu::JobHeader* job : jobs_of(*batch).jobs) {
      if (secondary_jobs.contains(job)) {
        after_secondary = true;
      } else if (after_secondary && job->get(gpu::JobHeader::kType) == gpu::JobType::Compute &&
                 job->get(gpu::JobHeader::kFirstDependency) == vulkan::kFirstChainJob &&
                 !job->get(gpu::JobHeader::kSecondDependency)) {
        closing = job;
        break;
      }
    }
  }
  ASSERT_NE(closing, nullptr);
  EXPECT_TRUE(closing->get(gpu::JobHeader::kBarrier));

  std::vector<Rgba> expected(kWidth * kHeight, kBlue);
  for (uint32_t v = 0; v < kCaptured; ++v) expected[v] = {uint8_t(v), 0, 0, 255};
  for (unsigned run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    *count = kHeld;
    targets[0]->fill();
    submit(primary);
    EXPECT_EQ(wrong_pixels(*targets[0], expected), 0u);
    expect_captured(first, vertices_from(0, kCaptured));
    EXPECT_EQ(*count, kCaptured * kStrides[0]);
  }
  vkDestroyPipeline(device, draws, nullptr);
  vkDestroyPipelineLayout(device, capture_layout, nullptr);
}

}  // namespace
}  // namespace quor::test
