// The pipelines of the back-end's own draws: keys, which kind each selector asks for, and the device's cache of them.
#include "vulkan/src/commands/meta/internal_pipelines.h"

#include <gtest/gtest.h>

#include "vulkan/src/resources/internal_program_cache.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using Kind = internal_shader_kind;

format_id id(VkFormat format) { return format_id_of(format); }

// A format's place in the list is its slot, and slots beyond the list stay zero. The list may hold
// no more formats than the array has slots.
colour_formats formats_of(std::initializer_list<VkFormat> formats) {
  colour_formats ids{};
  unsigned i = 0;
  for (VkFormat format : formats) ids[i++] = id(format);
  return ids;
}

constexpr colour_flags kNothingCleared{};

TEST(InternalPipelineKey, PacksKindSamplesAndSlotsBelowThePrebuiltKeys) {
  internal_shader_key key;
  key.slots[0] = {.component = ComponentClass::UnsignedInteger, .region = region_mode::colour_cleared, .in_use = true};
  // `use_raw` decides which of the two classes of a slot enters the key: the raw class here, the
  // component class in slot 0.
  key.slots[7] = {.raw = raw_class::rgb9e5, .in_use = true, .use_raw = true};
  // Slot 0: selector 8 | (2 + 5), region 3, at bits 47 to 42; slot 7: selector 8 | 3, region 0, at bits 5 to 0.
  const uint64_t expected = (uint64_t(5 << 3 | 2) << 48 | uint64_t(0xf << 2 | 3) << 42 | uint64_t(0xb << 2)) + 125;
  EXPECT_EQ(internal_pipeline_key(Kind::color_load, 2, &key), expected);
  // Without a key record the slot bits are zero, and the kind and the sample code alone tell the
  // pipelines apart.
  EXPECT_EQ(internal_pipeline_key(Kind::depth_copy_ms, 3, nullptr), (uint64_t(16 << 3 | 3) << 48) + 125);
  // The smallest key a generator can have follows the prebuilt programs.
  EXPECT_EQ(internal_pipeline_key(Kind::clear_colors, 0, nullptr), kFirstGeneratedPipelineKey);
  // A slot out of use counts for nothing, whatever it holds.
  internal_shader_key stale = key;
  // `in_use` keeps its default of false here, so the component and the region must not reach the
  // key. If they did, equal shaders would be built again under different keys.
  stale.slots[3] = {.component = ComponentClass::SignedInteger, .region = 2};
  EXPECT_EQ(internal_pipeline_key(Kind::color_load, 2, &stale), expected);
}

TEST(InternalPipelineKey, SeparatesWhatTheShadersTellApart) {
  const colour_formats formats = formats_of({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT});
  const colour_flags cleared{1};
  // The overload for a request builds the key from the request's own kind, sample code and slots,
  // so these comparisons cover the selector and the packing together.
  auto key = [](const internal_pipeline_request& request) { return internal_pipeline_key(request); };
  // Clearing inside the render area.
  EXPECT_NE(key(color_load_request(formats, 0, 0x3, 0, kNothingCleared)),
            key(color_load_request(formats, 0, 0x3, 0, cleared)));
  // Slot positions.
  const colour_formats swapped = formats_of({VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UNORM});
  // The two formats differ in component class, UNORM against UINT, so exchanging them changes what
  // the shader of each slot reads.
  EXPECT_NE(key(color_load_request(formats, 0, 0x3, 0, kNothingCleared)),
            key(color_load_request(swapped, 0, 0x3, 0, kNothingCleared)));
  // A raw class and the component class of the same number.
  internal_shader_key raw_key;
  // The selector adds 5 to a component class and leaves a raw class as it is, so equal numbers in
  // the two enumerations give different selectors.
  raw_key.slots[0] = {.raw = raw_class::ten_bit, .in_use = true, .use_raw = true};
  internal_shader_key component_key;
  component_key.slots[0] = {.component = ComponentClass::Other, .in_use = true};
  EXPECT_NE(internal_pipeline_key(Kind::tile_resolve, 2, &raw_key),
            internal_pipeline_key(Kind::tile_resolve, 2, &component_key));
}

