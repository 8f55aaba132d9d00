/*
 * Drives draw_state directly: the tests hand it the records that bind and set calls take, then
 * read back its public fields for addresses, offsets, dirty bits and bindings. Binding index 0
 * belongs to graphics and index 1 to compute. The plain tests need no device. The RecordingMemory
 * tests open one and pass its command memory along, since pushed constants and dynamic offsets are
 * kept outside the state. Dirty bits add up over calls until a reset or the test itself clears
 * them.
 */
#include "vulkan/src/commands/recording_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

TEST(RecordingState, AVertexBufferKeepsItsOffsetUnlessTheStartIsAligned) {
  buffer bound;
  bound.address = 0x100000;
  bound.size = 4096;
  struct Case {
    VkDeviceSize offset;
    vertex_binding expected;
  };
  // Offset 128 moves the start itself to 0x100080, which leaves 3968 bytes and no offset. Offset
  // 12 would start at 0x10000c, so the address and the whole size stay and the 12 is carried
  // beside them.
  const Case cases[] = {
      {0, {0x100000, 4096, 0}},
      {128, {0x100080, 4096 - 128, 0}},
      {12, {0x100000, 4096, 12}},
  };
  // One state serves all the cases, so each bind has to overwrite what the last one left: the
  // third must bring the address back from 0x100080 to 0x100000.
  draw_state state;
  for (const Case& c : cases) {
    // The records count from first_binding: entry 0 of the array lands in slot 3 of the state.
    bind_vertex_buffers_desc desc{.first_binding = 3, .binding_count = 1};
    desc.bindings[0] = {to_handle<VkBuffer>(&bound), c.offset};
    state.bind_vertex_buffers(desc);
    EXPECT_EQ(state.vertex_buffers[3].address, c.expected.address) << c.offset;
    EXPECT_EQ(state.vertex_buffers[3].size, c.expected.size) << c.offset;
    EXPECT_EQ(state.vertex_buffers[3].offset, c.expected.offset) << c.offset;
  }
}

TEST(RecordingState, TheIndexBufferStartsAtAnAlignedBlock) {
  buffer bound;
  bound.address = 0x200000;
  bound.size = 1000;
  draw_state state;
  // 0x200000 + 100 is 0x200064, which lies 36 bytes into the 64-byte block at 0x200040. The size
  // still counts from the bound offset, 1000 - 100, and not from the block's start. The trailing 2
  // is the size of an index in bytes, from which the 16-bit type follows.
  state.bind_index_buffer({{to_handle<VkBuffer>(&bound), 100}, 2});
  EXPECT_EQ(state.index_base, 0x200040u);
  EXPECT_EQ(state.index_offset, 36u);
  EXPECT_EQ(state.index_buffer_size, 900u);
  EXPECT_EQ(state.index_type, index_type_code::uint16);
  EXPECT_EQ(state.index_size, 2);
}

TEST(RecordingState, StencilValuesAreBytesOfTheirFace) {
  draw_state state;
  // Only the low byte of a value is kept, so 0x1ab becomes 0xab. The back face is entry 1, and the
  // front face's entry must not change with it.
  state.set_stencil({stencil_value::reference, stencil_side::back, 0x1ab});
  state.set_stencil({stencil_value::write_mask, stencil_side::front, 0x0f});
  EXPECT_EQ(state.stencil_reference[1], 0xab);
  EXPECT_EQ(state.stencil_reference[0], 0);
  EXPECT_EQ(state.stencil_write_mask[0], 0x0f);
  EXPECT_EQ(state.dirty, uint8_t(dirty_state::stencil_reference) | uint8_t(dirty_state::stencil_write_mask));
}

