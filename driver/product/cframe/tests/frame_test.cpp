// Passes of clears and copies. The whole-stack tests have those that draw.
#include <gmock/gmock.h>

#include <cfenv>
#include <set>
#include <vector>

#include "cctx/memory_report.h"
#include "cctx/tests/test_context.h"
#include "cframe/frame.h"
#include "cframe/mipmap.h"
#include "cframe/module.h"
#include "cframe/pass/frame_record.h"
#include "cframe/targets/target_format.h"
#include "cobj/cpu_access.h"
#include "cpom/device.h"
#include "cpom/job_list.h"
#include "cpom/pool_context.h"
#include "gpu/formats/format_table.h"
#include "simulator/kernel/control.h"

namespace quor {
namespace {

using namespace gpu;
using testing::Each;

constexpr uint32_t kWidth = 70, kHeight = 40;
// Pixels of an RGBA8 image, red in the lowest byte.
constexpr uint32_t kRed = 0xff0000ffu, kGreen = 0xff00ff00u, kBlue = 0xffff0000u, kCyan = 0xffffff00u;
constexpr uint32_t kMagenta = 0xffff00ffu, kGrey = 0xff808080u;

struct Image {
  Image(cctx_context& context, FormatIndex index, cobj_extent extent = {kWidth, kHeight, 1}) {
    auto format = cobj_pixel_format::make(index, ChannelOrder::Rgba, LayoutKind::Linear);
    surface = cobj_surface_create(context, MemFlag::ReadWrite, extent, format, SurfaceUsage::RenderTarget);
    cdeps_tracker_init(record, context);
  }

  // Once its writers are done.
  template <typename Pixel = uint32_t>
  Pixel pixel(uint32_t x = kWidth - 1, uint32_t y = kHeight - 1, uint32_t layer = 0) {
    EXPECT_EQ(cdeps_tracker_flush_chain_writers(record), Result::Ok);
    EXPECT_EQ(cdeps_tracker_wait_writers(record), Result::Ok);
    return pixel_of<Pixel>(*cobj_surface_get_image(*surface), x, y, layer);
  }

  template <typename Pixel = uint32_t>
  static Pixel pixel_of(const cobj_surface_instance& image, uint32_t x, uint32_t y, uint32_t layer = 0) {
    const cobj_part& part = image.parts[0];
    cobj_mapping mapping;
    EXPECT_EQ(cobj_mapping_map(mapping, part.memory), Result::Ok);
    return load_unaligned<Pixel>(mapping.data + part.offset + layer * part.slice_stride + y * part.row_stride +
                                 x * sizeof(Pixel));
  }

  // One attachment for each layer of the surface.
  std::vector<cframe_attachment> layers() {
    std::vector<cframe_attachment> all;
    for (uint32_t layer = 0; layer < cobj_surface_get_extent(*surface).depth; ++layer)
      all.push_back({surface.get(), &record, layer});
    return all;
  }

  RefPtr<cobj_surface> surface;
  cdeps_tracker record;
};

class FrameTest : public testing::Test {
 protected:
  void TearDown() override { sim::control::reset(); }

  cframe_frame_ptr frame_for(Image& image, TargetKind kind = TargetKind::Color) {
    cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
    cframe_attachment attachment{image.surface.get(), &image.record};
    EXPECT_EQ(cframe_frame_set_attachment(*frame, kind, 0, {&attachment, 1}, {}), Result::Ok);
    return frame;
  }

  static void clear(cframe_frame& frame, std::array<float, 4> color) {
    cframe_clear_values values;
    values.colors[0] = std::bit_cast<cframe_color>(color);
    EXPECT_EQ(cframe_frame_clear(frame, kColorBuffers, values), Result::Ok);
  }

  // Records that the pass of `reader` reads the current instance of `image`, and gives that instance.
  static RefPtr<cobj_surface_instance> read_in_pass(cframe_frame& reader, Image& image) {
    RefPtr<cobj_surface_instance> seen = cobj_surface_get_image(*image.surface);
    EXPECT_EQ(cframe_frame_track_resource(reader, {seen.get(), &image.record, JobSlot::Fragment}, false), Result::Ok);
    return seen;
  }

  static EventStatus finish(cframe_frame& frame) {
    RefPtr<cmar_event> done;
    EXPECT_EQ(cframe_frame_flush(frame, &done, true, false), Result::Ok);
    return cmar_event_wait(*done);
  }

  static uint64_t jobs_run() { return sim::control::statistics().jobs; }

  // Lets the context commit only `more` bytes beyond what it holds now. The kernel limits each context but counts what
  // all of them commit, and a context that an earlier test let go of may still be held by its request for a memory
  // report, and its memory with it, until the report's thread runs again. Stopping the report lets go of those now.
  static void limit_memory(uint64_t more) {
    cctx_memreport_stop();
    sim::control::set_memory_limit(sim::control::statistics().committed_bytes + more);
  }

  // A texture that one pass has cleared to 1, and a second pass, cleared to 0 and not submitted, that reads it.
  struct ReadTexture {
    explicit ReadTexture(FrameTest& test)
        : texture(*test.context, FormatIndex::R32Float),
          screen(*test.context, FormatIndex::R32Float),
          writer(test.frame_for(texture)),
          reader(test.frame_for(screen)) {
      clear(*writer, {1});
      clear(*reader, {0});
      seen = read_in_pass(*reader, texture);
    }

    Image texture, screen;
    cframe_frame_ptr writer, reader;
    RefPtr<cobj_surface_instance> seen;  // The instance of `texture` that `reader` read.
  };

  // Runs `pass` in a new frame of the image each round and flushes it with too little memory: each round allows more
  // than the last, up to the round whose flush succeeds. Timers have the pass make jobs of its own after those of its
  // layers, so that it also runs out once those are built. `check` is given each frame whose flush failed.
  template <typename Pass, typename Check>
  void run_out_of_memory_in_flush(Image& image, Pass pass, Check check) {
    constexpr unsigned kTimers = 2048;
    constexpr unsigned kTimerBytes = 4 * sizeof(uint64_t);
    constexpr uint64_t kStep = 16 * kKiB;
    Image times(*context, FormatIndex::R32Float, {kTimers * kTimerBytes / sizeof(float), 1, 1});
    const uint64_t times_address = cobj_surface_get_image(*times.surface)->parts[0].address();
    unsigned failures = 0;
    // Each round's frame stays, so that the next one makes its jobs in memory of its own.
    std::vector<cframe_frame_ptr> frames;
    for (uint64_t allowed = 0;; allowed += kStep) {
      SCOPED_TRACE(allowed);
      cframe_frame& frame = *frames.emplace_back(frame_for(image));
      pass(frame);
      for (unsigned timer = 0; timer < kTimers; ++timer) {
        unsigned slots = 0;
        ASSERT_EQ(cframe_frame_query_write(frame, nullptr, times_address + timer * kTimerBytes, timer, true, slots),
                  Result::Ok);
      }
      limit_memory(allowed);
      Result flushed = cframe_frame_flush(frame, nullptr, true, false);
      sim::control::reset();
      if (flushed == Result::Ok) break;
      ++failures;
      // Another failure would not go away with more memory, and the rounds would never end.
      ASSERT_EQ(flushed, Result::OutOfMemory);
      check(frame);
    }
    EXPECT_GT(failures, 0u);
  }

