/*
 * Creates set and pipeline layouts through the Vulkan entry points, then looks behind the handles
 * at the binding tables they produce. The tests cover the numbering of descriptors across sets,
 * the lifetime of a layout that is still referenced, failed allocations, and the description that
 * pipeline_description_build derives from a table for the compiler. The fixture collects the
 * handles it creates and destroys them at the end, pipeline layouts first and conversions last.
 */
#include "vulkan/src/resources/pipeline_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "vulkan/src/entry/descriptor_entries.h"
#include "vulkan/src/entry/pipeline_entries.h"
#include "vulkan/src/entry/sampler_entries.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/pipeline_description.h"
#include "vulkan/tests/device_record.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

// A descriptor class serves as an index into the arrays of a table and as a bit position in
// class_mask.
constexpr unsigned kSamplers = to_underlying(descriptor_class::sampler);
constexpr unsigned kImages = to_underlying(descriptor_class::image);
constexpr unsigned kUniformBuffers = to_underlying(descriptor_class::uniform_buffer);
constexpr unsigned kStorageBuffers = to_underlying(descriptor_class::storage_buffer);

// Makes the binding visible to all stages. For an inline uniform block Vulkan defines the count as
// a size in bytes, not a number of descriptors. The immutable samplers are passed as a pointer and
// must live until the set layout is created.
VkDescriptorSetLayoutBinding binding(uint32_t number, VkDescriptorType type, uint32_t count,
                                     const VkSampler* immutable = nullptr) {
  return {number, type, count, VK_SHADER_STAGE_ALL, immutable};
}

class PipelineLayouts : public ::testing::Test {
 protected:
  // Destroys in the reverse order of dependence: pipeline layouts refer to set layouts, set
  // layouts to immutable samplers, and samplers to conversions. The device is a member, so it is
  // still alive while this body runs.
  ~PipelineLayouts() override {
    for (VkPipelineLayout layout : pipeline_layouts) vkDestroyPipelineLayout(device.handle(), layout, nullptr);
    for (VkDescriptorSetLayout layout : set_layouts) vkDestroyDescriptorSetLayout(device.handle(), layout, nullptr);
    for (VkSampler sampler : samplers) vkDestroySampler(device.handle(), sampler, nullptr);
    for (VkSamplerYcbcrConversion conversion : conversions)
      vkDestroySamplerYcbcrConversion(device.handle(), conversion, nullptr);
  }

  // The fixture owns the returned handle, so a test must not destroy it as well.
  VkDescriptorSetLayout make_set_layout(std::vector<VkDescriptorSetLayoutBinding> bindings) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout;
    EXPECT_EQ(vkCreateDescriptorSetLayout(device.handle(), &info, nullptr, &layout), VK_SUCCESS);
    set_layouts.push_back(layout);
    return layout;
  }

  // Returns the driver's object behind the handle, which lets tests read its tables. The reference
  // is valid until the fixture is destroyed.
  pipeline_layout& make_layout(std::vector<VkDescriptorSetLayout> sets, uint32_t push_constant_ranges = 0) {
    VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, 16};
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = uint32_t(sets.size());
    info.pSetLayouts = sets.data();
    info.pushConstantRangeCount = push_constant_ranges;
    info.pPushConstantRanges = &range;
    VkPipelineLayout layout;
    EXPECT_EQ(vkCreatePipelineLayout(device.handle(), &info, nullptr, &layout), VK_SUCCESS);
    pipeline_layouts.push_back(layout);
    return *from_handle<pipeline_layout>(layout);
  }

  // The conversion has to exist first, because the sampler names it through its pNext chain, and
  // it stays alive until the samplers are gone.
  VkSampler make_ycbcr_sampler() {
    VkSamplerYcbcrConversionCreateInfo conversion_info{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
    conversion_info.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    conversion_info.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
    conversion_info.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
    // Blue is forced to zero and the other channels are left as identity. The compiler's slot
    // records are later checked against these values.
    conversion_info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                  VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_IDENTITY};
    VkSamplerYcbcrConversion conversion;
    EXPECT_EQ(vkCreateSamplerYcbcrConversion(device.handle(), &conversion_info, nullptr, &conversion), VK_SUCCESS);
    conversions.push_back(conversion);
    VkSamplerYcbcrConversionInfo chained{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO, nullptr, conversion};
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO, &chained};
    VkSampler sampler;
    EXPECT_EQ(vkCreateSampler(device.handle(), &info, nullptr, &sampler), VK_SUCCESS);
    samplers.push_back(sampler);
    return sampler;
  }

  test::DeviceRecord device;
  std::vector<VkDescriptorSetLayout> set_layouts;
  std::vector<VkPipelineLayout> pipeline_layouts;
  std::vector<VkSampler> samplers;
  std::vector<VkSamplerYcbcrConversion> conversions;
};

