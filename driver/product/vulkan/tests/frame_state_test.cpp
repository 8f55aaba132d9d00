/*
 * Builds frame states from hand-made attachment descriptions, writes their descriptors into host
 * memory and reads the fields back. In the tests that write a frame, control runs from setup,
 * which fixes what depends on the attachments, to write_frame, which adds the sizes, area,
 * addresses and clear values of one frame. The result holds plain addresses into the writer's
 * memory, so the descriptors can be read through casts while the writer lives. setup has to
 * succeed first, hence the ASSERT around it.
 */
#include "vulkan/src/commands/frame_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "vulkan/src/resources/job_state.h"

namespace quor::vulkan {
namespace {

using gpu::FramebufferDescriptor;
using gpu::FramebufferExtension;
using gpu::RenderTarget;

format_id id_of(VkFormat format) { return format_id_of(format); }

attachment_desc colour(VkFormat format, bool used = true) {
  attachment_desc desc;
  desc.format = id_of(format);
  desc.used = used;
  desc.load_actions = 0x88888882;
  return desc;
}

// Marks both aspects absent, so that frames using it need no extension section and their targets
// directly follow the main descriptor.
attachment_desc no_depth() {
  attachment_desc desc;
  desc.write_mode = aspect_write::absent;
  desc.stencil_write_mode = aspect_write::absent;
  return desc;
}

// Writes frames into host memory that stands in for a reservation.
class FrameWriter {
 public:
  FrameWriter() : memory_(16384) {}

  frame_result write(const frame_state& state, const frame_params& params) {
    command_allocation allocation;
    // Each call offers the same start of memory_, rounded up to 128 bytes, so a frame's
    // descriptors have to be read before the same writer writes another.
    allocation.gpu = reinterpret_cast<uint8_t*>(align_up(reinterpret_cast<uint64_t>(memory_.data()), 128));
    frame_result result;
    state.write_frame(device_, params, allocation, result, false, 0, 0, -1);
    return result;
  }
  static const FramebufferDescriptor& main_of(const frame_result& result) {
    return *reinterpret_cast<const FramebufferDescriptor*>(result.descriptor);
  }
  static const FramebufferExtension& section_of(const frame_result& result) {
    return *reinterpret_cast<const FramebufferExtension*>(result.descriptor + sizeof(FramebufferDescriptor));
  }
  static const RenderTarget& target_of(const frame_result& result, unsigned slot) {
    // The targets start behind the extension section when there is one, so their place depends on
    // a bit of the main descriptor: 64 bytes further with it than without.
    const bool section = main_of(result).get(FramebufferDescriptor::kHasExtension);
    const uint64_t first = result.descriptor + sizeof(FramebufferDescriptor) + (section ? 64 : 0);
    return reinterpret_cast<const RenderTarget*>(first)[slot];
  }