  TestContext context{{cobj_module_init, cobj_module_term},
                      {gles_program_device_init, gles_program_device_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
};

TEST_F(FrameTest, ClearsReachMemoryInEveryKindOfFormat) {
  const std::pair<FormatIndex, uint32_t> kCases[] = {
      {FormatIndex::Rgba8Unorm, 0xff'00'80'ff}, {FormatIndex::Rgb10A2Unorm, 0xc008'03ff},
      {FormatIndex::Rgb565, 0x041f'041f},       {FormatIndex::A1Bgr5, 0xfc01'fc01},
      {FormatIndex::Rg16Float, 0x3800'3c00},    {FormatIndex::R11G11B10Float, 0x001c'03c0}};
  for (auto [format, expected] : kCases) {
    Image image(*context, format);
    cframe_frame_ptr frame = frame_for(image);
    clear(*frame, {1, 0.5f, 0, 1});
    EXPECT_EQ(image.pixel(kWidth / 2 - 1), expected) << int(format);
  }
}

// The tile buffer holds every format that it blends as one word of lanes, with the extra bits of a narrow channel below
// its own.
TEST(ClearColourTest, ABlendedFormatIsPackedIntoItsLanesInEveryWord) {
  constexpr uint32_t kOne = std::bit_cast<uint32_t>(1.0f), kHalf = std::bit_cast<uint32_t>(0.5f);
  const std::pair<FormatIndex, uint32_t> kCases[] = {
      {FormatIndex::Rgb565, 992 | 1008 << 10 | 992 << 20},
      {FormatIndex::Rgb5A1, 992 | 992 << 10 | 992 << 20 | 2u << 30},
      {FormatIndex::Rgb10A2Unorm, 1023 | 1023 << 10 | 1023 << 20 | 3u << 30},
      {FormatIndex::Rgba4Unorm, 240 | 240 << 8 | 240 << 16 | 240u << 24},
      {FormatIndex::Rgba8Unorm, 0xff | 0xff << 8 | 0xff << 16 | 0xffu << 24}};
  for (auto [format, expected] : kCases) {
    cobj_pixel_format pixel = cobj_pixel_format::make(format, ChannelOrder::Rgba, LayoutKind::Linear);
    EXPECT_THAT(cframe_pack_clear_colour({kOne, kOne, kOne, kOne}, pixel), Each(expected)) << int(format);
  }
  // A channel that the format does not store stays 0; values beyond [0, 1] are clamped.
  cobj_pixel_format rgb8 = cobj_pixel_format::make(FormatIndex::Rgb8Unorm, ChannelOrder::Rgba, LayoutKind::Linear);
  EXPECT_THAT(
      cframe_pack_clear_colour({std::bit_cast<uint32_t>(2.0f), kHalf, std::bit_cast<uint32_t>(-1.0f), kOne}, rgb8),
      Each(0xff | 0x80 << 8));
  // An sRGB format encodes red, green and blue, and keeps alpha linear.
  for (auto [format, expected] : {std::pair{FormatIndex::Rg8Unorm, 0xbcbcu}, {FormatIndex::Rgba8Unorm, 0x80bcbcbcu}}) {
    cobj_pixel_format srgb =
        cobj_pixel_format::make(format, ChannelOrder::Rgba, LayoutKind::Linear).with(cobj_pixel_format::kSrgb, true);
    EXPECT_THAT(cframe_pack_clear_colour({kHalf, kHalf, kHalf, kHalf}, srgb), Each(expected)) << int(format);
  }
}

// Half a step rounds to even, whatever rounding mode the application has set.
TEST(ClearColourTest, AHalfStepRoundsToEvenInEveryRoundingMode) {
  constexpr uint32_t kHalf = std::bit_cast<uint32_t>(0.5f);
  const std::pair<FormatIndex, uint32_t> kCases[] = {
      {FormatIndex::Rgba8Unorm, 0x80808080}, {FormatIndex::Rgb10A2Unorm, 512 | 512 << 10 | 512 << 20 | 2u << 30}};
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (auto [format, expected] : kCases) {
      cobj_pixel_format pixel = cobj_pixel_format::make(format, ChannelOrder::Rgba, LayoutKind::Linear);
      std::fesetround(mode);
      const cframe_color words = cframe_pack_clear_colour({kHalf, kHalf, kHalf, kHalf}, pixel);
      std::fesetround(FE_TONEAREST);
      EXPECT_THAT(words, Each(expected)) << "format " << int(format) << ", mode " << mode;
    }
  }
}

// The write-back of a colour target stores as many bytes a pixel as the format's pixels take, so that the frame's
// corner is found in the image where it is.
TEST(TargetFormatTest, TheWriteBackStoresThePixelsOfTheFormat) {
  constexpr Flags<FormatFlag> kNotWrittenBack{FormatFlag::BlockCompressed, FormatFlag::Yuv, FormatFlag::SharedExponent,
                                              FormatFlag::OfbcOnly};
  unsigned checked = 0;
  for (unsigned index = 1; index <= UINT8_MAX; ++index) {
    cobj_pixel_format format = cobj_pixel_format::make(static_cast<FormatIndex>(index), {}, LayoutKind::Linear);
    const cobj_format_descriptor& row = cobj_format_get_descriptor(format);
    if (!row.flags.has(FormatFlag::Exists) || row.flags.has_any(kNotWrittenBack) || row.plane_count != 1) continue;
    if (row.planes[0].block_width != 1 || row.planes[0].block_height != 1) continue;
    cframe_target_format info;
    cframe_target_format_set(format, info);
    if (info.is_yuv || info.depth != DepthFormat::None || info.stencil != StencilFormat::None) continue;
    EXPECT_EQ(cframe_target_format_size(info) * 8, row.planes[0].bits) << "format " << index;
    ++checked;
  }
  EXPECT_GT(checked, 50u);
}

// The largest tile of at most 1,024 samples whose bytes fit 4 KiB, in whole KiB; the smallest tile when none fits.
TEST(TargetFormatTest, TheTileIsTheLargestWhoseSamplesFitTheBuffer) {
  struct Case {
    unsigned bytes_per_sample, samples_log2;
    cframe_tile_size expected;
  };
  const Case kCases[] = {
      {4, 0, {8, 1024}},    // One RGBA8 target: 16x16 pixels.
      {4, 3, {7, 4096}},    // Eight samples: 16x16 would be 2,048 samples.
      {16, 0, {8, 4096}},   // Four RGBA8 targets, or one of 128 bits.
      {20, 0, {7, 3072}},   // One more target no longer fits 16x16.
      {3, 0, {8, 1024}},    // Rounded up to a whole KiB.
      {64, 4, {4, 16384}},  // Nothing fits: the smallest tile, whatever it takes.
  };
  for (const Case& test : kCases) {
    cframe_tile_size tile = cframe_tile_budget(test.bytes_per_sample, test.samples_log2);
    EXPECT_EQ(tile.pixels_log2, test.expected.pixels_log2) << test.bytes_per_sample << " x " << test.samples_log2;
    EXPECT_EQ(tile.buffer_bytes, test.expected.buffer_bytes) << test.bytes_per_sample << " x " << test.samples_log2;
  }
}

TEST_F(FrameTest, DepthAndStencilShareTheirSurface) {
  Image image(*context, FormatIndex::Z24S8);
  cframe_frame_ptr frame = frame_for(image, TargetKind::DepthStencil);
  ASSERT_EQ(cframe_frame_clear(*frame, kDepthStencilBuffers, {.depth = 0.25f, .stencil = 0x5a}), Result::Ok);
  EXPECT_EQ(image.pixel(), 0x5a400000u);
  ASSERT_EQ(cframe_frame_clear(*frame, kDepthBuffer, {.depth = 1}), Result::Ok);
  EXPECT_EQ(image.pixel(), 0x5affffffu);
}

TEST_F(FrameTest, OnlyTheLastOfSeveralClearsIsRenderedAndNothingOnceInvalidated) {
  Image image(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr frame = frame_for(image);
  uint64_t before = jobs_run();
  clear(*frame, {1, 0, 0, 0});
  clear(*frame, {0, 1, 0, 0});
  EXPECT_EQ(image.pixel(), 0xff00u);
  EXPECT_EQ(jobs_run() - before, 1u);

  clear(*frame, {0, 0, 1, 0});
  cframe_frame_invalidate_mask(*frame, kAllBuffers);
  EXPECT_EQ(image.pixel(), 0xff00u);
}

// A target is undefined only once each of its layers is: until then a pass still renders the clear of the others.
TEST_F(FrameTest, AClearIsDroppedOnlyOnceEveryLayerIsInvalidated) {
  auto format = cobj_pixel_format::make(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba, LayoutKind::Linear);
  RefPtr<cobj_surface> surface =
      cobj_surface_create(*context, MemFlag::ReadWrite, {kWidth, kHeight, 2}, format, SurfaceUsage::RenderTarget);
  cdeps_tracker record;
  cdeps_tracker_init(record, *context);
  cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
  const cframe_attachment layers[] = {{surface.get(), &record, 0}, {surface.get(), &record, 1}};
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, layers, {}), Result::Ok);
  ASSERT_EQ(cframe_frame_get_size(*frame).depth, 2u);

