/*
 * Creates compute pipelines and what surrounds them, namely layouts, shader modules, caches and
 * query pools, and checks what is left when a creation fails. The fixture supplies a device and a
 * pipeline layout with one storage buffer, which the tests use or replace with their own. Two
 * kinds of failure are provoked: a module with no entry point, which is refused when the pipeline
 * is compiled, and host allocations that fail one after another. After a failure the output handle
 * must be null, and where an allocator is passed, none of its allocations may still be live.
 */
#include <cstdint>

#include "tests/vulkan/shaders/scale_comp.h"
#include "tests/vulkan/vulkan_test.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::test {
namespace {

// A device with a storage-buffer set layout and a pipeline layout over it.
class PipelineTest : public VulkanTest {
 protected:
  // The base fixture is set up first, since the device is made on top of it. A failed assertion
  // stops here with the later handles still null, which TearDown can deal with.
  void SetUp() override {
    VulkanTest::SetUp();
    VkResult result;
    device = make_device(result, request.info);
    ASSERT_EQ(result, VK_SUCCESS);
    VkDescriptorSetLayoutBinding values{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT};
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                             &values};
    ASSERT_EQ(QUOR_VK(vkCreateDescriptorSetLayout)(device, &set_info, nullptr, &set_layout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout};
    ASSERT_EQ(QUOR_VK(vkCreatePipelineLayout)(device, &layout_info, nullptr, &layout), VK_SUCCESS);
  }
  // The reverse of SetUp, with the device gone before the base fixture is taken down, because an
  // instance must outlive its devices. Without a device there is nothing to destroy; with one,
  // handles that are still null are ignored by the destroy calls.
  void TearDown() override {
    if (device) {
      QUOR_VK(vkDestroyPipelineLayout)(device, layout, nullptr);
      QUOR_VK(vkDestroyDescriptorSetLayout)(device, set_layout, nullptr);
      QUOR_VK(vkDestroyDevice)(device, nullptr);
    }
    VulkanTest::TearDown();
  }

  // The create info of a compute pipeline of the module's "main" over the layout.
  static VkComputePipelineCreateInfo compute_info(VkShaderModule module, VkPipelineLayout over) {
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    // The entry name is a string literal, so the returned structure can be copied and kept without
    // holding a pointer into this function.
    info.stage = {
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module, "main"};
    info.layout = over;
    return info;
  }

  DeviceRequest request;
  VkDevice device = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
};

// The set layout may go before the pipeline layout that was made over it.
TEST_F(PipelineTest, ALayoutOutlivesItsSetLayout) {
  QUOR_VK(vkDestroyDescriptorSetLayout)(device, set_layout, nullptr);
  // Cleared so that TearDown does not destroy it a second time. The fixture's pipeline layout is
  // still alive here and is destroyed there, after its set layout, which is the order under test.
  set_layout = VK_NULL_HANDLE;
  // Zero set layouts and zero push constant ranges make a valid, empty layout.
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  VkPipelineLayout empty;
  ASSERT_EQ(QUOR_VK(vkCreatePipelineLayout)(device, &info, nullptr, &empty), VK_SUCCESS);
  QUOR_VK(vkDestroyPipelineLayout)(device, empty, nullptr);
  QUOR_VK(vkDestroyPipelineLayout)(device, VK_NULL_HANDLE, nullptr);
}

// A compute pipeline whose stage does not compile fails with a null handle and leaves its cache empty.
TEST_F(PipelineTest, AFailedCreationLeavesNothing) {
  // Only the five-word SPIR-V header: the magic number, version 1.0, generator 0, an ID bound of 8
  // and a reserved 0. No instruction follows, so the module has no "main" for the pipeline to
  // find.
  const uint32_t code[] = {0x07230203, 0x00010000, 0, 8, 0};
  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof(code), code};
  VkShaderModule module;
  // Creating the module must succeed: the fault is to be met only when the pipeline is compiled.
  ASSERT_EQ(QUOR_VK(vkCreateShaderModule)(device, &module_info, nullptr, &module), VK_SUCCESS);
  VkPipelineCacheCreateInfo cache_info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  VkPipelineCache cache;
  ASSERT_EQ(QUOR_VK(vkCreatePipelineCache)(device, &cache_info, nullptr, &cache), VK_SUCCESS);