// Uniform buffers are numbered after the driver's 14 slots and inline blocks after every uniform buffer; a class that
// one set supplies is read from that set's memory, and uniform and storage buffers are always merged.
TEST_F(PipelineLayouts, SetsAreNumberedClassByClass) {
  // The inline block's 64 is a size in bytes, so the block still takes a single slot.
  VkDescriptorSetLayout first = make_set_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2),
                                                 binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3),
                                                 binding(2, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 64)});
  VkDescriptorSetLayout second = make_set_layout(
      {binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1), binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1),
       binding(2, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 32), binding(3, VK_DESCRIPTOR_TYPE_SAMPLER, 2)});
  const pipeline_layout& layout = make_layout({first, second}, 1);

  const pipeline_binding_table& table = layout.bindings.table_for(shader_stage::fragment);
  // Only bit 0 is set although the bindings are visible to all stages: the stages share one table,
  // and the fragment stage is given that one.
  EXPECT_EQ(layout.bindings.stage_mask, 1u);
  EXPECT_EQ(table.value, 1);
  EXPECT_EQ(table.set_mask, 0b11u);
  const pipeline_binding_set& set0 = table.sets[0];
  const pipeline_binding_set& set1 = table.sets[1];
  // Set 0's two uniform buffers take 14 and 15 and set 1's takes 16, so the inline blocks start at
  // 17, with set 1's at 18. Images run 0 to 2 in set 0 and continue at 3 in set 1. Samplers occur
  // in set 1 only and start at 0.
  EXPECT_EQ(std::vector<uint32_t>(set0.slots, set0.slots + 3), (std::vector<uint32_t>{14, 0, 17}));
  EXPECT_EQ(std::vector<uint32_t>(set1.slots, set1.slots + 4), (std::vector<uint32_t>{3, 16, 18, 0}));
  // The last index is relative to the set: three images give 2, two samplers give 1. A class that
  // the set lacks gets kNoIndex, since 0 would mean one descriptor.
  EXPECT_EQ(set0.last_index[kImages], 2u);
  EXPECT_EQ(set1.last_index[kSamplers], 1u);
  EXPECT_EQ(set1.last_index[kStorageBuffers], kNoIndex);

  const pipeline_binding_class& samplers_class = table.classes[kSamplers];
  // Only set 1 has samplers, so the table names that set and reserves no merged region.
  EXPECT_EQ(samplers_class.set_count, 1);
  EXPECT_EQ(samplers_class.sets[0], 1);
  EXPECT_EQ(samplers_class.merged_size, 0u);
  const pipeline_binding_class& images_class = table.classes[kImages];
  EXPECT_EQ(images_class.total, 4u);
  EXPECT_EQ(images_class.merged_size, region_bytes(descriptor_class::image, 4));
  // The merged region covers the 14 driver slots and the three uniform buffers. The inline blocks
  // numbered behind them are not part of it.
  EXPECT_EQ(table.classes[kUniformBuffers].merged_size, region_bytes(descriptor_class::uniform_buffer, 14 + 3));
  EXPECT_EQ(table.inline_block_count, 2u);
  // The storage buffer bit is absent because neither set declares one.
  EXPECT_EQ(table.class_mask, 1u << kSamplers | 1u << kImages | 1u << kUniformBuffers |
                                  1u << to_underlying(descriptor_class::inline_block));
}

// The application may destroy the set layouts and the pipeline layout while a pipeline still holds the latter.
TEST_F(PipelineLayouts, AReferenceKeepsTheLayoutAndItsSets) {
  // Serves here as a counter of live allocations. It is declared before the device that uses it,
  // so it is destroyed after it.
  test::FailingAllocator memory;
  test::DeviceRecord counted(callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, {}));
  VkDescriptorSetLayoutBinding images = binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2);
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &images};
  VkDescriptorSetLayout set;
  ASSERT_EQ(vkCreateDescriptorSetLayout(counted.handle(), &set_info, nullptr, &set), VK_SUCCESS);
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set};
  VkPipelineLayout handle;
  ASSERT_EQ(vkCreatePipelineLayout(counted.handle(), &info, nullptr, &handle), VK_SUCCESS);
  // Taken while the handle is still valid; from the destroy call on, only the retained reference
  // keeps the object alive.
  pipeline_layout& layout = *from_handle<pipeline_layout>(handle);

  pipeline_layout_retain(layout);
  vkDestroyDescriptorSetLayout(counted.handle(), set, nullptr);
  vkDestroyPipelineLayout(counted.handle(), handle, nullptr);
  EXPECT_GT(memory.live(), 0u);
  // The set layout's handle is gone by now, yet its bindings can still be read through the table,
  // so the pipeline layout holds a reference to the set as well.
  EXPECT_EQ(layout.bindings.tables[0].sets[0].layout->binding_entries()[0].count, 2u);
  // Dropping the last reference frees the layout and, through it, the set layout. Nothing may
  // remain, although the device itself still exists.
  pipeline_layout_release(&layout);
  EXPECT_EQ(memory.live(), 0u);
  // Vulkan allows destroying a null handle, which must do nothing.
  vkDestroyPipelineLayout(counted.handle(), VK_NULL_HANDLE, nullptr);
}