TEST(RecordingState, AResetKeepsTheDynamicValuesButNotTheirDirtyBits) {
  draw_state state;
  state.set_viewport({1, 2, 3, 4, 0, 1});
  state.set_scissor({5, 6, 7, 8});
  // The handle points at no pipeline: a bind for compute may store it but not read through it,
  // while a graphics bind reads the pipeline's viewport and scissor.
  state.bind_pipeline({reinterpret_cast<VkPipeline>(0x40), true});
  // Cleared by hand, so that the check below can tell that the reset sets it again.
  state.bindings[1].rebind = false;
  state.reset();
  EXPECT_EQ(state.viewport, (viewport_desc{1, 2, 3, 4, 0, 1}));
  EXPECT_EQ(state.scissor, (std::array<uint32_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(state.dirty, 0);
  EXPECT_EQ(state.bindings[1].pipeline, VK_NULL_HANDLE);
  EXPECT_TRUE(state.bindings[1].rebind);
}

// A graphics pipeline's static viewport and scissor replace the recorded ones; its dynamic ones leave them alone.
TEST(RecordingState, BindingAPipelineAppliesItsStaticViewportAndScissor) {
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  pipeline fixed(callbacks, callbacks);
  fixed.graphics.viewport = {1, 2, 30, 40, 0.25f, 0.75f};
  // The offset leaves the range of 16 bits at both ends: -5 becomes 0 and 70000 becomes 65535,
  // while the extent passes unchanged.
  fixed.graphics.scissor = {{-5, 70000}, {100, 200}};
  pipeline dynamic(callbacks, callbacks);
  dynamic.graphics.dynamic_mask = uint8_t(dynamic_state::viewport) | uint8_t(dynamic_state::scissor);
  // With the viewport marked dynamic in the mask, these nines must never reach the state.
  dynamic.graphics.viewport = {9, 9, 9, 9, 0, 1};

  draw_state state;
  state.bind_pipeline({to_handle<VkPipeline>(&fixed), false});
  EXPECT_EQ(state.viewport, (viewport_desc{1, 2, 30, 40, 0.25f, 0.75f}));
  EXPECT_EQ(state.scissor, (std::array<uint32_t, 4>{0, 65535, 100, 200}));  // Clamped, so that it still clips.
  EXPECT_EQ(state.dirty, uint8_t(dirty_state::viewport) | uint8_t(dirty_state::scissor));
  // Drops the bits of the first bind, so that a bit set by the second would show.
  state.dirty = 0;
  state.bind_pipeline({to_handle<VkPipeline>(&dynamic), false});
  EXPECT_EQ(state.viewport, (viewport_desc{1, 2, 30, 40, 0.25f, 0.75f}));
  EXPECT_EQ(state.dirty, 0);
  EXPECT_EQ(state.bindings[0].pipeline, to_handle<VkPipeline>(&dynamic));
}

class RecordingMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
  }
  // Runs before the members are destroyed, so the memory is given back while its device is still
  // open.
  void TearDown() override { free_command_memory(*memory); }

  // The bytes die when this returns, so the tests that read the block later rely on the state
  // having copied them. A failed assertion here leaves only this helper, not the test that called
  // it.
  void push(uint32_t offset, std::vector<uint8_t> bytes) {
    ASSERT_EQ(state.push_constants(*memory, {offset, {bytes.data(), uint32_t(bytes.size())}}), Result::Ok);
  }

  test::OpenDevice device;
  command_memory* memory = nullptr;
  draw_state state;
};

TEST_F(RecordingMemory, AConsumedBlockIsCopiedBeforeItChanges) {
  push(4, {1, 2, 3});
  uint8_t* first = state.push_block;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gpu_address_of(first) % kPushConstantAlignment, 0u);
  // The push began at byte 4; the bytes below it, which nobody has written, read as zero.
  EXPECT_EQ(first[3], 0);
  EXPECT_EQ(first[4], 1);
  push(0, {9});
  EXPECT_EQ(state.push_block, first);  // Nothing reads it yet.
  // Stands in for a job that takes the block. From here on a push may not write to it, because the
  // job would see the new values.
  state.push_block_consumed = true;
  push(6, {7});
  uint8_t* second = state.push_block;
  EXPECT_NE(second, first);
  EXPECT_FALSE(state.push_block_consumed);
  // The copy starts from the whole old block, 9 at byte 0 and 1, 2, 3 from byte 4, and only then
  // takes the 7 at byte 6.
  EXPECT_EQ((std::vector<uint8_t>(second, second + 7)), (std::vector<uint8_t>{9, 0, 0, 0, 1, 2, 7}));
  EXPECT_EQ(first[6], 3);  // What the job read stays.
}

// A range beyond the block writes nothing: the command buffer keeps the error.
TEST_F(RecordingMemory, APushBeyondTheBlockIsRefused) {
  const std::vector<uint8_t> bytes(8, 5);
  struct Case {
    uint32_t offset;
    uint32_t size;
    Result result;
  };
  // The first range ends exactly at the block's end and fits. In the last, 0xfffffffc + 8 is 4 in
  // 32 bits, so a check of the plain sum against the block's size would let it through.
  const Case cases[] = {
      {kPushConstantBytes - 8, 8, Result::Ok},
      {kPushConstantBytes - 4, 8, Result::BadInput},
      {kPushConstantBytes, 1, Result::BadInput},
      {~0u - 3, 8, Result::BadInput},  // The end wraps past 32 bits.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(state.push_constants(*memory, {c.offset, {bytes.data(), c.size}}), c.result);
  }
}

