// The blend set of an internal draw, rebuilt as its attachments change.
#include "vulkan/src/commands/meta/blend_set.h"

#include <gtest/gtest.h>

#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

struct Attachments {
  colour_formats formats;
  unsigned count;
  uint8_t written;
};

colour_formats formats_of(std::initializer_list<VkFormat> formats) {
  colour_formats ids{};
  std::transform(formats.begin(), formats.end(), ids.begin(), format_id_of);
  return ids;
}

// A set that is built again packs what a new set packs for the same attachments, whatever it held before.
TEST(BlendSet, ABuiltAgainSetPacksWhatANewSetPacks) {
  test::OpenDevice device;
  const Attachments steps[] = {
      {formats_of({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16_UINT}), 2, 0b11},
      {formats_of({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16_UINT}), 2, 0b01},  // The second is left alone.
      {formats_of({VK_FORMAT_R32_SINT, VK_FORMAT_R16G16_UINT}), 2, 0b11},
      {formats_of({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16_UINT, VK_FORMAT_B8G8R8A8_UNORM}), 3, 0b100},
      {{}, 0, 0},  // A draw without colour.
      {formats_of({VK_FORMAT_R8G8B8A8_UNORM}), 1, 0b1},
  };
  blend_set kept;
  for (const Attachments& step : steps) {
    blend_set fresh;
    ASSERT_EQ(blend_set_build(kept, *device->context, step.formats, step.count, step.written), Result::Ok);
    ASSERT_EQ(blend_set_build(fresh, *device->context, step.formats, step.count, step.written), Result::Ok);
    EXPECT_EQ(kept.attachment_count, std::max(step.count, 1u)) << &step - steps;
    EXPECT_EQ(kept.packed, fresh.packed) << &step - steps;
    for (unsigned index = 0; index < kInternalShaderSlots; ++index) {
      const bool written = step.written & (1u << index);
      EXPECT_EQ(kept.packed[index] != gpu::BlendDescriptor::off(), written) << &step - steps << " " << index;
    }
    command_buffer_release_blend_states(fresh);
  }
  command_buffer_release_blend_states(kept);
  for (const blend_set_attachment& attachment : kept.attachments) EXPECT_FALSE(attachment.created);
}

// The shaders write integer targets from integer registers, and the others from 32-bit floats.
TEST(BlendSet, AWrittenTargetTakesTheRegistersOfItsClass) {
  test::OpenDevice device;
  const struct {
    VkFormat format;
    gpu::RegisterFormat registers;
  } rows[] = {
      {VK_FORMAT_R8G8B8A8_UNORM, gpu::RegisterFormat::F32},
      {VK_FORMAT_R16G16_UINT, gpu::RegisterFormat::U32},
      {VK_FORMAT_R32_SINT, gpu::RegisterFormat::I32},
  };
  for (const auto& row : rows) {
    blend_set set;
    ASSERT_EQ(blend_set_build(set, *device->context, formats_of({row.format}), 1, 1), Result::Ok);
    const gpu::TileConversion conversion = set.packed[0].conversion();
    if (!conversion.get(gpu::TileConversion::kRaw)) {
      EXPECT_EQ(conversion.get(gpu::TileConversion::kRegisterFormat), row.registers) << &row - rows;
    }
    gpu::RendererState state{};
    state.set(gpu::RendererState::kRegisterAllocation, gpu::RegisterAllocation::Half32);
    EXPECT_EQ(blend_set_analyze(set, state).register_count, 0) << &row - rows;  // Fixed function writes them.
    EXPECT_EQ(state.get(gpu::RendererState::kRegisterAllocation), gpu::RegisterAllocation::Half32);
    command_buffer_release_blend_states(set);
  }
}

}  // namespace
}  // namespace quor::vulkan
