// Compute shaders of glslang's SPIR-V dispatched through the loader, with the build tree's manifest as the only
// driver, on the simulated GPU; each result is compared with the same arithmetic on the host.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "tests/vulkan/loader_device.h"
#include "tests/vulkan/shaders/constants_comp.h"
#include "tests/vulkan/shaders/far_write_comp.h"
#include "tests/vulkan/shaders/image_read_comp.h"
#include "tests/vulkan/shaders/image_write_comp.h"
#include "tests/vulkan/shaders/reverse_comp.h"
#include "tests/vulkan/shaders/scale_comp.h"
#include "tests/vulkan/shaders/stack_comp.h"
#include "tests/vulkan/shaders/two_sets_comp.h"
#include "vulkan/src/objects/device_memory.h"
#include "vulkan/src/objects/image.h"

namespace quor::test {
namespace {

// Each test records one or more command buffers, runs them, and checks every word, byte or texel
// of interest against a value worked out on the host. The fixture owns the device and keeps every
// object its helpers create in vectors, so a test passes handles around freely and teardown
// destroys them together. A typical test makes buffers, then set layouts, a pipeline and sets, and
// goes through begin(), bind(), its commands and run(), after which it reads the results straight
// from memory that stays mapped. The derived image fixture adds copy helpers that each place a
// barrier behind their command, and a round trip that its format tests share. Some image tests
// find an image's memory as the last entry of `memories`, so the order of allocations matters
// there.
constexpr uint64_t kForever = UINT64_MAX;
// Fills every new buffer, so a word that the GPU should leave alone can be told from one it wrote.
// A test whose expected result could equal this value would prove nothing for that word.
constexpr uint32_t kUntouched = 0xdeadbeef;

// The device, queue and instance handles come from the LoaderDevice base, which SetUp() fills by
// passing *this to open_loader_device. The helpers report failures with EXPECT and carry on,
// because they return values and the ASSERT macros only work in functions that return void. A
// failed creation therefore puts a null handle in the vectors, which the vkDestroy and vkFree
// calls ignore.
class ComputeTest : public ::testing::Test, protected LoaderDevice {
 protected:
  // A plain bundle of handles that is copied by value: the copy a test holds and the one in
  // `buffers` name the same objects, and teardown destroys them once, through the vector. `words`
  // points into the persistent mapping and stays valid until the memory is freed in TearDown().
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t* words = nullptr;
    VkDeviceSize size = 0;

    // The length is in words, not bytes, and comes from the requested size. The allocation behind
    // it can be larger, since the driver may round the memory requirement up.
    std::span<uint32_t> span() const { return {words, size / sizeof(uint32_t)}; }
  };

  // A fatal failure here skips the test body, but GoogleTest still calls TearDown(), so that has
  // to cope with a setup that stopped at any of these steps.
  void SetUp() override {
    ASSERT_EQ(open_loader_device(*this), VK_SUCCESS);
    vkGetPhysicalDeviceMemoryProperties(physical_device, &memory_properties);
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ASSERT_EQ(vkCreateCommandPool(device, &pool_info, nullptr, &command_pool), VK_SUCCESS);
    // These limits hold for one whole test, because sets are never freed one by one: up to 16
    // sets, and 4 dynamic storage buffers among all of them. A test that needs more must raise
    // them, or make_set() reports a failed allocation.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
                                          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 16},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 4}};
    VkDescriptorPoolCreateInfo descriptor_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    descriptor_info.maxSets = 16;
    descriptor_info.poolSizeCount = std::size(sizes);
    descriptor_info.pPoolSizes = sizes;
    ASSERT_EQ(vkCreateDescriptorPool(device, &descriptor_info, nullptr, &descriptor_pool), VK_SUCCESS);
  }

  // Runs after a failed SetUp() too, hence the tests of `device` and `instance`. Objects that use
  // others go first: pipelines before their layouts and modules, views before images, and images
  // and buffers before the memory bound to them. The device goes after all its children and the
  // instance comes last.
  void TearDown() override {
    if (device) {
      // Nothing may be destroyed while the GPU still uses it, as could be so when a test ended
      // early. The result is ignored because the device may be lost on purpose, and a lost
      // device's objects must still be destroyed.
      vkDeviceWaitIdle(device);
      for (VkPipeline pipeline : pipelines) vkDestroyPipeline(device, pipeline, nullptr);
      for (VkPipelineLayout layout : layouts) vkDestroyPipelineLayout(device, layout, nullptr);
      for (VkDescriptorSetLayout layout : set_layouts) vkDestroyDescriptorSetLayout(device, layout, nullptr);
      for (VkShaderModule module : modules) vkDestroyShaderModule(device, module, nullptr);
      for (VkImageView view : views) vkDestroyImageView(device, view, nullptr);
      for (VkImage image : images) vkDestroyImage(device, image, nullptr);
      for (const Buffer& buffer : buffers) vkDestroyBuffer(device, buffer.buffer, nullptr);
      // Freeing memory also unmaps it, so the mappings that make_buffer() leaves open need no
      // vkUnmapMemory.
      for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, nullptr);
      for (VkFence fence : fences) vkDestroyFence(device, fence, nullptr);
      // Destroying the pools releases the descriptor sets and command buffers allocated from them,
      // which is why neither kind is tracked in a vector.
      vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
      vkDestroyCommandPool(device, command_pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  // Returns the lowest index that is allowed by `bits` and has all of the wanted flags, possibly
  // with others besides. With bits 0b110, type 0 is passed over whatever its flags, and type 1 is
  // taken if it has them, else type 2. If none fits, the test is marked failed and 0 is returned
  // so that the caller can go on.
  uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (uint32_t index = 0; index < memory_properties.memoryTypeCount; ++index) {
      if ((bits & (1u << index)) && (memory_properties.memoryTypes[index].propertyFlags & wanted) == wanted)
        return index;
    }
    ADD_FAILURE() << "no memory type";
    return 0;
  }

  // Gives each resource an allocation of its own, so callers bind at offset 0 and need not care
  // about alignment. The handle is appended to `memories`, and tests that look at an image's raw
  // memory rely on finding it at the back.
  VkDeviceMemory allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = memory_type(requirements.memoryTypeBits, wanted);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateMemory(device, &info, nullptr, &memory), VK_SUCCESS);
    memories.push_back(memory);
    return memory;
  }

  // A host-visible buffer of `words` words, each kUntouched.
  Buffer make_buffer(uint32_t words, VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) {
    Buffer made;
    made.size = VkDeviceSize{words} * sizeof(uint32_t);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = made.size;
    info.usage = usage;
    EXPECT_EQ(vkCreateBuffer(device, &info, nullptr, &made.buffer), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, made.buffer, &requirements);
    // Coherent memory lets the tests write inputs and read results through the mapping without
    // flushing or invalidating ranges.
    made.memory = allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    EXPECT_EQ(vkBindBufferMemory(device, made.buffer, made.memory, 0), VK_SUCCESS);
    void* data = nullptr;
    EXPECT_EQ(vkMapMemory(device, made.memory, 0, VK_WHOLE_SIZE, 0, &data), VK_SUCCESS);
    made.words = static_cast<uint32_t*>(data);
    // Only the requested words are filled, not the padding that the allocation may have beyond
    // them.
    std::fill_n(made.words, words, kUntouched);
    buffers.push_back(made);
    return made;
  }

  // Of a 2D image of `size` x `size` texels, one level and layer.
  static VkImageCreateInfo image_info(VkFormat format, uint32_t size, VkImageUsageFlags usage,
                                      VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {size, size, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = tiling;
    info.usage = usage;
    return info;
  }

  VkImage make_image(VkFormat format, uint32_t size, VkImageUsageFlags usage,
                     VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL) {
    return make_image(image_info(format, size, usage, tiling));
  }

  // An image in host-visible memory (the last of `memories`).
  VkImage make_image(const VkImageCreateInfo& info) {
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImage(device, &info, nullptr, &image), VK_SUCCESS);
    images.push_back(image);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    EXPECT_EQ(vkBindImageMemory(device, image, allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT), 0),
              VK_SUCCESS);
    return image;
  }

  // The position in `types` is the binding number: {STORAGE_IMAGE, STORAGE_BUFFER} makes the image
  // binding 0 and the buffer binding 1. Each binding holds one descriptor, visible to the compute
  // stage.
  VkDescriptorSetLayout make_set_layout(std::vector<VkDescriptorType> types) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (uint32_t i = 0; i < types.size(); ++i) bindings.push_back({i, types[i], 1, VK_SHADER_STAGE_COMPUTE_BIT});
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateDescriptorSetLayout(device, &info, nullptr, &layout), VK_SUCCESS);
    set_layouts.push_back(layout);
    return layout;
  }

  VkPipelineLayout make_layout(std::vector<VkDescriptorSetLayout> sets, uint32_t push_bytes = 0) {
    VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes};
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = uint32_t(sets.size());
    info.pSetLayouts = sets.data();
    // A push constant range may not have size 0, so with no push bytes the count is 0 and the
    // range behind the pointer is not read.
    info.pushConstantRangeCount = push_bytes ? 1 : 0;
    info.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreatePipelineLayout(device, &info, nullptr, &layout), VK_SUCCESS);
    layouts.push_back(layout);
    return layout;
  }

  VkPipeline make_pipeline(std::span<const uint32_t> code, VkPipelineLayout layout, VkPipelineCreateFlags flags = 0) {
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // The code size is in bytes although the code is a span of 32-bit words, hence size_bytes()
    // and not size().
    module_info.codeSize = code.size_bytes();
    module_info.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateShaderModule(device, &module_info, nullptr, &module), VK_SUCCESS);
    modules.push_back(module);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.flags = flags;
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), VK_SUCCESS);
    pipelines.push_back(pipeline);
    return pipeline;
  }

  // The set comes with undefined descriptors. Each binding that a shader uses has to be written
  // before the set is bound for a dispatch.
  VkDescriptorSet make_set(VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = descriptor_pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateDescriptorSets(device, &info, &set), VK_SUCCESS);
    return set;
  }

  void write_buffer(VkDescriptorSet set, uint32_t binding, const Buffer& buffer,
                    VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
    // The descriptor covers the buffer from its start to its end. `info` need only live until
    // vkUpdateDescriptorSets returns, which reads it during the call, so a local will do.
    VkDescriptorBufferInfo info{buffer.buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = type;
    write.pBufferInfo = &info;
    // The update takes effect at once on the host, so it has to happen before the set is bound in
    // a command buffer: changing a set that a recorded buffer uses would invalidate that buffer.
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  }

  // Allocates a fresh command buffer on each call instead of resetting an old one, so a test can
  // record and run several in turn. They live until the command pool is destroyed.
  VkCommandBuffer begin() {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = command_pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device, &info, &commands), VK_SUCCESS);
    VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    EXPECT_EQ(vkBeginCommandBuffer(commands, &begin_info), VK_SUCCESS);
    return commands;
  }

  // Ends the command buffer, submits it with a fence and waits for that.
  VkResult run(VkCommandBuffer commands) {
    EXPECT_EQ(vkEndCommandBuffer(commands), VK_SUCCESS);
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateFence(device, &fence_info, nullptr, &fence), VK_SUCCESS);
    // Kept for teardown and not destroyed here, because an early return could leave the fence in
    // use.
    fences.push_back(fence);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (VkResult result = vkQueueSubmit(queue, 1, &submit, fence); result != VK_SUCCESS) return result;
    return vkWaitForFences(device, 1, &fence, VK_TRUE, kForever);
  }

  // What a test needs to bind and dispatch. The members are handles that the fixture owns, so it
  // can be copied and unpacked with a structured binding.
  struct Bound {
    VkPipelineLayout layout;
    VkPipeline pipeline;
    VkDescriptorSet set;
  };
  // The pipeline of scale.comp, and a set that reads `in` and writes `out`.
  Bound make_scale(const Buffer& in, const Buffer& out) {
    VkDescriptorSetLayout set_layout =
        make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
    VkPipelineLayout layout = make_layout({set_layout});
    VkDescriptorSet set = make_set(set_layout);
    write_buffer(set, 0, in);
    write_buffer(set, 1, out);
    return {layout, make_pipeline(k_scale_comp, layout), set};
  }

  // Binds the sets from set number 0 upwards, so their order must be that of the layouts given to
  // make_layout(). `dynamic_offsets` takes one byte offset for each dynamic descriptor in those
  // sets, in the order of set and then binding, and stays empty when there are none.
  void bind(VkCommandBuffer commands, VkPipeline pipeline, VkPipelineLayout layout, std::vector<VkDescriptorSet> sets,
            std::vector<uint32_t> dynamic_offsets = {}) {
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, uint32_t(sets.size()), sets.data(),
                            uint32_t(dynamic_offsets.size()), dynamic_offsets.data());
  }

  VkPhysicalDeviceMemoryProperties memory_properties{};
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  std::vector<Buffer> buffers;
  // In order of allocation, with buffers and images mixed. Its last entry belongs to whichever
  // resource was made most recently, so making another buffer before using memories.back() would
  // silently pick the wrong memory.
  std::vector<VkDeviceMemory> memories;
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  std::vector<VkShaderModule> modules;
  std::vector<VkDescriptorSetLayout> set_layouts;
  std::vector<VkPipelineLayout> layouts;
  std::vector<VkPipeline> pipelines;
  std::vector<VkFence> fences;
};

