/*
 * Checks how a captured vertex input becomes a template of buffer slots and attribute descriptors.
 * The tests build from the same two bindings, first alone, then with system values added, then
 * with an allocator that fails. The slots in the second test continue from the count that the
 * first one checks.
 */
#include "vulkan/src/resources/vertex_input_template.h"

#include <gtest/gtest.h>

#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

using gpu::AttributeBufferType;

// Descriptors are compared whole, so the expected one needs the offset-enable bit that the
// template sets.
gpu::Attribute vertex_attribute(unsigned slot, uint32_t format, int32_t offset) {
  return gpu::Attribute::make(slot, format, offset).set(gpu::Attribute::kOffsetEnable, true);
}

// The attributes sit at locations 1 and 3, which leaves gaps at 0 and 2 in a table indexed by
// location.
captured_vertex_input two_bindings() {
  captured_vertex_input input;
  input.attribute_count = 2;
  input.attributes[0] = {1, 0, format_id_of(VK_FORMAT_R8G8B8A8_UNORM), 0};
  input.attributes[1] = {3, 1, format_id_of(VK_FORMAT_R32G32_SFLOAT), 8};
  input.binding_count = 2;
  input.bindings[0] = {0, 16, 0};
  input.bindings[1] = {1, 8, 1};
  return input;
}

class VertexInputTemplate : public ::testing::Test {
 protected:
  VertexInputTemplate() { scratch.init_host(callbacks, callbacks); }

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
};

// A per-instance binding starts at an even slot and takes its continuation too, so slot 1 stays unused.
TEST_F(VertexInputTemplate, BindingsTakeSlotsAndLocationsTheirDescriptors) {
  vertex_input_template out;
  ASSERT_EQ(vertex_input_template_build(out, two_bindings(), nullptr, scratch), Result::Ok);
  EXPECT_EQ(out.binding_count, 2u);
  // Slot 0 goes to binding 0, slot 1 is skipped, and 2 and 3 go to binding 1: four slots for two
  // bindings.
  EXPECT_EQ(out.slot_count, 4u);
  EXPECT_TRUE(out.offset_table);
  EXPECT_FALSE(out.system_values);
  EXPECT_EQ(out.bindings[0].slot, 0);
  EXPECT_EQ(out.bindings[0].mode, AttributeBufferType::Linear);
  EXPECT_EQ(out.bindings[0].stride, 16u);
  EXPECT_EQ(out.bindings[1].slot, 2);
  EXPECT_EQ(out.bindings[1].mode, AttributeBufferType::MagicDivisor);

  // The table reaches to the highest location, 3, so it has 4 entries for 2 attributes; the unused
  // ones have to be disabled.
  ASSERT_EQ(out.location_count, 4u);
  EXPECT_EQ(out.attribute_count, 2u);
  EXPECT_EQ(out.attribute_pairs[1], (std::array<uint8_t, 2>{3, 1}));
  EXPECT_TRUE(out.attributes[0].is_disabled());
  EXPECT_TRUE(out.attributes[2].is_disabled());
  EXPECT_EQ(out.attributes[1], vertex_attribute(0, format_view_word(format_id_of(VK_FORMAT_R8G8B8A8_UNORM)), 0));
  EXPECT_EQ(out.attributes[3], vertex_attribute(2, format_view_word(format_id_of(VK_FORMAT_R32G32_SFLOAT)), 8));
}

// The vertex and instance numbers that the shader reads through attributes come from bindings of the driver's own.
TEST_F(VertexInputTemplate, SystemValuesGetInternalBindings) {
  vertex_system_values values;
  values.count = 2;
  values.kinds = {vertex_system_values::kVertexIndex, vertex_system_values::kInstanceIndex};
  // The highest location is now 6, so the table grows to 7 entries.
  values.locations = {5, 6};
  vertex_input_template out;
  ASSERT_EQ(vertex_input_template_build(out, two_bindings(), &values, scratch), Result::Ok);
  EXPECT_TRUE(out.system_values);
  EXPECT_EQ(out.binding_count, 4u);
  EXPECT_EQ(out.location_count, 7u);
  for (unsigned i : {0u, 1u}) {
    SCOPED_TRACE(i);
    // The driver's bindings follow the input's two, at indices 2 and 3, and their slots follow the
    // four already taken: 4 and 5.
    const vertex_binding_slot& binding = out.bindings[2 + i];
    EXPECT_TRUE(binding.internal);
    EXPECT_EQ(binding.slot, 4 + i);
    EXPECT_EQ(binding.stride, 0u);
    EXPECT_EQ(out.attributes[5 + i], vertex_attribute(4 + i, uint32_view_word(1), 0));
  }
}

TEST_F(VertexInputTemplate, RunningOutOfMemoryIsReported) {
  // Declared before the allocator that draws on it, and so destroyed after it.
  test::FailingAllocator failing(2);
  allocation_callbacks limited = callbacks_or(failing.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {});
  scratch_allocator small;
  small.init_host(limited, limited);
  vertex_input_template out;
  EXPECT_EQ(vertex_input_template_build(out, two_bindings(), nullptr, small), Result::OutOfMemory);
}

}  // namespace
}  // namespace quor::vulkan