  for (unsigned invalidated_layers : {1u, 2u}) {
    uint64_t before = jobs_run();
    clear(*frame, {0, 0, 1, 0});
    for (unsigned layer = 0; layer < invalidated_layers; ++layer)
      cframe_frame_invalidate_layer(*frame, TargetKind::Color, 0, layer);
    if (cframe_frame_needs_flush(*frame)) {
      EXPECT_EQ(finish(*frame), EventStatus::Complete);
    }
    EXPECT_EQ(jobs_run() > before, invalidated_layers == 1) << invalidated_layers;
  }
}

// Copies of a whole image, and of boxes of it, into a target that holds other contents. Clears of boxes take turns with
// the copies in the pass, and each writes only its own box.
TEST_F(FrameTest, CopiesIntoATargetReplaceWhatTheyCoverAndKeepTheRest) {
  Image source(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr source_frame = frame_for(source);
  clear(*source_frame, {1, 0, 0, 1});
  EXPECT_EQ(source.pixel(), kRed);
  RefPtr<cobj_surface_instance> image = cobj_surface_get_image(*source.surface);

  Image whole(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr whole_frame = frame_for(whole);
  clear(*whole_frame, {0, 1, 0, 1});
  EXPECT_EQ(cframe_frame_copy_surface(*whole_frame, TargetKind::Color, 0, 0, *image, &source.record), Result::Ok);
  EXPECT_EQ(finish(*whole_frame), EventStatus::Complete);
  EXPECT_EQ(whole.pixel(0, 0), kRed);
  EXPECT_EQ(whole.pixel(), kRed);

  Image boxes(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr boxes_frame = frame_for(boxes);
  clear(*boxes_frame, {0, 1, 0, 1});
  EXPECT_EQ(finish(*boxes_frame), EventStatus::Complete);
  const cframe_box copied[] = {{0, 0, 8, 8}, {32, 16, 48, 24}};
  const cframe_box cleared[] = {{16, 0, 24, 8}, {56, 0, 64, 8}};
  for (unsigned i = 0; i < 2; ++i) {
    cframe_copy copy{cobj_view_init(image.get()),   &source.record, TargetKind::Color, 0, 0, copied[i],
                     cframe_rect_corners(copied[i])};
    EXPECT_EQ(cframe_frame_draw_view(*boxes_frame, copy), Result::Ok);
    cframe_clear_values values;
    values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0, float(i), 1, 1});
    EXPECT_EQ(cframe_frame_clear_rect(*boxes_frame, kColorBuffers, values, &cleared[i]), Result::Ok);
  }
  EXPECT_EQ(finish(*boxes_frame), EventStatus::Complete);
  EXPECT_EQ(boxes.pixel(0, 0), kRed);
  EXPECT_EQ(boxes.pixel(7, 7), kRed);
  EXPECT_EQ(boxes.pixel(40, 20), kRed);
  EXPECT_EQ(boxes.pixel(16, 0), kBlue);
  EXPECT_EQ(boxes.pixel(63, 7), kCyan);
  EXPECT_EQ(boxes.pixel(8, 8), kGreen);
  EXPECT_EQ(boxes.pixel(24, 0), kGreen);
  EXPECT_EQ(boxes.pixel(), kGreen);
}

// Only attachments that hold averages of their samples lose something with a pass, and only targets that may not lose
// it ask for samples to be kept.
TEST_F(FrameTest, ContentsMayBeDroppedUnlessAnAveragedTargetKeepsItsSamples) {
  struct Case {
    unsigned samples;
    bool first_may_drop, second_may_drop, may_drop;
  } cases[] = {{1, false, false, true}, {4, true, true, true}, {4, true, false, false}, {4, false, false, false}};
  for (const Case& test : cases) {
    Image first(*context, FormatIndex::Rgba8Unorm), second(*context, FormatIndex::Rgba8Unorm);
    cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
    unsigned index = 0;
    for (auto [image, may_drop] : {std::pair{&first, test.first_may_drop}, {&second, test.second_may_drop}}) {
      cframe_attachment attachment{image->surface.get(), &image->record};
      Flags<AttachFlag> flags = Flags<AttachFlag>().set(AttachFlag::MayDropSamples, may_drop);
      ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, index++, {&attachment, 1}, flags), Result::Ok);
    }
    cframe_frame_set_samples(*frame, test.samples, true);
    EXPECT_EQ(cframe_frame_may_drop_contents(*frame), test.may_drop) << test.samples << " samples";
    ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 1, {}, {}), Result::Ok);
    EXPECT_EQ(cframe_frame_may_drop_contents(*frame), test.first_may_drop || test.samples == 1)
        << "one target left, " << test.samples << " samples";
  }
}

// Samples that a pass saved beside the averages of one attachment are not loaded into the next one.
TEST_F(FrameTest, SavedSamplesStayWithTheAttachmentThatTheyWereSavedOf) {
  Image first(*context, FormatIndex::Rgba8Unorm);
  Image second(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr other = frame_for(second);
  clear(*other, {0, 1, 0, 1});
  EXPECT_EQ(finish(*other), EventStatus::Complete);

  cframe_frame_ptr frame = frame_for(first);
  cframe_frame_set_samples(*frame, 4, true);
  clear(*frame, {1, 0, 0, 1});
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  EXPECT_EQ(first.pixel(), kRed);

  cframe_attachment attachment{second.surface.get(), &second.record};
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, {&attachment, 1}, {}), Result::Ok);
  cframe_clear_values values;
  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0, 0, 1, 1});
  const cframe_box corner = cframe_box::at(0, 0, 16, 16);
  EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &corner), Result::Ok);
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  EXPECT_EQ(second.pixel(0, 0), kBlue);
  EXPECT_EQ(second.pixel(), kGreen);
}