// Storage buffers in and out; a grid of no workgroups first, which does nothing.
TEST_F(ComputeTest, BuffersInAndOut) {
  constexpr uint32_t kGroups = 4, kCount = kGroups * 64;
  // The output is one workgroup of 64 words longer than the 256 that four groups fill. A group too
  // many would write into that tail, which is checked against kUntouched below.
  Buffer in = make_buffer(kCount), out = make_buffer(kCount + 64);
  for (uint32_t i = 0; i < kCount; ++i) in.words[i] = i * 7 + 1;
  const auto [layout, pipeline, set] = make_scale(in, out);

  VkCommandBuffer commands = begin();
  bind(commands, pipeline, layout, {set});
  vkCmdDispatch(commands, 0, 3, 1);
  vkCmdDispatch(commands, kGroups, 1, 1);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  // For i = 2 the input is 2 * 7 + 1 = 15 and the result 15 * 3 + 2 = 47. Adding the index shows
  // that each invocation handled its own element, which a product alone would not.
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(out.words[i], in.words[i] * 3 + i) << i;
  for (uint32_t i = kCount; i < kCount + 64; ++i) ASSERT_EQ(out.words[i], kUntouched) << i;
}

// Counts that the GPU reads from a buffer, among them a count of 0 and counts that no compute job holds: those two
// dispatch nothing, and the dispatch that follows them runs as the command says.
TEST_F(ComputeTest, IndirectDispatchesRunWhatTheirCommandsSay) {
  constexpr uint32_t kGroups = 3, kCount = kGroups * 64;
  Buffer in = make_buffer(kCount), out = make_buffer(kCount + 64);
  for (uint32_t i = 0; i < kCount; ++i) in.words[i] = i + 5;
  // 33 bits of counts beside the workgroup's 6 would wrap: the job must not run at all.
  const VkDispatchIndirectCommand commands_of[] = {{0, 1, 1}, {65536, 65536, 2}, {kGroups, 1, 1}};
  // Three commands of three words each, 12 bytes apart, which is the stride the offsets below step
  // by.
  Buffer indirect = make_buffer(3 * 3, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
  std::memcpy(indirect.words, commands_of, sizeof commands_of);
  const auto [layout, pipeline, set] = make_scale(in, out);

  VkCommandBuffer commands = begin();
  bind(commands, pipeline, layout, {set});
  // The two commands that must do nothing run in a submission of their own. If the valid one
  // shared it, its results would overwrite anything these two had written and hide the mistake.
  for (uint32_t i = 0; i < 2; ++i)
    vkCmdDispatchIndirect(commands, indirect.buffer, i * sizeof(VkDispatchIndirectCommand));
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t i = 0; i < kCount + 64; ++i) ASSERT_EQ(out.words[i], kUntouched) << i;

  commands = begin();
  bind(commands, pipeline, layout, {set});
  // The third command, at byte 24. It runs on the same queue after the other two, so it also shows
  // that they left the device able to work.
  vkCmdDispatchIndirect(commands, indirect.buffer, 2 * sizeof(VkDispatchIndirectCommand));
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(out.words[i], in.words[i] * 3 + i) << i;
  for (uint32_t i = kCount; i < kCount + 64; ++i) ASSERT_EQ(out.words[i], kUntouched) << i;
}

// Fills, copies between unaligned offsets and an update, in one command buffer, against the same on the host.
TEST_F(ComputeTest, FillsCopiesAndUpdatesOfBuffers) {
  constexpr uint32_t kWords = 1024;
  constexpr VkBufferUsageFlags kUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  Buffer source = make_buffer(kWords, kUsage), destination = make_buffer(kWords, kUsage);
  auto* source_bytes = reinterpret_cast<uint8_t*>(source.words);
  // The byte pattern repeats every 256 bytes, as 7 is odd, so data taken from a source offset that
  // is wrong by less than that gives different bytes.
  for (uint32_t i = 0; i < kWords * 4; ++i) source_bytes[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> expected(kWords * 4);
  // Starting from what the destination holds now, not from zeros, makes the comparison cover the
  // bytes that no command may touch.
  std::memcpy(expected.data(), destination.words, expected.size());

  constexpr uint32_t kData = 0x12345678;
  // Source offset, destination offset and size in bytes. The first has odd offsets and an odd
  // size, so it can't be done in whole words: it writes bytes 403 to 439, which begin and end
  // inside words whose other bytes must survive.
  const VkBufferCopy regions[] = {{1, 403, 37}, {800, 1200, 260}, {2048, 2056, 8}};
  const std::array<uint8_t, 20> update = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  VkCommandBuffer commands = begin();
  // No barriers separate these four commands, which is sound because the ranges they write are
  // disjoint: 12-291, 3000-3007, the three regions at 403-439, 1200-1459 and 2056-2063, and
  // 3600-3619. The source is never written. A new range that overlaps one of these would need a
  // barrier, or its result would depend on order.
  vkCmdFillBuffer(commands, destination.buffer, 12, 280, kData);
  vkCmdFillBuffer(commands, destination.buffer, 3000, 8, kData);
  vkCmdCopyBuffer(commands, source.buffer, destination.buffer, std::size(regions), regions);
  // The data is copied into the command buffer while recording. Offset and size must be multiples
  // of 4 for an update, as for a fill, which 3600 and 20 are.
  vkCmdUpdateBuffer(commands, destination.buffer, 3600, update.size(), update.data());
  ASSERT_EQ(run(commands), VK_SUCCESS);

  // Repeats the fills a word at a time, 280 / 4 = 70 words from byte 12 and two from byte 3000.
  // memcpy puts the word down in host byte order, the order in which the mapped result is read
  // too.
  for (auto [offset, bytes] : {std::pair{12, 280}, std::pair{3000, 8}}) {
    for (int word = 0; word < bytes / 4; ++word) std::memcpy(&expected[offset + 4 * word], &kData, sizeof kData);
  }
  for (const VkBufferCopy& region : regions)
    std::memcpy(&expected[region.dstOffset], source_bytes + region.srcOffset, region.size);
  std::memcpy(&expected[3600], update.data(), update.size());
  const auto* written = reinterpret_cast<const uint8_t*>(destination.words);
  for (uint32_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written[i], expected[i]) << i;
}

// Storage buffers of three sets, which the dispatch merges into one table, one of them at a dynamic offset; then the
// same sets again with another offset, which the next dispatch merges anew.
TEST_F(ComputeTest, BuffersOfSeveralSetsAndADynamicOffset) {
  constexpr uint32_t kCount = 32, kSkipped = 64;  // Words before the dynamic offset.
  Buffer in = make_buffer(kCount), low = make_buffer(kSkipped + 2 * kCount), high = make_buffer(kCount);
  // Packs two results into one word: the low 16 bits hold (i + 1) * 3 and the high 16 bits i + 1.
  // For i = 4 this is 0x5000f, so 15 is expected in `low` and 5 in `high`. With i below 32 the low
  // part stays at 96 or less and never carries into the high one.
  for (uint32_t i = 0; i < kCount; ++i) in.words[i] = (i + 1) * 0x10003;
  VkDescriptorSetLayout plain = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
  VkDescriptorSetLayout dynamic = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC});
  // Sets 0 and 2 share one layout object while set 1 has the dynamic one, so the single dynamic
  // offset given at bind time belongs to set 1.
  VkPipelineLayout layout = make_layout({plain, dynamic, plain});
  VkPipeline pipeline = make_pipeline(k_two_sets_comp, layout);
  VkDescriptorSet sets[] = {make_set(plain), make_set(dynamic), make_set(plain)};
  write_buffer(sets[0], 0, in);
  write_buffer(sets[1], 0, low, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC);
  write_buffer(sets[2], 0, high);

  VkCommandBuffer commands = begin();
  // The offset is in bytes: 64 skipped words make 256. The second bind uses (64 + 32) * 4 = 384.
  // Both must be multiples of the device's storage buffer offset alignment, so changing kSkipped
  // or kCount has to keep that.
  bind(commands, pipeline, layout, {sets[0], sets[1], sets[2]}, {kSkipped * 4});
  vkCmdDispatch(commands, kCount / 16, 1, 1);
  // Rebinds the sets with just the offset changed. The pipeline stays bound, and the second
  // dispatch writes the 32 words behind those of the first. If the first offset were reused, the
  // last third of the checked words would still be kUntouched.
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 3, sets, 1,
                          std::array<uint32_t, 1>{(kSkipped + kCount) * 4}.data());
  vkCmdDispatch(commands, kCount / 16, 1, 1);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t i = 0; i < kSkipped; ++i) ASSERT_EQ(low.words[i], kUntouched) << i;
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(low.words[kSkipped + i], (i + 1) * 3) << i;
    ASSERT_EQ(low.words[kSkipped + kCount + i], (i + 1) * 3) << i;
    ASSERT_EQ(high.words[i], i + 1) << i;
  }
}

