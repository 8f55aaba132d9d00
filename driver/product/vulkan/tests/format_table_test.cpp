/*
 * Pins the driver's format table to literal expectations: the features reported to applications,
 * the numbering of formats, and the descriptor words, storage orders and sample counts of the
 * records. A VkFormat is first turned into the driver's format number, and the number then selects
 * the record that holds the rest. The feature test walks a list of formats wider than the table of
 * expectations, so that formats without support are checked to report nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {
namespace {

// What the format queries must report for each format: linear, optimal and buffer features.
struct Reported {
  // Bits of VkFormatFeatureFlagBits. A buffer value of 0x48, for example, is 0x40 for vertex
  // buffers and 0x08 for uniform texel buffers; 0x58 adds 0x10 for storage texel buffers.
  VkFormatFeatureFlags linear, optimal, buffer;
  // The formats that share exactly these three values; a format may stand in one row only.
  std::vector<VkFormat> formats;
};

// Rows often differ by a single bit. R32_UINT and R32_SINT have 0x4 for image atomics and 0x20 for
// texel buffer atomics, R8G8_UNORM adds 0x1000000 for fragment density maps, and the planar
// formats add 0x400000 for disjoint planes. R8G8B8_SRGB and D32_SFLOAT_S8_UINT have rows of their
// own because their two tilings differ. A format left out here is expected to report nothing,
// unless it is ETC2, EAC or ASTC.
const Reported kReported[] = {
    {0x6d401, 0x6d401, 0, {VK_FORMAT_R4G4_UNORM_PACK8, VK_FORMAT_B8G8R8_SNORM, VK_FORMAT_B8G8R8A8_SNORM}},
    {0x6dc83,
     0x6dc83,
     0,
     {VK_FORMAT_R4G4B4A4_UNORM_PACK16, VK_FORMAT_B4G4R4A4_UNORM_PACK16, VK_FORMAT_R5G5B5A1_UNORM_PACK16,
      VK_FORMAT_B5G5R5A1_UNORM_PACK16, VK_FORMAT_B8G8R8_SRGB}},
    {0x6dd83,
     0x6dd83,
     0,
     {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16,
      VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_A8B8G8R8_SRGB_PACK32}},
    {0x6dd83,
     0x6dd83,
     0x48,
     {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
      VK_FORMAT_R16_SFLOAT}},
    {0x106dd83, 0x106dd83, 0x48, {VK_FORMAT_R8G8_UNORM}},
    {0x6dd83,
     0x6dd83,
     0x58,
     {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_A8B8G8R8_UNORM_PACK32,
      VK_FORMAT_A8B8G8R8_SNORM_PACK32, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT}},
    {0,
     0,
     0x40,
     {VK_FORMAT_R8_USCALED,
      VK_FORMAT_R8_SSCALED,
      VK_FORMAT_R8G8_USCALED,
      VK_FORMAT_R8G8_SSCALED,
      VK_FORMAT_R8G8B8_USCALED,
      VK_FORMAT_R8G8B8_SSCALED,
      VK_FORMAT_R8G8B8A8_USCALED,
      VK_FORMAT_R8G8B8A8_SSCALED,
      VK_FORMAT_A8B8G8R8_USCALED_PACK32,
      VK_FORMAT_A8B8G8R8_SSCALED_PACK32,
      VK_FORMAT_A2B10G10R10_SNORM_PACK32,
      VK_FORMAT_A2B10G10R10_USCALED_PACK32,
      VK_FORMAT_A2B10G10R10_SSCALED_PACK32,
      VK_FORMAT_R16_USCALED,
      VK_FORMAT_R16_SSCALED,
      VK_FORMAT_R16G16_USCALED,
      VK_FORMAT_R16G16_SSCALED,
      VK_FORMAT_R16G16B16_USCALED,
      VK_FORMAT_R16G16B16_SSCALED,
      VK_FORMAT_R16G16B16A16_USCALED,
      VK_FORMAT_R16G16B16A16_SSCALED}},
    {0x2cc83,
     0x2cc83,
     0x48,
     {VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SINT,
      VK_FORMAT_A2B10G10R10_UINT_PACK32}},
    {0x2cc83,
     0x2cc83,
     0x58,
     {VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SINT, VK_FORMAT_A8B8G8R8_UINT_PACK32,
      VK_FORMAT_A8B8G8R8_SINT_PACK32}},
    {0x6dc81, 0x6dc81, 0, {VK_FORMAT_R8_SRGB, VK_FORMAT_R8G8_SRGB}},
    {0x6dc81, 0x6dc83, 0, {VK_FORMAT_R8G8B8_SRGB}},
    {0x6dd81, 0x6dd81, 0x40, {VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R16G16B16_SFLOAT}},
    {0x6dd81, 0x6dd81, 0, {VK_FORMAT_B8G8R8_UNORM}},
    {0x6d401, 0x6d401, 0x40, {VK_FORMAT_R8G8B8_SNORM}},
    {0x2c401,
     0x2c401,
     0x40,
     {VK_FORMAT_R8G8B8_UINT, VK_FORMAT_R8G8B8_SINT, VK_FORMAT_A2R10G10B10_SINT_PACK32,
      VK_FORMAT_A2B10G10R10_SINT_PACK32}},
    {0x2c401,
     0x2c401,
     0,
     {VK_FORMAT_B8G8R8_UINT, VK_FORMAT_B8G8R8_SINT, VK_FORMAT_B8G8R8A8_UINT, VK_FORMAT_B8G8R8A8_SINT}},
    {0x2dd83, 0x2dd83, 0x40, {VK_FORMAT_A2R10G10B10_UNORM_PACK32}},
    {0x2c403, 0x2c403, 0x40, {VK_FORMAT_A2R10G10B10_UINT_PACK32}},
    {0xdd83, 0xdd83, 0x58, {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SNORM}},
    {0xcd83, 0xcd83, 0x58, {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16A16_SNORM}},
    {0x2cd83, 0x2cd83, 0x58, {VK_FORMAT_R16G16B16A16_UNORM}},
    {0xcc83,
     0xcc83,
     0x58,
     {VK_FORMAT_R16_UINT, VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16A16_UINT,
      VK_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32A32_UINT,
      VK_FORMAT_R32G32B32A32_SINT}},
    {0xc401,
     0xc401,
     0x40,
     {VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16_SNORM, VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16_SINT,
      VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT}},
    {0xcc87, 0xcc87, 0x78, {VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT}},
    {0xdc83, 0xdc83, 0x58, {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT}},
    {0xd401, 0xd401, 0x40, {VK_FORMAT_R32G32B32_SFLOAT}},
    {0xdd83, 0xdd83, 0x8, {VK_FORMAT_B10G11R11_UFLOAT_PACK32}},
    {0xd583, 0xd583, 0, {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32}},
    {0xde01,
     0xde01,
     0,
     {VK_FORMAT_D16_UNORM, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT}},
    {0xce01, 0xce01, 0, {VK_FORMAT_S8_UINT}},
    {0, 0xde01, 0, {VK_FORMAT_D32_SFLOAT_S8_UINT}},
    {0x86d001, 0x86d001, 0, {VK_FORMAT_G8B8G8R8_422_UNORM, VK_FORMAT_B8G8R8G8_422_UNORM}},
    {0xc6d001,
     0xc6d001,
     0,
     {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM,
      VK_FORMAT_G8_B8R8_2PLANE_422_UNORM}},
};

// Every ETC2, EAC and ASTC format, HDR ASTC included, reports 0xd401 under both tilings and nothing for buffers.
bool is_etc_eac_or_astc(uint32_t format) {
  // Works by ranges because these enumerators are consecutive within each run. The HDR formats
  // come from an extension, whose values lie far above the core ones, and so need a second range.
  return (format >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK && format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK) ||
         (format >= VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK_EXT && format <= VK_FORMAT_ASTC_12x12_SFLOAT_BLOCK_EXT);
}

// Every core format, and the extension formats that a driver could be asked about.
std::vector<uint32_t> all_formats() {
  // The values have large gaps between core and extension formats, so each run gets a loop of its
  // own instead of one loop up to the largest value. Bounds are inclusive. BC and PVRTC formats
  // are walked as well, to see that they report nothing.
  std::vector<uint32_t> formats;
  for (uint32_t format = VK_FORMAT_UNDEFINED; format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++format)
    formats.push_back(format);
  for (uint32_t format = VK_FORMAT_G8B8G8R8_422_UNORM; format <= VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM; ++format)
    formats.push_back(format);
  for (uint32_t format = VK_FORMAT_PVRTC1_2BPP_UNORM_BLOCK_IMG; format <= VK_FORMAT_PVRTC2_4BPP_SRGB_BLOCK_IMG;
       ++format)
    formats.push_back(format);
  for (uint32_t format = VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK_EXT; format <= VK_FORMAT_ASTC_12x12_SFLOAT_BLOCK_EXT; ++format)
    formats.push_back(format);
  // These two stand alone, outside the runs above.
  formats.push_back(VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT);
  formats.push_back(VK_FORMAT_A4B4G4R4_UNORM_PACK16_EXT);
  return formats;
}

TEST(FormatTable, ReportsTheFeaturesOfEveryFormat) {
  // Points into the static table, whose rows outlive the map.
  std::map<uint32_t, const Reported*> expected;
  for (const Reported& row : kReported) {
    // The emplace fails for a format that is already present, so a format listed in two rows is
    // caught here instead of the first row silently winning.
    for (VkFormat format : row.formats) EXPECT_TRUE(expected.emplace(format, &row).second) << format;
  }
  // Stand-alone rows for formats outside the table; their empty format lists are not read.
  const Reported kEtcEacAstc{0xd401, 0xd401, 0, {}};
  const Reported kNothing{0, 0, 0, {}};
  for (uint32_t format : all_formats()) {
    auto found = expected.find(format);
    // The table comes first, then the compressed range, then nothing. All three branches are
    // lvalues of one type, so the reference binds to the row itself without a copy.
    const Reported& want = found != expected.end()      ? *found->second
                           : is_etc_eac_or_astc(format) ? kEtcEacAstc
                                                        : kNothing;
    // Goes the way the driver does, through the format number. An unsupported format has number 0,
    // which must itself report no features.
    format_features got = format_features_of(format_id_of(VkFormat(format)));
    EXPECT_EQ(got.linear, want.linear) << "format " << format;
    EXPECT_EQ(got.optimal, want.optimal) << "format " << format;
    EXPECT_EQ(got.buffer, want.buffer) << "format " << format;
  }
}

TEST(FormatTable, NumbersFormatsByTheirRuns) {
  // Within a run, numbers advance in step with VkFormat: ASTC 12x12 SRGB is 27 values after ASTC
  // 4x4 UNORM, and 168 + 27 gives 195. Formats with the same bytes in memory share a number, as
  // R8G8B8A8_UNORM and A8B8G8R8_UNORM_PACK32 do with 40, and so do the UNORM and SFLOAT variants
  // of an ASTC block size. Formats without support give 0.
  struct Case {
    VkFormat format;
    format_id id;
  } const kCases[] = {
      {VK_FORMAT_UNDEFINED, 0},
      {VK_FORMAT_B4G4R4A4_UNORM_PACK16, 3},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, 6},
      {VK_FORMAT_R8G8B8A8_UNORM, 40},
      {VK_FORMAT_A8B8G8R8_UNORM_PACK32, 40},
      {VK_FORMAT_A8B8G8R8_SRGB_PACK32, 46},
      {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 64},
      {VK_FORMAT_R32_UINT, 108},
      {VK_FORMAT_R32G32B32A32_UINT, 129},
      {VK_FORMAT_R64G64B64A64_SFLOAT, 143},
      {VK_FORMAT_D24_UNORM_S8_UINT, 155},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, 157},
      {VK_FORMAT_BC1_RGB_UNORM_BLOCK, 0},
      {VK_FORMAT_BC7_SRGB_BLOCK, 0},
      {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 158},
      {VK_FORMAT_ASTC_6x6_UNORM_BLOCK, 176},
      {VK_FORMAT_ASTC_6x6_SFLOAT_BLOCK_EXT, 176},
      {VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 195},
      {VK_FORMAT_G8B8G8R8_422_UNORM, 235},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 238},
      {VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, 241},
      {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, 0},
      {VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16, 266},
      {VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(format_id_of(c.format), c.id) << c.format;
}

TEST(FormatTable, BuildsViewWordsStorageOrdersAndSampleCounts) {
  // Rows are picked where the record is unusual: numbers with no words at all, and numbers such as
  // 105, 151 and 239 whose view and surface words differ, which a mix-up of the two fields would
  // fail.
  struct Case {
    format_id id;
    uint32_t view_word;
    uint32_t surface_word;
    // One selector for each of four components. R8 has {0, 4, 4, 5}, where just the first names a
    // channel that the format stores.
    std::array<uint8_t, 4> storage_order;
    // A mask of VkSampleCountFlagBits: 0x1D is 16 + 8 + 4 + 1, 0xD stops at eight samples and 0x5
    // at four. No row offers two samples.
    VkSampleCountFlags samples;
  } const kCases[] = {
      {46, 0x1BB000, 0x1BB000, {0, 1, 2, 3}, 0x1D},  // VK_FORMAT_R8G8B8A8_SRGB
      {12, 0x0A3010, 0x0A3010, {0, 4, 4, 5}, 0x1D},
      {14, 0x083010, 0x083010, {0, 4, 4, 5}, 0},  // USCALED formats have no samples.
      {36, 0, 0, {2, 1, 0, 5}, 0},
      {3, 0x0BA008, 0x0BA008, {3, 0, 1, 2}, 0x1D},
      {105, 0x065010, 0x0C5010, {0, 4, 4, 5}, 0},  // An internal SNORM read as SINT for its memory.
      {103, 0x0DF000, 0x0DF000, {0, 1, 2, 3}, 0xD},
      {131, 0x0BF000, 0x0BF000, {0, 1, 2, 3}, 0x5},
      {151, 0x04D010, 0x05E010, {0, 4, 4, 5}, 0x1D},
      {217, 0x0A30E3, 0x0A30E3, {2, 4, 4, 5}, 0x1},
      {219, 0x01A0E5, 0x01A0E5, {3, 4, 4, 5}, 0x1},
      {222, 0x055012, 0x055012, {5, 0, 4, 5}, 0x1},
      {229, 0x0BB01C, 0x0BB01C, {5, 2, 1, 0}, 0x1D},
      {239, 0x026000, 0x01B000, {0, 1, 2, 3}, 0x1},
      {266, 0, 0, {0, 1, 2, 3}, 0x1},
  };
  for (const Case& c : kCases) {
    const format_record& record = format_record_of(c.id);
    EXPECT_EQ(record.view_word, c.view_word) << c.id;
    // The low half of the surface word comes from its own query, not from the field compared
    // above.
    EXPECT_EQ(format_surface_word_low(c.id), c.surface_word) << c.id;
    EXPECT_EQ(record.storage_order, c.storage_order) << c.id;
    EXPECT_EQ(record.sample_counts, c.samples) << c.id;
  }
  EXPECT_EQ(format_record_of(140).component_count, 3);  // The R64 formats are known, and support nothing.
  EXPECT_EQ(format_record_of(140).optimal_features, 0u);
  EXPECT_EQ(format_record_of(0).view_word, 0u);
  // A number just past the last one gives an empty record, so a lookup out of range does not read
  // beyond the table.
  EXPECT_EQ(format_record_of(kLastFormatId + 1).component_count, 0);
}

}  // namespace
}  // namespace quor::vulkan