// A pass that ends while an averaged attachment must keep its samples saves them for every layer of the target, and
// the next pass loads each layer from its own. The layers start with contents of their own, which neither pass clears.
TEST_F(FrameTest, EveryLayerOfAnAveragedTargetSavesItsSamples) {
  constexpr std::array<uint32_t, 3> kLayerPixels = {kGreen, kGrey, kMagenta};
  constexpr uint32_t kLayers = kLayerPixels.size();
  auto format = cobj_pixel_format::make(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba, LayoutKind::Linear);
  RefPtr<cobj_surface> layered =
      cobj_surface_create(*context, MemFlag::ReadWrite, {kWidth, kHeight, kLayers}, format, SurfaceUsage::RenderTarget);
  RefPtr<cobj_surface_instance> image = cobj_surface_get_image(*layered);
  const cobj_part& part = image->parts[0];
  cobj_mapping mapping;
  ASSERT_EQ(cobj_mapping_map(mapping, part.memory), Result::Ok);
  auto pixel = [&](uint32_t layer, uint32_t x, uint32_t y) {
    return mapping.data + part.offset + layer * part.slice_stride + y * part.row_stride + x * sizeof(uint32_t);
  };
  for (uint32_t layer = 0; layer < kLayers; ++layer) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) store_unaligned(pixel(layer, x, y), kLayerPixels[layer]);
    }
  }
  cdeps_tracker record;
  cdeps_tracker_init(record, *context);
  std::array<cframe_attachment, kLayers> layers;
  for (uint32_t layer = 0; layer < kLayers; ++layer) layers[layer] = {layered.get(), &record, layer};
  cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, layers, {}), Result::Ok);
  cframe_frame_set_samples(*frame, 4, true);
  cframe_clear_values values;
  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{1, 0, 0, 1});
  const cframe_box first_corner = cframe_box::at(0, 0, 16, 16);
  EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &first_corner), Result::Ok);
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  ASSERT_EQ(frame->layer_records.size(), kLayers);
  std::set<const cobj_surface_instance*> saved;
  for (const cframe_layer_record& layer : frame->layer_records) saved.insert(layer.saved.samples[0].get());
  EXPECT_EQ(saved.size(), kLayers);
  EXPECT_FALSE(saved.contains(nullptr));

  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0, 0, 1, 1});
  const cframe_box second_corner = cframe_box::at(16, 0, 16, 16);
  EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &second_corner), Result::Ok);
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  EXPECT_EQ(cdeps_tracker_wait_writers(record), Result::Ok);
  for (uint32_t layer = 0; layer < kLayers; ++layer) {
    EXPECT_EQ(load_unaligned<uint32_t>(pixel(layer, 0, 0)), kRed) << "layer " << layer;
    EXPECT_EQ(load_unaligned<uint32_t>(pixel(layer, 16, 0)), kBlue) << "layer " << layer;
    EXPECT_EQ(load_unaligned<uint32_t>(pixel(layer, kWidth - 1, kHeight - 1)), kLayerPixels[layer])
        << "layer " << layer;
  }
  frame = nullptr;
  cdeps_tracker_reset(record);
}

// A pass that runs out of memory while it makes room for the samples of its targets fails, and leaves behind no storage
// that it never wrote: the next pass loads each target from what its attachment holds.
TEST_F(FrameTest, APassThatCannotSaveAllItsSamplesLeavesTheSavedOnesAsTheyWere) {
  // Large enough that each target's samples need memory of their own, beyond what the pools hold already.
  constexpr uint32_t kEdge = 512;
  constexpr uint32_t kSamples = 4;
  constexpr uint64_t kSampleBytes = uint64_t{kEdge} * kEdge * kSamples * sizeof(uint32_t);
  auto format = cobj_pixel_format::make(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba, LayoutKind::Linear);
  std::array<RefPtr<cobj_surface>, 2> images;
  std::array<cdeps_tracker, 2> records;
  cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
  for (unsigned index = 0; index < images.size(); ++index) {
    images[index] =
        cobj_surface_create(*context, MemFlag::ReadWrite, {kEdge, kEdge, 1}, format, SurfaceUsage::RenderTarget);
    cdeps_tracker_init(records[index], *context);
    cframe_attachment attachment{images[index].get(), &records[index]};
    ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, index, {&attachment, 1}, {}), Result::Ok);
  }
  cframe_clear_values values;
  values.colors[0] = values.colors[1] = std::bit_cast<cframe_color>(std::array<float, 4>{1, 0, 0, 1});
  EXPECT_EQ(cframe_frame_clear(*frame, kColorBuffers, values), Result::Ok);
  EXPECT_EQ(finish(*frame), EventStatus::Complete);

  cframe_frame_set_samples(*frame, kSamples, true);
  values.colors[0] = values.colors[1] = std::bit_cast<cframe_color>(std::array<float, 4>{0, 0, 1, 1});
  const cframe_box corner = cframe_box::at(0, 0, 16, 16);
  EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &corner), Result::Ok);
  // Room for the samples of one target, not of both.
  limit_memory(kSampleBytes * 3 / 2);
  EXPECT_EQ(cframe_frame_flush(*frame, nullptr, true, false), Result::OutOfMemory);
  sim::control::reset();

  EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &corner), Result::Ok);
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  for (unsigned index = 0; index < images.size(); ++index) {
    EXPECT_EQ(cdeps_tracker_wait_writers(records[index]), Result::Ok);
    EXPECT_EQ(Image::pixel_of(*cobj_surface_get_image(*images[index]), kEdge - 1, kEdge - 1), kRed) << index;
  }
  frame = nullptr;
  for (cdeps_tracker& record : records) cdeps_tracker_reset(record);
}

// A pass that runs out of memory after its layers' jobs are built, before it is submitted, keeps none of the storage
// that it made for their samples: the next pass loads the target from what its attachment holds.
TEST_F(FrameTest, APassThatFailsBeforeItIsSubmittedLeavesNoSamplesThatItNeverWrote) {
  Image image(*context, FormatIndex::Rgba8Unorm);
  cframe_clear_values values;
  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0, 0, 1, 1});
  const cframe_box corner = cframe_box::at(0, 0, 16, 16);
  run_out_of_memory_in_flush(
      image,
      [&](cframe_frame& frame) {
        clear(frame, {0, 1, 0, 1});
        ASSERT_EQ(finish(frame), EventStatus::Complete);
        cframe_frame_set_samples(frame, 4, true);
        EXPECT_EQ(cframe_frame_clear_rect(frame, kColorBuffers, values, &corner), Result::Ok);
      },
      [&](cframe_frame& frame) {
        EXPECT_EQ(cframe_frame_clear_rect(frame, kColorBuffers, values, &corner), Result::Ok);
        EXPECT_EQ(finish(frame), EventStatus::Complete);
        EXPECT_EQ(image.pixel(), kGreen);
      });
}

// Nor does the instance of a target remember the value that such a pass would have cleared it to, so that a clear to
// that value is drawn again.
TEST_F(FrameTest, APassThatFailsBeforeItIsSubmittedLeavesNoClearValueThatItNeverWrote) {
  Image image(*context, FormatIndex::Rgba8Unorm);
  run_out_of_memory_in_flush(
      image,
      [&](cframe_frame& frame) {
        clear(frame, {0, 1, 0, 1});
        ASSERT_EQ(finish(frame), EventStatus::Complete);
        clear(frame, {0, 0, 1, 1});
      },
      [&](cframe_frame& frame) {
        clear(frame, {0, 0, 1, 1});
        EXPECT_EQ(finish(frame), EventStatus::Complete);
        EXPECT_EQ(image.pixel(), kBlue);
      });
}

// A pass that clears a whole target, which another pass still reads, writes a fresh instance of it. When its flush
// fails, the target must not be left on that instance, which it never wrote: it keeps what it held.
TEST_F(FrameTest, AFailedFlushLeavesNoTargetOnAFreshInstanceThatItNeverWrote) {
  Image texture(*context, FormatIndex::R32Float), screen(*context, FormatIndex::R32Float);
  cframe_frame_ptr first = frame_for(texture);
  clear(*first, {1});
  EXPECT_EQ(finish(*first), EventStatus::Complete);
  std::vector<cframe_frame_ptr> readers;
  run_out_of_memory_in_flush(
      texture,
      [&](cframe_frame& frame) {
        read_in_pass(*readers.emplace_back(frame_for(screen)), texture);
        clear(frame, {2});
      },
      [&](cframe_frame&) { EXPECT_EQ(texture.pixel<float>(), 1); });
  EXPECT_EQ(texture.pixel<float>(), 2);
}

