#include "vulkan/src/commands/tessellation_jobs.h"

#include <algorithm>

#include "gpu/programs/tess_patterns.h"
#include "vulkan/src/commands/draw_command.h"

namespace quor::vulkan {
namespace {

using tess_patterns::OutputPrimitive;
using tess_patterns::Partitioning;

OutputPrimitive output_primitive_of(const tessellation_facts& facts, bool origin_upper_left) {
  if (facts.point_mode) return OutputPrimitive::Points;
  if (facts.primitive == to_underlying(tessellation_primitive::isolines)) return OutputPrimitive::Lines;
  return facts.clockwise != origin_upper_left ? OutputPrimitive::Clockwise : OutputPrimitive::CounterClockwise;
}

Partitioning partitioning_of(tessellation_spacing spacing) {
  switch (spacing) {
    case tessellation_spacing::fractional_even: return Partitioning::FractionalEven;
    case tessellation_spacing::fractional_odd: return Partitioning::FractionalOdd;
    case tessellation_spacing::equal: break;
  }
  return Partitioning::Equal;
}

// The control stage writes each patch's bounding box into the link to the evaluation stage.
constexpr unsigned kControlLink = 1;

bool writes_bounding_box(const program_record& program) {
  return program.link_count > kControlLink &&
         program.links[kControlLink].slot_of_kind[to_underlying(varying_buffer_kind::bounding_box)] >= 0;
}

}  // namespace

tessellation_viewport_record draw_tessellation_viewport(const program_record& program, const tessellation_view& view) {
  const OutputPrimitive output = output_primitive_of(program.tessellation, view.origin_upper_left);
  tessellation_viewport_record record{.output_primitive = to_underlying(output),
                                      .partitioning = to_underlying(partitioning_of(program.tessellation.spacing)),
                                      .culls_by_box = writes_bounding_box(program)};
  if (output != OutputPrimitive::Lines || !record.culls_by_box) return record;
  // The terms of the viewport transform, as the system values hold them.
  const std::array<float, 8> transform = viewport_transform(view.viewport);
  record.framebuffer_size = {view.framebuffer_width, view.framebuffer_height};
  std::copy_n(transform.begin(), 2, record.scale.begin());
  std::copy_n(transform.begin() + 2, 2, record.depth_scale.begin());
  std::copy_n(transform.begin() + 4, 2, record.offset.begin());
  std::copy_n(transform.begin() + 6, 2, record.depth_offset.begin());
  record.half_line_width = view.line_width * 0.5f;
  return record;
}

}  // namespace quor::vulkan
