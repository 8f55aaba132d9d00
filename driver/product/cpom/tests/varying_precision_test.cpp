// A varying whose two stages declare it at different precisions passes at the narrower of their floating-point
// sizes; an integer keeps the size that its producer writes, whatever the reader declares.
#include <gtest/gtest.h>

#include <string>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/link/link.h"
#include "cpom/program_stages.h"
#include "cpom/varying_layout.h"
#include "cpom/vertex_descriptors.h"

namespace quor {
namespace {

using enum ProgramStage;
using Kind = gles_plain_format::Kind;

constexpr gpu::FormatIndex floats(bool half, unsigned count) { return gles_plain_format::floats(half, count); }
// A component has 1 << `size_shift` bytes: 2 stands for 32-bit integers and 1 for 16-bit ones.
constexpr gpu::FormatIndex integers(Kind kind, unsigned size_shift, unsigned count) {
  return gles_plain_format::integer(kind, size_shift, count);
}

struct Case {
  const char* type;  // Of the varying, without its precision.
  // An expression over the vertex input `at` that yields the varying's type.
  const char* written;
  const char* read;  // Every component, so that the compiler keeps them all.
  const char* producer_precision;
  const char* consumer_precision;
  gpu::FormatIndex format;  // Of each location; a matrix has one location a column.
};

// For floating point, one side below highp is enough for 16 bits, whichever side it is. For
// integers the producer decides alone: int from highp to mediump stays at 4 bytes, ivec2 from
// mediump to highp at 2. The matrix and the array cover varyings of several locations.
constexpr Case kCases[] = {
    {"vec4", "at", "passed", "highp", "mediump", floats(true, 4)},
    {"vec4", "at", "passed", "mediump", "highp", floats(true, 4)},
    {"vec4", "at", "passed", "highp", "highp", floats(false, 4)},
    {"vec2", "at.xy", "vec4(passed, passed)", "lowp", "lowp", floats(true, 2)},
    {"mat3", "mat3(at.x)", "vec4(passed[0] + passed[1] + passed[2], 1.0)", "highp", "mediump", floats(true, 3)},
    {"float[2]", "float[2](at.x, at.y)", "vec4(passed[0], passed[1], 0.0, 1.0)", "mediump", "highp", floats(true, 1)},
    {"int", "int(at.x)", "vec4(float(passed))", "highp", "mediump", integers(Kind::Sint, 2, 1)},
    {"ivec2", "ivec2(at.xy)", "vec4(vec2(passed), 0.0, 1.0)", "mediump", "highp", integers(Kind::Sint, 1, 2)},
    {"uvec3", "uvec3(at.xyz)", "vec4(vec3(passed), 1.0)", "highp", "lowp", integers(Kind::Uint, 2, 3)},
};

// Goes by the first letter, which is enough for int, ivec and uvec against vec, mat and float.
bool is_integer(const Case& row) { return row.type[0] == 'i' || row.type[0] == 'u'; }

// GLSL ES requires `flat` on integer varyings, and both stages have to agree on it.
std::string vertex_shader(const Case& row) {
  return std::string("#version 300 es\n in highp vec4 at; ") + (is_integer(row) ? "flat " : "") + "out " +
         row.producer_precision + " " + row.type + " passed;\n void main() { passed = " + row.written +
         "; gl_Position = at; }";
}

// Fragment shaders have no default precision for floats, so `color` needs the one set here. The
// varying carries its own qualifier and is not affected by it.
std::string fragment_shader(const Case& row) {
  return std::string("#version 300 es\n precision highp float;\n ") + (is_integer(row) ? "flat " : "") + "in " +
         row.consumer_precision + " " + row.type + " passed; out vec4 color;\n void main() { color = " + row.read +
         "; }";
}

TEST(VaryingPrecision, EachLocationPassesInTheFormatThatBothStagesAgreeOn) {
  TestContext context{{gles_program_device_init, gles_program_device_term}};
  for (const Case& row : kCases) {
    SCOPED_TRACE(std::string(row.type) + " " + row.producer_precision + " -> " + row.consumer_precision);
    const std::string vertex = vertex_shader(row), fragment = fragment_shader(row);
    RefPtr<gles_linked_program> program =
        gles_internal_program_build(*context, {{Vertex, vertex}, {Fragment, fragment}});
    ASSERT_TRUE(program);
    const gles_stage_record& producer = *program->stages[Vertex];
    const gles_stage_record& consumer = *program->stages[Fragment];
    // The tables come from the context's heap, so the layout is local to the loop and is gone
    // before the context is.
    gles_varying_layout layout;
    ASSERT_EQ(gles_link_layout_varyings(context->cpom->heap, *program, producer, &consumer, layout), Result::Ok);

    const gles_symbol* output = gles_link_find_by_name(producer.outputs, "passed");
    const gles_symbol* input = gles_link_find_by_name(consumer.inputs, "passed");
    ASSERT_TRUE(output && input);
    // Both tables are indexed below by the input's count of locations, so both ranges are checked
    // first.
    ASSERT_LE(output->offset + input->location_count, layout.outputs.descriptors.size());
    ASSERT_LE(input->offset + input->location_count, layout.inputs.descriptors.size());
    // A varying's `offset` is its first location: mat3 checks three descriptors from there on,
    // float[2] two, a vector one.
    for (uint32_t location = 0; location < input->location_count; ++location) {
      SCOPED_TRACE(location);
      // The two sides are checked apart, as a consumer that read another format than the producer
      // wrote would misread the data.
      EXPECT_EQ(layout.outputs.descriptors[output->offset + location].format().index(), row.format);
      EXPECT_EQ(layout.inputs.descriptors[input->offset + location].format().index(), row.format);
    }
  }
}

}  // namespace
}  // namespace quor