// Samples saved while a smaller attachment limited the frame cover only that much of a target.
TEST_F(FrameTest, SamplesSavedOfASmallerFrameAreNotLoadedIntoALargerOne) {
  Image image(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr other = frame_for(image);
  clear(*other, {0, 1, 0, 1});
  EXPECT_EQ(finish(*other), EventStatus::Complete);

  auto format = cobj_pixel_format::make(FormatIndex::Rgba8Unorm, ChannelOrder::Rgba, LayoutKind::Linear);
  RefPtr<cobj_surface> small =
      cobj_surface_create(*context, MemFlag::ReadWrite, {32, 16, 1}, format, SurfaceUsage::RenderTarget);
  cdeps_tracker small_record;
  cdeps_tracker_init(small_record, *context);
  cframe_frame_ptr frame = frame_for(image);
  cframe_attachment small_attachment{small.get(), &small_record};
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 1, {&small_attachment, 1}, {}), Result::Ok);
  cframe_frame_set_samples(*frame, 4, true);
  clear(*frame, {1, 0, 0, 1});
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  EXPECT_EQ(image.pixel(0, 0), kRed);
  EXPECT_EQ(image.pixel(), kGreen);

  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 1, {}, {}), Result::Ok);
  ASSERT_EQ(cframe_frame_get_size(*frame).width, kWidth);
  cframe_clear_values values;
  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0, 0, 1, 1});
  const cframe_box corner = cframe_box::at(0, 0, 8, 8);
  EXPECT_EQ(cframe_frame_clear_rect(*frame, target_buffers(TargetKind::Color, 0), values, &corner), Result::Ok);
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  EXPECT_EQ(image.pixel(0, 0), kBlue);
  EXPECT_EQ(image.pixel(20, 12), kRed);
  EXPECT_EQ(image.pixel(), kGreen);
}

// The layers keep what they saved while the bookkeeping is refreshed for other attachments or parameters, and only
// another size of the frame makes them forget it.
TEST_F(FrameTest, ALayerKeepsWhatItSavedUntilTheFrameChangesSize) {
  Image color(*context, FormatIndex::Rgba8Unorm), depth(*context, FormatIndex::Z24S8);
  Image storage(*context, FormatIndex::Rgba32Uint), samples(*context, FormatIndex::Rgba8Unorm);
  cframe_frame_ptr frame = frame_for(color);
  ASSERT_EQ(frame->layer_records.size(), 1u);
  RefPtr<cobj_surface_instance> saved_storage = cobj_surface_get_image(*storage.surface);
  RefPtr<cobj_surface_instance> saved_samples = cobj_surface_get_image(*samples.surface);
  frame->layer_records[0].saved_local_storage = saved_storage;
  frame->layer_records[0].saved.samples[0] = saved_samples;
  auto keeps_all = [&] {
    return frame->layer_records[0].saved_local_storage == saved_storage &&
           frame->layer_records[0].saved.samples[0] == saved_samples;
  };

  cframe_attachment depth_attachment{depth.surface.get(), &depth.record};
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Depth, 0, {&depth_attachment, 1}, {}), Result::Ok);
  EXPECT_TRUE(keeps_all()) << "another target";
  ASSERT_EQ(cframe_frame_set_params(*frame, kWidth, kHeight, 1), Result::Ok);
  EXPECT_TRUE(keeps_all()) << "parameters";
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Depth, 0, {}, {}), Result::Ok);
  EXPECT_TRUE(keeps_all()) << "a target fewer";
  ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, {}, {}), Result::Ok);
  ASSERT_EQ(cframe_frame_set_params(*frame, kWidth, kHeight, 3), Result::Ok);
  ASSERT_EQ(frame->layer_records.size(), 3u);
  EXPECT_EQ(frame->layer_records[0].saved_local_storage, saved_storage) << "more layers";
  EXPECT_EQ(frame->layer_records[2].saved_local_storage, nullptr);

  ASSERT_EQ(cframe_frame_set_params(*frame, kWidth / 2, kHeight, 3), Result::Ok);
  EXPECT_EQ(frame->layer_records[0].saved_local_storage, nullptr) << "another size";
}

TEST_F(FrameTest, AClearToWhatIsThereIsSkippedUntilSomebodyElseWrites) {
  Image image(*context, FormatIndex::R32Float);
  cframe_frame_ptr frame = frame_for(image);
  auto jobs_of_a_clear = [&] {
    uint64_t before = jobs_run();
    clear(*frame, {7});
    EXPECT_EQ(image.pixel<float>(), 7);
    return jobs_run() - before;
  };
  EXPECT_EQ(jobs_of_a_clear(), 1u);
  EXPECT_EQ(jobs_of_a_clear(), 0u);
  cobj_instance_begin_write(*cobj_surface_get_instance(*image.surface), nullptr, nullptr);
  EXPECT_EQ(jobs_of_a_clear(), 1u);
}

// What another frame writes into a target, whether this frame's last pass over it has finished by then or not, makes
// this frame's next clear to the same value real again, and that clear lands after the other frame's.
TEST_F(FrameTest, AClearToWhatIsThereIsSkippedUntilAnotherFrameWrites) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "written while the pass runs" : "written after the pass");
    Image image(*context, FormatIndex::R32Float);
    cframe_frame_ptr frame = frame_for(image), other = frame_for(image);
    clear(*frame, {7});
    EXPECT_EQ(image.pixel<float>(), 7);
    if (held) {
      sim::control::hold_jobs();
      clear(*frame, {5});
      ASSERT_EQ(cframe_frame_flush(*frame, nullptr, true, false), Result::Ok);
    }
    clear(*other, {3});
    ASSERT_EQ(cframe_frame_flush(*other, nullptr, true, false), Result::Ok);
    if (held) sim::control::release_jobs();
    EXPECT_EQ(image.pixel<float>(), 3);

    uint64_t before = jobs_run();
    clear(*frame, {held ? 5.0f : 7.0f});
    EXPECT_EQ(image.pixel<float>(), held ? 5 : 7);
    EXPECT_EQ(jobs_run() - before, 1u);
  }
}

TEST_F(FrameTest, TileSignaturesSpareTilesUntilSomebodyElseWrites) {
  Image image(*context, FormatIndex::R32Float);
  RefPtr<cobj_surface_instance> instance = cobj_surface_get_image(*image.surface);
  cframe_frame_ptr frame = frame_for(image);
  cframe_frame_set_flags(*frame, false, true);
  // Green is not stored, so the tiles are the same each time although the clears differ.
  float green = 0;
  auto after_spoiling_and_clearing = [&] {
    cobj_mapping mapping;
    EXPECT_EQ(cobj_mapping_map(mapping, instance->parts[0].memory), Result::Ok);
    cobj_mapping_fill(mapping, 0);
    cobj_mapping_unmap(mapping);
    clear(*frame, {7, ++green});
    return image.pixel<float>();
  };
  EXPECT_EQ(after_spoiling_and_clearing(), 7);
  EXPECT_EQ(after_spoiling_and_clearing(), 0);
  cobj_instance_begin_write(*instance, nullptr, nullptr);
  EXPECT_EQ(after_spoiling_and_clearing(), 7);
}

TEST_F(FrameTest, FramesThatWriteOneSurfaceKeepTheirOrder) {
  Image image(*context, FormatIndex::R32Float);
  std::array frames{frame_for(image), frame_for(image), frame_for(image)};
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    sim::control::shuffle_jobs(seed);
    sim::control::hold_jobs();
    for (unsigned i = 0; i < frames.size(); ++i) clear(*frames[i], {float(seed * 10 + i)});
    ASSERT_EQ(cframe_frame_flush(*frames.back(), nullptr, true, false), Result::Ok);
    sim::control::release_jobs();
    ASSERT_EQ(image.pixel<float>(), seed * 10 + 2);
  }
}

TEST_F(FrameTest, AnUnsubmittedReaderKeepsTheOldContents) {
  ReadTexture read(*this);
  auto& [texture, screen, writer, reader, seen] = read;
  EXPECT_FALSE(cframe_frame_needs_flush(*writer));

  clear(*writer, {2});
  EXPECT_EQ(texture.pixel<float>(), 2);
  EXPECT_TRUE(cframe_frame_needs_flush(*reader));
  EXPECT_EQ(finish(*reader), EventStatus::Complete);
  EXPECT_EQ(Image::pixel_of<float>(*seen, 0, 0), 1);
}

