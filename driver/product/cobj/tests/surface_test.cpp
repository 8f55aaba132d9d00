#include <gtest/gtest.h>

#include <random>

#include "cctx/tests/test_context.h"
#include "cobj/cpu_access.h"
#include "cobj/src/channel_conversion.h"
#include "cobj/surface_set.h"

namespace quor {
namespace {

using enum gpu::FormatIndex;
using gpu::ChannelOrder;
using gpu::LayoutKind;
using Bytes = std::vector<uint8_t>;

constexpr cobj_pixel_format linear(gpu::FormatIndex index, ChannelOrder order = ChannelOrder::Rgba) {
  return cobj_pixel_format::make(index, order, LayoutKind::Linear);
}
constexpr cobj_pixel_format tiled(cobj_pixel_format format) {
  return format.set(cobj_pixel_format::kLayout, LayoutKind::Tiled);
}

Bytes random_bytes(size_t count) {
  static std::mt19937 random;
  Bytes bytes(count);
  std::ranges::generate(bytes, std::ref(random));
  return bytes;
}

// A square of three tiles a side.
constexpr uint32_t kSide = 48;
cobj_plane_map plane_of(Bytes& bytes, cobj_pixel_format format) {
  cobj_extent tile;
  int64_t tile_bits = cobj_format_get_tile_bits(format, 0, tile);
  return {bytes.data(), tile_bits, tile_bits * (kSide / tile.width), 0, format};
}

TEST(Layout, GivesTheKnownSizes) {
  cobj_strides strides;
  cobj_layout_compute_strides(cobj_layout_compute(linear(Rgba8Unorm), SurfaceUsage::Texture, 0), {100, 2, 1},
                              AlignmentChoice::Preferred, strides);
  EXPECT_EQ(strides.row_stride, 448);
  EXPECT_EQ(cobj_crc_buffer_layout({1920, 1080, 1}).size, 65280u);
}

// The block of each plane in pixels, and the interleave block of each layout as powers of two.
TEST(Layout, BlocksAndInterleaveBlocksOfEachKind) {
  using Format = cobj_pixel_format;
  Format astc3d =
      linear(Astc3dLdr).set(Format::kAstc3dWidth, 3).set(Format::kAstc3dHeight, 0).set(Format::kAstc3dDepth, 1);
  Format astc2d = linear(Astc2dLdr).set(Format::kAstc2dWidth, 4).set(Format::kAstc2dHeight, 1);
  Format fixed_rate = linear(Rgba8Unorm).set(Format::kLayout, LayoutKind::FixedRate);
  struct Case {
    Format format;
    unsigned part;
    cobj_extent block;
    cobj_tile_shift interleave;
  } const kCases[] = {
      {linear(Rgba8Unorm), 0, {1, 1, 1}, {0, 0}},
      {tiled(linear(Rgba8Unorm)), 0, {1, 1, 1}, {4, 4}},
      {tiled(linear(Etc2Rgb8)), 0, {4, 4, 1}, {2, 2}},
      {astc3d, 0, {3, 4, 5}, {0, 0}},
      {astc2d, 0, {8, 5, 1}, {0, 0}},
      {linear(Yuyv8), 0, {2, 1, 1}, {0, 0}},
      {linear(Yuv420TwoPlane8), 1, {2, 2, 1}, {0, 0}},
      {fixed_rate, 0, {4, 4, 1}, {4, 2}},
      {fixed_rate.set(Format::kFixedRateSquareTiles, true), 0, {4, 4, 1}, {3, 3}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(cobj_format_get_part_block(c.format, c.part), c.block) << c.format.bits;
    cobj_tile_shift shift = cobj_format_get_tile_shift(c.format, c.part);
    EXPECT_EQ(shift.x, c.interleave.x) << c.format.bits;
    EXPECT_EQ(shift.y, c.interleave.y) << c.format.bits;
  }
}

TEST(Conversion, TheLastTexelOfATileLiesAtPosition170) {
  Bytes texel{1}, tiles(kSide * kSide);
  ASSERT_EQ(cobj_converter_convert(plane_of(tiles, tiled(linear(R8Unorm))), {15, 15, 0},
                                   plane_of(texel, linear(R8Unorm)), {}),
            CopyResult::Ok);
  EXPECT_EQ(std::ranges::find(tiles, 1) - tiles.begin(), 170);
}

TEST(Conversion, FastCopiesEqualTheGenericOneAtOddPlaces) {
  const cobj_pixel_format formats[] = {linear(R8Unorm, ChannelOrder::Rgbx),
                                       linear(Rgb565, ChannelOrder::Rgbx),
                                       linear(Rgb8Unorm, ChannelOrder::Rgbx),
                                       linear(Rgb8Unorm, ChannelOrder::Bgrx),
                                       linear(Rgba8Unorm),
                                       linear(Rgba8Unorm, ChannelOrder::Bgra),
                                       linear(Rgb16Uint, ChannelOrder::Rgbx),
                                       linear(Rgba16Uint),
                                       linear(Rgb32Uint, ChannelOrder::Rgbx),
                                       linear(Rgba32Uint)};
  constexpr size_t kSize = kSide * kSide * 16;
  unsigned compared = 0;
  for (cobj_pixel_format from : formats) {
    for (cobj_pixel_format to : formats) {
      for (auto [source_format, format] :
           {std::pair(from, to), {tiled(from), to}, {from, tiled(to)}, {tiled(from), tiled(to)}}) {
        for (auto [origin, region] :
             {std::pair<cobj_extent, cobj_region>{{}, {0, 0, 0, kSide, kSide}}, {{5, 2, 0}, {3, 7, 0, 43, 37}}}) {
          Bytes source = random_bytes(kSize), fast = random_bytes(kSize), generic = fast;
          if (cobj_copy_fast(plane_of(fast, format), origin, plane_of(source, source_format), region) != CopyResult::Ok)
            continue;
          ASSERT_EQ(cobj_convert_generic(plane_of(generic, format), origin, plane_of(source, source_format), region),
                    CopyResult::Ok);
          ASSERT_TRUE(fast == generic) << std::hex << source_format.bits << " to " << format.bits;
          ++compared;
        }
      }
    }
  }
  EXPECT_GE(compared, 6 * std::size(formats));
}

TEST(Conversion, NarrowChannelsSpanTheWholeRange) {
  Bytes packed{0x1F, 0x08}, wide(4);
  ASSERT_EQ(cobj_converter_convert(plane_of(wide, linear(Rgba8Unorm)), {},
                                   plane_of(packed, linear(Rgb565, ChannelOrder::Rgbx)), {}),
            CopyResult::Ok);
  EXPECT_EQ(wide, (Bytes{255, 0, 8, 255}));
}

// A plane's steps need be whole bytes only along an axis that the region reaches past its first element or tile on,
// since only there does the walk take them.
TEST(Conversion, AStepOfPartOfAByteIsRefusedOnlyWhereTheWalkTakesIt) {
  constexpr int64_t kPartByte = 4, kRowBits = 8 * 4 * 4;
  const struct {
    int64_t x_step, y_step;
    cobj_region region;
    CopyResult result;
  } cases[] = {
      {32, kPartByte, {0, 0, 0, 4, 1}, CopyResult::Ok},
      {32, kPartByte, {0, 0, 0, 4, 2}, CopyResult::Unsupported},
      {32, kPartByte, {0, 1, 0, 4, 1}, CopyResult::Unsupported},
      {36, kRowBits, {0, 0, 0, 1, 3}, CopyResult::Ok},
      {36, kRowBits, {0, 0, 0, 2, 3}, CopyResult::Unsupported},
      {36, kRowBits, {1, 0, 0, 1, 3}, CopyResult::Unsupported},
  };
  for (const auto& test : cases) {
    Bytes source = random_bytes(4 * 4 * 4), destination(source.size());
    const cobj_plane_map from = {source.data(), test.x_step, test.y_step, 0, linear(Rgba8Unorm)};
    const cobj_plane_map to = cobj_linear_plane(destination.data(), linear(Rgba8Unorm), 4 * 4);
    ASSERT_EQ(cobj_convert_generic(to, {}, from, test.region), test.result) << test.x_step << ' ' << test.region.height;
    if (test.result != CopyResult::Ok) continue;
    for (uint32_t y = 0; y < test.region.height; ++y) {
      const size_t bytes = test.region.width * 4, row = y * test.y_step / 8;
      EXPECT_TRUE(std::equal(source.begin() + row, source.begin() + row + bytes, destination.begin() + y * 16));
    }
  }
}

// A normalised channel needs a significant bit to have a largest value: one whose bits are all insignificant low bits
// is refused rather than scaled by nothing.
TEST(Conversion, ANormalizedChannelWithoutSignificantBitsIsRefused) {
  using enum gpu::ChannelKind;
  const cobj_channel_info unorm8 = {.width = 8, .kind = Unorm}, float32 = {.width = 32, .kind = Float};
  const struct {
    cobj_channel_info destination, source;
    CopyResult result;
  } cases[] = {
      {unorm8, {.width = 8, .extra_bits = 8, .kind = TileDithered}, CopyResult::Unsupported},
      {float32, {.width = 8, .extra_bits = 8, .kind = TileUndithered}, CopyResult::Unsupported},
      {{.width = 8, .extra_bits = 8, .kind = TileDithered}, unorm8, CopyResult::Unsupported},
      {{.width = 4, .extra_bits = 3, .kind = Snorm}, {.width = 8, .kind = Snorm}, CopyResult::Unsupported},
      {unorm8, {.width = 8, .extra_bits = 2, .kind = TileDithered}, CopyResult::Ok},
      {unorm8, {.width = 5, .kind = Unorm}, CopyResult::Ok},
  };
  for (const auto& test : cases) {
    ChannelConversion conversion;
    EXPECT_EQ(choose_channel_conversion(conversion, test.destination, test.source, false), test.result)
        << int(test.source.width) << ' ' << int(test.source.extra_bits);
  }
}

TEST(Surface, ReplacedStorageStaysWithWhoeverHoldsIt) {
  TestContext context{{cobj_module_init, cobj_module_term}};
  cobj_pixel_format format = linear(Rgba8Unorm);
  RefPtr<cobj_surface> surface =
      cobj_surface_create(*context, MemFlag::ReadWrite, {kSide, kSide, 1}, tiled(format), SurfaceUsage::Texture);
  RefPtr<cobj_surface_instance> old = cobj_surface_get_image(*surface);
  Bytes first = random_bytes(kSide * kSide * 4), second = random_bytes(first.size()), read(first.size());
  cobj_view_copy_region(cobj_view_init(old.get()), plane_of(first, format));

  RefPtr<cobj_surface_set> set = cobj_set_create(*context, {}, {kSide, kSide, 1}, tiled(format), 1, 1);
  EXPECT_TRUE(cobj_set_check(*set).has(SetFault::MissingView));
  cobj_set_attach_surface(*set, 0, surface.get());
  EXPECT_TRUE(cobj_set_check(*set).empty());
  RefPtr<cobj_set_instance> snapshot = cobj_set_get_instance(*set);

  ASSERT_EQ(cobj_surface_replace_storage(*surface), Result::Ok);
  cobj_view_copy_region(cobj_view_init(cobj_surface_get_image(*surface).get()), plane_of(second, format));
  EXPECT_TRUE(cobj_set_attach_surface(*set, 0, surface.get()));
  EXPECT_NE(cobj_set_get_instance(*set), snapshot);
  cobj_view_copy(plane_of(read, format), cobj_view_init(snapshot->members[0].get()));
  EXPECT_TRUE(read == first);
}

// A plane described in a buffer lies where it was asked to, and only at whole texels within the buffer.
TEST(Surface, APlaneDescribedInABufferLiesAtItsOffsetAndStrides) {
  TestContext context{{cobj_module_init, cobj_module_term}};
  constexpr uint64_t kSize = 4096;
  RefPtr<cobj_surface> buffer = cobj_surface_create_buffer(*context, MemFlag::ReadWrite, kSize, 0);
  ASSERT_NE(buffer, nullptr);
  RefPtr<cobj_buffer_instance> instance = cobj_surface_get_buffer(*buffer);
  struct Case {
    cobj_pixel_format format;
    int32_t row_stride, slice_stride;
    uint64_t offset;
    Result expected;
  } const kCases[] = {
      {linear(Rgba8Unorm), 64, 0, 256, Result::Ok},
      {linear(Rgb8Unorm, ChannelOrder::Rgbx), 33, 330, 96, Result::Ok},
      {linear(Rgba8Unorm), 66, 0, 0, Result::BadInput},
      {linear(Rgba8Unorm), 64, 0, kSize + 1, Result::BadInput},
  };
  for (const Case& test : kCases) {
    cobj_part plane;
    EXPECT_EQ(
        cobj_instance_describe_plane(*instance, plane, test.format, test.row_stride, test.slice_stride, test.offset),
        test.expected)
        << test.row_stride;
    if (test.expected != Result::Ok) continue;
    EXPECT_EQ(plane.address(), instance->memory.address + test.offset);
    EXPECT_EQ(plane.row_stride, test.row_stride);
    EXPECT_EQ(plane.slice_stride, test.slice_stride);
  }
}

}  // namespace
}  // namespace quor