TEST(InternalPipelineSelection, LoadsReadPerSampleUnlessToldNot) {
  struct Row {
    internal_pipeline_request request;
    Kind kind;
  };
  const format_id d24s8 = id(VK_FORMAT_D24_UNORM_S8_UINT);
  const format_id d32s8 = id(VK_FORMAT_D32_SFLOAT_S8_UINT);
  const colour_formats formats = formats_of({VK_FORMAT_R8G8B8A8_UNORM});
  // A sample code of 0 selects the plain kind and a larger one the `_ms` kind, unless
  // kLoadSingleSample overrides it. Loads and copies of both aspects take a packed kind for D24S8,
  // while D32S8 and D16S8 take the kind that is not packed. The multisampled colour copy has no
  // kind of its own and uses that of the load.
  const Row rows[] = {
      {color_load_request(formats, 0, 1, 0, kNothingCleared), Kind::color_load},
      {color_load_request(formats, 2, 1, 0, kNothingCleared), Kind::color_load_ms},
      {color_load_request(formats, 2, 1, kLoadSingleSample, kNothingCleared), Kind::color_load},
      {depth_load_request(0, 0, 0), Kind::depth_load},
      {depth_load_request(2, 0, 0), Kind::depth_load_ms},
      {depth_load_request(2, kLoadSingleSample, 0), Kind::depth_load},
      {stencil_load_request(3, 0, false), Kind::stencil_load_ms},
      {stencil_load_request(3, kLoadSingleSample, true), Kind::stencil_load},
      {depth_stencil_load_request(d32s8, 0, 0, false, false), Kind::depth_stencil_load},
      {depth_stencil_load_request(d32s8, 4, 0, false, false), Kind::depth_stencil_load_ms},
      {depth_stencil_load_request(d24s8, 0, 0, false, false), Kind::packed_depth_stencil_load},
      {depth_stencil_load_request(d24s8, 4, 0, false, false), Kind::packed_depth_stencil_load_ms},
      {depth_stencil_load_request(d24s8, 4, kLoadSingleSample, false, false), Kind::packed_depth_stencil_load},
      {depth_stencil_copy_ms_request(d24s8, 2), Kind::packed_depth_stencil_copy_ms},
      {depth_stencil_copy_ms_request(d32s8, 2), Kind::depth_stencil_copy_ms},
      {depth_stencil_copy_ms_request(id(VK_FORMAT_D16_UNORM_S8_UINT), 2), Kind::depth_stencil_copy_ms},
      {color_copy_ms_request(id(VK_FORMAT_R16G16B16A16_SINT), 3), Kind::color_load_ms},
      {convert_copy_request(), Kind::color_copy_convert},
  };
  for (const Row& row : rows) EXPECT_EQ(row.request.kind, row.kind) << &row - rows;
}

