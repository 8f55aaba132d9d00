// The varyings of the generated OpenGL ES 1.1 stages follow from the vertex key, whatever addresses the stages gave
// them.
#include <gmock/gmock.h>

#include <deque>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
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
  // Builds one variable, wrapped in an array when it has several elements, and copies it once for
  // each stage so that only the offsets differ. The stage records keep pointers into `symbols_`,
  // which is a deque because growing it at the end leaves earlier elements where they are; a
  // vector would move them.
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
    // The extent is one past the highest address in use: two elements at output 1 reach 3. Taking
    // the maximum lets varyings be added in any order of address.
    vertex_.output_extent = std::max<uint32_t>(vertex_.output_extent, output + elements);
    gles_symbol& read = symbols_.emplace_back(*variable);
    read.offset = input;
    fragment_.inputs.push_back(&read);
    fragment_.input_extent = std::max<uint32_t>(fragment_.input_extent, input + elements);
  }

  // Call this after the last `add`, since the link sees only the varyings that the two stage
  // records hold by then.
  gles_varying_layout layout(const gles1_vertex_key& key) const {
    gles_varying_layout layout;
    EXPECT_EQ(gles1_link_vertex_varyings(context_->cpom->heap, key, vertex_, fragment_, layout), Result::Ok);
    return layout;
  }

 private:
  TestContext context_{{gles_program_device_init, gles_program_device_term}};
  std::deque<gles_symbol> symbols_;
  gles_stage_record vertex_, fragment_;
};

// The expected offsets below follow from the sizes of these formats: 8 bytes for four halves, 16
// for four floats and 2 for a single half.
constexpr uint32_t kHalf4 = gpu::format_code(gles_plain_format::floats(true, 4));
constexpr uint32_t kFloat4 = gpu::format_code(gles_plain_format::floats(false, 4));
constexpr uint32_t kHalf1 = gpu::format_code(gles_plain_format::floats(true, 1));

// `output` and `input` index the descriptors of the vertex and the fragment side; `format` and
// `offset` must be the same in both.
struct Expected {
  uint32_t output, input, format, offset;
};

// Both sides of a varying are checked against one expectation, because the writer and the reader
// have to agree on where it lies in the buffer even when their addresses differ.
void expect_layout(const gles_varying_layout& layout, uint32_t bytes, const std::vector<Expected>& placed) {
  const std::vector<gles_varying_buffer>& buffers = layout.buffers().entries;
  ASSERT_FALSE(buffers.empty());
  EXPECT_EQ(buffers[0].kind, VaryingKind::General);
  EXPECT_EQ(buffers[0].stride, bytes);
  for (const Expected& expected : placed) {
    for (const gpu::Attribute attribute :
         {layout.outputs.descriptors[expected.output], layout.inputs.descriptors[expected.input]}) {
      EXPECT_EQ(attribute.get(gpu::Attribute::kFormat), expected.format) << "output " << expected.output;
      EXPECT_EQ(attribute.get(gpu::Attribute::kOffset), static_cast<int32_t>(expected.offset))
          << "output " << expected.output;
    }
  }
}

// Both stages share the location, while `output` and `input` are their separate addresses for it.
struct Varying {
  const char* name;
  int32_t location;
  uint32_t elements, output, input;
};

// Each case gives the stages' varyings, what the key switches on, the bytes of the general buffer, where the varyings
// are placed and the one output that no reader needs.
TEST(FixedFunctionVaryings, FollowTheKeyInTheirFixedOrder) {
  // With units 0 and 3 on, the colour takes bytes 0 to 8 and the two coordinates 16 each, so 8 +
  // 16 + 16 = 40; fog is off and its output 3 goes unread. The two-sided key places both elements
  // of the two-sided colour, then fog and the clip distance, so 8 + 8 + 2 + 2 = 20, and the plain
  // colour at output 0 is left out. The clip distance comes last despite its location 0: placement
  // does not follow locations.
  gles1_vertex_key units, two_sided;
  units.word1.set(Word1::active(0), true).set(Word1::active(3), true);
  two_sided.word0.set(Word0::kTwoSided, true).set(Word0::kFog, true).set(Word0::kClipPlane, true);
  const struct {
    std::vector<Varying> varyings;
    gles1_vertex_key key;
    uint32_t bytes;
    std::vector<Expected> placed;
    uint32_t unread_output;
  } cases[] = {
      {{{"var_PrimaryColor", 2, 1, 0, 3},
        {"var_TexCoord0", 5, 1, 1, 0},
        {"var_TexCoord3", 8, 1, 2, 1},
        {"var_FogDist", 1, 1, 3, 2}},
       units,
       40,
       {{0, 3, kHalf4, 0}, {1, 0, kFloat4, 8}, {2, 1, kFloat4, 24}},
       3},
      {{{"var_ClipPlaneSignedDist", 0, 1, 4, 0},
        {"var_FogDist", 1, 1, 3, 1},
        {"var_PrimaryColor", 2, 1, 0, 2},
        {"var_PrimaryColorTwosided", 3, 2, 1, 3}},
       two_sided,
       20,
       {{1, 3, kHalf4, 0}, {2, 4, kHalf4, 8}, {3, 1, kHalf1, 16}, {4, 0, kHalf1, 18}},
       0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A fresh object for each case, as varyings accumulate in the stage records and extents.
    Stages stages;
    for (const Varying& varying : cases[i].varyings)
      stages.add(varying.name, varying.location, varying.elements, varying.output, varying.input);
    const gles_varying_layout layout = stages.layout(cases[i].key);
    expect_layout(layout, cases[i].bytes, cases[i].placed);
    // The stage still declares this output, so its descriptor exists but has to be disabled.
    EXPECT_TRUE(layout.outputs.descriptors[cases[i].unread_output].is_disabled());
  }
}

}  // namespace
}  // namespace quor