// Even an empty layout has its one table, so code that reads tables[0] needs no special case. The
// class mask is zero too: the driver's own uniform buffer slots do not count as a class in use.
TEST_F(PipelineLayouts, WithoutSetsTheTableIsEmptyAndPushConstantsAreKept) {
  const pipeline_layout& layout = make_layout({}, 2);
  EXPECT_EQ(layout.bindings.stage_mask, 1u);
  EXPECT_EQ(layout.bindings.tables[0].set_mask, 0u);
  EXPECT_EQ(layout.bindings.tables[0].class_mask, 0u);
  EXPECT_EQ(layout.bindings.tables[0].value, 1);
}

// Fails the first allocation, then the second, and so on, until both layouts are created without
// reaching the failing one. Each round has a new allocator and device, so the count starts afresh.
TEST(PipelineLayout, FailedAllocationsLeaveNothing) {
  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator failing(fail_at);
    test::DeviceRecord counted(callbacks_or(failing.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, {}));
    VkDescriptorSetLayoutBinding images = binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2);
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                             &images};
    VkDescriptorSetLayout set = VK_NULL_HANDLE;
    // When the failure falls into the set layout there is no pipeline layout to create, so the
    // loop goes on to the next allocation.
    if (vkCreateDescriptorSetLayout(counted.handle(), &set_info, nullptr, &set) != VK_SUCCESS) continue;
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkResult result = vkCreatePipelineLayout(counted.handle(), &info, nullptr, &layout);
    // After a failure the handle is still null, and destroying null is allowed, so success and
    // failure share this cleanup.
    vkDestroyPipelineLayout(counted.handle(), layout, nullptr);
    vkDestroyDescriptorSetLayout(counted.handle(), set, nullptr);
    EXPECT_EQ(failing.live(), 0u) << "allocation " << fail_at;
    if (result == VK_SUCCESS) break;
    EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
}

