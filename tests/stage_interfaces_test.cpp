// Programs that check what crosses between their stages, and paint white when all is well. Each runs linked and as a
// pipeline of separable programs.

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using std::string;

// The declarations, a '|', and the body of main. The fragment stage has a condition in place of a body.
struct Stages {
  // Holds the text of a stage in two halves around its first '|', so none may stand in the
  // declarations; later ones, as in a ||, stay in the body. A text without declarations or body
  // still needs the bar.
  const char* vertex;
  const char* fragment;
  // A null leaves the stage out. Control and evaluation go together: once control is given,
  // evaluation is read too and may not be null.
  const char* control = nullptr;
  const char* evaluation = nullptr;
  const char* geometry = nullptr;
};

// The expected numbers follow from the bodies. In the first case with tessellation, three vertices
// enter the patch and five leave: the evaluation stage gets 4 * 5 + u[1] = 21, s.x holds the 3
// that the control stage read, and s.y[1].x is t[1] + t[3] = 2 + 4 = 6.
const Stages kPrograms[] = {
    {"struct S { float x; vec2 y; }; layout(location = 3) out S s; | s.x = float(5 + zero); s.y = vec2(6 + zero);",
     "struct S { float x; vec2 y; }; layout(location = 3) in S t; | near(t.x, 5.0) && near(t.y.y, 6.0)"},
    {"out highp vec2 a; out mediump vec3 b; flat out highp ivec2 c; flat out lowp int d;"
     "| a = vec2(1.5, zero); b = vec3(2 + zero); c = ivec2(-3, zero); d = zero - 4;",
     "in lowp vec2 a; in highp vec3 b; flat in mediump ivec2 c; flat in highp int d; | near(a.x + b.z, 3.5) && c.x == "
     "-3 && d == -4"},
    {"layout(location = 7) out float a; layout(location = 2) out mat2 b; layout(location = 0) out B { vec2 c; "
     "layout(location = 5) float d; };"
     "| a = float(1 + zero); b = mat2(2 + zero); c = vec2(3 + zero); d = float(4 + zero);",
     "layout(location = 0) in B { vec2 c; layout(location = 5) float d; }; layout(location = 2) in mat2 y; "
     "layout(location = 7) in float x;"
     "| near(x + 10.0 * y[1].y + 100.0 * c.y, 321.0) && near(d, 4.0)"},
    {"out B { vec2 a[2]; flat int b; } blocks[3]; | for (int i = zero; i < 2; ++i) { blocks[2].a[i] = vec2(i + 5); "
     "blocks[1].b = i; }",
     "in B { vec2 a[2]; flat int b; } other[3]; | near(other[2].a[1 - zero].y, 6.0) && other[1].b == 1"},
    {"out vec4 a, unread; void f(inout vec4 x) { x.yw += 1.0; } | a = unread = vec4(zero); f(a); a[zero] = a.y + 1.0; "
     "if (zero == 0) return; a = vec4(9);",
     "in vec4 a; | near(dot(a, vec4(1, 2, 4, 8)), 12.0)"},
    {"flat out uvec2 a; | mediump uint m = uint(1 + zero); lowp uint l = m; a = uvec2(-m, ~l);",
     "flat in uvec2 a; | a == uvec2(MEDIUM_UINT_MAX, MEDIUM_UINT_MAX - 1u)"},
    {"|", "flat in ivec3 a; | a == ivec3(21, 3, 6)",
     "layout(vertices = 5) out; struct S { int x; mat2 y; }; patch out S s; patch out mediump float t[5]; out int u[];"
     "| u[gl_InvocationID] = gl_InvocationID; barrier(); t[gl_InvocationID] = float(u[(gl_InvocationID + 1) % 5]); "
     "barrier();"
     "if (gl_InvocationID == 0) { s.x = gl_PatchVerticesIn; s.y[1 - zero] = vec2(t[1] + t[3]); }",
     "struct S { int x; mat2 y; }; patch in S s; patch in mediump float t[5]; in int u[]; flat out ivec3 a;"
     "| a = ivec3(4 * gl_PatchVerticesIn + u[1 + zero], s.x, s.y[1].x);"},
    {"|", "in vec3 a; | near(a.x, 7.0) && near(a.y, 1.0) && near(a.z, 4.0)",
     "layout(vertices = 2) out; patch out P { float x; mat2 m; } p[2]; out V { vec2 v[2]; } w[];"
     "| p[1].m[gl_InvocationID] = vec2(6 + gl_InvocationID); w[gl_InvocationID].v[1] = vec2(3 + gl_InvocationID);",
     "patch in P { float x; mat2 m; } p[2]; in V { vec2 v[2]; } w[]; out vec3 a;"
     "| a = vec3(p[1].m[1].y, gl_TessLevelOuter[zero + 2] * gl_TessLevelInner[0] + float(gl_PrimitiveID), w[1].v[1 - "
     "zero].x);"},
    {"out float a; | a = float(gl_VertexID);", "in vec2 b; | near(b.x, 3.0) && near(b.y, 2.0) && gl_PrimitiveID == 11",
     nullptr, nullptr,
     "in float a[]; out vec2 b; | b = vec2(a.length() + gl_PrimitiveIDIn + gl_InvocationID, a[2 - zero]); "
     "gl_PrimitiveID = 11;"},
};