TEST(InternalPipelineSelection, SlotsAndRegionsOfTheKeyRecords) {
  const colour_formats formats =
      formats_of({VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R8G8B8A8_SINT, VK_FORMAT_B10G11R11_UFLOAT_PACK32});
  // The mask 0x6 takes slots 1 and 2, so slot 0 stays unused although it has a format. The last
  // argument marks slot 2 as cleared.
  internal_pipeline_request load = color_load_request(formats, 0, 0x6, 0, {0, 0, 1});
  ASSERT_TRUE(load.key);
  EXPECT_FALSE(load.key->slots[0].in_use);
  // A load's slot records the component class and not the format, as the conversion to that class
  // is left to the texture read.
  EXPECT_EQ(load.key->slots[1], (internal_shader_slot{.component = ComponentClass::SignedInteger, .in_use = true}));
  EXPECT_EQ(load.key->slots[2], (internal_shader_slot{.region = region_mode::colour_cleared, .in_use = true}));

  internal_pipeline_request resolve = tile_resolve_request(formats, 0x5, 3);
  ASSERT_TRUE(resolve.key);
  // A tile resolve goes by the raw class instead: the two-component 32-bit format falls into the
  // class rgba32, and the packed float format has a class of its own.
  EXPECT_EQ(resolve.key->slots[0], (internal_shader_slot{.raw = raw_class::rgba32, .in_use = true, .use_raw = true}));
  EXPECT_EQ(resolve.key->slots[2], (internal_shader_slot{.raw = raw_class::rg11b10, .in_use = true, .use_raw = true}));
  EXPECT_EQ(resolve.sample_code, 3);

  const format_id d24s8 = id(VK_FORMAT_D24_UNORM_S8_UINT);
  // Clearing depth and stencil together gives region 3, while either one alone gives its own
  // region.
  EXPECT_EQ(depth_stencil_load_request(d24s8, 0, 0, true, true).key->slots[0].region, 3);
  EXPECT_EQ(depth_stencil_load_request(d24s8, 0, 0, false, true).key->slots[0].region, region_mode::stencil_cleared);
  EXPECT_EQ(stencil_load_request(0, 0, true).key->slots[0].region, region_mode::stencil_cleared);
  EXPECT_EQ(depth_load_request(0, 0, 1).key->slots[0].region, region_mode::depth_cleared);

  // Clears of a YCbCr target write through the YUV output.
  EXPECT_EQ(clear_colors_request(formats, 0x7).kind, Kind::clear_colors);
  // The YCbCr format is in slot 1, so it matters only when the mask includes that slot: 0x1 still
  // clears with the ordinary kind, 0x3 needs the YUV one.
  const colour_formats ycbcr = formats_of({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_G8B8G8R8_422_UNORM});
  EXPECT_EQ(clear_colors_request(ycbcr, 0x1).kind, Kind::clear_colors);
  EXPECT_EQ(clear_colors_request(ycbcr, 0x3).kind, Kind::yuv_clear);
}

TEST(InternalPipelineSelection, CopiesByAspectSourceAndClass) {
  struct Row {
    VkFormat format;
    uint32_t aspect;
    bool from_storage_image;
    std::optional<Kind> kind;
  };
  constexpr uint32_t colour = VK_IMAGE_ASPECT_COLOR_BIT;
  constexpr uint32_t depth = VK_IMAGE_ASPECT_DEPTH_BIT;
  constexpr uint32_t stencil = VK_IMAGE_ASPECT_STENCIL_BIT;
  // Colour copies are split by numeric class and by whether the source is a storage image. Depth
  // and stencil from a storage image need a format with a matching shader: D24S8 has both, S8 has
  // its own stencil kind, and D32 depth and D16S8 stencil have none. Two aspects at once, or a
  // single plane of a multi-plane format, have none either.
  const Row rows[] = {
      {VK_FORMAT_R8G8B8A8_UNORM, colour, false, Kind::color_copy_float},
      {VK_FORMAT_R8G8B8A8_UNORM, colour, true, Kind::color_copy_float_image},
      {VK_FORMAT_R16G16_UINT, colour, false, Kind::color_copy_unsigned},
      {VK_FORMAT_R16G16_UINT, colour, true, Kind::color_copy_unsigned_image},
      {VK_FORMAT_R32_SINT, colour, false, Kind::color_copy_signed},
      {VK_FORMAT_R32_SINT, colour, true, Kind::color_copy_signed_image},
      {VK_FORMAT_D32_SFLOAT, depth, false, Kind::depth_copy},
      {VK_FORMAT_D24_UNORM_S8_UINT, depth, true, Kind::depth_image_copy},
      {VK_FORMAT_D32_SFLOAT, depth, true, std::nullopt},
      {VK_FORMAT_D24_UNORM_S8_UINT, stencil, false, Kind::stencil_copy},
      {VK_FORMAT_S8_UINT, stencil, true, Kind::stencil_image_copy_s8},
      {VK_FORMAT_D24_UNORM_S8_UINT, stencil, true, Kind::stencil_image_copy},
      {VK_FORMAT_D16_UNORM_S8_UINT, stencil, true, std::nullopt},
      {VK_FORMAT_D24_UNORM_S8_UINT, depth | stencil, false, std::nullopt},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_IMAGE_ASPECT_PLANE_1_BIT, false, std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<internal_pipeline_request> request = copy_request(id(row.format), row.aspect, row.from_storage_image);
    EXPECT_EQ(request ? std::optional(request->kind) : std::nullopt, row.kind) << &row - rows;
    if (request) {
      // These kinds need no slot record, so a copy's request carries none.
      EXPECT_FALSE(request->key);
    }
  }
}

