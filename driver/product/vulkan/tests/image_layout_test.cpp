/*
 * Checks how an image's memory layout is chosen and sized, by calling free functions and comparing
 * their results with numbers worked out by hand; no device is opened and no state passes from one
 * test to the next. Layout flags are the common currency: modifiers decode to them, the two
 * pickers score lists of them, and format descriptions, plane sizes and the tile status rule take
 * them as input. A refusal shows as an empty optional, a false result or an undefined format,
 * depending on the function.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cutils/bits.h"
#include "vulkan/src/resources/image_layout.h"

namespace quor::vulkan {
namespace {

// A DRM modifier names its vendor in the top byte; the tests add the superblock code and the
// options in the low bits.
constexpr uint64_t kOfbcFamily = uint64_t{8} << 56;

TEST(DrmModifiers, DecodeTheLinearAndTheCompressedFormsAndRefuseTheRest) {
  // The linear modifier decodes to an empty set of flags, which is a valid result and not the
  // empty optional of a refusal.
  EXPECT_EQ(drm_modifier_decode(kDrmFormatModLinear), layout_flags{});
  const std::optional<layout_flags> tiled_headers = drm_modifier_decode(kOfbcFamily | 0x1 | 0x100);
  ASSERT_TRUE(tiled_headers);
  // The raw bits are compared, so renumbering the layout flags breaks this line even where the
  // names still agree.
  EXPECT_EQ(tiled_headers->bits(), 0x1041u);
  struct Refused {
    const char* what;
    uint64_t modifier;
  };
  // The family with 0x1 alone decodes further down, so in the rows that build on 0x1 it is the
  // extra bit, or the other family, that causes the refusal. A superblock code is required: the
  // family by itself is refused.
  for (const Refused& c :
       {Refused{"copy-block restrict", kOfbcFamily | 0x1 | 0x80}, Refused{"superblock code 5", kOfbcFamily | 0x5},
        Refused{"no superblock", kOfbcFamily}, Refused{"another family", (uint64_t{2} << 56) | 0x1},
        Refused{"bits beyond the options", kOfbcFamily | 0x1 | (uint64_t{1} << 20)},
        Refused{"invalid", kDrmFormatModInvalid}})
    EXPECT_FALSE(drm_modifier_decode(c.modifier)) << c.what;
  // Encoding has to invert decoding bit for bit. The modifiers cover the superblock codes 1 to 4
  // and, spread among them, the options from 0x10 to 0x1000 but for the refused 0x80.
  for (uint64_t modifier : {kDrmFormatModLinear, kOfbcFamily | 0x1, kOfbcFamily | 0x4 | 0x10 | 0x40 | 0x1000,
                            kOfbcFamily | 0x2 | 0x200 | 0x400 | 0x800, kOfbcFamily | 0x3 | 0x20 | 0x100})
    EXPECT_EQ(drm_modifier_encode(*drm_modifier_decode(modifier)), modifier) << std::hex << modifier;
}

// Scores: 8 for 16x16 superblocks, 4 for the sparse layout, 2 for tiled headers, 1 for the colour transform.
TEST(DrmModifiers, PickTheBestScoreAndTheFirstOfEqualOnes) {
  const layout_flags large = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  const layout_flags small = LayoutFlag::Ofbc | LayoutFlag::Superblock32x8;
  struct Case {
    std::vector<layout_flags> candidates;
    layout_flags picked;
  };
  // In the first row the scores are 8, 10 and 12, so the sparse one wins although it comes last.
  // In the third, all the smaller bonuses add up to 4 + 2 + 1 = 7 and still lose to the 8 of a
  // bare 16x16. The split option scores nothing, so the fifth row is a tie that goes to the first
  // candidate. An empty list gives empty flags.
  const Case cases[] = {
      {{large | LayoutFlag::Superblock32x8, large | LayoutFlag::TiledHeaders, large | LayoutFlag::Sparse},
       large | LayoutFlag::Sparse},
      {{large, large | LayoutFlag::Sparse}, large | LayoutFlag::Sparse},
      {{small | LayoutFlag::Sparse | LayoutFlag::TiledHeaders | LayoutFlag::YuvTransform, large}, large},
      {{small | LayoutFlag::TiledHeaders, small | LayoutFlag::YuvTransform}, small | LayoutFlag::TiledHeaders},
      {{small | LayoutFlag::Split, small}, small | LayoutFlag::Split},
      {{small}, small},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(modifier_pick_best(c.candidates), c.picked) << c.candidates.size();
}

// Scores: 8 for 16x16 superblocks, 4 without the sparse option, 2 for tiled headers, 1 for the colour transform.
TEST(DrmModifiers, ChooseLargeSuperblocksWithoutTheSparseOptionForAnImage) {
  const layout_flags large = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  const layout_flags small = LayoutFlag::Ofbc | LayoutFlag::Superblock32x8;
  struct Case {
    std::vector<layout_flags> candidates;
    layout_flags chosen;
  };
  // Sparse counts against a candidate here, the reverse of the picker above. In the third row
  // sparse with tiled headers has 8 + 2 = 10 and loses to 8 + 4 = 12. Empty flags are not sparse
  // and so score 4, which beats the 0 of a small sparse layout. In the fifth row 8 for the large
  // superblocks beats 4 for a small layout that is not sparse.
  const Case cases[] = {
      {{large | LayoutFlag::Sparse, large}, large},
      {{large, large | LayoutFlag::Sparse}, large},
      {{large | LayoutFlag::Sparse | LayoutFlag::TiledHeaders, large}, large},
      {{small | LayoutFlag::Sparse, layout_flags{}}, layout_flags{}},
      {{small, large | LayoutFlag::Sparse}, large | LayoutFlag::Sparse},
      {{small | LayoutFlag::YuvTransform, small | LayoutFlag::TiledHeaders}, small | LayoutFlag::TiledHeaders},
      {{small, small | LayoutFlag::Split}, small},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(drm_layout_choose_best(c.candidates), c.chosen) << c.candidates.size();
}

TEST(FormatDescriptors, StoreWhatACompressedLayoutCanHold) {
  const layout_flags ofbc = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  struct Case {
    VkFormat format;
    layout_flags flags;
    VkFormat stored;  // VK_FORMAT_UNDEFINED for none.
  };
  // The same BGRA format has nothing to be stored as when compressed but is stored as itself when
  // not, so the answer depends on the flags as well as on the format.
  const Case cases[] = {
      {VK_FORMAT_B8G8R8A8_UNORM, ofbc, VK_FORMAT_UNDEFINED},
      {VK_FORMAT_R8G8B8A8_UNORM, ofbc, VK_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_B8G8R8A8_UNORM, {}, VK_FORMAT_B8G8R8A8_UNORM},
  };
  for (const Case& c : cases) {
    format_desc desc;
    // The result is returned and also kept as `effective_format`. A description without a stored
    // format still counts as valid and remembers the format asked for, so `valid` does not tell
    // whether the layout can hold it.
    EXPECT_EQ(format_desc_set(desc, format_id_of(c.format), c.flags), format_id_of(c.stored)) << c.format;
    EXPECT_TRUE(desc.valid);
    EXPECT_EQ(desc.format, format_id_of(c.format));
    EXPECT_EQ(desc.effective_format, format_id_of(c.stored)) << c.format;
  }
  const format_id nv12 = format_id_of(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
  format_desc desc;
  // For the two-plane format the superblock size decides: 16x16 gives a stored format, 64x4 gives
  // 0.
  EXPECT_EQ(format_desc_set(desc, nv12, ofbc), 239);
  EXPECT_EQ(format_desc_set(desc, nv12, LayoutFlag::Ofbc | LayoutFlag::Superblock64x4), 0);
  // No compressed layout is offered, so none is supported; an uncompressed one is where the format has features.
  format_desc_set(desc, format_id_of(VK_FORMAT_R8G8B8A8_UNORM), ofbc);
  EXPECT_FALSE(format_desc_supported(desc));
  format_desc_set(desc, format_id_of(VK_FORMAT_R8G8B8A8_UNORM), {});
  EXPECT_TRUE(format_desc_supported(desc));
}

TEST(PlaneLayouts, KeepTheBodyOfACompressedPlaneBehindItsHeaders) {
  const format_id rgba8 = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  const layout_flags ofbc = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  const std::optional<plane_layout> single =
      image_plane_layout(rgba8, LayoutType::Ofbc, VK_IMAGE_USAGE_SAMPLED_BIT, 0, 64, 64, 1, 0, ofbc);
  ASSERT_TRUE(single);
  EXPECT_GT(single->header_size, 0u);
  // The headers are padded to the plane's alignment, so the body behind them starts aligned.
  EXPECT_EQ(single->header_size % single->alignment, 0u);
  const uint64_t body = single->size - single->header_size;
  EXPECT_GE(body, 64u * 64 * 4);  // The body holds every texel uncompressed at worst.
  const std::optional<plane_layout> doubled = image_plane_layout(rgba8, LayoutType::Ofbc, VK_IMAGE_USAGE_SAMPLED_BIT, 0,
                                                                 64, 64, 1, 0, ofbc | LayoutFlag::DoubleBuffer);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->header_size, single->header_size);
  // Double buffering repeats the body and not the headers, hence one header size and two bodies.
  EXPECT_EQ(doubled->size, single->header_size + 2 * body);

  // An imported plane's body starts on 1 KiB, unless its headers are tiled.
  constexpr VkImageUsageFlags kImported = 0x40000000;
  const std::optional<plane_layout> imported =
      image_plane_layout(rgba8, LayoutType::Ofbc, VK_IMAGE_USAGE_SAMPLED_BIT | kImported, 0, 64, 64, 1, 0, ofbc);
  ASSERT_TRUE(imported);
  // Rounding up changes only where the body starts; its own size stays that of the plane that is
  // not imported.
  EXPECT_EQ(imported->header_size, align_up(single->header_size, uint64_t{1024}));
  EXPECT_EQ(imported->size, imported->header_size + body);

  const std::optional<plane_layout> linear =
      image_plane_layout(rgba8, LayoutType::Linear, VK_IMAGE_USAGE_SAMPLED_BIT, 0, 64, 64, 1);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->header_size, 0u);
  // A row of 64 texels of 4 bytes takes 256 bytes. The last call passes 100, less than such a row,
  // and gets no layout.
  EXPECT_GE(linear->row_pitch, 256u);
  EXPECT_FALSE(image_plane_layout(rgba8, LayoutType::Linear, VK_IMAGE_USAGE_SAMPLED_BIT, 0, 64, 64, 1, 100));
}

TEST(TileStatus, SizesItsAreaByTheTilesOfTheTarget) {
  const tile_status_area area = tile_status_area_size(100, 40);
  EXPECT_EQ(area.stride, 64u);
  EXPECT_EQ(area.size, 64u + 4 * 64);
  // Both strides are multiples of 64: a width of 33 * 32 = 1056 gives 576, which is 9 * 64.
  EXPECT_EQ(tile_status_stride(33 * 32), 576u);

  const format_id rgba8 = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  const format_id rgba32 = format_id_of(VK_FORMAT_R32G32B32A32_SFLOAT);
  const format_id bc1 = format_id_of(VK_FORMAT_BC1_RGB_UNORM_BLOCK);
  constexpr VkImageUsageFlags kTarget = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  struct Case {
    const char* what;
    format_id id;
    VkImageUsageFlags usage;
    uint32_t levels, depth, samples;
    bool expected;
  };
  // The first row is accepted, and each row after it changes one argument of it, so a wrong answer
  // points at one condition. At 16 bytes a texel, 4 KiB a tile means 256 texels; the accepted
  // 4-byte format takes 1 KiB for the same tile.
  const Case cases[] = {
      {"a colour target", rgba8, kTarget, 1, 1, 1, true},
      {"16 bytes a texel: 4 KiB a tile", rgba32, kTarget, 1, 1, 1, false},
      {"block compressed", bc1, kTarget, 1, 1, 1, false},
      {"sampled only", rgba8, VK_IMAGE_USAGE_SAMPLED_BIT, 1, 1, 1, false},
      {"transient", rgba8, kTarget | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, 1, 1, 1, false},
      {"two levels", rgba8, kTarget, 2, 1, 1, false},
      {"a volume of two slices", rgba8, kTarget, 1, 2, 1, false},
      {"four samples", rgba8, kTarget, 1, 1, 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_has_tile_status(c.id, LayoutType::Tiled, c.usage, c.levels, c.depth, c.samples), c.expected)
        << c.what;
  // A compressed target counts its headers' bytes beside its body's.
  const layout_flags ofbc = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  EXPECT_TRUE(image_has_tile_status(rgba8, LayoutType::Ofbc, kTarget, 1, 1, 1, ofbc));
  EXPECT_FALSE(image_has_tile_status(rgba32, LayoutType::Ofbc, kTarget, 1, 1, 1, ofbc));
}

}  // namespace
}  // namespace quor::vulkan
