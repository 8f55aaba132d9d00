// What the passes leave of small shaders.

#include <gtest/gtest.h>

#include "compiler/shader/api/tests/test_compile.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor::test {
namespace {

using gpu::ShaderVariant;

Source shader(cmpbe_shader_kind kind, const std::string& text) {
  return {kind, "#version 320 es\nprecision highp float;\n" + text};
}

size_t count(std::string_view text, std::string_view word) {
  const size_t at = text.find(word);
  return at == text.npos ? 0 : 1 + count(text.substr(at + word.size()), word);
}

// The instructions, without the symbol table.
std::string code(const Compile& compile) {
  const std::string text = final_lir(compile);
  return text.substr(text.find("\nentry "));
}

cmpbe_variant_request variant(ShaderVariant flag) { return {static_cast<uint32_t>(flag)}; }

TEST(Passes, LeaveTheExpectedOperations) {
  const struct {
    const char* body;
    const char* operation;
    size_t count;
  } cases[] = {
      {"float t[2]; t[0] = a.x; t[1] = a.y; o = vec4(t[1] + t[0]);", "alloca", 0},
      {"float t[4] = float[](a.x, a.y, a.z, a.w); o = vec4(t[n]);", "alloca", 1},
      {"float t[4] = float[](1., 5., 7., 9.); o = vec4(t[n]);", "alloca", 0},
      {"o = sin(a) + sin(a);", "sin", 1},
      {"o = vec4(sin(a).x);", "sin f32 ", 1},
      {"o = a * 1.0 + (vec4(2) * vec4(3));", "fmul", 0},
      {"o = a; if (n > 0) o = -a;", "phi", 0},
      {"o = a; for (int i = 0; i < 5; ++i) o = sin(o);", "sin", 5},
      {"o = a; for (int i = 9; i >= 0; i -= 4) o = sin(o);", "sin", 3},
      {"o = a; for (int i = 0; i < 400; ++i) o = sin(o);", "sin", 2},
      {"o = a; for (int i = 0; i < n; ++i) o = sin(o);", "sin", 1},
      {"o = a; for (;;) if (o.x > 0.0) discard;", "discard", 2},  // One is the alpha test's.
  };
  for (const auto& [body, operation, expected] : cases) {
    const std::string text = code({{shader(
        CMPBE_SHADER_FRAGMENT, std::string("in vec4 a; uniform int n; out vec4 o; void main() {") + body + "}")}});
    EXPECT_EQ(count(text, std::string("= ") + operation), expected) << body << text;
  }
}

TEST(Passes, LinkingDropsOutputsThatAreNeitherReadNorCaptured) {
  Compile compile{{shader(CMPBE_SHADER_VERTEX,
                          "in vec4 p; out vec4 used, idle; void main() { gl_Position = used = p; idle = cos(p); }"),
                   shader(CMPBE_SHADER_FRAGMENT, "in vec4 used, idle; out vec4 o; void main() { o = used; }")}};
  EXPECT_EQ(count(final_lir(compile), "= cos"), 0u);
  compile.variants[0].has_xfb = true;
  EXPECT_EQ(count(final_lir(compile), "= cos"), 1u);
}

TEST(Passes, LinkingForwardsAConstantOutputOnlyIfNothingElseIsStored) {
  const Source fragment = shader(CMPBE_SHADER_FRAGMENT, "in vec4 v; out vec4 o; void main() { o = v; }");
  const auto loads = [&](const std::string& body) {
    return count(
        final_lir({{shader(CMPBE_SHADER_VERTEX, "in vec4 p; out vec4 v; void main() { gl_Position = p; " + body + "}"),
                    fragment}}),
        "= varying_load");
  };
  EXPECT_EQ(loads("v = vec4(0.5);"), 0u);
  EXPECT_EQ(loads("v = vec4(0.5); if (p.x > 0.0) v = vec4(1);"), 1u);
}

TEST(Passes, AFourTapBlurGetsAVariantWithAShortCut) {
  const auto blur = [](const std::string& last_tap) {
    const std::string text =
        "precision mediump float; uniform sampler2D s, t; varying vec2 p;"
        "void main() { vec4 c = texture2D(s, p); vec2 d = c.zw;"
        "gl_FragColor = c + texture2D(s, p + d * 0.1) + texture2D(s, p + d * 0.2) + " +
        last_tap + "; }";
    return count(
        final_lir({.sources = {{CMPBE_SHADER_FRAGMENT, text}}, .variants = {{}, variant(ShaderVariant::NoLod)}}),
        "entry __start_nolod");
  };
  EXPECT_EQ(blur("texture2D(s, p + d * 0.3)"), 1u);
  EXPECT_EQ(blur("texture2D(t, p + d * 0.3)"), 0u);
  EXPECT_EQ(blur("texture2D(s, p + p * 0.3)"), 0u);
}

TEST(Passes, AControlShaderGetsAVariantThatReadsNoIndices) {
  const Source control =
      shader(CMPBE_SHADER_TESS_CONTROL,
             "layout(vertices = 1) out; void main() { gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position; }");
  const std::string text = code({.sources = {control}, .variants = {{}, variant(ShaderVariant::NoIndexBuffer)}});
  EXPECT_EQ(count(text, "\nentry "), 2u) << text;
  EXPECT_EQ(count(text, "@gl_quor_IndexBuffer"), 1u) << text;
}

}  // namespace
}  // namespace quor::test