// A pass reads the same resource draw after draw; once another pass has written it in between, the next read must
// order behind that write again.
TEST_F(FrameTest, ARepeatedReadWaitsForAWriteInBetween) {
  ReadTexture read(*this);
  auto& [texture, screen, writer, reader, seen] = read;
  read_in_pass(*reader, texture);
  EXPECT_FALSE(cframe_frame_needs_flush(*writer));

  clear(*writer, {2});
  ASSERT_TRUE(cframe_frame_needs_flush(*writer));
  read_in_pass(*reader, texture);
  EXPECT_FALSE(cframe_frame_needs_flush(*writer));
  EXPECT_EQ(finish(*reader), EventStatus::Complete);
  EXPECT_EQ(texture.pixel<float>(), 2);
}

// A texture's reader that is handed down to its images when one of them leaves its storage has been ordered behind
// the texture's writers as they were then, not behind what was written to another image since.
TEST_F(FrameTest, AReaderHandedDownIsOrderedAgain) {
  cdeps_tracker texture, kept, replaced;
  for (cdeps_tracker* record : {&texture, &kept, &replaced}) cdeps_tracker_init(*record, *context);
  cdeps_tracker_add_child(texture, kept);
  cdeps_tracker_add_child(texture, replaced);
  RefPtr<cmar_event> reader = cmar_event_create(*context), other = cmar_event_create(*context),
                     writer = cmar_event_create(*context);
  cmar_eventlist_ptr waits = cmar_eventlist_get(*context), other_waits = cmar_eventlist_get(*context);

  ASSERT_EQ(cdeps_tracker_add_reader_deps(texture, *waits, *reader), Result::Ok);
  ASSERT_EQ(cdeps_tracker_add_writer(kept, *writer), Result::Ok);
  ASSERT_EQ(cdeps_tracker_add_reader_deps(kept, *other_waits, *other), Result::Ok);
  ASSERT_TRUE(cdeps_tracker_repeats_ordered_read(kept, *other));
  ASSERT_EQ(cdeps_tracker_push_down_and_drop(replaced), Result::Ok);

  EXPECT_FALSE(cdeps_tracker_repeats_ordered_read(kept, *reader));
  ASSERT_EQ(cdeps_tracker_add_reader_deps(kept, *waits, *reader), Result::Ok);
  EXPECT_TRUE(cdeps_tracker_repeats_ordered_read(kept, *reader));
  for (cdeps_tracker* record : {&texture, &kept, &replaced}) cdeps_tracker_reset(*record);
}

// Storage that an image leaves takes its pending writes with it, but a texture's readers and its other images' entries
// still stand.
TEST_F(FrameTest, ClearingOneListOfARecordLeavesTheOtherAndItsChildren) {
  cdeps_tracker texture, image;
  for (cdeps_tracker* record : {&texture, &image}) cdeps_tracker_init(*record, *context);
  cdeps_tracker_add_child(texture, image);
  RefPtr<cmar_event> reader = cmar_event_create(*context), writer = cmar_event_create(*context),
                     image_writer = cmar_event_create(*context);
  ASSERT_EQ(cdeps_tracker_add_reader(texture, *reader), Result::Ok);
  ASSERT_EQ(cdeps_tracker_add_writer(texture, *writer), Result::Ok);
  ASSERT_EQ(cdeps_tracker_add_writer(image, *image_writer), Result::Ok);

  cdeps_tracker_clear_writers(texture);
  EXPECT_EQ(texture.writers.count, 0u);
  EXPECT_EQ(texture.readers.count, 1u);
  EXPECT_EQ(image.writers.count, 1u);
  EXPECT_EQ(texture.writers.subtree_count, 1u);

  cdeps_tracker_clear_readers(texture);
  EXPECT_EQ(texture.readers.count, 0u);
  cdeps_tracker_clear_writers(image);
  EXPECT_EQ(texture.writers.subtree_count, 0u);
  for (cdeps_tracker* record : {&image, &texture}) cdeps_tracker_reset(*record);
}

// A read is listed once for each access that it names: the same event of the same frame, but for more of its work,
// must still flush that work.
TEST_F(FrameTest, AReadIsListedAgainOnlyForAnotherAccess) {
  Image screen(*context, FormatIndex::R32Float);
  cframe_frame_ptr frame = frame_for(screen);
  cdeps_tracker texture;
  cdeps_tracker_init(texture, *context);
  RefPtr<cmar_event> reader = cmar_event_create(*context), other = cmar_event_create(*context);
  struct Read {
    cmar_event* event;
    cframe_frame* frame;
    AccessValue value;
    uint32_t count;  // Of the record's readers afterwards.
  } reads[] = {
      {reader.get(), frame.get(), AccessValue::Fragment, 1}, {other.get(), nullptr, AccessValue::NoFrame, 2},
      {reader.get(), frame.get(), AccessValue::Fragment, 2}, {reader.get(), frame.get(), AccessValue::Batch, 3},
      {reader.get(), nullptr, AccessValue::Batch, 4},
  };
  for (const Read& read : reads) {
    ASSERT_EQ(cdeps_tracker_add_reader(texture, *read.event, read.frame, read.value), Result::Ok);
    EXPECT_EQ(texture.readers.count, read.count);
  }
  cdeps_tracker_reset(texture);
}

// A record holds its first sixteen readers itself. The seventeenth takes a chunk of the pool, which goes back once its
// entries are gone; the record's own chunk is filled first again, so sixteen more readers need no second chunk.
TEST_F(FrameTest, ReadersPastSixteenTakeOneChunkOfThePoolAtATime) {
  constexpr unsigned kOwn = cdeps_chunk::kEntryCount;
  cdeps_tracker record;
  cdeps_tracker_init(record, *context);
  std::vector<RefPtr<cmar_event>> events;
  auto read = [&] {
    events.push_back(cmar_event_create(*context));
    ASSERT_EQ(cdeps_tracker_add_reader(record, *events.back()), Result::Ok);
  };
  for (unsigned i = 0; i < kOwn; ++i) read();
  EXPECT_EQ(record.readers.first.next, nullptr);
  read();
  ASSERT_NE(record.readers.first.next, nullptr);
  EXPECT_EQ(record.readers.count, kOwn + 1);

  cmar_event_signal(*events.back(), EventStatus::Complete);
  EXPECT_FALSE(cdeps_tracker_readers_idle(record));
  EXPECT_EQ(record.readers.first.next, nullptr);
  EXPECT_EQ(record.readers.count, kOwn);

  read();
  for (unsigned i = 0; i < kOwn; ++i) cmar_event_signal(*events[i], EventStatus::Complete);
  EXPECT_FALSE(cdeps_tracker_readers_idle(record));
  EXPECT_EQ(record.readers.count, 1u);
  for (unsigned i = 0; i < kOwn; ++i) read();
  ASSERT_NE(record.readers.first.next, nullptr);
  EXPECT_EQ(record.readers.first.next->next, nullptr);
  EXPECT_EQ(record.readers.count, kOwn + 1);
  cdeps_tracker_reset(record);
}

// Finished readers are retired only when the count reaches the limit, which then lies a hundred above what is left:
// with 40 left after the hundredth read, the next retirement comes at 140.
TEST_F(FrameTest, FinishedReadersAreRetiredAtTheLimitWhichThenMovesAHundredAboveTheCount) {
  cdeps_tracker record;
  cdeps_tracker_init(record, *context);
  std::vector<RefPtr<cmar_event>> events;
  auto read = [&] {
    events.push_back(cmar_event_create(*context));
    ASSERT_EQ(cdeps_tracker_add_reader(record, *events.back()), Result::Ok);
  };
  auto finish_first = [&](unsigned count) {
    for (unsigned i = 0; i < count; ++i) cmar_event_signal(*events[i], EventStatus::Complete);
  };
  for (unsigned i = 0; i < 99; ++i) read();
  finish_first(60);
  EXPECT_EQ(record.readers.count, 99u);
  read();
  EXPECT_EQ(record.readers.count, 40u);
  EXPECT_EQ(record.reader_limit, 140u);

  finish_first(70);
  for (unsigned i = 0; i < 99; ++i) read();
  EXPECT_EQ(record.readers.count, 139u);
  read();
  EXPECT_EQ(record.readers.count, 130u);
  EXPECT_EQ(record.reader_limit, 230u);
  cdeps_tracker_reset(record);
}