// Wraps a case's text into a whole shader, with the prologue ahead of its body and the epilogue
// after it. Each stage declares the uniform zero, which linking starts at 0: 5 + zero comes to 5,
// yet is no constant expression.
Shader make_stage(GLenum type, const string& text, const string& before, const string& prologue,
                  const string& epilogue) {
  const size_t bar = text.find('|');
  return {type, "uniform int zero;" + before + text.substr(0, bar) + "\nvoid main() {" + prologue +
                    text.substr(bar + 1) + epilogue + "}"};
}

std::vector<Shader> make_shaders(const Stages& stages) {
  GLint range[2], precision;
  glGetShaderPrecisionFormat(GL_VERTEX_SHADER, GL_MEDIUM_INT, range, &precision);
  // For integers, range[0] is the base 2 logarithm of the least value's magnitude: 15 gives 65535,
  // and 31 gives 4294967295. The shift needs 64 bits, as 2 << 31 does not fit in 32.
  const string helpers = "const uint MEDIUM_UINT_MAX = " + std::to_string((uint64_t{2} << range[0]) - 1) +
                         "u;"
                         "bool near(float a, float b) { return abs(a - b) < 0.01; } out vec4 color;";
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle over the whole
  // viewport. The position is set before the body, so a body that returns early still draws. The
  // fragment's condition becomes the argument of vec4, 1 in every channel when true and 0 when
  // false.
  std::vector<Shader> shaders = {
      make_stage(GL_VERTEX_SHADER, stages.vertex, "",
                 "gl_Position = vec4(4 * (gl_VertexID & 1) - 1, 2 * (gl_VertexID & 2) - 1, 0, 1);", ""),
      make_stage(GL_FRAGMENT_SHADER, stages.fragment, helpers, "color = vec4(", ");")};
  if (stages.control) {
    // With all levels at 1, a patch yields a single triangle.
    shaders.push_back(make_stage(GL_TESS_CONTROL_SHADER, stages.control, "",
                                 "gl_TessLevelInner[0] = 1.0; for (int i = 0; i < 3; ++i) gl_TessLevelOuter[i] = 1.0;",
                                 ""));
    // The corners have gl_TessCoord.xy of (1, 0), (0, 1) and (0, 0), which become (3, -1), (-1, 3)
    // and (-1, -1) and cover the viewport again.
    shaders.push_back(make_stage(GL_TESS_EVALUATION_SHADER, stages.evaluation, "layout(triangles) in;",
                                 "gl_Position = vec4(gl_TessCoord.xy * 4.0 - 1.0, 0, 1);", ""));
  }
  if (stages.geometry) {
    // The prologue opens a loop that the epilogue closes, so the body runs before each EmitVertex.
    // It has to, because outputs are undefined after that call.
    shaders.push_back(make_stage(
        GL_GEOMETRY_SHADER, stages.geometry, "layout(triangles) in; layout(triangle_strip, max_vertices = 3) out;",
        "for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position;", "EmitVertex(); }"));
  }
  return shaders;
}