// What the compiler is told comes from the same numbering as the draw-time tables: each binding's flat index, inline
// blocks tagged as direct addresses, a combined image sampler's samplers by index, and the slot records of YCbCr
// conversions at the index of their samplers.
TEST_F(PipelineLayouts, TheCompilerIsToldTheLayoutsNumbering) {
  VkSampler ycbcr[] = {make_ycbcr_sampler(), make_ycbcr_sampler()};
  // Binding number 1 is left out, so the numbers have a gap that the description has to represent.
  VkDescriptorSetLayout first = make_set_layout(
      {binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1), binding(2, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 16)});
  VkDescriptorSetLayout second = make_set_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1),
                                                  binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, ycbcr)});
  const pipeline_layout& layout = make_layout({first, second});

  scratch_allocator scratch;
  scratch.init_host(device.record().default_allocator(), device.record().default_allocator());
  // The description's arrays are built with the scratch allocator, so scratch is declared first
  // and outlives it.
  pipeline_description description;
  ASSERT_EQ(pipeline_description_build(description, layout.bindings.tables[0], nullptr, nullptr, scratch), Result::Ok);
  const cmpbep_descriptor_layout& described = description.layout;
  ASSERT_NE(described.sets, nullptr);
  EXPECT_EQ(described.input_attachments, nullptr);

  const cmpbep_descriptor_set& set0 = described.sets[0];
  // The arrays are indexed by binding number, so the count is the highest number plus one and not
  // the two bindings declared.
  ASSERT_EQ(set0.binding_count, 3u);
  EXPECT_EQ(set0.addresses[0], 0u);
  EXPECT_EQ(set0.sampler_indices[0], 0);
  EXPECT_EQ(set0.addresses[1], kNoIndex);  // Binding 1 is not declared.
  // The layout's only uniform buffer takes slot 14, which puts the block at 15. The tag in the
  // upper bits tells the compiler that the slot holds the data's address directly.
  EXPECT_EQ(set0.addresses[2], kInlineBlockTag << kSlotTagShift | (14 + 1));

  const cmpbep_descriptor_set& set1 = described.sets[1];
  ASSERT_EQ(set1.binding_count, 2u);
  EXPECT_EQ(set1.addresses[0], 14u);
  // A binding without samplers has -1, because 0 is a valid sampler index.
  EXPECT_EQ(set1.sampler_indices[0], -1);
  EXPECT_EQ(set1.addresses[1], 0u);  // The first image.
  // Set 0's plain sampler has index 0, so the two immutable samplers are 1 and 2. The image half
  // of the same binding is numbered separately and starts at 0.
  EXPECT_EQ(set1.sampler_indices[1], 1);
  ASSERT_NE(set1.conversions, nullptr);
  // Conversion records are found by the sampler's flat index, not by its position within the
  // binding.
  for (int sampler : {1, 2}) {
    SCOPED_TRACE(sampler);
    // The first three words each pack two Vulkan enum values, the first in the low 32 bits and the
    // second in the high 32 bits.
    const uint64_t* words = set1.conversions[sampler].words;
    EXPECT_EQ(words[0],
              VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709 | uint64_t{VK_SAMPLER_YCBCR_RANGE_ITU_NARROW} << 32);
    // Identity swizzles arrive resolved to their own channel, so the compiler sees R, G and A, and
    // only the explicit ZERO for blue stays as given.
    EXPECT_EQ(words[1], VK_COMPONENT_SWIZZLE_R | uint64_t{VK_COMPONENT_SWIZZLE_G} << 32);
    EXPECT_EQ(words[2], VK_COMPONENT_SWIZZLE_ZERO | uint64_t{VK_COMPONENT_SWIZZLE_A} << 32);
    EXPECT_EQ(words[3], 8u);
  }
  // The plain sampler of set 0 converts nothing.
  EXPECT_EQ(set1.conversions[0].words[0], 0u);
  EXPECT_EQ(set1.conversions[0].words[1], 0u);
  // Sets beyond those in the layout are still present and empty, so a lookup by set number finds
  // no bindings.
  EXPECT_EQ(described.sets[2].binding_count, 0u);
}

// A fragment shader learns where the subpass puts its outputs and which input attachments it may read from the tile.
TEST_F(PipelineLayouts, TheSubpassGivesColourSlotsAndInputAttachments) {
  const pipeline_layout& layout = make_layout({});
  subpass_compile_state subpass;
  subpass.colour_slots.fill(cmpbep_descriptor_layout::kNoColourSlot);
  // Output 0 goes to colour attachment 1, and the remaining outputs have no attachment.
  subpass.colour_slots[0] = 1;
  subpass.colour_formats[1] = 0x1234;
  // Only entry 2 is in use. The others stay value-initialised, which the build has to take as
  // absent.
  std::array<input_attachment_record, subpass_compile_state::kAttachments> inputs{};
  inputs[2] = {3, 0x1234, 1, 7};

  scratch_allocator scratch;
  scratch.init_host(device.record().default_allocator(), device.record().default_allocator());
  pipeline_description description;
  ASSERT_EQ(pipeline_description_build(description, layout.bindings.tables[0], &subpass, inputs.data(), scratch),
            Result::Ok);
  ASSERT_NE(description.layout.colour_slots, nullptr);
  EXPECT_EQ((*description.layout.colour_slots)[0], 1);
  EXPECT_EQ((*description.layout.colour_slots)[1], cmpbep_descriptor_layout::kNoColourSlot);
  const cmpbep_input_attachment_map* map = description.layout.input_attachments;
  ASSERT_NE(map, nullptr);
  // The map is packed: the record from entry 2 lands in the first place under its index 3, and
  // kEnd closes the list.
  EXPECT_EQ(map->indices[0], 3);
  EXPECT_EQ(map->indices[1], cmpbep_input_attachment_map::kEnd);
  EXPECT_EQ(map->slots[0], 1);
  EXPECT_EQ(map->read_modifiers[0], 7);
  // Formats are looked up by colour slot and not by place in the map, hence slot 1 here.
  EXPECT_EQ(map->formats[1], 0x1234u);

  // Without input attachments the map is absent.
  pipeline_description plain;
  // With every record cleared the build has nothing to list and leaves the pointer null, even
  // though a subpass and an input array are still passed.
  inputs.fill({});
  ASSERT_EQ(pipeline_description_build(plain, layout.bindings.tables[0], &subpass, inputs.data(), scratch), Result::Ok);
  EXPECT_EQ(plain.layout.input_attachments, nullptr);
}

}  // namespace
}  // namespace quor::vulkan
