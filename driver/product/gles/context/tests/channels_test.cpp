// The sizes of a format's channels, as the size queries report them.

#include <gtest/gtest.h>

#include "gles/context/format/format.h"

namespace quor {
namespace {

struct ChannelBitsCase {
  FormatCode code;
  std::array<unsigned, 6> components;  // Red, green, blue, alpha, depth, stencil.
};

constexpr unsigned kColorChannels = 4;

class ChannelBitsTest : public testing::TestWithParam<ChannelBitsCase> {};

TEST_P(ChannelBitsTest, CountsEachComponentOfTheFormat) {
  const ChannelBitsCase& row = GetParam();
  for (unsigned component = 0; component < row.components.size(); ++component) {
    EXPECT_EQ(gles_format_component_bits(row.code, FormatComponent(component)), row.components[component])
        << "component " << component;
  }
}

// The colour channels of the word are the colour components of the format; depth and stencil words lay their channels
// out as the GPU reads them.
TEST_P(ChannelBitsTest, CountsTheColorChannelsOfTheWord) {
  const ChannelBitsCase& row = GetParam();
  gles_format format(row.code);
  if (!format.has(FormatFlag::Color)) GTEST_SKIP() << "no colour channels";
  for (unsigned channel = 0; channel < kColorChannels; ++channel)
    EXPECT_EQ(gles_format_channel_bits(format.word, channel), row.components[channel]) << "channel " << channel;
}

INSTANTIATE_TEST_SUITE_P(Formats, ChannelBitsTest,
                         testing::Values(ChannelBitsCase{FormatCode::Rgba8, {8, 8, 8, 8, 0, 0}},
                                         ChannelBitsCase{FormatCode::Rgb565, {5, 6, 5, 0, 0, 0}},
                                         ChannelBitsCase{FormatCode::Rgb10A2, {10, 10, 10, 2, 0, 0}},
                                         // The shared exponent is no channel of its own.
                                         ChannelBitsCase{FormatCode::Rgb9E5, {9, 9, 9, 0, 0, 0}},
                                         ChannelBitsCase{FormatCode::Depth24Stencil8, {0, 0, 0, 0, 24, 8}},
                                         ChannelBitsCase{FormatCode::Stencil8, {0, 0, 0, 0, 0, 8}}));

}  // namespace
}  // namespace quor