class InternalPipelines : public ::testing::Test {
 protected:
  test::OpenDevice device;
};

TEST_F(InternalPipelines, AreMadeOnceAndKeptUnderTheirKeys) {
  const colour_formats formats = formats_of({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT});
  const program_record* first = internal_pipeline_color_load(*device, formats, 2, 0x3, 0, {0, 1});
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->entry(program_kind::kFragment), nullptr);
  // Counted after the first pipeline exists, so that it serves as the base for the counts below.
  const size_t programs = device->program_cache->program_count();
  // The same arguments give the same pointer, and the program count stays put, so the second call
  // is a lookup. The find below shows that the entry is stored under the key of the matching
  // request.
  EXPECT_EQ(internal_pipeline_color_load(*device, formats, 2, 0x3, 0, {0, 1}), first);
  EXPECT_EQ(device->program_cache->program_count(), programs);
  EXPECT_EQ(device->program_cache->find(internal_pipeline_key(color_load_request(formats, 2, 0x3, 0, {0, 1}))), first);

  // A single-sample read of the same source is another pipeline.
  const program_record* single = internal_pipeline_depth_load(*device, 2, kLoadSingleSample, 0);
  const program_record* per_sample = internal_pipeline_depth_load(*device, 2, 0, 0);
  ASSERT_NE(single, nullptr);
  ASSERT_NE(per_sample, nullptr);
  EXPECT_NE(single, per_sample);

  // A combination that copy_request has no kind for gives null and adds nothing to the cache.
  EXPECT_EQ(internal_pipeline_copy(*device, id(VK_FORMAT_D16_UNORM_S8_UINT), VK_IMAGE_ASPECT_STENCIL_BIT, true),
            nullptr);
  EXPECT_NE(internal_pipeline_copy(*device, id(VK_FORMAT_D24_UNORM_S8_UINT), VK_IMAGE_ASPECT_STENCIL_BIT, true),
            nullptr);
  // The three new ones are the single-sample depth load, the per-sample depth load and the D24S8
  // stencil copy.
  EXPECT_EQ(device->program_cache->program_count(), programs + 3);
}

TEST_F(InternalPipelines, ASourceTooLongForItsBufferGivesNoneAndKeepsNothing) {
  internal_shader_key every;
  // Putting all the slots to use makes the generated source as long as the number of targets can
  // make it.
  for (internal_shader_slot& slot : every.slots) slot = {.in_use = true};
  const size_t programs = device->program_cache->program_count();
  // The failure has to be reported as null and leave the count alone: a kept entry would be found
  // by the next request for the same key.
  EXPECT_EQ(get_internal_pipeline(*device, Kind::shader_resolve, &every, 4), nullptr);
  EXPECT_EQ(device->program_cache->program_count(), programs);
  // Fewer samples fit.
  EXPECT_NE(get_internal_pipeline(*device, Kind::shader_resolve, &every, 2), nullptr);
}

}  // namespace
}  // namespace quor::vulkan
