/*
 * Runs the descriptor set entry points on a device record and reads the memory of the sets back. A
 * layout divides a set's table into regions by descriptor class, a pool hands out sets and counts
 * what is left, and writes fill the table. Tests call make_layout, make_pool and allocate in that
 * order, since allocate uses the fixture's pool, and then compare table bytes with values worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/src/entry/descriptor_entries.h"
#include "vulkan/src/entry/sampler_entries.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/sampler.h"
#include "vulkan/tests/device_record.h"

namespace quor::vulkan {
namespace {

VkDescriptorSetLayoutBinding binding(uint32_t number, VkDescriptorType type, uint32_t count,
                                     const VkSampler* immutable = nullptr) {
  return {number, type, count, VK_SHADER_STAGE_ALL, immutable};
}

class DescriptorSets : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the device is still there. A test without a
  // pool leaves the null handle, which Vulkan allows here.
  ~DescriptorSets() override {
    vkDestroyDescriptorPool(device.handle(), pool, nullptr);
    for (VkDescriptorSetLayout layout : layouts) vkDestroyDescriptorSetLayout(device.handle(), layout, nullptr);
  }

  // The bindings only have to live through the create call. The returned object stays valid until
  // the fixture destroys the handle kept in layouts.
  descriptor_set_layout& make_layout(std::vector<VkDescriptorSetLayoutBinding> bindings, const void* chain = nullptr) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, chain};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout;
    EXPECT_EQ(vkCreateDescriptorSetLayout(device.handle(), &info, nullptr, &layout), VK_SUCCESS);
    layouts.push_back(layout);
    return *from_handle<descriptor_set_layout>(layout);
  }

  // The fixture keeps a single pool handle, so a test may call this only once.
  descriptor_pool& make_pool(uint32_t max_sets, std::vector<VkDescriptorPoolSize> sizes, const void* chain = nullptr) {
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, chain};
    info.maxSets = max_sets;
    info.poolSizeCount = uint32_t(sizes.size());
    info.pPoolSizes = sizes.data();
    EXPECT_EQ(vkCreateDescriptorPool(device.handle(), &info, nullptr, &pool), VK_SUCCESS);
    return *from_handle<descriptor_pool>(pool);
  }

  VkResult allocate(const descriptor_set_layout& layout, VkDescriptorSet& set) {
    VkDescriptorSetLayout handle = to_handle<VkDescriptorSetLayout>(const_cast<descriptor_set_layout*>(&layout));
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &handle};
    return vkAllocateDescriptorSets(device.handle(), &info, &set);
  }

  test::DeviceRecord device;
  std::vector<VkDescriptorSetLayout> layouts;
  VkDescriptorPool pool = VK_NULL_HANDLE;
};

TEST_F(DescriptorSets, LayOutOneRegionForEachClass) {
  const descriptor_set_layout& layout =
      make_layout({binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 3), binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2)});
  EXPECT_EQ(layout.table.regions[0].offset, 0u);
  EXPECT_EQ(layout.table.regions[1].offset, 128u);  // 96 bytes of samplers and 16 kind bytes, aligned.
  // The arrays of the image region follow one another from 128 and end at 192, 224, 240, 288 and
  // 290; the total is not rounded up to the alignment of 32. Element 1 of array 2 is at 224 + 4 =
  // 228.
  EXPECT_EQ(layout.table.size, 128u + 64 + 32 + 16 + 48 + 2);
  EXPECT_EQ(layout.table.alignment, 32u);
  EXPECT_EQ(layout.table.offset_of(descriptor_class::image, 2, 1), 128u + 64 + 32 + 4);
}

TEST_F(DescriptorSets, CombinedImageSamplersKeepTheirSamplersBehindAllBindings) {
  const descriptor_set_layout& layout =
      make_layout({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1), binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 1),
                   binding(5, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1)});
  // The unused numbers 2 to 4 get entries with count 0, so a binding number indexes the array
  // directly. These are 6 entries, and the samplers of binding 0 take the next one, entry 6.
  ASSERT_EQ(layout.entry_count, 7u);  // Bindings 0 to 5, and the samplers of binding 0.
  EXPECT_EQ(layout.entries[2].count, 0u);
  EXPECT_EQ(layout.entries[1].base, 0);
  EXPECT_EQ(layout.entries[0].sampler_entry, 6);
  // Binding 1 has sampler 0, so the sampler of binding 0 comes after it despite the lower binding
  // number.
  EXPECT_EQ(layout.entries[6].base, 1);
  EXPECT_EQ(layout.entries[6].cls, descriptor_class::sampler);
}

TEST_F(DescriptorSets, InlineBlocksHaveAHeaderThatPointsAtTheirData) {
  const descriptor_set_layout& layout = make_layout({binding(0, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 20)});
  // Counted in bytes: 16 for the header and 48 for data, which hold the 20 asked for. The region
  // counts units of 16 bytes, hence 64 / 16 = 4.
  EXPECT_EQ(layout.entries[0].count, 64u);
  EXPECT_EQ(layout.table.regions[6].count, 4u);
  VkDescriptorPoolInlineUniformBlockCreateInfoEXT inline_info{
      VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO_EXT, nullptr, 1};
  make_pool(1, {{VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 20}}, &inline_info);
  VkDescriptorSet handle;
  ASSERT_EQ(allocate(layout, handle), VK_SUCCESS);
  const descriptor_set& set = *from_handle<descriptor_set>(handle);
  uint64_t header;
  std::memcpy(&header, set.memory.address, sizeof(header));
  EXPECT_EQ(header >> 12, (gpu_address_of(set.memory.address) + 16) / 16);
  // One of the 4 units is the header, and the field holds the data units less one: 3 - 1 = 2.
  EXPECT_EQ(header & 0xFFF, 64u / 16 - 2);

  const uint8_t data[4] = {1, 2, 3, 4};
  VkWriteDescriptorSetInlineUniformBlockEXT block{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK_EXT,
                                                  nullptr, sizeof(data), data};
  // For inline blocks Vulkan takes the array element and the descriptor count as a byte offset and
  // a byte size, so this writes 4 bytes at byte 8 of the data, behind the 16-byte header.
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,     &block, handle, 0, 8, sizeof(data),
                             VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT};
  vkUpdateDescriptorSets(device.handle(), 1, &write, 0, nullptr);
  EXPECT_EQ(std::memcmp(set.memory.address + 16 + 8, data, sizeof(data)), 0);
  // The pool's reserve was for one such block: a second set finds no room.
  VkDescriptorSet second;
  EXPECT_EQ(allocate(layout, second), VK_ERROR_OUT_OF_POOL_MEMORY);
}

TEST_F(DescriptorSets, PoolsRefuseWhatTheyHaveNoRoomForAndStartAgainOnceEmpty) {
  const descriptor_set_layout& layout = make_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1)});
  make_pool(2, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}});
  VkDescriptorSet sets[3];
  ASSERT_EQ(allocate(layout, sets[0]), VK_SUCCESS);
  ASSERT_EQ(allocate(layout, sets[1]), VK_SUCCESS);
  // The set count is what runs out: both sets are taken while 1 of the 3 buffers is left.
  EXPECT_EQ(allocate(layout, sets[2]), VK_ERROR_OUT_OF_POOL_MEMORY);
  const uint8_t* first = from_handle<descriptor_set>(sets[0])->memory.address;
  EXPECT_NE(from_handle<descriptor_set>(sets[1])->memory.address, first);
  EXPECT_EQ(vkFreeDescriptorSets(device.handle(), pool, 2, sets), VK_SUCCESS);
  ASSERT_EQ(allocate(layout, sets[0]), VK_SUCCESS);
  EXPECT_EQ(from_handle<descriptor_set>(sets[0])->memory.address, first);

  // Two sets at once where there is room for one: neither is kept.
  VkDescriptorSetLayout handles[2] = {layouts[0], layouts[0]};
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 2, handles};
  EXPECT_EQ(vkAllocateDescriptorSets(device.handle(), &info, sets + 1), VK_ERROR_OUT_OF_POOL_MEMORY);
  EXPECT_EQ(sets[1], VK_NULL_HANDLE);
  // A failed call must undo the set that did fit: the counters are back at 1 set and 3 - 1 = 2
  // buffers.
  EXPECT_EQ(from_handle<descriptor_pool>(pool)->allocated_sets, 1u);
  EXPECT_EQ(from_handle<descriptor_pool>(pool)->remaining[VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER], 2u);
}

TEST_F(DescriptorSets, WritesWalkOnThroughTheFollowingBindings) {
  const descriptor_set_layout& layout =
      make_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4), binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0),
                   binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 10)});
  make_pool(1, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 14}});
  VkDescriptorSet handle;
  ASSERT_EQ(allocate(layout, handle), VK_SUCCESS);
  buffer bound;
  bound.address = 0x10000;
  bound.size = 4096;
  const VkDescriptorBufferInfo info{to_handle<VkBuffer>(&bound), 0, 100};
  const VkDescriptorBufferInfo infos[5] = {info, info, info, info, info};
  // Starts at element 2 of binding 0 with 5 descriptors: 2 fill that binding, the empty binding 1
  // takes none and 3 go to the start of binding 2. In the table these are words 2 to 6.
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, handle, 0, 2, 5,
                             VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,      nullptr, infos};
  vkUpdateDescriptorSets(device.handle(), 1, &write, 0, nullptr);
  const auto* words = reinterpret_cast<const uint64_t*>(from_handle<descriptor_set>(handle)->memory.address);
  // Address 0x10000 is 0x1000 in units of 16 bytes, placed from bit 12 on. The 100 bytes round up
  // to 7 units, held less one as 6 in the low 12 bits.
  const uint64_t expected = 0x1000006;
  // The words not listed are zero, so the loop also checks that nothing behind word 6 was touched.
  const uint64_t written[14] = {0, 0, expected, expected, expected, expected, expected};
  for (unsigned i = 0; i < 14; ++i) EXPECT_EQ(words[i], written[i]) << i;
}

TEST_F(DescriptorSets, ImmutableSamplersStayWhateverAWriteNames) {
  VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // A maxLod of 4 with linear mipmapping gives this sampler the kind byte 2, and the maxLod of 0
  // gives the other one 0, so the checks can tell them apart.
  sampler_info.maxLod = 4;
  sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  VkSampler immutable, other;
  ASSERT_EQ(vkCreateSampler(device.handle(), &sampler_info, nullptr, &immutable), VK_SUCCESS);
  sampler_info.maxLod = 0;
  ASSERT_EQ(vkCreateSampler(device.handle(), &sampler_info, nullptr, &other), VK_SUCCESS);
  const descriptor_set_layout& layout =
      make_layout({binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, &immutable), binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 1)});
  make_pool(1, {{VK_DESCRIPTOR_TYPE_SAMPLER, 2}});
  VkDescriptorSet handle;
  ASSERT_EQ(allocate(layout, handle), VK_SUCCESS);
  const descriptor_set& set = *from_handle<descriptor_set>(handle);
  const gpu::SamplerDescriptor& expected = from_handle<sampler>(immutable)->descriptor;
  // No write has happened yet: allocating the set already put the immutable sampler into the
  // table.
  EXPECT_EQ(std::memcmp(set.memory.address, &expected, sizeof(expected)), 0);
  EXPECT_EQ(set.memory.address[layout.table.offset_of(descriptor_class::sampler, 1, 0)], 2);

  VkDescriptorImageInfo image{other};
  VkWriteDescriptorSet write{
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, handle, 1, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLER, &image};
  vkUpdateDescriptorSets(device.handle(), 1, &write, 0, nullptr);
  EXPECT_EQ(set.memory.address[layout.table.offset_of(descriptor_class::sampler, 1, 1)], 0);
  // The reference expected points into this sampler, so it must live until the last comparison.
  vkDestroySampler(device.handle(), immutable, nullptr);
  vkDestroySampler(device.handle(), other, nullptr);
}

}  // namespace
}  // namespace quor::vulkan