// Puts each shader in a program of its own and joins them in a pipeline, so interfaces are matched
// between programs rather than by one link. A failed assertion leaves only this function, and the
// caller goes on to draw.
void use_pipeline(const std::vector<Shader>& shaders) {
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  for (const Shader& shader : shaders) {
    const GLuint program = compile_program({shader});
    // The separable flag takes effect at the next link, so it must be set before glLinkProgram.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glLinkProgram(program);
    ASSERT_TRUE(is_linked(program)) << info_log(program, glGetProgramInfoLog);
    glUseProgramStages(pipeline,
                       shader.type == GL_VERTEX_SHADER            ? GL_VERTEX_SHADER_BIT
                       : shader.type == GL_TESS_CONTROL_SHADER    ? GL_TESS_CONTROL_SHADER_BIT
                       : shader.type == GL_TESS_EVALUATION_SHADER ? GL_TESS_EVALUATION_SHADER_BIT
                       : shader.type == GL_GEOMETRY_SHADER        ? GL_GEOMETRY_SHADER_BIT
                                                                  : GL_FRAGMENT_SHADER_BIT,
                       program);
  }
  // A current program takes precedence over a bound pipeline; without this, the linked program of
  // the step before would draw again.
  glUseProgram(0);
  glBindProgramPipeline(pipeline);
}

using StageInterfacesTest = GlTest;

TEST_F(StageInterfacesTest, ValuesCrossLinkedAndSeparableStages) {
  for (const Stages& stages : kPrograms) {
    SCOPED_TRACE(stages.fragment);
    // Three vertices make one patch, as GL_PATCH_VERTICES starts at 3.
    const auto draw = [&] { glDrawArrays(stages.control ? GL_PATCHES : GL_TRIANGLES, 0, 3); };
    EXPECT_NO_THROW(use_program(make_shaders(stages)));
    // Only the first pixel is compared; the condition gives the same answer all over the triangle.
    EXPECT_EQ(render(draw)[0], kWhite) << "linked";

    // A pipeline needs outputs and inputs to agree in number and precision, which the first of these do not.
    if (string(stages.vertex).find("lowp int") != string::npos || string(stages.vertex).find("unread") != string::npos)
      continue;
    EXPECT_NO_THROW(use_pipeline(make_shaders(stages)));
    EXPECT_EQ(render(draw)[0], kWhite) << "separable, error " << glGetError();
  }
}

// Gives each of four samplers a texture with a single channel lit, so that a sampler reading the
// wrong unit shows up as a wrong channel.
TEST_F(StageInterfacesTest, SamplersInStructuresReachTheirUnits) {
  for (uint32_t unit = 0; unit < 4; ++unit) {
    GLuint texture;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE1 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    // On a little-endian machine, units 1 to 4 get red, green, blue and alpha in turn, each at 255
    // with the other channels 0.
    const uint32_t texel = 0xFF << 8 * unit;
    // A 1 by 1 image is a full mipmap chain by itself, so the default filter can sample it, and
    // any coordinates find its one texel. That is why place can stay unset.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  }
  const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    struct Inner { float weight; sampler2D image; };
    struct Outer { sampler2D first; Inner inner[2]; vec2 place; };
    uniform Outer outer[2];
    out vec4 color;
    vec4 weighted(Inner inner) { return texture(inner.image, vec2(0.5)) * inner.weight; }
    vec4 both(Outer one) { return texture(one.first, one.place) + weighted(one.inner[1]); }
    void main() { color = both(outer[1]) + weighted(outer[0].inner[0]) + texture(outer[1].inner[0].image, outer[0].place); })"}});
  GLint unit = 0;
  for (const char* name :
       {"outer[1].first", "outer[1].inner[1].image", "outer[0].inner[0].image", "outer[1].inner[0].image"}) {
    // Units count from 1 in the order of the names, so none of these samplers is left at its
    // initial unit 0.
    glUniform1i(glGetUniformLocation(program, name), ++unit);
  }
  glUniform1f(glGetUniformLocation(program, "outer[1].inner[1].weight"), 0.2f);
  glUniform1f(glGetUniformLocation(program, "outer[0].inner[0].weight"), 0.4f);
  // Red and alpha come unweighted, 0xFF. Green is 0.2 * 255 = 51 = 0x33, and blue is 0.4 * 255 =
  // 102 = 0x66. Red is the lowest byte.
  EXPECT_EQ(render(cover)[0], 0xFF6633FFu);
}

}  // namespace
}  // namespace quor::test
