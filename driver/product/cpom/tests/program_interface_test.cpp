// The program interface record of a linked program: its tables' kinds, the locations that the application may ask
// for, and its release.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/linked_program.h"
#include "cpom/program_stages.h"

namespace quor {
namespace {

using enum ProgramStage;

constexpr std::string_view kVertexShader = R"(#version 310 es
  struct Light { vec4 colour; float falloff[2]; };
  uniform vec4 tint;
  uniform Light light;
  uniform mat3 turn[2];
  uniform vec4 unused;
  uniform Lights { vec4 ambient; };
  in vec4 at;
  out vec4 shade;
  void main() {
    gl_Position = at * tint;
    shade = vec4(turn[0] * turn[1] * at.xyz, 1.0) * light.colour * light.falloff[1] + ambient;
  })";
constexpr std::string_view kFragmentShader = R"(#version 310 es
  precision highp float;
  uniform sampler2D picture;
  in vec4 shade;
  out vec4 color;
  void main() { color = texture(picture, shade.xy) * shade; })";

class ProgramInterfaceTest : public testing::Test {
 protected:
  RefPtr<gles_linked_program> link() {
    return gles_internal_program_build(*context_, {{Vertex, kVertexShader}, {Fragment, kFragmentShader}});
  }

  TestContext context_{{gles_program_device_init, gles_program_device_term}};
};

TEST_F(ProgramInterfaceTest, EveryTableHasItsKindAndDestroyEmptiesThem) {
  RefPtr<gles_linked_program> program = link();
  ASSERT_TRUE(program);
  gles_program_interface& interface = program->interface;
  struct Row {
    const gles_interface_table& table;
    InterfaceKind kind;
  };
  const Row kRows[] = {
      {interface.default_uniforms, InterfaceKind::DefaultUniforms},
      {interface.images, InterfaceKind::Images},
      {interface.samplers, InterfaceKind::Samplers},
      {interface.uniform_blocks, InterfaceKind::UniformBlocks},
      {interface.storage_blocks, InterfaceKind::StorageBlocks},
      {interface.atomic_counters, InterfaceKind::AtomicCounters},
      {interface.program_inputs, InterfaceKind::ProgramInputs},
      {interface.program_outputs, InterfaceKind::ProgramOutputs},
  };
  for (const Row& row : kRows) EXPECT_EQ(row.table.interface_kind, row.kind);
  EXPECT_EQ(interface.samplers.active_leaf_count, 1u);

  // The linked program destroys the record again when it goes; that finds it empty.
  gles_program_interface_destroy(interface);
  for (const Row& row : kRows) {
    EXPECT_TRUE(row.table.entries.empty());
    EXPECT_TRUE(row.table.location_map.empty());
    EXPECT_EQ(row.table.active_leaf_count, 0u);
  }
  EXPECT_EQ(gles_program_uniform_location(interface, "tint"), kNoLocation);
}

TEST_F(ProgramInterfaceTest, OnlyTheActiveUniformsLeavesHaveLocations) {
  RefPtr<gles_linked_program> program = link();
  ASSERT_TRUE(program);
  const gles_program_interface& interface = program->interface;
  // tint, the structure's colour and two falloffs, and the two matrices; the uniform that no code reads has none.
  EXPECT_EQ(interface.default_uniform_locations, 1u + 3 + 2);
  for (const char* name : {"tint", "light.colour", "light.falloff", "light.falloff[1]", "turn[1]", "picture"}) {
    const gles_interface_table& table =
        std::string_view(name) == "picture" ? interface.samplers : interface.default_uniforms;
    const gles_location_entry* entry = gles_program_find_symbol(table, name);
    ASSERT_TRUE(entry) << name;
    EXPECT_NE(entry->value, kNoLocation) << name;
    EXPECT_EQ(gles_program_uniform_location(interface, name), entry->value) << name;
  }
  // A structure, a block and its member, a built-in variable, an unused uniform and an unknown name have none.
  for (const char* name : {"light", "Lights", "ambient", "gl_Position", "unused", "nothing", "turn[2]"})
    EXPECT_EQ(gles_program_uniform_location(interface, name), kNoLocation) << name;
}

// A structure that holds a sampler, built by hand as the linker would.
struct CountEntriesCase {
  bool sampler_active;
  uint32_t elements;  // 0: no array.
  uint32_t expected;
};

TEST(SymbolCountEntriesTest, SamplersCountOnlyWhenActiveAndArraysMultiply) {
  const CountEntriesCase kCases[] = {
      {false, 0, 2},  // The vector and the matrix.
      {true, 0, 3},
      {false, 3, 6},
      {true, 4, 12},
  };
  for (const CountEntriesCase& test : kCases) {
    gles_symbol vector{.kind = VariableKind::Float, .component_kind = VariableKind::Float, .vector_size = 4};
    gles_symbol matrix{
        .kind = VariableKind::Matrix, .component_kind = VariableKind::Float, .vector_size = 3, .columns = 3};
    gles_symbol sampler{.kind = VariableKind::Sampler};
    if (test.sampler_active) sampler.active_stages = Fragment;
    gles_symbol structure{.kind = VariableKind::Structure};
    structure.members = {&vector, &matrix, &sampler};
    gles_symbol array{.kind = VariableKind::Array, .element = &structure, .array_size = test.elements};
    const gles_symbol& symbol = test.elements ? array : structure;
    EXPECT_EQ(gles_symbol_count_entries(symbol), test.expected)
        << "sampler active " << test.sampler_active << ", elements " << test.elements;
  }
}

}  // namespace
}  // namespace quor
