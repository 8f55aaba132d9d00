// Each allocation that the application's callbacks are asked for fails in turn, for every kind of object that the
// other sweeps do not make: the creation reports VK_ERROR_OUT_OF_HOST_MEMORY and leaves nothing behind, until one
// allocation more than it needs lets it succeed.
#include <functional>
#include <string>
#include <vector>

#include "tests/vulkan/vulkan_test.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::test {
namespace {

using vulkan::test::FailingAllocator;

// Makes one object with the callbacks and destroys it with them on success.
using Creation = std::function<VkResult(const VkAllocationCallbacks*)>;

// Holds the two halves of the sweep: made_with turns a create and destroy pair into a Creation,
// and expect_every_failure_reported runs a Creation again and again with a later allocation
// failing each time. A Creation has to clean up after itself on success, since the live count is
// checked after each run.
class AllocationFailureTest : public OneDeviceTest {
 protected:
  // Each round has a fresh allocator, so counts never carry over. A creation that needs two
  // allocations fails with fail_at 1 and 2, then succeeds with fail_at 3, which ends the sweep; no
  // count of allocations has to be known beforehand.
  void expect_every_failure_reported(const std::string& what, const Creation& create) {
    for (int fail_at = 1;; ++fail_at) {
      FailingAllocator allocator(fail_at);
      const VkResult result = create(allocator.callbacks());
      // Checked before the result is looked at, so it covers both outcomes: a failed creation must
      // have released what it got before the failure, and a successful one has already destroyed
      // its object.
      EXPECT_EQ(allocator.live(), 0u) << what << " " << fail_at;
      if (result == VK_SUCCESS) {
        // With fail_at 3, two allocations pass. A third would be the one that fails, and success
        // would then mean that its failure went unreported.
        EXPECT_LT(allocator.allocations(), fail_at) << what << ": the last allocation failed, but creation succeeded";
        // The object's memory came through the callbacks.
        EXPECT_GT(allocator.allocations(), 0) << what;
        return;
      }
      // The loop has no upper bound, so any other error must stop it here. The assertion returns
      // from this helper only, and the caller goes on to its next case.
      ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY) << what << " " << fail_at;
    }
  }

  // The create info is taken by value and copied into the closure, but only shallowly: whatever
  // its pointers refer to, such as shader code, attachments or a pNext chain, must outlive each
  // call of the Creation.
  template <typename Info, typename Handle>
  Creation made_with(VkResult (*create)(VkDevice, const Info*, const VkAllocationCallbacks*, Handle*),
                     void (*destroy)(VkDevice, Handle, const VkAllocationCallbacks*), Info info) {
    return [this, create, destroy, info](const VkAllocationCallbacks* callbacks) {
      // Left unset, as it is read only after a successful creation.
      Handle handle;
      const VkResult result = create(device, &info, callbacks, &handle);
      // Vulkan wants an object made with callbacks to be destroyed with compatible ones, and the
      // live count returns to 0 only if the frees reach the same allocator.
      if (result == VK_SUCCESS) destroy(device, handle, callbacks);
      return result;
    };
  }
};

