// Every stage that has a place for a location of the program keeps it among its own records of that table's kind,
// which the link makes at their full size before it fills them.
#include <gmock/gmock.h>

#include <set>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/linked_program.h"
#include "cpom/program_stages.h"

namespace quor {
namespace {

using enum ProgramStage;

constexpr std::string_view kVertexShader = R"(#version 310 es
  uniform vec4 shared_tint;
  uniform mat2 turn[2];
  uniform Lights { vec4 light; };
  in vec4 at;
  in vec2 uv;
  out vec2 coordinate;
  void main() {
    gl_Position = at * shared_tint + light;
    coordinate = turn[0] * uv + turn[1] * uv;
  })";
constexpr std::string_view kFragmentShader = R"(#version 310 es
  precision highp float;
  uniform vec4 shared_tint;
  uniform sampler2D pictures[3];
  uniform Lights { vec4 light; };
  in vec2 coordinate;
  out vec4 color;
  void main() {
    color = texture(pictures[0], coordinate) + texture(pictures[2], coordinate) * shared_tint + light;
  })";

class LinkTablesTest : public testing::Test {
 protected:
  TestContext context_{{gles_program_device_init, gles_program_device_term}};
};

// Whether the record lies among those of the stage and kind that have been handed out.
bool is_handed_out(const gles_link_records& made, const gles_stage_location* record) {
  return record >= made.records.data() && record < made.records.data() + made.used;
}

TEST_F(LinkTablesTest, EachStagesRecordsAreItsOwnAndNoneIsGivenTwice) {
  RefPtr<gles_linked_program> program =
      gles_internal_program_build(*context_, {{Vertex, kVertexShader}, {Fragment, kFragmentShader}});
  ASSERT_TRUE(program);
  struct Table {
    const gles_interface_table& table;
    LinkRecordKind kind;
  };
  const gles_program_interface& interface = program->interface;
  const Table kTables[] = {
      {interface.default_uniforms, LinkRecordKind::Uniforms}, {interface.uniform_blocks, LinkRecordKind::UniformBlocks},
      {interface.samplers, LinkRecordKind::Samplers},         {interface.program_inputs, LinkRecordKind::Inputs},
      {interface.program_outputs, LinkRecordKind::Outputs},
  };
  for (const Table& table : kTables) {
    for (ProgramStage stage : {Vertex, Fragment}) {
      const gles_link_records& made = program->tables.of(stage, table.kind);
      std::set<const gles_stage_location*> seen;
      for (const gles_location_entry& entry : table.table.location_map) {
        if (!entry.stages.has(stage)) {
          EXPECT_EQ(entry.in_stage[stage], nullptr);
          continue;
        }
        EXPECT_TRUE(is_handed_out(made, entry.in_stage[stage]));
        EXPECT_TRUE(seen.insert(entry.in_stage[stage]).second);
      }
      EXPECT_EQ(seen.size(), made.used);
    }
  }
  // The uniform that both stages read has a record in each, at the same location.
  const gles_location_entry* tint = gles_program_find_symbol(interface.default_uniforms, "shared_tint");
  ASSERT_TRUE(tint);
  EXPECT_EQ(tint->stages, StageMask({Vertex, Fragment}));
  EXPECT_EQ(tint->in_stage[Vertex]->symbol->name, "shared_tint");
  EXPECT_EQ(tint->in_stage[Fragment]->symbol->name, "shared_tint");
  // The matrices take two columns each, the samplers one slot each.
  EXPECT_EQ(program->tables.of(Vertex, LinkRecordKind::Uniforms).used, 1u + 2 * 2);
  EXPECT_EQ(program->tables.of(Fragment, LinkRecordKind::Samplers).used, 3u);
  EXPECT_TRUE(program->tables.of(Vertex, LinkRecordKind::Samplers).records.empty());
}

}  // namespace
}  // namespace quor