// An array that the shader indexes at run time lives in each thread's stack.
TEST_F(ComputeTest, StacksOfEachThread) {
  constexpr uint32_t kCount = 64;
  Buffer values = make_buffer(kCount);
  // The buffer is both input and output, so the check below works its input out again from i
  // instead of reading it back.
  for (uint32_t i = 0; i < kCount; ++i) values.words[i] = i * 5;
  VkDescriptorSetLayout set_layout = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
  VkPipelineLayout layout = make_layout({set_layout});
  VkPipeline pipeline = make_pipeline(k_stack_comp, layout);
  VkDescriptorSet set = make_set(set_layout);
  write_buffer(set, 0, values);

  VkCommandBuffer commands = begin();
  bind(commands, pipeline, layout, {set});
  vkCmdDispatch(commands, kCount / 16, 1, 1);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t i = 0; i < kCount; ++i) {
    // Two indices into the array, both reduced modulo 48. For i = 10 the input is 50, so the
    // indices are 2 and 9 and the result is 2 * 2 + 10 + 9 * 9 + 10 = 105. The index i enters both
    // terms, so threads that shared one stack would read each other's values.
    const uint32_t first = i * 5 % 48, second = (i * 5 + 7) % 48;
    ASSERT_EQ(values.words[i], first * first + i + second * second + i) << i;
  }
}

// Push constants, a uniform buffer of a second set, written after recording, and the grid's counts and base as the
// shader reads them.
TEST_F(ComputeTest, PushConstantsUniformsAndTheGrid) {
  // 64 by 16 words make a grid of 8 by 8 workgroups of 8 by 2 invocations, larger than the part
  // dispatched, so there is untouched ground on every side of it.
  constexpr uint32_t kWidth = 64, kRows = 16;
  Buffer out = make_buffer(kWidth * kRows);
  Buffer factors = make_buffer(4, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  VkDescriptorSetLayout storage = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
  VkDescriptorSetLayout uniform = make_set_layout({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER});
  VkPipelineLayout layout = make_layout({storage, uniform}, 8);
  // A dispatch with a base other than zero is only allowed with a pipeline created with this flag.
  VkPipeline pipeline = make_pipeline(k_constants_comp, layout, VK_PIPELINE_CREATE_DISPATCH_BASE_BIT);
  VkDescriptorSet sets[] = {make_set(storage), make_set(uniform)};
  write_buffer(sets[0], 0, out);
  write_buffer(sets[1], 0, factors, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);

  const uint32_t push[] = {3, 2};  // add, mul
  const uint32_t base[] = {1, 2}, groups[] = {3, 4};
  VkCommandBuffer commands = begin();
  bind(commands, pipeline, layout, {sets[0], sets[1]});
  vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), push);
  // Starts at group (1, 2) and runs 3 by 4 groups, so groups 1 to 3 across and 2 to 5 down, which
  // are the words with x from 8 to 31 and y from 4 to 11.
  vkCmdDispatchBase(commands, base[0], base[1], 0, groups[0], groups[1], 1);
  // The shader reads the buffer's contents when it runs, not when it was recorded.
  factors.words[0] = 5;   // scale
  factors.words[1] = 11;  // bias
  ASSERT_EQ(run(commands), VK_SUCCESS);

  constexpr uint32_t kLocal[] = {8, 2};
  for (uint32_t y = 0; y < kRows; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t group_x = x / kLocal[0], group_y = y / kLocal[1];
      const bool covered =
          group_x >= base[0] && group_x < base[0] + groups[0] && group_y >= base[1] && group_y < base[1] + groups[1];
      // At x = 8, y = 4 this is (40 + 11) * 2 + 3 + 1 * 1000 + 4 * 100000 + 3 * 8 = 401129. The
      // group index includes the base, while the group counts, 4 and 3, don't. The different
      // scales keep the terms apart, so a wrong digit points to the wrong input.
      const uint32_t expected =
          covered ? (x * 5 + 11) * 2 + 3 + group_x * 1000 + groups[1] * 100000 + groups[0] * kLocal[0] : kUntouched;
      ASSERT_EQ(out.words[y * kWidth + x], expected) << x << ", " << y;
    }
  }
}

// Workgroup memory, written and read back across a barrier by other invocations of the group.
TEST_F(ComputeTest, WorkgroupMemoryAcrossABarrier) {
  constexpr uint32_t kGroups = 5, kCount = kGroups * 32;
  Buffer values = make_buffer(kCount);
  for (uint32_t i = 0; i < kCount; ++i) values.words[i] = i * i;
  VkDescriptorSetLayout set_layout = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
  VkPipelineLayout layout = make_layout({set_layout});
  VkPipeline pipeline = make_pipeline(k_reverse_comp, layout);
  VkDescriptorSet set = make_set(set_layout);
  write_buffer(set, 0, values);

  VkCommandBuffer commands = begin();
  bind(commands, pipeline, layout, {set});
  vkCmdDispatch(commands, kGroups, 1, 1);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t i = 0; i < kCount; ++i) {
    // The element at the opposite end of the same group of 32. For i = 33 it is 32 + (31 - 1) =
    // 62, and the result is (62 * 62 + 1) * 2 = 7690. As each invocation needs what another one
    // stored, a barrier that let one through early would give a wrong value.
    const uint32_t mirror = i / 32 * 32 + (31 - i % 32);
    ASSERT_EQ(values.words[i], (mirror * mirror + 1) * 2) << i;
  }
}

// A storage image written by one dispatch and, behind a barrier, read by the next.
TEST_F(ComputeTest, StorageImagesWrittenAndRead) {
  constexpr uint32_t kSize = 16;
  VkImage image = make_image(VK_FORMAT_R32_UINT, kSize, VK_IMAGE_USAGE_STORAGE_BIT);
  VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view_info.image = image;
  view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view_info.format = VK_FORMAT_R32_UINT;
  view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateImageView(device, &view_info, nullptr, &view), VK_SUCCESS);
  views.push_back(view);

  Buffer out = make_buffer(kSize * kSize);
  VkDescriptorSetLayout write_layout = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE});
  VkDescriptorSetLayout read_layout =
      make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
  VkPipelineLayout writer_layout = make_layout({write_layout}), reader_layout = make_layout({read_layout});
  VkPipeline writer = make_pipeline(k_image_write_comp, writer_layout);
  VkPipeline reader = make_pipeline(k_image_read_comp, reader_layout);
  VkDescriptorSet write_set = make_set(write_layout), read_set = make_set(read_layout);
  // One descriptor of the same view serves both sets, so the reader looks at the very image that
  // the writer fills. The layout named here must be the one the image is in when the dispatches
  // run.
  VkDescriptorImageInfo image_descriptor{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  // The binding number is left at 0, where both layouts have the image. Binding 1 of the reader,
  // the buffer, is written separately below.
  for (unsigned i = 0; i < 2; ++i) {
    writes[i].dstSet = i == 0 ? write_set : read_set;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[i].pImageInfo = &image_descriptor;
  }
  vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);
  write_buffer(read_set, 1, out);

  VkCommandBuffer commands = begin();
  VkImageMemoryBarrier to_general{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  to_general.dstAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  // Coming from an undefined layout discards the contents, which does no harm as the writer then
  // stores every texel that is checked. The barrier must come before the first dispatch, since a
  // storage image can't be used in the undefined layout.
  to_general.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  to_general.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  to_general.srcQueueFamilyIndex = to_general.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_general.image = image;
  to_general.subresourceRange = view_info.subresourceRange;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr,
                       0, nullptr, 1, &to_general);
  bind(commands, writer, writer_layout, {write_set});
  vkCmdDispatch(commands, kSize / 4, kSize / 4, 1);
  // Without this the reader could start before the writer's stores have landed, or miss them in a
  // cache. The layout stays the same, so a global memory barrier is enough.
  VkMemoryBarrier written{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                          VK_ACCESS_SHADER_READ_BIT};
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                       &written, 0, nullptr, 0, nullptr);
  bind(commands, reader, reader_layout, {read_set});
  vkCmdDispatch(commands, kSize / 4, kSize / 4, 1);
  // Makes the reader's stores visible to the host once the fence has signalled; a fence by itself
  // only says that the work has finished.
  VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                          VK_ACCESS_HOST_READ_BIT};
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0,
                       nullptr, 0, nullptr);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t x = 0; x < kSize; ++x) {
    // x is the major index of the buffer here, not y: texel (2, 3) lands in word 35 and holds 2 *
    // 256 + 3 + 7 = 522. Because x and y carry different weights, swapped coordinates show up.
    for (uint32_t y = 0; y < kSize; ++y) ASSERT_EQ(out.words[x * kSize + y], x * 256 + y + 7) << x << ", " << y;
  }
}

