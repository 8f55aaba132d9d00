// Geometry shaders.

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

const Shader kNumbering = {GL_VERTEX_SHADER,
                           "flat out int number; void main() { number = gl_VertexID + 100 * gl_InstanceID; }"};

class GeometryTest : public GlTest {
 protected:
  // `body` passes values to emit().
  static void use_emitter(const std::string& layout, const std::string& body) {
    use_program(
        {kNumbering,
         kWhiteFragmentShader,
         {GL_GEOMETRY_SHADER, layout +
                                  "flat in int number[]; flat out int value;"
                                  "void emit(int v) { value = v; gl_Position = vec4(0); EmitVertex(); } void main() {" +
                                  body + "}"}},
        {"value"});
  }
  static constexpr size_t kCapacity = 256;
};

TEST_F(GeometryTest, AStripWithAdjacencyArrivesWithItsNeighbours) {
  use_emitter("layout(triangles_adjacency) in; layout(points, max_vertices = 6) out;",
              "for (int i = 0; i < 6; ++i) emit(number[i]);");
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, [] { glDrawArrays(GL_TRIANGLE_STRIP_ADJACENCY, 1, 10); }),
              ElementsAre(1, 2, 3, 7, 5, 4, /**/ 5, 1, 3, 6, 7, 9, /**/ 5, 3, 7, 10, 9, 8));
}

TEST_F(GeometryTest, GlobalsKeepTheirValuesFromVertexToVertex) {
  use_emitter("layout(points) in; layout(points, max_vertices = 3) out; int counter = 7;",
              "for (int i = 0; i < 3; ++i) emit(counter++);");
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, [] { glDrawArrays(GL_POINTS, 0, 2); }),
              ElementsAre(7, 8, 9, 7, 8, 9));
}

TEST_F(GeometryTest, InvocationsAndInstancesKeepTheirOrder) {
  use_emitter("layout(lines, invocations = 2) in; layout(line_strip, max_vertices = 2) out;",
              "emit(number[gl_InvocationID]); emit(-gl_PrimitiveIDIn);");
  auto draw = [] { glDrawArraysInstanced(GL_LINE_STRIP, 4, 3, 2); };
  EXPECT_THAT(capture<GLint>(GL_LINES, kCapacity, draw),
              ElementsAre(4, 0, 5, 0, 5, -1, 6, -1, 104, 0, 105, 0, 105, -1, 106, -1));
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), 8u);
}

TEST_F(GeometryTest, EachInvocationOfAnIndirectDrawMayEmitADifferentAmount) {
  use_emitter("layout(points) in; layout(triangle_strip, max_vertices = 8) out;",
              "for (int i = 0; i < number[0]; ++i) emit(10 * number[0] + i); EndPrimitive(); emit(-1);");
  bind_new_vertex_array();
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 4>{4, 0, 2, 3});
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 5>{4, 1, 0, 0, 0});
  auto draw = [] { glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_SHORT, nullptr); };
  EXPECT_THAT(capture<GLint>(GL_TRIANGLES, kCapacity, draw), ElementsAre(40, 41, 42, 42, 41, 43, 30, 31, 32));
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), 3u);
}

TEST_F(GeometryTest, PrimitivesGoToTheirLayersButAreCapturedAsEmitted) {
  constexpr GLint kLayers = 3;
  GLuint texture, framebuffer;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, kSize, kSize, kLayers);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  use_program({kNumbering,
               {GL_GEOMETRY_SHADER, R"(
                 layout(points) in;
                 layout(triangle_strip, max_vertices = 3) out;
                 flat in int number[];
                 flat out int value;
                 void main() {
                   for (int i = 0; i < 3; ++i) {
                     gl_Layer = value = 2 - number[0];
                     gl_Position = vec4(vec2(i & 1, i >> 1) * 4.0 - 1.0, 0.0, 1.0);
                     EmitVertex();
                   }
                 })"},
               {GL_FRAGMENT_SHADER,
                "out vec4 color; void main() { color = vec4(equal(ivec3(gl_Layer), ivec3(0, 1, 2)), 1.0); }"}},
              {"value"});
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_THAT(capture<GLint>(GL_TRIANGLES, kCapacity, [] { glDrawArrays(GL_POINTS, 0, kLayers); }),
              ElementsAre(2, 2, 2, 1, 1, 1, 0, 0, 0));
  for (GLint layer = 0; layer < kLayers; ++layer) {
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    EXPECT_THAT(pixels(), Each(std::array{kRed, kGreen, kBlue}[layer]));
  }
}

}  // namespace
}  // namespace quor::test