TEST_F(AllocationFailureTest, EveryOtherKindOfObjectReportsEachFailedAllocation) {
  VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
  sampler.maxLod = 4.0f;

  VkSamplerYcbcrConversionCreateInfo conversion{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
  conversion.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
  conversion.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
  conversion.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
  conversion.xChromaOffset = conversion.yChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
  conversion.chromaFilter = VK_FILTER_NEAREST;

  // OpCapability Shader, OpMemoryModel Logical GLSL450 behind the header.
  static constexpr uint32_t kCode[] = {0x07230203, 0x00010000, 0, 1, 0, 0x00020011, 1, 0x0003000E, 0, 1};
  // The code size is in bytes: ten words, so 40.
  const VkShaderModuleCreateInfo module{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof kCode, kCode};

  const VkPipelineCacheCreateInfo cache{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};

  const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 64};
  const VkPipelineLayoutCreateInfo pipeline_layout{
      VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 0, nullptr, 1, &push};

  // The timeline create info below points to this structure, so it has to stay in scope until the
  // cases have run. The binary semaphore has no such chain, and binary is the default type.
  VkSemaphoreTypeCreateInfo timeline_type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr,
                                          VK_SEMAPHORE_TYPE_TIMELINE, 5};
  const VkSemaphoreCreateInfo binary{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  const VkSemaphoreCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timeline_type};

  const VkCommandPoolCreateInfo command_pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                             VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT};

  // Two subpasses: the first writes the colour attachment that the second reads as its input.
  const VkAttachmentDescription attachments[] = {
      {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
       VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
       VK_IMAGE_LAYOUT_GENERAL},
      {0, VK_FORMAT_D24_UNORM_S8_UINT, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
       VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
       VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}};
  // One reference serves as colour output of both subpasses and as input of the second. The
  // general layout is valid for both uses at once.
  const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_GENERAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  // Zeroed, so that counts and pointers not set below mean none; the second subpass thus has no
  // depth attachment.
  VkSubpassDescription subpasses[2] = {};
  subpasses[0].pipelineBindPoint = subpasses[1].pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpasses[0].colorAttachmentCount = 1;
  subpasses[0].pColorAttachments = &colour;
  subpasses[0].pDepthStencilAttachment = &depth;
  subpasses[1].inputAttachmentCount = 1;
  subpasses[1].pInputAttachments = &colour;
  subpasses[1].colorAttachmentCount = 1;
  subpasses[1].pColorAttachments = &colour;
  const VkSubpassDependency dependency{0,
                                       1,
                                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                       VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                                       VK_DEPENDENCY_BY_REGION_BIT};
  const VkRenderPassCreateInfo render_pass{
      VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, attachments, 2, subpasses, 1, &dependency};

  const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, VK_SHADER_STAGE_COMPUTE_BIT,
                                             nullptr};
  const VkDescriptorSetLayoutCreateInfo set_layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                                        1, &binding};
  VkDescriptorSetLayout set_layout;
  // Made with null callbacks, which keeps its memory out of the counted allocations. The
  // template's create info needs the handle, so this comes before the cases.
  ASSERT_EQ(QUOR_VK(vkCreateDescriptorSetLayout)(device, &set_layout_info, nullptr, &set_layout), VK_SUCCESS);
  // Two descriptors from binding 0, element 0 on, read from the caller's data at offset 0 and one
  // VkDescriptorBufferInfo further.
  const VkDescriptorUpdateTemplateEntry entry{
      0, 0, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, sizeof(VkDescriptorBufferInfo)};
  VkDescriptorUpdateTemplateCreateInfo update_template{VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
  update_template.descriptorUpdateEntryCount = 1;
  update_template.pDescriptorUpdateEntries = &entry;
  update_template.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
  update_template.descriptorSetLayout = set_layout;

  struct Case {
    const char* what;
    Creation create;
  };
  const Case cases[] = {
      {"sampler", made_with(QUOR_VK(vkCreateSampler), QUOR_VK(vkDestroySampler), sampler)},
      {"YCbCr conversion",
       made_with(QUOR_VK(vkCreateSamplerYcbcrConversion), QUOR_VK(vkDestroySamplerYcbcrConversion), conversion)},
      {"shader module", made_with(QUOR_VK(vkCreateShaderModule), QUOR_VK(vkDestroyShaderModule), module)},
      {"pipeline cache", made_with(QUOR_VK(vkCreatePipelineCache), QUOR_VK(vkDestroyPipelineCache), cache)},
      {"binary semaphore", made_with(QUOR_VK(vkCreateSemaphore), QUOR_VK(vkDestroySemaphore), binary)},
      {"timeline semaphore", made_with(QUOR_VK(vkCreateSemaphore), QUOR_VK(vkDestroySemaphore), timeline)},
      {"command pool", made_with(QUOR_VK(vkCreateCommandPool), QUOR_VK(vkDestroyCommandPool), command_pool)},
      {"render pass", made_with(QUOR_VK(vkCreateRenderPass), QUOR_VK(vkDestroyRenderPass), render_pass)},
      {"descriptor update template", made_with(QUOR_VK(vkCreateDescriptorUpdateTemplate),
                                               QUOR_VK(vkDestroyDescriptorUpdateTemplate), update_template)},
      // Command buffers come from the memory of their pool, which the pool's callbacks give.
      {"command buffers",
       [&](const VkAllocationCallbacks* callbacks) {
         VkCommandPool pool;
         VkResult result = QUOR_VK(vkCreateCommandPool)(device, &command_pool, callbacks, &pool);
         // No pool exists yet, so there is nothing to destroy.
         if (result != VK_SUCCESS) return result;
         VkCommandBuffer buffers[3];
         const VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                                VK_COMMAND_BUFFER_LEVEL_PRIMARY, 3};
         // This call takes no callbacks of its own, so a later fail_at reaches it only through
         // those given to the pool.
         result = QUOR_VK(vkAllocateCommandBuffers)(device, &info, buffers);
         if (result == VK_SUCCESS) QUOR_VK(vkFreeCommandBuffers)(device, pool, 3, buffers);
         // Runs whether or not the buffers were allocated, as the pool exists either way. The
         // allocation's result is kept and returned, so the sweep sees its failure.
         QUOR_VK(vkDestroyCommandPool)(device, pool, callbacks);
         return result;
       }},
  };
  for (const Case& c : cases) expect_every_failure_reported(c.what, c.create);

  // A pipeline layout lives on in the pipelines made with it, past its destruction and its callbacks, so the device's
  // memory holds it.
  FailingAllocator unused(1);
  // Not run through the sweep, which demands at least one allocation from the callbacks. Here the
  // very first request would fail, so success together with a count of 0 shows that they were not
  // asked.
  const Creation layout = made_with(QUOR_VK(vkCreatePipelineLayout), QUOR_VK(vkDestroyPipelineLayout), pipeline_layout);
  EXPECT_EQ(layout(unused.callbacks()), VK_SUCCESS);
  EXPECT_EQ(unused.allocations(), 0);
  // Comes after the sweep, because each round of the update template case uses this layout. The
  // null callbacks match those of its creation.
  QUOR_VK(vkDestroyDescriptorSetLayout)(device, set_layout, nullptr);
}

}  // namespace
}  // namespace quor::test