  const VkComputePipelineCreateInfo info = compute_info(module, layout);
  // Both start as a non-null value, so a null afterwards proves that the driver wrote it, for the
  // second pipeline as well as the first.
  VkPipeline pipelines[2] = {reinterpret_cast<VkPipeline>(1), reinterpret_cast<VkPipeline>(1)};
  const VkComputePipelineCreateInfo infos[2] = {info, info};
  EXPECT_EQ(QUOR_VK(vkCreateComputePipelines)(device, cache, 2, infos, nullptr, pipelines),
            VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(pipelines[0], VK_NULL_HANDLE);
  EXPECT_EQ(pipelines[1], VK_NULL_HANDLE);
  size_t size = 0;
  ASSERT_EQ(QUOR_VK(vkGetPipelineCacheData)(device, cache, &size, nullptr), VK_SUCCESS);
  // Exactly the size of the header, so neither of the two failed creations left an entry behind
  // it.
  EXPECT_EQ(size, VkDeviceSize{sizeof(VkPipelineCacheHeaderVersionOne)});

  QUOR_VK(vkDestroyPipelineCache)(device, cache, nullptr);
  QUOR_VK(vkDestroyShaderModule)(device, module, nullptr);
  QUOR_VK(vkDestroyPipeline)(device, VK_NULL_HANDLE, nullptr);
}

// Queries that no work has written read as unavailable, and a reset keeps them so.
TEST_F(PipelineTest, QueryPoolsStartUnavailable) {
  for (VkQueryType type : {VK_QUERY_TYPE_OCCLUSION, VK_QUERY_TYPE_TIMESTAMP}) {
    SCOPED_TRACE(type);
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, type, 4};
    VkQueryPool pool;
    ASSERT_EQ(QUOR_VK(vkCreateQueryPool)(device, &info, nullptr, &pool), VK_SUCCESS);
    QUOR_VK(vkResetQueryPool)(device, pool, 0, 4);
    // Room for four pairs of a value and its availability, 8 bytes each, hence the stride of 16.
    // The availability of query 3 is at index 2 * 3 + 1 = 7.
    uint64_t results[8] = {};
    // No wait flag is given, so the call returns at once with VK_NOT_READY, yet it still writes
    // the availability words, which must be 0.
    EXPECT_EQ(QUOR_VK(vkGetQueryPoolResults)(device, pool, 0, 4, sizeof(results), results, 16,
                                             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    for (unsigned query = 0; query < 4; ++query) EXPECT_EQ(results[2 * query + 1], 0u);
    // With the partial flag, unfinished queries are no reason for VK_NOT_READY. Only the value is
    // written for each query, in the first 8 bytes of its 16.
    EXPECT_EQ(QUOR_VK(vkGetQueryPoolResults)(device, pool, 0, 4, sizeof(results), results, 16,
                                             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_PARTIAL_BIT),
              VK_SUCCESS);
    QUOR_VK(vkDestroyQueryPool)(device, pool, nullptr);
  }
  QUOR_VK(vkDestroyQueryPool)(device, VK_NULL_HANDLE, nullptr);
}

// Failing each allocation of the application's callbacks in turn: each failure is reported, nothing is left behind,
// and the creation that meets none gets as far as it can: a query pool is made, a pipeline compiles its stage.
TEST_F(PipelineTest, EveryFailedAllocationIsReported) {
  using vulkan::test::FailingAllocator;
  static constexpr uint32_t kNoEntryPoint[] = {0x07230203, 0x00010000, 0, 8, 0};
  VkShaderModule module = VK_NULL_HANDLE;
  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof(kNoEntryPoint),
                                       kNoEntryPoint};
  ASSERT_EQ(QUOR_VK(vkCreateShaderModule)(device, &module_info, nullptr, &module), VK_SUCCESS);
  // Each round lets a later allocation fail, until one round gets through. If a creation makes
  // three allocations, rounds 1 to 3 fail and round 4 succeeds with 3 < 4. The loop has no bound
  // of its own: it ends on success, or through the assertion on an unexpected result.
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingAllocator allocator(fail_at);
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 8};
    VkQueryPool pool = VK_NULL_HANDLE;
    const VkResult result = QUOR_VK(vkCreateQueryPool)(device, &info, allocator.callbacks(), &pool);
    // The same callbacks must free what they allocated. After a failed creation the handle is null
    // and this does nothing, so the live count then shows what the creation itself left.
    QUOR_VK(vkDestroyQueryPool)(device, pool, allocator.callbacks());
    EXPECT_EQ(allocator.live(), 0u);
    if (result == VK_SUCCESS) {
      EXPECT_LT(allocator.allocations(), fail_at);
      break;
    }
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // Here no round can succeed, so the loop ends on the first result other than out of memory, and
  // the handle must be null in every round.
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingAllocator allocator(fail_at);
    const VkComputePipelineCreateInfo info = compute_info(module, layout);
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result =
        QUOR_VK(vkCreateComputePipelines)(device, VK_NULL_HANDLE, 1, &info, allocator.callbacks(), &pipeline);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(allocator.live(), 0u);
    if (result != VK_ERROR_OUT_OF_HOST_MEMORY) {
      // This module has no entry point: with every allocation met, the compile refuses it.
      EXPECT_EQ(result, VK_ERROR_INITIALIZATION_FAILED);
      EXPECT_LT(allocator.allocations(), fail_at);
      break;
    }
  }
  // The module was made without the callbacks, so it is not part of any live count, and it is
  // destroyed the same way.
  QUOR_VK(vkDestroyShaderModule)(device, module, nullptr);
}

