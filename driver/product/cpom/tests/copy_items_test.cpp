// Copy items write what a draw keeps itself into uniforms; they must store exactly what an upload of the same values
// stores, in every stage and form.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/program_instance.h"
#include "cpom/program_stages.h"

namespace quor {
namespace {

using enum ProgramStage;

constexpr std::string_view kVertexShader = R"(#version 310 es
  uniform highp vec4 shared_offset;
  uniform highp mat3 turn;
  uniform mediump vec2 small_scale;
  uniform highp int steps;
  uniform bool flip;
  in vec4 at;
  void main() {
    vec4 p = vec4(turn * at.xyz, 1.0) * vec4(small_scale, 1.0, float(steps)) + shared_offset;
    gl_Position = flip ? -p : p;
  })";
constexpr std::string_view kFragmentShader = R"(#version 310 es
  precision mediump float;
  uniform highp vec4 shared_offset;
  uniform mediump mat2 bend;
  uniform mediump ivec2 counts;
  out vec4 color;
  void main() { color = vec4(bend * shared_offset.xy, vec2(counts)); })";

class CopyItemsTest : public testing::Test {
 protected:
  TestContext context_{{gles_program_device_init, gles_program_device_term}};
};

TEST_F(CopyItemsTest, StoreWhatAnUploadStores) {
  RefPtr<gles_linked_program> program =
      gles_internal_program_build(*context_, {{Vertex, kVertexShader}, {Fragment, kFragmentShader}});
  ASSERT_TRUE(program);
  RefPtr<gles_program_instance> copied = gles_program_internal_buffers(*context_, program);
  RefPtr<gles_program_instance> uploaded = gles_program_internal_buffers(*context_, program);
  ASSERT_TRUE(copied && uploaded);

  // A record of the caller's, with the values at an offset of their own; floats and integers alike are 32-bit.
  struct Record {
    uint32_t padding[3];
    float values[9];
  } record = {{}, {1.5f, -2.25f, 3.0f, 65504.0f, 0.1f, -0.0f, 7.0f, 8.0f, 9.0f}};
  const uint32_t kOffset = offsetof(Record, values);
  const int32_t kIntegers[] = {-3, 70000};
  const uint32_t kBooleans[] = {5};

  struct Row {
    const char* name;
    const void* values;  // Of the record, or of its own.
    uint32_t bytes;
  };
  const Row kRows[] = {
      {"shared_offset", record.values, 16},
      {"turn", record.values, 36},
      {"small_scale", record.values, 8},
      {"steps", kIntegers, 4},
      {"flip", kBooleans, 4},
      {"bend", record.values, 16},
      {"counts", kIntegers, 8},
  };
  const gles_interface_table& uniforms = program->interface.default_uniforms;
  for (const Row& row : kRows) {
    const gles_location_entry* entry = gles_program_find_symbol(uniforms, row.name);
    ASSERT_TRUE(entry) << row.name;
    std::vector<uint8_t> source(kOffset + row.bytes);
    std::memcpy(&source[kOffset], row.values, row.bytes);

    std::vector<gles_copy_item> items;
    ASSERT_TRUE(gles_program_build_copy_items(items, *copied, *entry, row.bytes, kOffset)) << row.name;
    EXPECT_EQ(items.size(), gles_uniform_stage_count(*entry)) << row.name;
    for (const gles_copy_item& item : items) gles_copy_item_run(item, source.data());
    gles_program_state_upload_uniform(*uploaded, *entry, row.values);
  }
  for (ProgramStage stage : {Vertex, Fragment}) {
    EXPECT_EQ(copied->stages[stage].data, uploaded->stages[stage].data) << static_cast<int>(stage);
    EXPECT_EQ(copied->stages[stage].data_change_count, uploaded->stages[stage].data_change_count);
  }
  // The uniform that both stages read takes an item in each.
  EXPECT_EQ(gles_uniform_stage_count(*gles_program_find_symbol(uniforms, "shared_offset")), 2u);
}

}  // namespace
}  // namespace quor
