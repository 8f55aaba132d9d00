// vkCmdClearColorImage and vkCmdClearDepthStencilImage: for every range, level, layer or slice and aspect pass, one
// fragment job whose frame has the subresource as its only target and starts its tiles with the clear value.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/backend.h"

namespace quor::vulkan {

struct command_buffer_backend;

// The ranges of `desc`. The first failure ends the command; earlier jobs stay.
Result command_buffer_clear_image(command_buffer_backend& backend, const clear_image_desc& desc);

// A clear colour for the ten-bit format kept in 16-bit containers: each float component clamped to [0, 1], NaN as 0,
// scaled to 1023, rounded to nearest even and put into the top ten bits.
clear_colour ten_bit_clear_colour(const clear_colour& floats);

}  // namespace quor::vulkan
