/*
 * Checks member offsets and block sizes under the standard packings. Each case compiles a vertex
 * shader with one buffer block and asks the layout functions about the type of that block, under
 * the rules taken from its symbol.
 */
#include "compiler/shader/essl/type_layout.h"

#include <gtest/gtest.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

struct BlockLayout {
  std::vector<uint64_t> offsets;
  uint64_t size;
};

BlockLayout lay_out(const std::string& packing, const std::string& members) {
  CheckedShader shader(ShaderKind::Vertex, "#version 310 es\nstruct S { vec2 a; float b; }; layout(" + packing +
                                               ") buffer B { " + members + " } block; void main() {}");
  EXPECT_EQ(shader.first_error(), "");
  const essl_symbol& block = *shader.global("block");
  BlockLayout layout{.size = _essl_type_size(*block.type, LayoutRules::of(block))};
  for (uint32_t index = 0; index < block.type->part_count(); ++index) {
    layout.offsets.push_back(_essl_type_member_offset(*block.type, index, LayoutRules::of(block)));
  }
  return layout;
}

// The offsets are those that glslangValidator -q reflects.
TEST(TypeLayout, StandardPackings) {
  const std::string members =
      "bool a; mediump vec3 b; float c; vec2 d[3]; mat2 e; layout(row_major) mat2x3 f; S g[2]; lowp int h[2][2]; "
      "mat3 i; uint j;";
  // The array d starts at 32 in both. Its three vec2 take 16 bytes each in std140, so e is at 80,
  // but 8 each in std430, so e is at 56. The row-major f is stored as three rows of two floats.
  EXPECT_EQ(lay_out("std140", members).offsets, (std::vector<uint64_t>{0, 16, 28, 32, 80, 112, 160, 192, 256, 304}));
  EXPECT_EQ(lay_out("std430", members).offsets, (std::vector<uint64_t>{0, 16, 28, 32, 56, 72, 96, 128, 144, 192}));
}

TEST(TypeLayout, BlockSizeFollowsTheMatrixOrderOfEachMember) {
  // Two columns of four floats take 2 * 16 = 32 bytes. By rows there are four vectors of two
  // floats, each padded to 16, which makes 64.
  EXPECT_EQ(lay_out("std140", "mat2x4 m;").size, 32);
  EXPECT_EQ(lay_out("std140", "layout(row_major) mat2x4 m;").size, 64);
}

}  // namespace
}  // namespace quor::essl