// Copies between buffers and images of one format, each of `block_bytes` bytes per block of `block` texels square.
struct CopyFormat {
  VkFormat format;
  uint32_t block_bytes;
  uint32_t block = 1;
};

// Copies take their data from mapped buffers and bring it back into mapped buffers, so the tests
// compare raw bytes and need no knowledge of how the driver lays out a tiled image. Buffers and
// images of every case pile up until teardown, since nothing is released between cases.
class ImageCopyTest : public ComputeTest {
 protected:
  // The largest square image that is copied by the compute path. Tests use kSize + 1, 257, to get
  // the path that draws instead, so the two sizes have to stay on either side of the driver's
  // threshold.
  static constexpr uint32_t kSize = 256;

  // A buffer of `bytes` bytes of a pattern that repeats nowhere within it.
  Buffer make_pattern(uint32_t bytes, uint32_t seed) {
    Buffer made = make_buffer(bytes / 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    for (uint32_t i = 0; i < bytes / 4; ++i) made.words[i] = (i + seed) * 2654435761u;
    return made;
  }

  static constexpr VkImageSubresourceLayers kColour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};

  // Of the colour of a 2D image from its origin, and from the start of a buffer of rows as wide.
  static VkBufferImageCopy buffer_region(uint32_t width, uint32_t height) {
    // A row length and image height of 0 mean that the buffer is packed as tightly as the extent.
    // For a compressed format the extent is still in texels.
    return {0, 0, 0, kColour, {0, 0, 0}, {width, height, 1}};
  }
  static VkImageCopy image_region(uint32_t width, uint32_t height) {
    return {kColour, {0, 0, 0}, kColour, {0, 0, 0}, {width, height, 1}};
  }

  // Each records its copy and a barrier behind it.
  static void to_image(VkCommandBuffer commands, VkBuffer from, VkImage to, const VkBufferImageCopy& region) {
    vkCmdCopyBufferToImage(commands, from, to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    transfer_barrier(commands);
  }
  static void between(VkCommandBuffer commands, VkImage from, VkImage to, const VkImageCopy& region) {
    vkCmdCopyImage(commands, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &region);
    transfer_barrier(commands);
  }
  static void to_buffer(VkCommandBuffer commands, VkImage from, VkBuffer to, const VkBufferImageCopy& region) {
    vkCmdCopyImageToBuffer(commands, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to, 1, &region);
    transfer_barrier(commands);
  }

  // Where the second copy into the second image puts a patch, in texels, and the rows of its buffer.
  struct Patch {
    int32_t x, y;
    uint32_t width, height, row_length;
  };

  // A square image of `size` texels from a buffer, copied into a second image of the tiling, a patch over it from a
  // buffer of longer rows at an offset, and the second read back into a buffer: each byte must be where the copies
  // put it, and a linear second image must hold its rows where its layout says.
  void expect_round_trip(const CopyFormat& f, VkImageTiling second_tiling, uint32_t size, const Patch& p) {
    // A block at the edge may hang over it.
    const uint32_t blocks = (size + f.block - 1) / f.block;
    const uint32_t row_bytes = blocks * f.block_bytes, rows = blocks;
    // Twelve blocks, so 36 bytes for a format of 3 bytes: divisible by 3 as a copy's buffer offset
    // must be, and by 4 as well.
    const uint32_t patch_offset = 3 * f.block_bytes * 4;  // A multiple of the block's bytes and of 4.
    // In whole words, which an image of an odd number of bytes leaves a tail of.
    const auto words = [](uint32_t bytes) { return (bytes + 3) / 4 * 4; };
    Buffer whole = make_pattern(words(row_bytes * rows), 1);
    // Room for the offset and all the rows at their full length. For blocks of 8 bytes and a patch
    // 32 texels high with rows of 80, that is 96 + 160 * 8 = 1376 bytes.
    Buffer patch = make_pattern(
        words(patch_offset + p.row_length / f.block * f.block_bytes * ((p.height + f.block - 1) / f.block)), 77);
    Buffer out = make_buffer(words(row_bytes * rows) / 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // The second image has to be the last thing allocated before the check at the end, which finds
    // its memory as memories.back(). Make any further buffer above this line.
    VkImage first = make_image(f.format, size, kUsage), second = make_image(f.format, size, kUsage, second_tiling);

    const VkBufferImageCopy full = buffer_region(size, size);
    VkBufferImageCopy patch_region = buffer_region(p.width, p.height);
    patch_region.bufferOffset = patch_offset;
    patch_region.bufferRowLength = p.row_length;
    patch_region.imageOffset = {p.x, p.y, 0};
    VkCommandBuffer commands = begin();
    // The order matters: the patch must land after the whole image has been copied into the second
    // one, or that copy would wipe it out. The first image stays optimally tiled whatever the
    // second is, so the copy between them also covers tiled to linear.
    to_image(commands, whole.buffer, first, full);
    between(commands, first, second, image_region(size, size));
    to_image(commands, patch.buffer, second, patch_region);
    to_buffer(commands, second, out.buffer, full);
    ASSERT_EQ(run(commands), VK_SUCCESS);

    std::vector<uint8_t> expected(row_bytes * rows);
    std::memcpy(expected.data(), whole.words, expected.size());
    const auto* patch_bytes = reinterpret_cast<const uint8_t*>(patch.words) + patch_offset;
    const uint32_t patch_rows = (p.height + f.block - 1) / f.block,
                   patch_row_bytes = (p.width + f.block - 1) / f.block * f.block_bytes;
    // Lays the patch over the expected image, a row of blocks at a time. With 2 bytes per texel
    // and the patch at (40, 24) of a 256-texel image, its first row goes to byte 24 * 512 + 80 =
    // 12368. With 64 of 80 texels used, the source advances by 160 bytes per row while 128 are
    // copied.
    for (uint32_t row = 0; row < patch_rows; ++row) {
      std::memcpy(&expected[(p.y / f.block + row) * row_bytes + p.x / f.block * f.block_bytes],
                  patch_bytes + row * (p.row_length / f.block * f.block_bytes), patch_row_bytes);
    }
    const auto* written = reinterpret_cast<const uint8_t*>(out.words);
    // Runs over the image's own bytes, so the padding that rounds the buffer up to whole words is
    // not compared.
    for (uint32_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(written[i], expected[i]) << "byte " << i << ", block row " << i / row_bytes << ", block "
                                         << i % row_bytes / f.block_bytes;
    }
    // Asking for the layout of a subresource in this way is only meaningful for a linear image;
    // the order of bytes in a tiled one is the driver's affair.
    if (second_tiling != VK_IMAGE_TILING_LINEAR) return;
    const VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    vkGetImageSubresourceLayout(device, second, &subresource, &layout);
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device, memories.back(), 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    for (uint32_t row = 0; row < rows; ++row) {
      // Compared row by row because rowPitch may be larger than the bytes in a row, and what lies
      // between the rows is not defined.
      ASSERT_EQ(std::memcmp(static_cast<const uint8_t*>(mapped) + layout.offset + row * layout.rowPitch,
                            &expected[row * row_bytes], row_bytes),
                0)
          << "row " << row;
    }
    vkUnmapMemory(device, memories.back());
  }

  // Orders transfers behind earlier ones and makes their writes visible to later copies and to the
  // host. Including writes in the second scope matters where two transfers hit the same image, as
  // the patch does after the whole copy.
  static void transfer_barrier(VkCommandBuffer commands) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);
  }
};

