// What a draw through tessellation records for its internal jobs beside the jobs themselves: the inline record that
// every one of them takes.
#pragma once

#include <cstdint>

#include "vulkan/src/commands/backend.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {

// Where the draw is seen from, for the patches whose bounding box is tested.
struct tessellation_view {
  viewport_desc viewport;
  uint32_t framebuffer_width = 0, framebuffer_height = 0;
  float line_width = 1;
  // Vulkan's domain has its origin at the upper left unless the pipeline asks for the lower left, which turns the
  // domain's clockwise into the tessellator's counter-clockwise.
  bool origin_upper_left = true;
};

// The inline record of the draw's tessellation jobs, from the program's tessellation facts: what each patch
// becomes, its spacing, and whether and against what its bounding box is tested (only when the control stage writes
// one; the view's terms only for isolines, whose lines reach beyond their box).
tessellation_viewport_record draw_tessellation_viewport(const program_record& program, const tessellation_view& view);

}  // namespace quor::vulkan