// A frame that several entries name is flushed once, as far as the most that any of them asks: the vertex and compute
// jobs alone leave the pass open, the pass or the batch end it, and an access outside frames flushes nothing.
TEST_F(FrameTest, AFrameNamedByEntriesOfSeveralValuesIsFlushedOnceAsFarAsTheLargestAsks) {
  using enum AccessValue;
  const struct {
    std::vector<AccessValue> values;
    bool ends_pass;
  } kCases[] = {
      {{Geometry}, false},
      {{NoFrame}, false},
      {{Geometry, Batch}, true},
      {{Batch, Geometry}, true},
      {{Geometry, Fragment, Geometry}, true},
      {{NoFrame, Geometry}, false},
  };
  for (const auto& [values, ends_pass] : kCases) {
    SCOPED_TRACE(testing::PrintToString(values));
    Image texture(*context, FormatIndex::R32Float), screen(*context, FormatIndex::R32Float);
    cdeps_tracker_set_state(texture.record, TrackerState::Tracked);
    cframe_frame_ptr frame = frame_for(screen);
    clear(*frame, {1});
    std::vector<RefPtr<cmar_event>> events;
    for (AccessValue value : values) {
      events.push_back(cmar_event_create(*context));
      ASSERT_EQ(cdeps_tracker_add_reader(texture.record, *events.back(), frame.get(), value), Result::Ok);
    }
    uint64_t before = jobs_run();
    ASSERT_EQ(cdeps_tracker_flush_for_write(texture.record), Result::Ok);
    EXPECT_EQ(cframe_frame_needs_flush(*frame), !ends_pass);
    if (ends_pass) {
      EXPECT_EQ(screen.pixel<float>(), 1);
      EXPECT_EQ(jobs_run() - before, 1u);
    }
    cdeps_tracker_reset(texture.record);
  }
}

// An access that conflicts with several queued passes submits them all before it ends any; each goes out once.
TEST_F(FrameTest, AWriteInPlaceEndsThePassOfEveryReader) {
  Image texture(*context, FormatIndex::R32Float);
  std::array screens{Image(*context, FormatIndex::R32Float), Image(*context, FormatIndex::R32Float),
                     Image(*context, FormatIndex::R32Float)};
  std::array readers{frame_for(screens[0]), frame_for(screens[1]), frame_for(screens[2])};
  cdeps_tracker_set_state(texture.record, TrackerState::Tracked);
  for (unsigned i = 0; i < readers.size(); ++i) {
    clear(*readers[i], {float(i + 1)});
    read_in_pass(*readers[i], texture);
  }
  uint64_t before = jobs_run();
  ASSERT_EQ(cdeps_tracker_flush_for_write(texture.record), Result::Ok);
  ASSERT_EQ(cdeps_tracker_wait_all(texture.record), Result::Ok);
  for (unsigned i = 0; i < readers.size(); ++i) {
    EXPECT_FALSE(cframe_frame_needs_flush(*readers[i]));
    EXPECT_EQ(screens[i].pixel<float>(), i + 1);
  }
  EXPECT_EQ(jobs_run() - before, readers.size());
}

// Memory that a later pass writes again orders that write behind the earlier pass's. Memory written by the earlier
// pass's fragment work ends that pass; memory that only its geometry work wrote submits that work and leaves the pass
// open to take more draws.
TEST_F(FrameTest, AWriteElsewhereEndsAnEarlierPassOnlyWhenThatPassWroteTheMemory) {
  const std::pair<JobSlot, bool> kCases[] = {
      {JobSlot::Geometry, true}, {JobSlot::Fragment, false}, {JobSlot::Both, false}};
  for (auto [access, stays_open] : kCases) {
    Image first_target(*context, FormatIndex::R32Float), second_target(*context, FormatIndex::R32Float);
    cframe_frame_ptr first = frame_for(first_target), second = frame_for(second_target);
    cdeps_tracker memory;
    cdeps_tracker_init(memory, *context);
    clear(*first, {1});
    RefPtr<cmar_event> first_pass = cframe_frame_get_slot_object(*first, JobSlot::Batch);
    ASSERT_EQ(cframe_frame_track_resource(*first, {nullptr, &memory, access}, true), Result::Ok);
    ASSERT_EQ(cframe_frame_track_resource(*second, {nullptr, &memory, access}, true), Result::Ok);
    EXPECT_EQ(cmar_event_get_status(*first_pass) == EventStatus::Queued, stays_open) << int(access);
    EXPECT_EQ(cframe_frame_needs_flush(*first), stays_open) << int(access);
    EXPECT_EQ(finish(*second), EventStatus::Complete);
    EXPECT_EQ(first_target.pixel<float>(), 1);
    cdeps_tracker_reset(memory);
  }
}

// The copy that gives the CPU a new instance, while the old one is being read, carries what a queued pass writes into
// the old one. The pass goes out before the copy is queued, and ends after.
TEST_F(FrameTest, ACopyForTheCpuCarriesWhatAQueuedPassWrites) {
  Image texture(*context, FormatIndex::R32Float);
  cframe_frame_ptr writer = frame_for(texture);
  cdeps_tracker_set_state(texture.record, TrackerState::Tracked);
  clear(*writer, {3});
  RefPtr<cobj_surface_instance> written = cobj_surface_get_image(*texture.surface);
  RefPtr<cmar_event> reading = cmar_event_create(*context);
  cmar_event_signal(*reading, EventStatus::Submitted);
  ASSERT_EQ(cdeps_tracker_add_reader(texture.record, *reading), Result::Ok);

  RefPtr<cobj_instance> copy;
  ASSERT_EQ(cdeps_tracker_prepare_cpu_write(texture.record, *texture.surface, copy), Result::Ok);
  EXPECT_NE(copy.get(), written.get());
  EXPECT_FALSE(cframe_frame_needs_flush(*writer));
  cmar_event_signal(*reading, EventStatus::Complete);
  EXPECT_EQ(texture.pixel<float>(), 3);
}

TEST_F(FrameTest, DamageLimitsTheTilesThatAreWritten) {
  Image image(*context, FormatIndex::R32Float);
  cframe_frame_ptr frame = frame_for(image);
  clear(*frame, {1});
  finish(*frame);
  ASSERT_EQ(cframe_frame_set_damage(*frame, std::array{cframe_box{1, 1, 2, 2}, cframe_box{65, 33, 66, 34}}),
            Result::Ok);
  clear(*frame, {2});
  EXPECT_THAT((std::array{image.pixel<float>(1, 1), image.pixel<float>(65, 33)}), Each(2));
  EXPECT_THAT((std::array{image.pixel<float>(40, 1), image.pixel<float>(1, 33)}), Each(1));
}

TEST_F(FrameTest, AFailedPassFailsItsEventAndTheNextOneRuns) {
  Image image(*context, FormatIndex::R32Float);
  cframe_frame_ptr frame = frame_for(image);
  sim::control::fail_next_job(EventCode::JobConfigFault);
  clear(*frame, {1});
  EXPECT_TRUE(is_error(finish(*frame)));
  clear(*frame, {2});
  EXPECT_EQ(finish(*frame), EventStatus::Complete);
  EXPECT_EQ(image.pixel<float>(), 2);
}

