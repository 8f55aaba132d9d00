// The varyings of the generated OpenGL ES 1.1 stages follow from the vertex key, whatever addresses the stages gave
// them.
#include <gmock/gmock.h>

#include <deque>

#include "cpom/link/link.h"
#include "cpom/varying_layout.h"
#include "cpom/vertex_descriptors.h"

namespace quor {
namespace {

using Word0 = gles1_vertex_word0;
using Word1 = gles1_vertex_word1;

// Varyings at their fixed locations, with addresses that differ from them and between the two stages.
class Stages {
 public:
  void add(std::string name, int32_t location, uint32_t elements, int32_t output, int32_t input) {
    gles_symbol& leaf = symbols_.emplace_back();
    leaf.component_kind = VariableKind::Float;
    leaf.vector_size = 4;
    leaf.location_count = 1;
    gles_symbol* variable = &leaf;
    if (elements > 1) {
      variable = &symbols_.emplace_back();
      variable->kind = VariableKind::Array;
      variable->element = &leaf;
      variable->array_size = elements;
      variable->location_count = elements;
    }
    variable->name = std::move(name);
    variable->explicit_location = location;
    gles_symbol& produced = symbols_.emplace_back(*variable);
    produced.offset = output;
    vertex_.outputs.push_back(&produced);
    vertex_.output_extent = std::max<uint32_t>(vertex_.output_extent, output + elements);
    gles_symbol& read = symbols_.emplace_back(*variable);
    read.offset = input;
    fragment_.inputs.push_back(&read);
    fragment_.input_extent = std::max<uint32_t>(fragment_.input_extent, input + elements);
  }

  gles_varying_layout layout(const gles1_vertex_key& key) const {
    return gles1_link_vertex_varyings(key, vertex_, fragment_);
  }

 private:
  std::deque<gles_symbol> symbols_;
  gles_stage_record vertex_, fragment_;
};

constexpr uint32_t kHalf4 = gpu::format_code(gles_plain_format::floats(true, 4));
constexpr uint32_t kFloat4 = gpu::format_code(gles_plain_format::floats(false, 4));
constexpr uint32_t kHalf1 = gpu::format_code(gles_plain_format::floats(true, 1));

struct Expected {
  uint32_t output, input, format, offset;
};

void expect_layout(const gles_varying_layout& layout, uint32_t bytes, std::initializer_list<Expected> placed) {
  ASSERT_FALSE(layout.buffers.empty());
  EXPECT_EQ(layout.buffers[0].kind, VaryingKind::General);
  EXPECT_EQ(layout.buffers[0].stride, bytes);
  for (const Expected& expected : placed) {
    for (const gpu::Attribute attribute : {layout.outputs.at(expected.output), layout.inputs.at(expected.input)}) {
      EXPECT_EQ(attribute.get(gpu::Attribute::kFormat), expected.format) << "output " << expected.output;
      EXPECT_EQ(attribute.get(gpu::Attribute::kOffset), static_cast<int32_t>(expected.offset))
          << "output " << expected.output;
    }
  }
}

TEST(FixedFunctionVaryings, TheColourAndTheActiveUnitsComeFirst) {
  Stages stages;
  stages.add("var_PrimaryColor", 2, 1, 0, 3);
  stages.add("var_TexCoord0", 5, 1, 1, 0);
  stages.add("var_TexCoord3", 8, 1, 2, 1);
  stages.add("var_FogDist", 1, 1, 3, 2);
  gles1_vertex_key key;
  key.word1.set(Word1::active(0), true).set(Word1::active(3), true);
  const gles_varying_layout layout = stages.layout(key);
  expect_layout(layout, 40, {{0, 3, kHalf4, 0}, {1, 0, kFloat4, 8}, {2, 1, kFloat4, 24}});
  EXPECT_TRUE(layout.outputs[3].is_disabled()) << "without fog, no fog distance";
  EXPECT_TRUE(layout.inputs[2].is_disabled());
}

TEST(FixedFunctionVaryings, TwoSidedColoursFogAndClipDistanceFollowEachOther) {
  Stages stages;
  stages.add("var_ClipPlaneSignedDist", 0, 1, 4, 0);
  stages.add("var_FogDist", 1, 1, 3, 1);
  stages.add("var_PrimaryColor", 2, 1, 0, 2);
  stages.add("var_PrimaryColorTwosided", 3, 2, 1, 3);
  gles1_vertex_key key;
  key.word0.set(Word0::kTwoSided, true).set(Word0::kFog, true).set(Word0::kClipPlane, true);
  const gles_varying_layout layout = stages.layout(key);
  expect_layout(layout, 20, {{1, 3, kHalf4, 0}, {2, 4, kHalf4, 8}, {3, 1, kHalf1, 16}, {4, 0, kHalf1, 18}});
  EXPECT_TRUE(layout.outputs[0].is_disabled()) << "two-sided colours replace the one colour";
}

}  // namespace
}  // namespace quor