 private:
  std::vector<uint8_t> memory_;
  job_state device_;
};

frame_params params_of(uint32_t width, uint32_t height) {
  frame_params params;
  params.width = width;
  params.height = height;
  // The area's upper bounds are inclusive: 64 by 64 gives 0 to 63 on both axes.
  params.area = {0, 0, int32_t(width) - 1, int32_t(height) - 1};
  for (writeback_desc& desc : params.colours) desc.views[0][0] = {.address = 0x10000, .row_stride = width * 4};
  return params;
}

TEST(FrameState, TargetCountsFollowTheLastUsedColourAttachment) {
  struct Case {
    const char* name;
    std::vector<attachment_desc> colours;
    unsigned count;
  };
  // The count is the last used slot plus one. Unused slots at the end drop out, so four
  // attachments give 2, while an unused slot before a used one keeps its place, so the gap gives
  // 3.
  const Case cases[] = {
      {"none", {}, 0},
      {"two of four used",
       {colour(VK_FORMAT_R8G8B8A8_UNORM), colour(VK_FORMAT_R8G8B8A8_UNORM), colour(VK_FORMAT_R8G8B8A8_UNORM, false),
        colour(VK_FORMAT_R8G8B8A8_UNORM, false)},
       2},
      {"a gap before the last",
       {colour(VK_FORMAT_R8G8B8A8_UNORM), colour(VK_FORMAT_R8G8B8A8_UNORM, false), colour(VK_FORMAT_R8_UNORM)},
       3},
  };
  FrameWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_state state;
    ASSERT_EQ(state.setup(unsigned(c.colours.size()), c.colours.data(), no_depth(), 1, false, 0, false), Result::Ok);
    EXPECT_EQ(state.colour_count, c.count);
    const frame_result result = writer.write(state, params_of(64, 64));
    const auto& main = FrameWriter::main_of(result);
    // The field holds the count minus one, so no targets and one target both read 0; the
    // write-back bit of slot 0 tells them apart.
    EXPECT_EQ(main.get(FramebufferDescriptor::kTargetCountMinus1), c.count ? c.count - 1 : 0);
    EXPECT_EQ(result.pointer.get(gpu::FramebufferPointer::kTargetCountMinus1), c.count ? c.count - 1 : 0);
    EXPECT_TRUE(result.pointer.get(gpu::FramebufferPointer::kValid));
    EXPECT_EQ(result.pointer.address(), result.descriptor);
    EXPECT_FALSE(main.get(FramebufferDescriptor::kHasExtension));
    // At least one target is written, and only used ones write back.
    EXPECT_EQ(FrameWriter::target_of(result, 0).get(RenderTarget::kWriteBack), c.count > 0);
    // In the gap case slot 1 has a target that must not write back, since dropping it would move
    // slot 2.
    for (unsigned slot = 1; slot < c.count; ++slot)
      EXPECT_EQ(FrameWriter::target_of(result, slot).get(RenderTarget::kWriteBack), c.colours[slot].used);
  }
}

TEST(FrameState, AreasAndSizesAreWrittenAsTheTilesNeedThem) {
  FrameWriter writer;
  {
    // Subsampled chroma is written in whole pairs of pixels.
    const attachment_desc colours[] = {colour(VK_FORMAT_G8B8G8R8_422_UNORM)};
    frame_state state;
    ASSERT_EQ(state.setup(1, colours, no_depth(), 1, false, 0, false), Result::Ok);
    EXPECT_EQ(state.x_granule, 2);
    frame_params params = params_of(128, 64);
    params.area = {10, 3, 98, 40};
    const auto& main = FrameWriter::main_of(writer.write(state, params));
    // With a granule of 2 the even minimum 10 stays, while the inclusive maximum 98 becomes 99 to
    // complete the pair 98 and 99. Rows are not paired, so 40 stays.
    EXPECT_EQ(main.get(FramebufferDescriptor::kAreaMinX), 10);
    EXPECT_EQ(main.get(FramebufferDescriptor::kAreaMaxX), 99);
    EXPECT_EQ(main.get(FramebufferDescriptor::kAreaMaxY), 40);
  }
  {
    const attachment_desc colours[] = {colour(VK_FORMAT_R8G8B8A8_UNORM)};
    frame_state state;
    ASSERT_EQ(state.setup(1, colours, no_depth(), 1, false, 0, true), Result::Ok);
    const frame_result result = writer.write(state, params_of(100, 50));
    // With setup's last argument set, sizes round up to multiples of 16: 100 becomes 112 and 50
    // becomes 64, each stored minus one.
    EXPECT_EQ(FrameWriter::main_of(result).get(FramebufferDescriptor::kWidthMinus1), 111);
    EXPECT_EQ(FrameWriter::main_of(result).get(FramebufferDescriptor::kHeightMinus1), 63);
    EXPECT_TRUE(result.has(frame_result_flag::tile_aligned));
  }
}

TEST(FrameState, ClearedTargetsCarryTheirPatternAndWriteEveryTile) {
  const attachment_desc colours[] = {colour(VK_FORMAT_R8G8B8A8_UNORM)};
  frame_state state;
  ASSERT_EQ(state.setup(1, colours, no_depth(), 1, false, 0, false), Result::Ok);
  frame_params params = params_of(32, 32);
  params.clear_values.colours[0] = clear_colour_of(VkClearColorValue{{1.0f, 0.0f, 0.0f, 1.0f}});
  params.colours[0].views[0][0] = {.address = 0x20000, .row_stride = 128};
  FrameWriter writer;
  // The reference outlives the temporary result because it points into the writer's memory.
  const RenderTarget& target = FrameWriter::target_of(writer.write(state, params), 0);
  EXPECT_EQ(target.get(RenderTarget::kAddress), 0x20000u);
  EXPECT_EQ(target.get(RenderTarget::kRowStride), 128);
  EXPECT_EQ(target.get(RenderTarget::kLayout), gpu::TargetLayout::Linear);
  // Tiles that no draw touches must still be written, or the cleared colour would not reach them
  // in memory.
  EXPECT_TRUE(target.get(RenderTarget::kWriteCleanTiles));
  const clear_pattern expected = clear_colour_pack(colours[0].format, VkClearColorValue{{1.0f, 0.0f, 0.0f, 1.0f}});
  for (unsigned word = 0; word < 4; ++word) EXPECT_EQ(target.get(RenderTarget::clear_word(word)), expected[word]);
}

// This format packs depth and stencil into one 32-bit texel. The depth aspect is absent here, yet
// its write-back bit must be set and the stencil's must not.
TEST(FrameState, ACompressedStencilOfD24S8IsWrittenThroughTheDepthAspect) {
  attachment_desc depth;
  depth.format = id_of(VK_FORMAT_D24_UNORM_S8_UINT);
  depth.write_mode = aspect_write::absent;
  depth.stencil_write_mode = aspect_write::written;
  frame_state state;
  ASSERT_EQ(state.setup(0, nullptr, depth, 1, false, 0, false), Result::Ok);
  frame_params params = params_of(32, 32);
  params.stencil.layout = writeback_layout::compressed;
  FrameWriter writer;
  const frame_result result = writer.write(state, params);
  const auto& main = FrameWriter::main_of(result);
  ASSERT_TRUE(main.get(FramebufferDescriptor::kHasExtension));
  EXPECT_TRUE(main.get(FramebufferDescriptor::kDepthWriteBack));
  EXPECT_FALSE(main.get(FramebufferDescriptor::kStencilWriteBack));
  EXPECT_TRUE(result.pointer.get(gpu::FramebufferPointer::kHasExtension));
}

TEST(FrameState, SignaturesNeedTheLargestTile) {
  const attachment_desc colours[] = {colour(VK_FORMAT_R8G8B8A8_UNORM)};
  for (unsigned samples : {1u, 8u}) {
    SCOPED_TRACE(samples);
    frame_state state;
    ASSERT_EQ(state.setup(1, colours, no_depth(), samples, true, 0, false), Result::Ok);
    // The signature is requested for both sample counts, but setup may grant it only for one
    // sample.
    EXPECT_EQ(state.has(frame_flag::signature), samples == 1);
  }
  // A zero pattern leaves only the size's terms.
  const auto rotate = [](uint64_t x, unsigned r) {
    // The rotation works on 63 bits: what is shifted past bit 62 comes back at the bottom, so bit
    // 11 rotated by 52 lands on bit 0. The input must itself fit in 63 bits.
    const uint64_t mask = (uint64_t{1} << 63) - 1;
    return ((x << r) & mask) | (x >> (63 - r));
  };
  // Width and height are equal here, but their different multipliers and rotations keep the two
  // terms from cancelling in the xor.
  EXPECT_EQ(clear_colour_signature({}, 64, 64), rotate(2147483549ull * 64, 52) ^ rotate(2147483563ull * 64, 42));
}

}  // namespace
}  // namespace quor::vulkan