// A compute pipeline that compiles and builds its program: each failed allocation of its creation is reported and
// leaves nothing behind, and the creation that meets none makes the pipeline.
TEST_F(PipelineTest, EveryFailedAllocationOfAProgramIsReported) {
  using vulkan::test::FailingAllocator;
  // The fixture's set layout has binding 0 alone; this test builds its own with bindings 0 and 1,
  // and its own pipeline layout over it.
  VkDescriptorSetLayoutBinding bindings[] = {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT},
                                             {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT}};
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2,
                                           bindings};
  VkDescriptorSetLayout two_buffers;
  ASSERT_EQ(QUOR_VK(vkCreateDescriptorSetLayout)(device, &set_info, nullptr, &two_buffers), VK_SUCCESS);
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &two_buffers};
  VkPipelineLayout scale_layout;
  ASSERT_EQ(QUOR_VK(vkCreatePipelineLayout)(device, &layout_info, nullptr, &scale_layout), VK_SUCCESS);
  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof(k_scale_comp),
                                       k_scale_comp};
  VkShaderModule module;
  ASSERT_EQ(QUOR_VK(vkCreateShaderModule)(device, &module_info, nullptr, &module), VK_SUCCESS);
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingAllocator allocator(fail_at);
    const VkComputePipelineCreateInfo info = compute_info(module, scale_layout);
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result =
        QUOR_VK(vkCreateComputePipelines)(device, VK_NULL_HANDLE, 1, &info, allocator.callbacks(), &pipeline);
    // The pipeline is destroyed before the live count is taken, since a finished pipeline may
    // rightly hold allocations; what remains after that would be a leak.
    if (result == VK_SUCCESS) {
      EXPECT_NE(pipeline, VK_NULL_HANDLE);
      QUOR_VK(vkDestroyPipeline)(device, pipeline, allocator.callbacks());
      EXPECT_EQ(allocator.live(), 0u);
      EXPECT_LT(allocator.allocations(), fail_at);
      break;
    }
    // Any other failure has to end the test here, or the loop would go on without end.
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(allocator.live(), 0u);
  }
  // The pipeline is already gone, and these objects come from this test, so TearDown, which knows
  // the fixture's own handles only, would not destroy them.
  QUOR_VK(vkDestroyShaderModule)(device, module, nullptr);
  QUOR_VK(vkDestroyPipelineLayout)(device, scale_layout, nullptr);
  QUOR_VK(vkDestroyDescriptorSetLayout)(device, two_buffers, nullptr);
}

}  // namespace
}  // namespace quor::test