// Through both directions and between two images, tiled and linear: a whole image, then a patch of it from a buffer
// of longer rows at an offset, and the image read back holds each byte where the copies put it.
TEST_F(ImageCopyTest, CopiesBetweenBuffersAndImagesAreExact) {
  const CopyFormat formats[] = {
      {VK_FORMAT_R8_UNORM, 1},
      {VK_FORMAT_R8G8_UINT, 2},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, 2},
      {VK_FORMAT_R8G8B8_UNORM, 3},
      {VK_FORMAT_R8G8B8A8_UNORM, 4},
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
      {VK_FORMAT_R16G16B16_SFLOAT, 6},
      {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
      {VK_FORMAT_R32G32B32_UINT, 12},
      {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
      {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 8, 4},
      {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, 16, 4},
      {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 16, 4},
  };
  unsigned copied = 0;
  for (const CopyFormat& f : formats) {
    for (VkImageTiling second_tiling : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
      // Names the format in every failure message of this iteration, also in those raised inside
      // expect_round_trip().
      SCOPED_TRACE(testing::Message() << "format " << f.format << ", second image tiling " << second_tiling);
      VkFormatProperties properties;
      vkGetPhysicalDeviceFormatProperties(physical_device, f.format, &properties);
      const VkFormatFeatureFlags features =
          second_tiling == VK_IMAGE_TILING_LINEAR ? properties.linearTilingFeatures : properties.optimalTilingFeatures;
      if (!(features & VK_FORMAT_FEATURE_TRANSFER_DST_BIT)) continue;  // A linear compressed image, say.
      ++copied;
      // The numbers are all multiples of 4, so the patch starts and ends on block borders in the
      // compressed formats too. Rows of 80 texels under a width of 64 leave a gap of 16.
      expect_round_trip(f, second_tiling, kSize, {40, 24, 64, 32, 80});
    }
  }
  // Keeps the `continue` above from making the test pass by skipping nearly everything: of 26
  // combinations of 13 formats and two tilings, at least 14 must have been copied.
  EXPECT_GE(copied, std::size(formats) + 1);  // Every format tiled, and some linear too.
}

// Depth and stencil through buffers of their own texels: the depth of VK_FORMAT_D24_UNORM_S8_UINT in the low three
// bytes of each word, its stencil as bytes, and the separately stored stencil of VK_FORMAT_D32_SFLOAT_S8_UINT, whose
// copy between images of both aspects is made in two passes. Both sizes of image: one aspect written into a texel
// that keeps both leaves the other as it was.
TEST_F(ImageCopyTest, DepthAndStencilAspectsAreCopiedApart) {
  constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  struct Case {
    VkFormat format;
    // A D24 depth leaves the top byte of each buffer word undefined, so it is masked out on both
    // sides of the comparison. A 32-bit float depth keeps every bit.
    uint32_t depth_mask;  // Of the bits of a depth word that the image keeps.
  };
  for (const uint32_t edge : {kSize, kSize + 1}) {
    const uint32_t texels = edge * edge;
    for (const Case& c : {Case{VK_FORMAT_D24_UNORM_S8_UINT, 0x00ffffff}, Case{VK_FORMAT_D32_SFLOAT_S8_UINT, ~0u}}) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << edge << " x " << edge);
      // The stencil has one byte per texel. Adding 3 makes up for the division by 4 in
      // make_pattern(): 66049 texels become 66052 bytes, so the last texel is covered.
      Buffer depth = make_pattern(texels * 4, 5), stencil = make_pattern(texels + 3, 9);
      Buffer depth_out = make_buffer(texels, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
      Buffer stencil_out = make_buffer((texels + 3) / 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
      VkImage first = make_image(c.format, edge, kUsage), second = make_image(c.format, edge, kUsage);
      const VkImageSubresourceLayers depth_layers{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
      const VkImageSubresourceLayers stencil_layers{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0, 1};
      const VkImageSubresourceLayers both{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0, 1};
      const VkBufferImageCopy depth_region{0, 0, 0, depth_layers, {0, 0, 0}, {edge, edge, 1}};
      const VkBufferImageCopy stencil_region{0, 0, 0, stencil_layers, {0, 0, 0}, {edge, edge, 1}};
      // Names both aspects in a single region, and hides the fixture's function of the same name,
      // which covers colour images alone.
      const VkImageCopy image_region{both, {0, 0, 0}, both, {0, 0, 0}, {edge, edge, 1}};
      VkCommandBuffer commands = begin();
      // Depth and stencil go into the same image by separate copies. With D24S8 the two share a
      // word, so the second copy must not disturb what the first has written; both are read back
      // to check that.
      vkCmdCopyBufferToImage(commands, depth.buffer, first, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &depth_region);
      vkCmdCopyBufferToImage(commands, stencil.buffer, first, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &stencil_region);
      transfer_barrier(commands);
      vkCmdCopyImage(commands, first, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, second,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &image_region);
      transfer_barrier(commands);
      vkCmdCopyImageToBuffer(commands, second, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth_out.buffer, 1,
                             &depth_region);
      vkCmdCopyImageToBuffer(commands, second, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, stencil_out.buffer, 1,
                             &stencil_region);
      transfer_barrier(commands);
      ASSERT_EQ(run(commands), VK_SUCCESS);
      for (uint32_t i = 0; i < texels; ++i)
        ASSERT_EQ(depth_out.words[i] & c.depth_mask, depth.words[i] & c.depth_mask) << "texel " << i;
      const auto* stencil_bytes = reinterpret_cast<const uint8_t*>(stencil.words);
      const auto* stencil_written = reinterpret_cast<const uint8_t*>(stencil_out.words);
      for (uint32_t i = 0; i < texels; ++i) ASSERT_EQ(stencil_written[i], stencil_bytes[i]) << "texel " << i;
    }
  }
}

// vkCmdBlitImage of depth, stencil or both, nearest, into a region of half the size mirrored in x: each texel of the
// region takes the source texel under its centre, exactly, and those outside it keep what they held. The texels go in
// and come out through buffers, as the copies above lay them out.
TEST_F(ImageCopyTest, BlitsOfDepthAndStencilTakeTheSourceTexelUnderEachCentre) {
  constexpr uint32_t kEdge = 64, kTexels = kEdge * kEdge;
  constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  constexpr VkImageAspectFlags kBoth = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  struct Case {
    VkFormat format;
    VkImageAspectFlags aspects;
  };
  const Case cases[] = {
      {VK_FORMAT_D32_SFLOAT_S8_UINT, kBoth},
      {VK_FORMAT_D24_UNORM_S8_UINT, kBoth},
      {VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT},
      {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT},
      {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT},
  };
  // The region: x from 40 down to 8, y from 4 up to 36, over the whole source.
  constexpr int32_t kX0 = 40, kX1 = 8, kY0 = 4, kY1 = 36;
  const auto source_texel = [](uint32_t x, uint32_t y) {
    // Maps the centre of a destination texel back to the source. For (8, 4), u = (40 - 8.5) * 2 =
    // 63 and v = (4.5 - 4) * 2 = 1, so the index is 1 * 64 + 63 = 127. Every value is a small
    // multiple of a half and exact in a float, so floor() can't be thrown off by rounding. Defined
    // for texels inside the region alone.
    const uint32_t u = uint32_t(std::floor((float(kX0) - (float(x) + 0.5f)) * 2.0f));
    const uint32_t v = uint32_t(std::floor((float(y) + 0.5f - float(kY0)) * 2.0f));
    return v * kEdge + u;
  };
  // Half-open on both axes: x from 8 to 39 and y from 4 to 35. The comparison is signed to match
  // the bounds, which are signed because blit offsets are.
  const auto in_region = [](uint32_t x, uint32_t y) {
    return int32_t(x) >= kX1 && int32_t(x) < kX0 && int32_t(y) >= kY0 && int32_t(y) < kY1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", aspects " << c.aspects);
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(physical_device, c.format, &properties);
    constexpr VkFormatFeatureFlags kBlits = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
    ASSERT_EQ(properties.optimalTilingFeatures & kBlits, kBlits);
    const bool d24 = c.format == VK_FORMAT_D24_UNORM_S8_UINT;
    const uint32_t depth_mask = d24 ? 0x00ffffff : ~0u;
    // Depths in [0, 1], which a float depth keeps as they are.
    const auto depth_word = [&](uint32_t i, uint32_t seed) {
      if (d24) return ((i + seed) * 2654435761u) & depth_mask;
      // 37 is odd, so over the image's 4096 texels i * 37 modulo 4096 takes every value once. Each
      // texel thus has a depth of its own, and fetching any wrong one is noticed.
      const float value = float((i * 37 + seed) % 4096) / 4095.0f;
      uint32_t word;
      std::memcpy(&word, &value, sizeof word);
      return word;
    };
    // Takes the top byte of the product, which varies more from texel to texel than the low one.
    // The product wraps at 32 bits before the shift.
    const auto stencil_byte = [](uint32_t i, uint32_t seed) { return uint8_t((i + seed) * 2654435761u >> 24); };
    const bool has_stencil = c.format != VK_FORMAT_D32_SFLOAT;
    std::array<Buffer, 2> depths = {make_buffer(kTexels, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                    make_buffer(kTexels, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)};
    std::array<Buffer, 2> stencils = {make_buffer(kTexels / 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                      make_buffer(kTexels / 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)};
    // Image 0 is the source of the blit and image 1 its destination. Their seeds lie 100 apart, so
    // a texel that kept its old value is distinct from one that was blitted at the same place.
    for (uint32_t image = 0; image < 2; ++image) {
      for (uint32_t i = 0; i < kTexels; ++i) {
        depths[image].words[i] = depth_word(i, 1 + 100 * image);
        reinterpret_cast<uint8_t*>(stencils[image].words)[i] = stencil_byte(i, 3 + 100 * image);
      }
    }
    Buffer depth_out = make_buffer(kTexels, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    Buffer stencil_out = make_buffer(kTexels / 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // A local array that hides the fixture's vector of the same name. make_image() still records
    // both in the vector, so teardown destroys them.
    const VkImage images[2] = {make_image(c.format, kEdge, kUsage), make_image(c.format, kEdge, kUsage)};
    const VkImageSubresourceLayers depth_layers{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    const VkImageSubresourceLayers stencil_layers{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0, 1};
    const VkBufferImageCopy depth_region{0, 0, 0, depth_layers, {0, 0, 0}, {kEdge, kEdge, 1}};
    const VkBufferImageCopy stencil_region{0, 0, 0, stencil_layers, {0, 0, 0}, {kEdge, kEdge, 1}};
    VkCommandBuffer commands = begin();
    // Both aspects of both images are filled, even when the blit names a single one, so that the
    // check can show the other aspect unchanged.
    for (uint32_t image = 0; image < 2; ++image) {
      vkCmdCopyBufferToImage(commands, depths[image].buffer, images[image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                             &depth_region);
      if (has_stencil) {
        vkCmdCopyBufferToImage(commands, stencils[image].buffer, images[image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &stencil_region);
      }
    }
    transfer_barrier(commands);
    const VkImageSubresourceLayers layers{c.aspects, 0, 0, 1};
    // The source spans the whole image and the destination corners are given as (40, 4) and (8,
    // 36). The mirroring lies entirely in that order of corners; depth and stencil may be blitted
    // with the nearest filter only.
    const VkImageBlit blit{
        layers, {{0, 0, 0}, {int32_t(kEdge), int32_t(kEdge), 1}}, layers, {{kX0, kY0, 0}, {kX1, kY1, 1}}};
    vkCmdBlitImage(commands, images[0], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, images[1],
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    transfer_barrier(commands);
    vkCmdCopyImageToBuffer(commands, images[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth_out.buffer, 1,
                           &depth_region);
    if (has_stencil) {
      vkCmdCopyImageToBuffer(commands, images[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, stencil_out.buffer, 1,
                             &stencil_region);
    }
    transfer_barrier(commands);
    ASSERT_EQ(run(commands), VK_SUCCESS);
    const bool blits_depth = c.aspects & VK_IMAGE_ASPECT_DEPTH_BIT;
    const bool blits_stencil = c.aspects & VK_IMAGE_ASPECT_STENCIL_BIT;
    unsigned wrong_depths = 0, wrong_stencils = 0;
    for (uint32_t y = 0; y < kEdge; ++y) {
      for (uint32_t x = 0; x < kEdge; ++x) {
        const uint32_t i = y * kEdge + x;
        const bool in = in_region(x, y);
        // Inside the region a blitted aspect comes from image 0 at the mapped texel. Anywhere
        // else, or for an aspect that the blit left out, the texel must still be image 1's own at
        // the same index.
        const uint32_t depth_from = in && blits_depth ? source_texel(x, y) : i;
        const uint32_t want_depth = depths[in && blits_depth ? 0 : 1].words[depth_from] & depth_mask;
        // Counts mismatches rather than stopping at the first, so a failure tells a shifted region
        // from a single bad texel without thousands of messages.
        wrong_depths += (depth_out.words[i] & depth_mask) != want_depth;
        if (!has_stencil) continue;
        const uint32_t stencil_from = in && blits_stencil ? source_texel(x, y) : i;
        const uint8_t want_stencil =
            reinterpret_cast<const uint8_t*>(stencils[in && blits_stencil ? 0 : 1].words)[stencil_from];
        wrong_stencils += reinterpret_cast<const uint8_t*>(stencil_out.words)[i] != want_stencil;
      }
    }
    EXPECT_EQ(wrong_depths, 0u);
    EXPECT_EQ(wrong_stencils, 0u);
  }
}

// The layers of an array and the slices of a volume, each a layer size apart in the buffer, and a region that copies
// nothing, beside one that does.
TEST_F(ImageCopyTest, LayersAndSlicesFollowOneAnotherInTheBuffer) {
  constexpr uint32_t kEdge = 32, kCount = 3, kLayerWords = kEdge * kEdge;
  for (VkImageType type : {VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D}) {
    SCOPED_TRACE(testing::Message() << "image type " << type);
    const bool volume = type == VK_IMAGE_TYPE_3D;
    VkImageCreateInfo info =
        image_info(VK_FORMAT_R32_UINT, kEdge, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    info.imageType = type;
    // The three images' worth of data are slices of one volume or layers of one array. The other
    // of the two counts has to be 1, as a 3D image can't have array layers.
    info.extent.depth = volume ? kCount : 1;
    info.arrayLayers = volume ? 1 : kCount;
    VkImage image = make_image(info);
    Buffer in = make_pattern(kCount * kLayerWords * 4, 3);
    Buffer out = make_buffer(kCount * kLayerWords, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, volume ? 1 : kCount};
    const VkBufferImageCopy regions[] = {{0, 0, 0, layers, {0, 0, 0}, {kEdge, 0, 1}},  // Empty.
                                         {0, 0, 0, layers, {0, 0, 0}, {kEdge, kEdge, volume ? kCount : 1}}};
    // Read back in the reverse order of the layers or slices, one region each.
    std::vector<VkBufferImageCopy> back;
    // Copies layer or slice j to place 2 - j, so j = 0 lands at byte 2 * 4096 = 8192. Reading one
    // region each, in reverse, keeps a wrong layer stride in the upload from being cancelled by
    // the same mistake in the readback.
    for (uint32_t j = 0; j < kCount; ++j) {
      VkBufferImageCopy region = regions[1];
      region.bufferOffset = (kCount - 1 - j) * kLayerWords * 4;
      // A layer is chosen by its array index and a slice by its z offset, so just one of the two
      // ever differs from 0.
      region.imageSubresource.baseArrayLayer = volume ? 0 : j;
      region.imageSubresource.layerCount = 1;
      region.imageOffset.z = volume ? int32_t(j) : 0;
      region.imageExtent.depth = 1;
      back.push_back(region);
    }
    VkCommandBuffer commands = begin();
    vkCmdCopyBufferToImage(commands, in.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 2, regions);
    transfer_barrier(commands);
    vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, kCount, back.data());
    transfer_barrier(commands);
    ASSERT_EQ(run(commands), VK_SUCCESS);
    for (uint32_t j = 0; j < kCount; ++j) {
      for (uint32_t i = 0; i < kLayerWords; ++i) {
        ASSERT_EQ(out.words[(kCount - 1 - j) * kLayerWords + i], in.words[j * kLayerWords + i])
            << "layer " << j << ", texel " << i;
      }
    }
  }
}

// vkCmdBlitImage between volumes, nearest: a region that halves the depth takes in each destination slice the source
// slice under its centre, and texels of the same place in x and y.
TEST_F(ImageCopyTest, ABlitBetweenVolumesTakesTheSliceUnderEachCentre) {
  constexpr uint32_t kEdge = 16, kSourceSlices = 4, kSlices = 2, kSliceWords = kEdge * kEdge;
  constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Used for both volumes, with only the depth changed in between: four slices for the source and
  // then two for the destination.
  VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UINT, kEdge, kUsage);
  info.imageType = VK_IMAGE_TYPE_3D;
  info.extent.depth = kSourceSlices;
  const VkImage source = make_image(info);
  info.extent.depth = kSlices;
  const VkImage destination = make_image(info);
  Buffer in = make_pattern(kSourceSlices * kSliceWords * 4, 11);
  Buffer out = make_buffer(kSlices * kSliceWords, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  const VkImageSubresourceLayers layer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  const VkBufferImageCopy whole_source{0, 0, 0, layer, {0, 0, 0}, {kEdge, kEdge, kSourceSlices}};
  const VkBufferImageCopy whole_destination{0, 0, 0, layer, {0, 0, 0}, {kEdge, kEdge, kSlices}};
  const VkImageBlit blit{layer,
                         {{0, 0, 0}, {int32_t(kEdge), int32_t(kEdge), int32_t(kSourceSlices)}},
                         layer,
                         {{0, 0, 0}, {int32_t(kEdge), int32_t(kEdge), int32_t(kSlices)}}};
  VkCommandBuffer commands = begin();
  to_image(commands, in.buffer, source, whole_source);
  vkCmdBlitImage(commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  transfer_barrier(commands);
  to_buffer(commands, destination, out.buffer, whole_destination);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t slice = 0; slice < kSlices; ++slice) {
    // Slice 0 therefore takes source slice 1 and slice 1 takes 3. Using 2 * slice, the slice at
    // the near edge, would be wrong. Width and height are the same in both volumes, so x and y
    // need no mapping.
    const uint32_t from = 2 * slice + 1;  // The centre of slice k lies at k + 1/2, twice as deep in the source.
    for (uint32_t i = 0; i < kSliceWords; ++i) {
      ASSERT_EQ(out.words[slice * kSliceWords + i], in.words[from * kSliceWords + i])
          << "slice " << slice << ", texel " << i;
    }
  }
}

// Between a block-compressed image and an uncompressed one of the same block size, each block one texel, both ways.
TEST_F(ImageCopyTest, ACompressedBlockIsOneTexelOfAnUncompressedImage) {
  constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  constexpr uint32_t kBlock = 4, kBlocks = kSize / kBlock, kBlockBytes = 8;
  Buffer in = make_pattern(kBlocks * kBlocks * kBlockBytes, 11);
  Buffer out = make_buffer(kBlocks * kBlocks * kBlockBytes / 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkImage compressed = make_image(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, kSize, kUsage);
  VkImage texels = make_image(VK_FORMAT_R32G32_UINT, kBlocks, kUsage);
  VkImage again = make_image(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, kSize, kUsage);
  VkCommandBuffer commands = begin();
  to_image(commands, in.buffer, compressed, buffer_region(kSize, kSize));
  // The extent of an image copy is in texels of the source. From the compressed image it is 256 a
  // side, giving 64 blocks; on the way back the source is the uncompressed image, so it is 64.
  // Using 64 both times would move just 16 by 16 blocks here.
  between(commands, compressed, texels, image_region(kSize, kSize));
  between(commands, texels, again, image_region(kBlocks, kBlocks));
  // The texels read back as a buffer of their own format hold the blocks in their order.
  to_buffer(commands, texels, out.buffer, buffer_region(kBlocks, kBlocks));
  ASSERT_EQ(run(commands), VK_SUCCESS);
  // 64 * 64 blocks of 8 bytes are 8192 words, two for each texel of the uncompressed image.
  for (uint32_t i = 0; i < kBlocks * kBlocks * kBlockBytes / 4; ++i) ASSERT_EQ(out.words[i], in.words[i]) << i;

  // The second submission reads the image that went through both conversions. Having passed the
  // check above, a failure here lies in the way back to the compressed format or in its readback.
  Buffer back = make_buffer(kBlocks * kBlocks * kBlockBytes / 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  commands = begin();
  to_buffer(commands, again, back.buffer, buffer_region(kSize, kSize));
  ASSERT_EQ(run(commands), VK_SUCCESS);
  for (uint32_t i = 0; i < kBlocks * kBlocks * kBlockBytes / 4; ++i) ASSERT_EQ(back.words[i], in.words[i]) << i;
}

// Copies of more texels than the compute path takes are drawn: a buffer into a tiled image, that image into another,
// tiled or linear, with a patch from a buffer of longer rows at an offset, and back into a buffer, every byte where
// the copies put it.
TEST_F(ImageCopyTest, LargeCopiesOfRenderableFormatsAreExact) {
  const CopyFormat formats[] = {
      {VK_FORMAT_R8_UNORM, 1},
      {VK_FORMAT_R8G8_UINT, 2},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, 2},
      {VK_FORMAT_R8G8B8A8_UNORM, 4},
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
      {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
      {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
  };
  constexpr uint32_t kLarge = kSize + 1;
  // Unlike the test of the smaller images, this one doesn't ask for the format's features, so a
  // format added to the list must take copies with both tilings.
  for (const CopyFormat& f : formats) {
    for (VkImageTiling second_tiling : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
      SCOPED_TRACE(testing::Message() << "format " << f.format << ", second image tiling " << second_tiling);
      // The patch too is more than the compute path takes.
      expect_round_trip(f, second_tiling, kLarge, {1, 0, kSize, kLarge, 270});
    }
  }
}

// A format of each row of the format table whose images take copies, through the compute path (256 texels a side) and
// through the fragment path (257), with a patch that reaches the edge of the larger image.
TEST_F(ImageCopyTest, AFormatOfEachRowOfTheTableCopiesExactlyOnBothPaths) {
  const CopyFormat formats[] = {
      {VK_FORMAT_R4G4_UNORM_PACK8, 1},
      {VK_FORMAT_R4G4B4A4_UNORM_PACK16, 2},
      {VK_FORMAT_B5G6R5_UNORM_PACK16, 2},
      {VK_FORMAT_R8_SNORM, 1},
      {VK_FORMAT_R8G8_UNORM, 2},
      {VK_FORMAT_B8G8R8A8_UNORM, 4},
      {VK_FORMAT_R8_UINT, 1},
      {VK_FORMAT_R8G8B8A8_SINT, 4},
      {VK_FORMAT_R8G8_SRGB, 2},
      {VK_FORMAT_R8G8B8_SRGB, 3},
      {VK_FORMAT_R16G16B16_SFLOAT, 6},
      {VK_FORMAT_B8G8R8_UNORM, 3},
      {VK_FORMAT_R8G8B8_SNORM, 3},
      {VK_FORMAT_R8G8B8_UINT, 3},
      {VK_FORMAT_B8G8R8A8_UINT, 4},
      {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 4},
      {VK_FORMAT_A2R10G10B10_UINT_PACK32, 4},
      {VK_FORMAT_R16_UNORM, 2},
      {VK_FORMAT_R16G16_SNORM, 4},
      {VK_FORMAT_R16G16B16A16_UNORM, 8},
      {VK_FORMAT_R32G32_UINT, 8},
      {VK_FORMAT_R16G16B16_UNORM, 6},
      {VK_FORMAT_R32_UINT, 4},
      {VK_FORMAT_R32_SFLOAT, 4},
      {VK_FORMAT_R32G32B32_SFLOAT, 12},
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4},
      {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4},
      {VK_FORMAT_EAC_R11G11_UNORM_BLOCK, 16, 4},
      {VK_FORMAT_ASTC_8x8_SRGB_BLOCK, 16, 8},
  };
  constexpr uint32_t kLarge = kSize + 1;
  for (const CopyFormat& f : formats) {
    // Signed because the patch's position is, and a braced initialiser doesn't allow the narrowing
    // from unsigned.
    const auto block = int32_t(f.block);
    for (VkImageTiling second_tiling : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
      VkFormatProperties properties;
      vkGetPhysicalDeviceFormatProperties(physical_device, f.format, &properties);
      const VkFormatFeatureFlags features =
          second_tiling == VK_IMAGE_TILING_LINEAR ? properties.linearTilingFeatures : properties.optimalTilingFeatures;
      // Optimal tiling must be supported by every format in the list, so a missing one is a
      // failure. Linear tiling is optional and merely skipped.
      ASSERT_TRUE(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) << f.format;
      if (!(features & VK_FORMAT_FEATURE_TRANSFER_DST_BIT)) continue;
      SCOPED_TRACE(testing::Message() << "format " << f.format << ", second image tiling " << second_tiling);
      {
        SCOPED_TRACE("compute path");
        // The patch scales with the block so that it stays on block borders: {8, 8, 16, 8, 24}
        // texels for an uncompressed format and {64, 64, 128, 64, 192} for blocks of 8. The
        // enclosing braces end the trace, so that the next call isn't labelled with both paths.
        expect_round_trip(f, second_tiling, kSize, {8 * block, 8 * block, 16 * f.block, 8 * f.block, 24 * f.block});
      }
      SCOPED_TRACE("fragment path");
      expect_round_trip(f, second_tiling, kLarge, {block, 0, kSize, kLarge, kSize + 2 * f.block});
    }
  }
}

// A layer's synchronisation word, the head of its tile status area, says while it is not 0 that the tile signatures
// behind it describe the layer's memory. A transfer into a layer clears the layer's word; the words of the layers that
// it only reads, or does not touch, stay as they were.
TEST_F(ImageCopyTest, ATransferIntoALayerClearsThatLayersSynchronisationWord) {
  constexpr uint64_t kSignaturesHeld = 0x600d5167;  // A word that no job has cleared.
  constexpr uint32_t kLayers = 3, kLayer = 1;
  constexpr VkImageUsageFlags kUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  constexpr VkImageSubresourceLayers kWritten{VK_IMAGE_ASPECT_COLOR_BIT, 0, kLayer, 1};
  // `words` point into the image's mapped memory, one for each layer. They can be written and read
  // for as long as that memory stays mapped, which is until teardown.
  struct Layers {
    VkImage image;
    std::array<uint64_t*, kLayers> words;
  };
  // An image of three layers, each with its word in the image's mapped memory.
  const auto make_layers = [&](uint32_t size) {
    VkImageCreateInfo info = image_info(VK_FORMAT_R8G8B8A8_UNORM, size, kUsage);
    info.arrayLayers = kLayers;
    // The image's memory is the last allocated at this point, which the two uses of
    // memories.back() below depend on.
    Layers made{make_image(info), {}};
    void* mapped = nullptr;
    EXPECT_EQ(vkMapMemory(device, memories.back(), 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    // Looks into the driver's own objects behind the handles. Images and memory are
    // non-dispatchable handles, which the loader hands on as the driver made them, so they can be
    // turned back into the driver's types.
    const vulkan::image& record = *vulkan::from_handle<vulkan::image>(made.image);
    const uint64_t base = vulkan::from_handle<vulkan::device_memory>(memories.back())->memory.address;
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
      const uint64_t word = record.record(0, layer).tile_status;
      EXPECT_NE(word, 0u) << "layer " << layer;
      // The record holds a GPU address. Subtracting the address at which the allocation starts
      // gives an offset that is valid in the host mapping as well. A zero address has been
      // reported just above.
      made.words[layer] = reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(mapped) + (word - base));
    }
    return made;
  };
  struct Case {
    const char* name;
    uint32_t size;  // 256 a side copies through the compute path, 257 through the fragment path.
    bool writes;    // Into layer 1 of the first image.
    // Takes the command buffer, the image whose layer 1 is the target, the image used as a source,
    // a buffer and the edge length. The transfers that don't need all of them ignore the rest, so
    // one loop can run every case.
    std::function<void(VkCommandBuffer, const Layers&, const Layers&, VkBuffer, uint32_t)> record;
  };
  const auto buffer_to_image = [&](VkCommandBuffer commands, const Layers& image, const Layers&, VkBuffer buffer,
                                   uint32_t size) {
    const VkBufferImageCopy region{0, 0, 0, kWritten, {0, 0, 0}, {size, size, 1}};
    vkCmdCopyBufferToImage(commands, buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  };
  const auto image_to_image = [&](VkCommandBuffer commands, const Layers& image, const Layers& source, VkBuffer,
                                  uint32_t size) {
    const VkImageCopy region{kWritten, {0, 0, 0}, kWritten, {0, 0, 0}, {size, size, 1}};
    vkCmdCopyImage(commands, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  };
  const Case cases[] = {
      {"buffer to image, compute", kSize, true, buffer_to_image},
      {"buffer to image, fragment", kSize + 1, true, buffer_to_image},
      {"image to image, compute", kSize, true, image_to_image},
      {"image to image, fragment", kSize + 1, true, image_to_image},
      {"clear", kSize, true,
       [](VkCommandBuffer commands, const Layers& image, const Layers&, VkBuffer, uint32_t) {
         const VkClearColorValue value{.float32 = {1, 0, 0.5f, 1}};
         const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, kLayer, 1};
         vkCmdClearColorImage(commands, image.image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
       }},
      {"image to buffer", kSize, false,
       [](VkCommandBuffer commands, const Layers& image, const Layers&, VkBuffer buffer, uint32_t size) {
         const VkBufferImageCopy region{0, 0, 0, kWritten, {0, 0, 0}, {size, size, 1}};
         vkCmdCopyImageToBuffer(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layers image = make_layers(c.size), other = make_layers(c.size);
    const Buffer buffer = make_pattern(c.size * c.size * 4, 5);
    // Set after the images are made and before the submit, for every layer of both. A word that
    // reads 0 afterwards was therefore cleared by this job.
    for (const Layers* layers : {&image, &other}) {
      for (uint64_t* word : layers->words) *word = kSignaturesHeld;
    }
    VkCommandBuffer commands = begin();
    c.record(commands, image, other, buffer.buffer, c.size);
    transfer_barrier(commands);
    ASSERT_EQ(run(commands), VK_SUCCESS);
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
      // Only layer 1 of the image written to may lose its word. Its neighbours catch a clear that
      // covers the whole image, and the words of `other` catch one aimed at the source.
      const bool cleared = c.writes && layer == kLayer;
      EXPECT_EQ(*image.words[layer], cleared ? 0 : kSignaturesHeld) << "layer " << layer;
      EXPECT_EQ(*other.words[layer], kSignaturesHeld) << "layer " << layer << " of the source";
    }
  }
}

// Timestamps after the work of their stages, in order; a reset on the GPU leaves its queries unavailable.
TEST_F(ComputeTest, TimestampsAroundADispatchAndAReset) {
  VkQueryPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_TIMESTAMP, 3};
  VkQueryPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateQueryPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  Buffer in = make_buffer(64), out = make_buffer(64);
  const auto [layout, pipeline, set] = make_scale(in, out);

  VkCommandBuffer commands = begin();
  // Queries must be reset before they are used. All three are, but only 0 and 1 get a timestamp,
  // so query 2 stands for one that is never available.
  vkCmdResetQueryPool(commands, pool, 0, 3);
  vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool, 0);
  bind(commands, pipeline, layout, {set});
  vkCmdDispatch(commands, 1, 1, 1);
  vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, pool, 1);
  // The GPU copies what it wrote: 64-bit values with their availability, and the first two as 32-bit ones.
  Buffer copies = make_buffer(3 * 4 + 2 * 2);
  const VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
  vkCmdCopyQueryPoolResults(commands, pool, 0, 3, copies.buffer, 0, 16, flags);
  vkCmdCopyQueryPoolResults(commands, pool, 0, 2, copies.buffer, 48, 8, VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  // Zeroed because the value of an unavailable query is not written. VK_NOT_READY comes back on
  // account of query 2, yet the other two and all three availabilities are filled in.
  uint64_t results[3][2] = {};
  EXPECT_EQ(vkGetQueryPoolResults(device, pool, 0, 3, sizeof(results), results, sizeof(results[0]), flags),
            VK_NOT_READY);
  EXPECT_EQ(std::memcmp(copies.words, results, 2 * sizeof(results[0])), 0);
  EXPECT_EQ(copies.words[8], kUntouched);  // An unavailable query keeps its value, and has its availability.
  EXPECT_EQ(copies.words[9], kUntouched);
  EXPECT_EQ(copies.words[10] | copies.words[11], 0u);
  for (unsigned query = 0; query < 2; ++query) {
    // A value too large for 32 bits is expected to saturate, not wrap: 0x100000005 would give
    // 0xffffffff and not 5.
    EXPECT_EQ(copies.words[12 + 2 * query], uint32_t(std::min<uint64_t>(results[query][0], UINT32_MAX))) << query;
    EXPECT_EQ(copies.words[13 + 2 * query], 1u) << query;
  }
  EXPECT_NE(results[0][1], 0u);
  EXPECT_NE(results[1][1], 0u);
  EXPECT_EQ(results[2][1], 0u);  // Never written.
  EXPECT_LE(results[0][0], results[1][0]);
  // The input was left as make_buffer() filled it, so each word is kUntouched and the product
  // wraps at 32 bits. It shows that the dispatch between the timestamps really ran.
  EXPECT_EQ(out.words[5], kUntouched * 3 + 5);

  VkCommandBuffer reset = begin();
  // Resets query 1 alone. The check that follows wants query 0 still available and query 1 not.
  vkCmdResetQueryPool(reset, pool, 1, 1);
  ASSERT_EQ(run(reset), VK_SUCCESS);
  EXPECT_EQ(vkGetQueryPoolResults(device, pool, 0, 2, sizeof(results), results, sizeof(results[0]), flags),
            VK_NOT_READY);
  EXPECT_NE(results[0][1], 0u);
  EXPECT_EQ(results[1][1], 0u);
  vkDestroyQueryPool(device, pool, nullptr);
}

// A range of queries that reaches past the pool's end is refused, also where its first query and its count add up to
// more than 32 bits hold.
TEST_F(ComputeTest, QueriesBeyondThePoolAreRefused) {
  VkQueryPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 3};
  VkQueryPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateQueryPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  Buffer copies = make_buffer(64);
  VkCommandBuffer copy = begin();
  // 2 + (2^32 - 2) is exactly 2^32, which wraps to 0 in 32 bits, so comparing the plain sum with
  // the pool's size would let this range through.
  vkCmdCopyQueryPoolResults(copy, pool, 2, UINT32_MAX - 1, copies.buffer, 0, 8, 0);
  // The vkCmd functions return nothing, so an error made while recording surfaces when the buffer
  // is ended. These buffers are ended directly and never submitted, which is why run() isn't used.
  EXPECT_EQ(vkEndCommandBuffer(copy), VK_ERROR_INITIALIZATION_FAILED);
  // 3 is the first index past a pool of three. UINT32_MAX becomes 0 when 1 is added to it, the
  // same trap as above with a count of one.
  for (uint32_t query : {3u, UINT32_MAX}) {
    VkCommandBuffer begun = begin();
    vkCmdBeginQuery(begun, pool, query, 0);
    EXPECT_EQ(vkEndCommandBuffer(begun), VK_ERROR_INITIALIZATION_FAILED) << query;
  }
  vkDestroyQueryPool(device, pool, nullptr);
}

// An occlusion query without draws counts nothing, and is available once the work before its end has run.
TEST_F(ComputeTest, AnOcclusionQueryWithoutDrawsCountsNothing) {
  VkQueryPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 2};
  VkQueryPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateQueryPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  VkCommandBuffer commands = begin();
  vkCmdResetQueryPool(commands, pool, 0, 2);
  vkCmdBeginQuery(commands, pool, 1, VK_QUERY_CONTROL_PRECISE_BIT);
  vkCmdEndQuery(commands, pool, 1);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  // Preset to 7, a value that no expectation below accepts, so a result that was never written
  // can't pass for a count of 0.
  uint64_t results[2][2] = {{7, 7}, {7, 7}};
  EXPECT_EQ(
      vkGetQueryPoolResults(device, pool, 1, 1, sizeof(results[1]), results[1], sizeof(results[1]),
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
      VK_SUCCESS);
  EXPECT_EQ(results[1][0], 0u);
  EXPECT_EQ(results[1][1], 1u);
  EXPECT_EQ(vkGetQueryPoolResults(device, pool, 0, 1, sizeof(results[0]), results[0], sizeof(results[0]),
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
            VK_NOT_READY);
  EXPECT_EQ(results[0][1], 0u);
  vkDestroyQueryPool(device, pool, nullptr);
}

// A stream query without captures counts no primitives, written or needed, and is available once the work before its
// end has run; a query that has not run stays unavailable.
TEST_F(ComputeTest, AStreamQueryWithoutCapturesCountsNothing) {
  VkQueryPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0,
                                  VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 2};
  VkQueryPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateQueryPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  VkCommandBuffer commands = begin();
  vkCmdResetQueryPool(commands, pool, 0, 2);
  vkCmdBeginQuery(commands, pool, 1, 0);
  vkCmdEndQuery(commands, pool, 1);
  ASSERT_EQ(run(commands), VK_SUCCESS);
  constexpr VkQueryResultFlags kFlags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
  // This type of query gives two counts, primitives written and primitives needed, so the
  // availability comes third and not second.
  uint64_t results[2][3] = {{7, 7, 7}, {7, 7, 7}};
  EXPECT_EQ(vkGetQueryPoolResults(device, pool, 1, 1, sizeof(results[1]), results[1], sizeof(results[1]),
                                  kFlags | VK_QUERY_RESULT_WAIT_BIT),
            VK_SUCCESS);
  EXPECT_EQ(results[1][0], 0u);
  EXPECT_EQ(results[1][1], 0u);
  EXPECT_EQ(results[1][2], 1u);
  EXPECT_EQ(vkGetQueryPoolResults(device, pool, 0, 1, sizeof(results[0]), results[0], sizeof(results[0]), kFlags),
            VK_NOT_READY);
  EXPECT_EQ(results[0][2], 0u);
  vkDestroyQueryPool(device, pool, nullptr);
}

// A store far beyond every mapping faults its job: the wait reports the device lost, and so does every later submit,
// without a hang.
TEST_F(ComputeTest, AFaultingJobLosesTheDevice) {
  Buffer values = make_buffer(64);
  VkDescriptorSetLayout set_layout = make_set_layout({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
  VkPipelineLayout layout = make_layout({set_layout}, 4);
  VkPipeline pipeline = make_pipeline(k_far_write_comp, layout);
  VkDescriptorSet set = make_set(set_layout);
  write_buffer(set, 0, values);

  // 0x3fff0000 words are 0xfffc0000 bytes, 256 KiB short of 4 GiB. The value is still below 2^32
  // when turned into bytes.
  const uint32_t distance = 0x3fff0000;  // Words: nearly 4 GiB beyond the buffer.
  VkCommandBuffer commands = begin();
  bind(commands, pipeline, layout, {set});
  vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(distance), &distance);
  vkCmdDispatch(commands, 1, 1, 1);
  EXPECT_EQ(run(commands), VK_ERROR_DEVICE_LOST);
  // An empty command buffer that could not fault by itself, so its error comes from the device
  // having been lost earlier. run() returns it whether the submit or the wait reports it.
  VkCommandBuffer later = begin();
  EXPECT_EQ(run(later), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(vkQueueWaitIdle(queue), VK_ERROR_DEVICE_LOST);
}

}  // namespace
}  // namespace quor::test
