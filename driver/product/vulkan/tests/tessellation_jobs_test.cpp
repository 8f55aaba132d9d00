// The inline record of a draw's tessellation jobs, from the program's tessellation facts and the view.
#include <gtest/gtest.h>

#include "gpu/programs/tess_patterns.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/tessellation_jobs.h"

namespace quor::vulkan {
namespace {

using tess_patterns::OutputPrimitive;
using tess_patterns::Partitioning;

TEST(TessellationViewport, TellsTheJobsWhatEachPatchBecomes) {
  struct Case {
    const char* name;
    tessellation_facts facts;
    bool origin_upper_left;
    OutputPrimitive output;
    Partitioning partitioning;
  };
  using enum tessellation_spacing;
  constexpr auto kTriangles = to_underlying(tessellation_primitive::triangles);
  constexpr auto kQuads = to_underlying(tessellation_primitive::quads);
  constexpr auto kIsolines = to_underlying(tessellation_primitive::isolines);
  const Case cases[] = {
      // The upper-left origin mirrors the domain: its clockwise is the tessellator's counter-clockwise.
      {"clockwise quads", {kQuads, false, equal, true}, true, OutputPrimitive::CounterClockwise, Partitioning::Equal},
      {"counter-clockwise triangles",
       {kTriangles, false, fractional_even, false},
       true,
       OutputPrimitive::Clockwise,
       Partitioning::FractionalEven},
      {"clockwise from the lower left",
       {kTriangles, false, fractional_odd, true},
       false,
       OutputPrimitive::Clockwise,
       Partitioning::FractionalOdd},
      {"points", {kQuads, true, fractional_odd, true}, true, OutputPrimitive::Points, Partitioning::FractionalOdd},
      {"isolines",
       {kIsolines, false, fractional_even, true},
       true,
       OutputPrimitive::Lines,
       Partitioning::FractionalEven},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_record program;
    program.tessellation = c.facts;
    const tessellation_viewport_record record = draw_tessellation_viewport(
        program, {.viewport = {0, 0, 64, 32, 0, 1}, .origin_upper_left = c.origin_upper_left});
    EXPECT_EQ(record.output_primitive, to_underlying(c.output));
    EXPECT_EQ(record.partitioning, to_underlying(c.partitioning));
    EXPECT_EQ(record.culls_by_box, 0u);
    EXPECT_EQ(record.scale, (std::array<float, 2>{}));
  }
}

TEST(TessellationViewport, GivesTheViewOnlyToIsolinesTestedByTheirBox) {
  const tessellation_view view{
      .viewport = {8, 4, 64, 32, 0.25f, 0.75f}, .framebuffer_width = 100, .framebuffer_height = 50, .line_width = 3};
  for (const auto primitive : {tessellation_primitive::isolines, tessellation_primitive::triangles}) {
    SCOPED_TRACE(primitive == tessellation_primitive::isolines ? "isolines" : "triangles");
    program_record program;
    program.tessellation.primitive = to_underlying(primitive);
    program.link_count = 2;
    program.links[1].slot_of_kind.fill(-1);
    program.links[1].slot_of_kind[to_underlying(varying_buffer_kind::bounding_box)] = 2;
    const tessellation_viewport_record record = draw_tessellation_viewport(program, view);
    EXPECT_EQ(record.culls_by_box, 1u);
    if (primitive != tessellation_primitive::isolines) {
      EXPECT_EQ(record.framebuffer_size, (std::array<uint32_t, 2>{}));
      continue;
    }
    const std::array<float, 8> transform = viewport_transform(view.viewport);
    EXPECT_EQ(record.framebuffer_size, (std::array<uint32_t, 2>{100, 50}));
    EXPECT_EQ(record.scale, (std::array<float, 2>{32, 16}));
    EXPECT_EQ(record.depth_scale, (std::array<float, 2>{transform[2], transform[3]}));
    EXPECT_EQ(record.offset, (std::array<float, 2>{40, 20}));
    EXPECT_EQ(record.depth_offset, (std::array<float, 2>{0.25f, transform[7]}));
    EXPECT_EQ(record.half_line_width, 1.5f);
  }
}

}  // namespace
}  // namespace quor::vulkan
