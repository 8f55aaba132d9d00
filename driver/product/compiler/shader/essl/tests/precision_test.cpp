// The precision that the front-end gives each expression, and where it converts an operand.

#include <gmock/gmock.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

using enum ShaderKind;
using enum Precision;

// The first statement of main, which nothing consumes.
const essl_node* first_statement(const CheckedShader& shader) {
  const essl_node* found = nullptr;
  for_each_node(shader.unit()->root, [&](const essl_node& node) {
    if (!found && node.is(NodeKind::Function) && node.symbol->name == "main") found = node.child(0)->child(0);
  });
  return found;
}

// An operation takes the highest precision of its operands, but where that is lowp and a lowp operand is an integer, a
// floating-point result is mediump. Some built-ins have fixed precisions: `converted` tells whether their argument 0 is
// converted to another width.
TEST(Precision, ExpressionsTakeThePrecisionThatTheirOperandsAndBuiltinsGive) {
  const std::string declarations = R"(
    uniform lowp float low_float;
    uniform mediump float medium_float;
    uniform highp float high_float;
    uniform lowp int low_int;
    uniform mediump int medium_int;
    uniform highp int high_int;
    uniform mediump uint medium_uint;
    uniform lowp sampler2D low_sampler;
  )";
  const struct {
    const char* expression;
    Precision precision;
    bool converted = false;
  } cases[] = {
      {"low_float * low_float", Low},
      {"low_float * medium_float", Medium},
      {"low_int + low_int", Low},
      {"float(low_int)", Medium},
      {"vec2(low_float, low_int)", Medium},
      {"low_float * float(medium_int)", Medium},
      {"mat2(low_int)", Medium},
      {"ivec2(low_float)", Low},
      {"texture(low_sampler, vec2(medium_float)).x", Low},
      {"bitCount(high_int)", Low},
      {"bitCount(low_int)", Low},
      {"findLSB(medium_int)", Low},
      {"findMSB(medium_int)", Low, true},
      {"abs(medium_int)", Medium},
      {"fma(medium_float, medium_float, medium_float)", High, true},
      {"packUnorm2x16(vec2(medium_float))", High},
      {"packHalf2x16(vec2(low_float))", High},
      {"packHalf2x16(vec2(high_float))", High, true},
      {"unpackHalf2x16(medium_uint)", Medium, true},
      {"floatBitsToInt(medium_float)", High, true},
      {"textureSize(low_sampler, 0).x", High},
  };
  for (const auto& test : cases) {
    const std::string source = "#version 320 es\nprecision highp float;\n" + declarations +
                               "out vec4 color;\nvoid main() { " + test.expression + "; }\n";
    CheckedShader shader(Fragment, source);
    ASSERT_TRUE(shader.unit()) << test.expression << '\n' << shader.log();
    const essl_node* statement = first_statement(shader);
    ASSERT_NE(statement, nullptr) << test.expression;
    EXPECT_EQ(statement->precision, test.precision) << test.expression;
    if (statement->is(NodeKind::BuiltinCall)) {
      EXPECT_EQ(statement->child(0)->is(NodeKind::Conversion), test.converted) << test.expression;
    }
  }
}

TEST(Precision, AnExpressionWithoutADefaultIsRefused) {
  const std::string no_default = "0:2: S0032: no default precision defined for expression";
  const struct {
    ShaderKind stage;
    const char* source;
    std::string message;
  } cases[] = {
      {Fragment, "void main() { float[2](0.5, 1.0)[int(gl_FragCoord.x)]; }", no_default},
      {Fragment, "precision mediump float; void main() { float[2](0.5, 1.0)[int(gl_FragCoord.x)]; }", ""},
      {Vertex, "void main() { float[2](0.5, 1.0)[gl_VertexID]; }", ""},
      {Vertex, "void main() { sin(gl_Position.x); }", ""},
      // A constant needs no precision, nor a comparison, nor what a variable of known precision takes.
      {Fragment, "void main() { 1.0 + 2.0; }", ""},
      {Fragment, "void main() { if (float[2](0.5, 1.0)[int(gl_FragCoord.x)] > 0.0) discard; }", ""},
      {Fragment, "out mediump vec4 color; void main() { color = vec4(float[2](0.5, 1.0)[int(gl_FragCoord.x)]); }", ""},
  };
  for (const auto& test : cases) {
    CheckedShader shader(test.stage, std::string("#version 300 es\n") + test.source + "\n");
    EXPECT_EQ(shader.first_error(), test.message) << test.source;
    EXPECT_EQ(shader.unit() != nullptr, test.message.empty()) << test.source;
  }
}

}  // namespace
}  // namespace quor::essl
