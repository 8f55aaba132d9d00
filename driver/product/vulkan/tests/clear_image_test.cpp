// The clear colour of the ten-bit format kept in 16-bit containers.
#include "vulkan/src/commands/clear_image_command.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <limits>

namespace quor::vulkan {
namespace {

TEST(TenBitClearColour, ClampsRoundsToEvenAndFillsTheTopBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const clear_colour floats = {std::bit_cast<uint32_t>(-1.0f), std::bit_cast<uint32_t>(0.5f),
                               std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(nan)};
  // Whatever the caller's rounding mode, which the conversion leaves as it found it.
  std::fesetround(FE_UPWARD);
  EXPECT_EQ(ten_bit_clear_colour(floats), (clear_colour{0, 512u << 6, 1023u << 6, 0}));
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  std::fesetround(FE_TONEAREST);
}

}  // namespace
}  // namespace quor::vulkan
