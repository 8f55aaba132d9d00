/*
 * Compiles small fragment shaders and checks how blend support qualifiers on a bare out
 * declaration end up as a bit mask in the layout of the unit, and that a bad name yields no unit.
 */
#include <gtest/gtest.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

// The bits are those of the advanced blend equations as the extension lists them.
TEST(StageLayout, BlendSupportSetsOneBitForEachEquation) {
  struct Row {
    std::string qualifiers;
    uint16_t bits;
  };
  // Several qualifiers are joined by or: screen is 0x2 and hsl_luminosity 0x4000, which gives
  // 0x4002. All equations together fill the 15 bits from 0 to 14.
  const Row rows[] = {
      {"blend_support_multiply", 0x1},
      {"blend_support_screen, blend_support_hsl_luminosity", 0x4002},
      {"blend_support_softlight", 0x100},
      {"blend_support_all_equations", 0x7fff},
  };
  for (const Row& row : rows) {
    CheckedShader shader(ShaderKind::Fragment, "#version 320 es\nlayout(" + row.qualifiers +
                                                   ") out;\nlayout(location = 0) out lowp vec4 c;\nvoid main() {}\n");
    ASSERT_NE(shader.unit(), nullptr) << shader.log();
    EXPECT_EQ(shader.unit()->layout.blend_support, row.bits) << row.qualifiers;
  }
}

TEST(StageLayout, UnknownBlendEquationIsRefused) {
  // The name has the common prefix but no equation after it, so matching the prefix alone is not
  // enough.
  CheckedShader shader(ShaderKind::Fragment, "#version 320 es\nlayout(blend_support_) out;\nvoid main() {}\n");
  EXPECT_EQ(shader.unit(), nullptr);
}

}  // namespace
}  // namespace quor::essl