TEST_F(RecordingMemory, OnlyTheBindableSetNumbersBind) {
  descriptor_set_layout layout;
  descriptor_set set;
  set.layout = &layout;
  const auto handle = to_handle<VkDescriptorSet>(&set);
  EXPECT_EQ(state.bind_descriptor_sets(*memory, {bind_point::compute, VK_NULL_HANDLE, kBindableSets - 1, handle, {}}),
            Result::Ok);
  for (const uint32_t number : {kBindableSets, kBindableSets + 1, 1000u}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(state.bind_descriptor_sets(*memory, {bind_point::compute, VK_NULL_HANDLE, number, handle, {}}),
              Result::BadInput);
  }
  // The refused bind of number kBindableSets must not have written the entry at that index.
  EXPECT_EQ(state.bindings[1].sets[kBindableSets].set, VK_NULL_HANDLE);
}

// Each dynamic offset goes to its descriptor's place among the set's uniform or storage buffers, dynamic or not.
TEST_F(RecordingMemory, DynamicOffsetsFollowTheirDescriptorsClass) {
  // Offsets are handed out in the order of the dynamic descriptors: 10 and 20 to the two uniform
  // buffers, 30 to the second storage buffer. A buffer that is not dynamic keeps its place with a
  // zero, and the image takes no place in either list. That gives {10, 20, 0} and {0, 30}.
  binding_entry entries[] = {
      {.count = 2, .cls = descriptor_class::uniform_buffer, .dynamic = true},
      {.count = 1, .cls = descriptor_class::image},
      {.count = 1, .cls = descriptor_class::storage_buffer},
      {.count = 1, .cls = descriptor_class::storage_buffer, .dynamic = true},
      {.count = 1, .cls = descriptor_class::uniform_buffer},
  };
  descriptor_set_layout layout;
  layout.entries = entries;
  layout.entry_count = std::size(entries);
  descriptor_set set;
  set.layout = &layout;
  const uint32_t offsets[] = {10, 20, 30};
  ASSERT_EQ(state.bind_descriptor_sets(
                *memory, {bind_point::compute, VK_NULL_HANDLE, 2, to_handle<VkDescriptorSet>(&set), {offsets, 3}}),
            Result::Ok);
  const set_binding& binding = state.bindings[1].sets[2];
  EXPECT_EQ(binding.set, to_handle<VkDescriptorSet>(&set));
  ASSERT_NE(binding.dynamic_uniform_offsets, nullptr);
  EXPECT_EQ((std::vector<uint32_t>(binding.dynamic_uniform_offsets, binding.dynamic_uniform_offsets + 3)),
            (std::vector<uint32_t>{10, 20, 0}));
  EXPECT_EQ((std::vector<uint32_t>(binding.dynamic_storage_offsets, binding.dynamic_storage_offsets + 2)),
            (std::vector<uint32_t>{0, 30}));
  // Without dynamic offsets nothing is copied.
  ASSERT_EQ(state.bind_descriptor_sets(*memory,
                                       {bind_point::graphics, VK_NULL_HANDLE, 0, to_handle<VkDescriptorSet>(&set), {}}),
            Result::Ok);
  EXPECT_EQ(state.bindings[0].sets[0].dynamic_uniform_offsets, nullptr);
}

// Direct and indirect dispatches share a record type, so each is asked about with its own value.
TEST(Backend, RecordsTheCommandsThatAreBuilt) {
  EXPECT_TRUE(backend_records(viewport_desc{}));
  EXPECT_TRUE(backend_records(push_constants_desc{}));
  EXPECT_TRUE(backend_records(dispatch_desc{}));
  EXPECT_TRUE(backend_records(dispatch_desc{.is_indirect = true}));
  EXPECT_TRUE(backend_records(draw_desc{}));
  EXPECT_TRUE(backend_records(transform_feedback_desc{}));
  EXPECT_TRUE(backend_records(bind_descriptor_set_desc{}));
}

}  // namespace
}  // namespace quor::vulkan