// The fragment jobs of a pass whose draws ran fragment pilots wait for an empty pass, which draws nothing; the next
// pass, without pilots, has none.
TEST_F(FrameTest, FragmentPilotsPutTheLayersBehindAnEmptyPass) {
  Image image(*context, FormatIndex::R32Float);
  cframe_frame_ptr frame = frame_for(image);
  std::array<uint64_t, 2> jobs;
  for (bool with_pilot : {true, false}) {
    uint64_t before = jobs_run();
    clear(*frame, {float(with_pilot) + 1});
    if (with_pilot) {
      auto* pilot = gles_pool_alloc<JobHeader>(*cframe_frame_get_pool_context(*frame).general);
      ASSERT_TRUE(pilot);
      *pilot = JobHeader::make(JobType::Empty);
      gles_job_list draw;
      gles_job_list_reset(draw);
      gles_job_list_add_job(draw, JobRole::FragmentPilot, *pilot);
      ASSERT_EQ(cframe_frame_add_draw(*frame, draw), Result::Ok);
    }
    EXPECT_EQ(finish(*frame), EventStatus::Complete);
    jobs[with_pilot] = jobs_run() - before;
    EXPECT_EQ(image.pixel<float>(), float(with_pilot) + 1);
  }
  EXPECT_EQ(jobs[true], jobs[false] + 2) << "the pilot and the empty pass";
}

TEST_F(FrameTest, MipmapsThatAreGivenUpCompleteWithAnError) {
  Image level(*context, FormatIndex::Rgba8Unorm);
  cframe_mipmap_ptr generator = cframe_mipmap_init(*context, QueuePriority{});
  cobj_surface_instance* destination = nullptr;
  ASSERT_EQ(cframe_mipmap_begin(*generator), Result::Ok);
  ASSERT_EQ(cframe_mipmap_prepare_destination(*generator, *level.surface, level.record, destination), Result::Ok);
  RefPtr<cmar_event> written;
  cdeps_tracker_visit_writers(level.record, [&](const cdeps_entry& entry) {
    written = entry.event;
    return Result::Ok;
  });
  cframe_mipmap_reset(*generator);
  EXPECT_TRUE(is_error(cmar_event_wait(*written)));
}

// A level that an unsubmitted pass reads takes a new instance for its generation. Given up, the generation leaves the
// level as it was: its old instance, written by its writer, and read by that pass, whom a later write must still spare.
TEST_F(FrameTest, MipmapsThatAreGivenUpBesideAReaderLeaveTheLevelAsItWas) {
  ReadTexture read(*this);
  auto& [level, screen, writer, reader, seen] = read;

  cframe_mipmap_ptr generator = cframe_mipmap_init(*context, QueuePriority{});
  const auto give_up_a_generation = [&] {
    cobj_surface_instance* destination = nullptr;
    EXPECT_EQ(cframe_mipmap_begin(*generator), Result::Ok);
    EXPECT_EQ(cframe_mipmap_prepare_destination(*generator, *level.surface, level.record, destination), Result::Ok);
    EXPECT_NE(destination, seen.get());
    cframe_mipmap_reset(*generator);
  };
  give_up_a_generation();
  EXPECT_EQ(cobj_surface_get_image(*level.surface), seen);
  EXPECT_FALSE(cdeps_tracker_readers_idle(level.record));
  give_up_a_generation();
  EXPECT_EQ(level.pixel<float>(), 1);
  EXPECT_EQ(finish(*reader), EventStatus::Complete);
}

// A pass goes on when a target that it has not used gets surfaces that render like the old ones, and its later work
// on the target reaches the new surfaces alone. Any other change of a target flushes the pass first, which keeps what
// it drew into the other targets, also where a smaller attachment no longer covers them, and in every layer that the
// frame had.
TEST_F(FrameTest, ReattachingATargetFlushesOnlyWorkThatTheNewSurfacesWouldNotFit) {
  constexpr uint32_t kLayers = 2;
  struct Case {
    const char* name;
    FormatIndex format;
    cobj_extent extent;  // Its depth is the number of layers attached.
    unsigned target;     // Target 0 is cleared by the pass, target 1 is not used until the change,
    bool flushes;
    bool clears_first = false;  // unless the pass clears it before target 0.
  } cases[] = {
      {"unused target, same shape", FormatIndex::Rgba8Unorm, {kWidth, kHeight, kLayers}, 1, false},
      {"unused target, larger than the frame", FormatIndex::Rgba8Unorm, {kWidth + 30, kHeight + 20, kLayers}, 1, false},
      {"unused target, more layers than the frame", FormatIndex::Rgba8Unorm, {kWidth, kHeight, kLayers + 1}, 1, false},
      {"unused target, fewer layers", FormatIndex::Rgba8Unorm, {kWidth, kHeight, 1}, 1, true},
      {"unused target, smaller", FormatIndex::Rgba8Unorm, {32, 16, kLayers}, 1, true},
      {"unused target, another format", FormatIndex::R32Uint, {kWidth, kHeight, kLayers}, 1, true},
      {"cleared target, same shape", FormatIndex::Rgba8Unorm, {kWidth, kHeight, kLayers}, 0, true},
      {"target cleared first, same shape", FormatIndex::Rgba8Unorm, {kWidth, kHeight, kLayers}, 1, true, true},
  };
  auto clear_target = [](cframe_frame& frame, unsigned index, std::array<float, 4> color) {
    cframe_clear_values values;
    values.colors[index] = std::bit_cast<cframe_color>(color);
    EXPECT_EQ(cframe_frame_clear(frame, target_buffers(TargetKind::Color, index), values), Result::Ok);
  };
  for (const Case& test : cases) {
    Image drawn(*context, FormatIndex::Rgba8Unorm, {kWidth, kHeight, kLayers});
    Image unused(*context, FormatIndex::Rgba8Unorm, {kWidth, kHeight, kLayers});
    Image replacement(*context, test.format, test.extent);
    // Each surface starts green, so that red shows what the pass stored, not what an earlier case left in the memory.
    for (Image* image : {&drawn, &unused, &replacement}) {
      cframe_frame_ptr other = cframe_frame_new(*context, {}, 2);
      ASSERT_EQ(cframe_frame_set_attachment(*other, TargetKind::Color, 0, image->layers(), {}), Result::Ok);
      clear(*other, {0, 1, 0, 1});
      EXPECT_EQ(finish(*other), EventStatus::Complete);
    }
    uint32_t replaced = replacement.pixel(0, 0);

    cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
    ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, drawn.layers(), {}), Result::Ok);
    ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 1, unused.layers(), {}), Result::Ok);
    if (test.clears_first) clear_target(*frame, 1, {1, 0, 1, 1});
    clear_target(*frame, 0, {1, 0, 0, 1});
    ASSERT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, test.target, replacement.layers(), {}),
              Result::Ok);
    EXPECT_EQ(cframe_frame_has_pending_draws(*frame), !test.flushes) << test.name;
    clear_target(*frame, 1, {1, 0, 1, 1});

    EXPECT_EQ(finish(*frame), EventStatus::Complete);
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
      EXPECT_EQ(drawn.pixel(0, 0, layer), kRed) << test.name << ", layer " << layer;
      EXPECT_EQ(drawn.pixel(kWidth - 1, kHeight - 1, layer), kRed) << test.name << ", layer " << layer;
    }
    bool replaces_unused = test.target == 1;
    EXPECT_EQ(unused.pixel(0, 0), replaces_unused && !test.clears_first ? kGreen : kMagenta) << test.name;
    if (replaces_unused)
      EXPECT_NE(replacement.pixel(0, 0), replaced) << test.name;
    else
      EXPECT_EQ(replacement.pixel(0, 0), replaced) << test.name;
  }
}

TEST_F(FrameTest, ADeletedFrameLeavesNobodyWaiting) {
  Image image(*context, FormatIndex::R32Float);
  cframe_frame_ptr frame = frame_for(image);
  clear(*frame, {1});
  frame.reset();
  cdeps_tracker_wait_all(image.record);
  EXPECT_TRUE(cdeps_tracker_writers_idle(image.record));
}

}  // namespace
}  // namespace quor
