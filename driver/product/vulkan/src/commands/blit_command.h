// vkCmdBlitImage: for each region, aspect pass, destination layer and destination slice, one fragment job in a batch
// of its own whose frame shader samples the source, scaled, mirrored, filtered and converted as the region asks.
#pragma once

#include "vulkan/src/commands/backend.h"

namespace quor::vulkan {

struct command_buffer_backend;

// The regions of `desc`. The first failure ends the command; earlier jobs stay.
Result command_buffer_blit_image(command_buffer_backend& backend, const blit_image_desc& desc);

// A region's offsets along one axis, ordered: the destination as an ascending inclusive range, and the mirror moved to
// the source's offsets.
struct blit_axis {
  int32_t destination0, destination1;
  float source0, source1;
};
blit_axis blit_axis_order(int32_t destination0, int32_t destination1, float source0, float source1);

}  // namespace quor::vulkan
