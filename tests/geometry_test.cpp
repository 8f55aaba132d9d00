// Geometry shaders.

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// Vertex 3 of instance 2 becomes 203, which tells the two apart as long as vertex numbers stay
// below 100.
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

// One draw of a geometry shader that emits `emitted` vertices per invocation (fewer for later primitives when
// `dynamic`), and ends its strip once after `split` of them when that is not 0.
struct AmplifyCase {
  const char* name;
  GLenum draw_mode;
  // The input layout has to be the kind of primitive that `draw_mode` is assembled into, such as
  // "lines" for a line strip or loop.
  const char* input;
  GLsizei vertex_count;
  GLsizei instances;
  int invocations;
  const char* output;
  // This is also declared as max_vertices, so a dynamic case emits at most this many.
  int emitted;
  // The strip ends after this many vertices and the next vertex starts a new one. As emitted
  // vertices are counted from 1, a value of 0 matches none.
  int split;
  // Primitive p emits p % 3 fewer vertices, so neighbouring invocations differ in their amounts.
  bool dynamic;
  bool indexed;
  bool indirect;
};

// The cases pair each input kind with several output kinds, instancing and ways to draw.
// "TriangleStripAmplified", for one, has 6 vertices and so 4 triangles per instance; each emits 7
// vertices split after 3, which gives 1 + 2 triangles, or 36 over three instances.
// "MostComponents" emits 170 vertices of six components, 1,020 in all; one more vertex would
// exceed the 1,024 that the standard guarantees.
constexpr AmplifyCase kAmplifyCases[] = {
    {"PointsToPoints", GL_POINTS, "points", 5, 1, 1, "points", 3, 0, false, false, false},
    {"LineStripToLineStrips", GL_LINE_STRIP, "lines", 4, 2, 2, "line_strip", 3, 0, false, false, true},
    {"LineLoopToTriangleStrips", GL_LINE_LOOP, "lines", 4, 1, 1, "triangle_strip", 4, 0, false, true, false},
    {"TriangleStripAmplified", GL_TRIANGLE_STRIP, "triangles", 6, 3, 1, "triangle_strip", 7, 3, false, true, true},
    {"TriangleFanInvocations", GL_TRIANGLE_FAN, "triangles", 5, 1, 3, "points", 1, 0, false, false, false},
    {"LinesAdjacency", GL_LINES_ADJACENCY, "lines_adjacency", 8, 1, 1, "line_strip", 4, 2, false, false, false},
    {"LineStripAdjacency", GL_LINE_STRIP_ADJACENCY, "lines_adjacency", 6, 2, 1, "line_strip", 5, 0, true, false, true},
    {"TrianglesAdjacency", GL_TRIANGLES_ADJACENCY, "triangles_adjacency", 12, 1, 1, "triangle_strip", 6, 0, false, true,
     false},
    {"TriangleStripAdjacency", GL_TRIANGLE_STRIP_ADJACENCY, "triangles_adjacency", 12, 1, 2, "triangle_strip", 8, 0,
     true, true, true},
    {"ShortestTriangleStripAdjacency", GL_TRIANGLE_STRIP_ADJACENCY, "triangles_adjacency", 6, 2, 1, "points", 6, 0,
     false, false, false},
    {"SixtyFourFromOnePoint", GL_POINTS, "points", 7, 1, 1, "triangle_strip", 64, 0, false, false, true},
    {"DynamicCountsAndSplitStrips", GL_POINTS, "points", 9, 2, 2, "triangle_strip", 8, 4, true, true, false},
    {"MostInvocations", GL_LINES, "lines", 4, 2, 32, "points", 2, 0, false, true, true},
    {"MostComponents", GL_POINTS, "points", 2, 1, 1, "line_strip", 170, 100, true, false, false},
};

using Primitive = std::vector<int>;

// The vertices of each primitive of one instance, in the order in which a geometry shader sees them.
std::vector<Primitive> assemble(GLenum mode, int count) {
  std::vector<Primitive> primitives;
  auto add = [&](std::initializer_list<int> vertices) { primitives.emplace_back(vertices); };
  // A strip with adjacency needs six vertices for its first triangle and two for each further one:
  // 6 give 1 and 12 give 4. Below six the result is zero or negative, and the first test against
  // it returns an empty list.
  const int triangles = (count - 4) / 2;
  // The loop has no bound of its own. Each mode returns at the first primitive that no longer
  // fits, which drops leftover vertices: five vertices of GL_LINES give two lines.
  for (int i = 0;; ++i) {
    switch (mode) {
      case GL_POINTS:
        if (i >= count) return primitives;
        add({i});
        break;
      case GL_LINES:
        if (2 * i + 1 >= count) return primitives;
        add({2 * i, 2 * i + 1});
        break;
      case GL_LINE_STRIP:
        if (i + 1 >= count) return primitives;
        add({i, i + 1});
        break;
      case GL_LINE_LOOP:
        if (i >= count) return primitives;
        // The remainder closes the loop: with four vertices the last line is {3, 0}.
        add({i, (i + 1) % count});
        break;
      case GL_TRIANGLE_STRIP:
        if (i + 2 >= count) return primitives;
        // Odd triangles swap their first two vertices so that all wind the same way: triangle 1 is
        // {2, 1, 3}.
        i % 2 ? add({i + 1, i, i + 2}) : add({i, i + 1, i + 2});
        break;
      case GL_TRIANGLE_FAN:
        if (i + 2 >= count) return primitives;
        add({0, i + 1, i + 2});
        break;
      case GL_LINES_ADJACENCY:
        if (4 * i + 3 >= count) return primitives;
        add({4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3});
        break;
      case GL_LINE_STRIP_ADJACENCY:
        if (i + 3 >= count) return primitives;
        add({i, i + 1, i + 2, i + 3});
        break;
      case GL_TRIANGLES_ADJACENCY:
        if (6 * i + 5 >= count) return primitives;
        add({6 * i, 6 * i + 1, 6 * i + 2, 6 * i + 3, 6 * i + 4, 6 * i + 5});
        break;
      case GL_TRIANGLE_STRIP_ADJACENCY: {
        // The table of the standard, with its vertices counted from 0.
        if (i >= triangles) return primitives;
        // Entries 0, 2 and 4 are the triangle's own corners, and those between them belong to its
        // neighbours. The last triangle has no successor to borrow from and takes a + 5 instead of
        // a + 6. With 12 vertices, triangle 1 is {4, 0, 2, 5, 6, 8} and triangle 3, the last, is
        // {8, 4, 6, 9, 10, 11}.
        const int a = 2 * i, last = i + 1 == triangles;
        if (triangles == 1)
          add({0, 1, 2, 5, 4, 3});
        else if (i == 0)
          add({0, 1, 2, 6, 4, 3});
        else if (i % 2)
          add({a + 2, a - 2, a, a + 3, a + 4, last ? a + 5 : a + 6});
        else
          add({a, a - 2, a + 2, last ? a + 5 : a + 6, a + 4, a + 3});
        break;
      }
      // The return matters as much as the failure, because without it the loop would not end.
      default: ADD_FAILURE() << "no such mode"; return primitives;
    }
  }
}

using Value = std::array<GLint, 2>;

// Of the primitives that a strip of that output type is broken into.
size_t primitive_size(std::string_view output) { return output == "points" ? 1 : output == "line_strip" ? 2 : 3; }

// What a geometry shader of the case captures: the strip of one invocation broken into independent primitives.
void add_strip(std::string_view output, const std::vector<Value>& strip, std::vector<Value>& out) {
  const size_t size = primitive_size(output);
  // A strip shorter than one primitive adds nothing. The sum on the left keeps the unsigned
  // arithmetic from wrapping on an empty strip, as a subtraction would.
  for (size_t first = 0; first + size <= strip.size(); ++first) {
    // Every second triangle swaps its first two vertices, so the strip a, b, c, d becomes a, b, c
    // and c, b, d. Points and lines are never swapped.
    const bool odd = size == 3 && first % 2;
    out.push_back(strip[first + odd]);
    if (size > 1) out.push_back(strip[first + !odd]);
    if (size > 2) out.push_back(strip[first + 2]);
  }
}

std::vector<Value> expected_values(const AmplifyCase& c, const std::vector<GLushort>& indices) {
  // The nesting of the loops is the order that the capture must have: instances outermost, then
  // primitives, invocations and emitted vertices.
  std::vector<Value> out;
  for (int instance = 0; instance < c.instances; ++instance) {
    const std::vector<Primitive> primitives = assemble(c.draw_mode, c.vertex_count);
    for (int primitive = 0; primitive < int(primitives.size()); ++primitive) {
      for (int invocation = 0; invocation < c.invocations; ++invocation) {
        // The same reduction as in the shader of the test below; the two have to change together.
        const int emitted = c.emitted - (c.dynamic ? primitive % 3 : 0);
        std::vector<Value> strip;
        for (int i = 0; i < emitted; ++i) {
          // When more vertices are emitted than the primitive has, the input is walked again from
          // its start, as the shader does with gl_in.length().
          const int vertex = primitives[primitive][i % primitives[primitive].size()];
          // The first number tells vertex and instance, the second the place of the emission:
          // vertex 3 of instance 1 emitted fourth by invocation 1 of primitive 2 is {103, 2103}.
          // Primitives count from 0 again in each instance.
          strip.push_back(
              {(c.indexed ? indices[vertex] : vertex) + 100 * instance, 1000 * primitive + 100 * invocation + i});
          // The exchange hands over the strip so far and leaves an empty one, so no primitive
          // spans the split and the swapping of triangles starts afresh.
          if (i + 1 == c.split) add_strip(c.output, std::exchange(strip, {}), out);
        }
        add_strip(c.output, strip, out);
      }
    }
  }
  return out;
}

class AmplifyTest : public GeometryTest, public testing::WithParamInterface<AmplifyCase> {};

// The shader is put together from the fields of the case and emits the same pairs that
// expected_values() computes on the host. Both the captured values and the count of generated
// primitives are compared with that model.
TEST_P(AmplifyTest, EmitsWhatTheModelEmitsAndCountsIt) {
  const AmplifyCase& c = GetParam();
  const std::string emitted = std::to_string(c.emitted);
  use_program(
      {kNumbering,
       kWhiteFragmentShader,
       {GL_GEOMETRY_SHADER, "layout(" + std::string(c.input) + ", invocations = " + std::to_string(c.invocations) +
                                ") in; layout(" + c.output + ", max_vertices = " + emitted + R"() out;
                 flat in int number[];
                 flat out ivec2 value;
                 void main() {
                   int emitted = )" +
                                emitted + (c.dynamic ? " - gl_PrimitiveIDIn % 3" : "") + R"(;
                   for (int i = 0; i < emitted; ++i) {
                     value = ivec2(number[i % gl_in.length()], 1000 * gl_PrimitiveIDIn + 100 * gl_InvocationID + i);
                     gl_Position = vec4(0.0);
                     EmitVertex();
                     if (i + 1 == )" +
                                std::to_string(c.split) + R"() EndPrimitive();
                   }
                 })"}},
      {"value"});
  std::vector<GLushort> indices(c.vertex_count);
  // No indexed case has a multiple of 7 vertices, so its indices are a permutation: four vertices
  // give 3, 2, 1, 0. A draw that ignored the index buffer would therefore show.
  for (GLsizei i = 0; i < c.vertex_count; ++i) indices[i] = (7 * i + 3) % c.vertex_count;
  // The element buffer binding is part of the vertex array, so the array has to be bound first.
  // Indirect draws also need one that is not the default.
  bind_new_vertex_array();
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  // An indexed command has five words, as a base vertex follows the first index; the other kind
  // has four. The trailing zeros start both at the beginning.
  if (c.indexed) {
    make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 5>{GLuint(c.vertex_count), GLuint(c.instances), 0, 0, 0});
  } else {
    make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{GLuint(c.vertex_count), GLuint(c.instances), 0, 0});
  }
  auto draw = [&] {
    if (c.indirect) {
      c.indexed ? glDrawElementsIndirect(c.draw_mode, GL_UNSIGNED_SHORT, nullptr)
                : glDrawArraysIndirect(c.draw_mode, nullptr);
    } else {
      c.indexed ? glDrawElementsInstanced(c.draw_mode, c.vertex_count, GL_UNSIGNED_SHORT, nullptr, c.instances)
                : glDrawArraysInstanced(c.draw_mode, 0, c.vertex_count, c.instances);
    }
  };
  const std::vector<Value> expected = expected_values(c, indices);
  const size_t size = primitive_size(c.output);
  // Transform feedback records separate points, lines or triangles even when the shader emits
  // strips, so its mode follows from the size of the output primitive.
  const GLenum base = size == 1 ? GL_POINTS : size == 2 ? GL_LINES : GL_TRIANGLES;
  std::vector<Value> captured;
  const GLuint generated =
      query(GL_PRIMITIVES_GENERATED, [&] { captured = capture<Value>(base, expected.size() + 16, draw); });
  EXPECT_EQ(captured, expected);
  EXPECT_EQ(generated, expected.size() / size);
}

// Test names must be unique and made of letters, digits and underscores, which the names in the
// table have to respect.
INSTANTIATE_TEST_SUITE_P(Cases, AmplifyTest, testing::ValuesIn(kAmplifyCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(GeometryTest, ARestartEndsTheInputStripAndASecondDrawIsCapturedBehindTheFirst) {
  use_emitter("layout(triangles) in; layout(points, max_vertices = 3) out;",
              "for (int i = 0; i < 3; ++i) emit(number[i]);");
  bind_new_vertex_array();
  // 0xFFFF is the fixed restart index for unsigned short indices.
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 8>{0, 1, 2, 3, 0xFFFF, 4, 5, 6});
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  auto draw = [] { glDrawElements(GL_TRIANGLE_STRIP, 8, GL_UNSIGNED_SHORT, nullptr); };
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity,
                             [&] {
                               draw();
                               draw();
                             }),
              ElementsAre(0, 1, 2, 2, 1, 3, 4, 5, 6, /**/ 0, 1, 2, 2, 1, 3, 4, 5, 6));
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), 9u);
}

// Each run between restarts is assembled on its own, as the model assembles a whole draw.
TEST_F(GeometryTest, ARestartEndsLoopsFansAndStripsWithAdjacency) {
  // The runs have eight, five and two indices. The last one is too short for a fan or for either
  // kind with adjacency, and the middle one is too short for a triangle strip with adjacency, so
  // runs that yield nothing are covered too.
  const std::vector<GLushort> indices = {0, 1, 2, 3, 4, 5, 6, 7, 0xFFFF, 8, 9, 10, 11, 12, 0xFFFF, 13, 14};
  const std::pair<GLenum, const char*> cases[] = {{GL_LINE_LOOP, "lines"},
                                                  {GL_TRIANGLE_FAN, "triangles"},
                                                  {GL_LINE_STRIP_ADJACENCY, "lines_adjacency"},
                                                  {GL_TRIANGLE_STRIP_ADJACENCY, "triangles_adjacency"}};
  bind_new_vertex_array();
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  for (const auto& [mode, input] : cases) {
    SCOPED_TRACE(input);
    // Six is the most vertices that any of these input kinds has, so one limit serves all of them.
    use_emitter("layout(" + std::string(input) + ") in; layout(points, max_vertices = 6) out;",
                "for (int i = 0; i < gl_in.length(); ++i) emit(number[i]);");
    std::vector<GLint> expected;
    for (size_t start = 0; start < indices.size();) {
      // For the last run nothing is found and `end` is the size of the list. The step past the
      // restart index then puts `start` beyond the end, which finishes the loop.
      const size_t end = std::find(indices.begin() + start, indices.end(), 0xFFFF) - indices.begin();
      for (const Primitive& primitive : assemble(mode, end - start)) {
        // The model counts vertices from the start of the run, so they are translated back into
        // indices: vertex 1 of the second run is index 9.
        for (int vertex : primitive) expected.push_back(indices[start + vertex]);
      }
      start = end + 1;
    }
    EXPECT_EQ(
        capture<GLint>(GL_POINTS, kCapacity, [&] { glDrawElements(mode, indices.size(), GL_UNSIGNED_SHORT, nullptr); }),
        expected);
  }
}

TEST_F(GeometryTest, AStripWithAdjacencyArrivesWithItsNeighbours) {
  use_emitter("layout(triangles_adjacency) in; layout(points, max_vertices = 6) out;",
              "for (int i = 0; i < 6; ++i) emit(number[i]);");
  // Ten vertices from number 1 make three triangles. Every second value is a neighbour: the first
  // triangle is 1, 3, 5 with 2, 7 and 4 around it.
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, [] { glDrawArrays(GL_TRIANGLE_STRIP_ADJACENCY, 1, 10); }),
              ElementsAre(1, 2, 3, 7, 5, 4, /**/ 5, 1, 3, 6, 7, 9, /**/ 5, 3, 7, 10, 9, 8));
}

TEST_F(GeometryTest, GlobalsKeepTheirValuesFromVertexToVertex) {
  use_emitter("layout(points) in; layout(points, max_vertices = 3) out; int counter = 7;",
              "for (int i = 0; i < 3; ++i) emit(counter++);");
  // The global is kept between the emits of one invocation but set anew for the next, so the
  // second point starts at 7 and not at 10.
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, [] { glDrawArrays(GL_POINTS, 0, 2); }),
              ElementsAre(7, 8, 9, 7, 8, 9));
}

TEST_F(GeometryTest, InvocationsAndInstancesKeepTheirOrder) {
  use_emitter("layout(lines, invocations = 2) in; layout(line_strip, max_vertices = 2) out;",
              "emit(number[gl_InvocationID]); emit(-gl_PrimitiveIDIn);");
  // Vertices 4, 5 and 6 make two lines in each of two instances.
  auto draw = [] { glDrawArraysInstanced(GL_LINE_STRIP, 4, 3, 2); };
  EXPECT_THAT(capture<GLint>(GL_LINES, kCapacity, draw),
              ElementsAre(4, 0, 5, 0, 5, -1, 6, -1, 104, 0, 105, 0, 105, -1, 106, -1));
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), 8u);
}

TEST_F(GeometryTest, TheFirstIndexAndBaseVertexOfADrawReachTheGeometryShader) {
  use_emitter("layout(lines) in; layout(points, max_vertices = 2) out;", "emit(number[0]); emit(number[1]);");
  bind_new_vertex_array();
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 5>{9, 4, 0, 2, 3});
  // Two indices from the second, vertices counted from 5, two instances.
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 5>{2, 2, 1, 5, 0});
  // The direct draw takes its start as a byte offset, one index of two bytes, while the indirect
  // command counts in indices.
  const auto first_index = reinterpret_cast<const void*>(sizeof(GLushort));
  const std::pair<const char*, std::function<void()>> draws[] = {
      {"direct", [&] { glDrawElementsInstancedBaseVertex(GL_LINES, 2, GL_UNSIGNED_SHORT, first_index, 2, 5); }},
      {"indirect", [] { glDrawElementsIndirect(GL_LINES, GL_UNSIGNED_SHORT, nullptr); }}};
  for (const auto& [name, draw] : draws) {
    SCOPED_TRACE(name);
    // The second and third indices are 4 and 0. With 5 added they become vertices 9 and 5, and
    // instance 1 adds 100.
    EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, draw), ElementsAre(9, 5, 109, 105));
  }
}

// Point p emits 1 + p % 3 points, and what all invocations emit follows in their order: past the blocks of 64
// invocations and the groups of 4,096 in which their counts are added up.
class EmitOrderTest : public GeometryTest, public testing::WithParamInterface<GLsizei> {};

TEST_P(EmitOrderTest, WhatEachInvocationEmitsFollowsWhatTheOneBeforeEmitted) {
  const GLsizei points = GetParam();
  // At most three values come from a point, so multiplying by 4 keeps them distinct and a
  // misplaced one can be traced to its point.
  use_emitter("layout(points) in; layout(points, max_vertices = 3) out;",
              "for (int i = 0; i <= number[0] % 3; ++i) emit(4 * number[0] + i);");
  std::vector<GLint> expected;
  for (GLint point = 0; point < points; ++point) {
    for (GLint i = 0; i <= point % 3; ++i) expected.push_back(4 * point + i);
  }
  bind_new_vertex_array();
  // Transform feedback comes before rasterization, so the values are still captured while nothing
  // is drawn.
  glEnable(GL_RASTERIZER_DISCARD);
  EXPECT_EQ(capture<GLint>(GL_POINTS, expected.size() + 16, [&] { glDrawArrays(GL_POINTS, 0, points); }), expected);
  glDisable(GL_RASTERIZER_DISCARD);
}

// 64 fills one block exactly and 65 starts a second. 4097 goes one past a group, and 8300 reaches
// into a third.
INSTANTIATE_TEST_SUITE_P(Counts, EmitOrderTest, testing::Values(64, 65, 4097, 8300));

TEST_F(GeometryTest, EachInvocationOfAnIndirectDrawMayEmitADifferentAmount) {
  // The restarted strip holds a single vertex, too few for a triangle, so the -1 must not appear
  // in the capture.
  use_emitter("layout(points) in; layout(triangle_strip, max_vertices = 8) out;",
              "for (int i = 0; i < number[0]; ++i) emit(10 * number[0] + i); EndPrimitive(); emit(-1);");
  bind_new_vertex_array();
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 4>{4, 0, 2, 3});
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 5>{4, 1, 0, 0, 0});
  auto draw = [] { glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_SHORT, nullptr); };
  // Point 4 gives two triangles and point 3 gives one. Point 0 emits nothing ahead of its split,
  // and the two vertices of point 2 are not enough for a triangle.
  EXPECT_THAT(capture<GLint>(GL_TRIANGLES, kCapacity, draw), ElementsAre(40, 41, 42, 42, 41, 43, 30, 31, 32));
  EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), 3u);
}

// Each point emits `vertices` vertices of a triangle that covers the target, and gives them `layer` as their layer
// and their captured value.
void use_layering(const std::string& layer, const std::string& vertices, const Shader& fragment) {
  // Vertices 0, 1 and 2 are at (-1, -1), (3, -1) and (-1, 3), a triangle that reaches past all
  // sides of the target. `vertices` is pasted in as text, so it may be a constant or the name of
  // the uniform `count`.
  use_program({kNumbering,
               {GL_GEOMETRY_SHADER, R"(
                 layout(points) in;
                 layout(triangle_strip, max_vertices = 3) out;
                 layout(location = 0) uniform int count;
                 flat in int number[];
                 flat out int value;
                 void main() {
                   for (int i = 0; i < )" +
                                        vertices + R"(; ++i) {
                     gl_Layer = value = )" +
                                        layer + R"(;
                     gl_Position = vec4(vec2(i & 1, i >> 1) * 4.0 - 1.0, 0.0, 1.0);
                     EmitVertex();
                   }
                 })"},
               fragment},
              {"value"});
}

// Layers 0, 1 and 2 red, green and blue.
const Shader kLayerColors = {
    GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(equal(ivec3(gl_Layer), ivec3(0, 1, 2)), 1.0); }"};

TEST_F(GeometryTest, PrimitivesGoToTheirLayersButAreCapturedAsEmitted) {
  constexpr GLint kLayers = 3;
  const GLuint texture = bind_new_framebuffer_with_layers(kLayers);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  // Point 0 goes to layer 2 and point 2 to layer 0, so the order of capture differs from the order
  // of the layers and a sort by layer would show.
  use_layering("2 - number[0]", "3", kLayerColors);
  bind_new_vertex_array();
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{kLayers, 1, 0, 0});
  for (bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "indirect" : "direct");
    // The checks at the end of each round leave a single layer attached. Attaching the whole
    // texture again makes the framebuffer layered, so that the clear and the draw reach all
    // layers.
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_THAT(capture<GLint>(
                    GL_TRIANGLES, kCapacity,
                    [&] { indirect ? glDrawArraysIndirect(GL_POINTS, nullptr) : glDrawArrays(GL_POINTS, 0, kLayers); }),
                ElementsAre(2, 2, 2, 1, 1, 1, 0, 0, 0));
    for (GLint layer = 0; layer < kLayers; ++layer) {
      // Attaching one layer lets the pixels of that layer be read back.
      glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
      EXPECT_THAT(pixels(), Each(std::array{kRed, kGreen, kBlue}[layer]));
    }
  }
}

// Where the compiler knows how many vertices each layer receives, the passes that count them on the GPU are left out:
// known or counted, the layers, the captured values and the primitives counted are the same.
TEST_F(GeometryTest, CountsKnownToTheCompilerDrawAsCountsFoundOnTheGpu) {
  constexpr GLint kLayers = 3, kPoints = 2;
  const GLuint texture = bind_new_framebuffer_with_layers(kLayers);
  bind_new_vertex_array();
  // Each emits a triangle that covers the target, to layer 1, with 1 as the captured value; `count` is 3.
  const char* kKnown = R"(
      gl_Layer = value = 1; gl_Position = vec4(-1.0, -1.0, 0.0, 1.0); EmitVertex();
      gl_Layer = value = 1; gl_Position = vec4(3.0, -1.0, 0.0, 1.0); EmitVertex();
      gl_Layer = value = 1; gl_Position = vec4(-1.0, 3.0, 0.0, 1.0); EmitVertex();)";
  // This variant takes both the number of vertices and the layer from the uniform: with a count of
  // 3 the layer is 1, as in the other variant.
  const char* kCounted = R"(
      for (int i = 0; i < count; ++i) {
        gl_Layer = value = count - 2;
        gl_Position = vec4(vec2(i & 1, i >> 1) * 4.0 - 1.0, 0.0, 1.0);
        EmitVertex();
      })";
  for (const char* body : {kKnown, kCounted}) {
    SCOPED_TRACE(body == kKnown ? "known" : "counted");
    use_program({kNumbering,
                 {GL_GEOMETRY_SHADER, std::string(R"(
                   layout(points) in;
                   layout(triangle_strip, max_vertices = 3) out;
                   layout(location = 0) uniform int count;
                   flat out int value;
                   void main() {)") + body +
                                          "}"},
                 kLayerColors},
                {"value"});
    glUniform1i(0, 3);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    auto draw = [] { glDrawArrays(GL_POINTS, 0, kPoints); };
    EXPECT_THAT(capture<GLint>(GL_TRIANGLES, kCapacity, draw), ElementsAre(1, 1, 1, 1, 1, 1));
    // The query draws the two points again, one triangle each. The repetition does not change the
    // image, as the same colour lands on the same layer.
    EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), GLuint{kPoints});
    for (GLint layer = 0; layer < kLayers; ++layer) {
      glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
      // Green is what kLayerColors gives layer 1; the others must still hold the clear.
      EXPECT_THAT(pixels(), Each(layer == 1 ? kGreen : 0u)) << "layer " << layer;
    }
  }
}

// The second pass blends into part of a tile of one layer, which it must first load from that layer's own image.
TEST_F(GeometryTest, EachLayerLoadsItsOwnContentsIntoTheNextPass) {
  constexpr GLint kLayers = 3, kBox = 5;
  constexpr uint32_t kYellow = kRed | kGreen;
  const GLuint texture = bind_new_framebuffer_with_layers(kLayers);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  use_layering("number[0]", "3", kLayerColors);
  bind_new_vertex_array();
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_POINTS, 0, kLayers);
  // This finishes the first pass, so that what the blend reads must come from the stored image.
  glFinish();

  use_layering("1", "3", {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }"});
  glEnable(GL_BLEND);
  // Both factors are 1, so red is added to what is there. On the green of layer 1 that gives
  // yellow; a pass that had loaded another layer or nothing would show a different colour.
  glBlendFunc(GL_ONE, GL_ONE);
  glEnable(GL_SCISSOR_TEST);
  // The box is small, so most of the layer lies outside it and must come through the pass
  // unchanged.
  glScissor(0, 0, kBox, kBox);
  glDrawArrays(GL_POINTS, 0, 1);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  for (GLint layer = 0; layer < kLayers; ++layer) {
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    std::vector<uint32_t> expected(kSize * kSize, std::array{kRed, kGreen, kBlue}[layer]);
    // Only layer 1 expects yellow, in the first five pixels of its first five rows.
    for (GLint y = 0; y < kBox && layer == 1; ++y) std::fill_n(expected.begin() + y * kSize, kBox, kYellow);
    EXPECT_EQ(pixels(), expected) << "layer " << layer;
  }
}

// Point p draws pixel p % 1024 of layer p / 1024 % 2 in a colour that tells p, so that on each pixel of a layer the
// last point to reach it shows. Past 4,096 invocations the index arrays of both layers span two groups of counters.
TEST_F(GeometryTest, ManyInvocationsKeepTheirOrderInEachLayer) {
  constexpr GLint kLayers = 2, kPixels = kSize * kSize, kPoints = 4200;
  const GLuint texture = bind_new_framebuffer_with_layers(kLayers);
  // A pixel is 1/16 wide in clip space, so kHalfPixel is 1/32. The triangle reaches from half of
  // that before the pixel's centre to all of it behind, which covers this centre and no
  // neighbour's. The colour holds the low byte of the point's number in red and the rest in green.
  use_program({kNumbering,
               {GL_GEOMETRY_SHADER, R"(
                 layout(points) in;
                 layout(triangle_strip, max_vertices = 3) out;
                 layout(location = 0) uniform int count;  // Keeps the counts from being known before the draw.
                 flat in int number[];
                 flat out int value;
                 const float kHalfPixel = 1.0 / 32.0;
                 void main() {
                   int pixel = number[0] % 1024;
                   vec2 center = (vec2(pixel % 32, pixel / 32) + 0.5) / 16.0 - 1.0;
                   for (int i = 0; i < count; ++i) {
                     gl_Layer = number[0] / 1024 % 2;
                     value = number[0];
                     gl_Position = vec4(center + (vec2(i & 1, i >> 1) * 1.5 - 0.5) * kHalfPixel, 0.0, 1.0);
                     EmitVertex();
                   }
                 })"},
               {GL_FRAGMENT_SHADER, R"(
                 flat in int value;
                 out vec4 color;
                 void main() { color = vec4(float(value & 255), float(value >> 8), 0.0, 255.0) / 255.0; })"}});
  glUniform1i(0, 3);
  bind_new_vertex_array();
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_POINTS, 0, kPoints);
  for (GLint layer = 0; layer < kLayers; ++layer) {
    std::vector<uint32_t> expected(kPixels);
    for (GLint point = 0; point < kPoints; ++point) {
      // Later points overwrite earlier ones, as in the draw. Pixel 0 of layer 0 is reached by
      // points 0, 2048 and 4096 and ends as 4096; in layer 1 it is reached by 1024 and 3072. Point
      // 4199 is 0x1067, so its pixel reads 0xFF001067.
      if (point / kPixels % kLayers == layer) expected[point % kPixels] = 0xFF000000 | point;
    }
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    EXPECT_EQ(pixels(), expected) << "layer " << layer;
  }
}

// Which layer a primitive outside the framebuffer's goes to is left open; here it is the last, and nothing is lost.
TEST_F(GeometryTest, LayersOutsideTheFramebufferGoToItsLastLayer) {
  constexpr GLint kLayers = 2;
  const GLuint texture = bind_new_framebuffer_with_layers(kLayers);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  // A loop bound by a uniform keeps the counts from being known before the draw.
  use_layering("number[0] == 0 ? -1 : 1000 * number[0]", "count",
               {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }"});
  glUniform1i(0, 3);
  bind_new_vertex_array();
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_THAT(capture<GLint>(GL_TRIANGLES, kCapacity, [] { glDrawArrays(GL_POINTS, 0, 2); }),
              ElementsAre(-1, -1, -1, 1000, 1000, 1000));
  for (GLint layer = 0; layer < kLayers; ++layer) {
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    // Both triangles end up in layer 1, including the one with the negative number, so layer 0
    // stays clear.
    EXPECT_THAT(pixels(), Each(layer + 1 == kLayers ? kRed : kClear)) << layer;
  }
}

TEST_F(GeometryTest, AFullCaptureBufferStopsWritingButGenerationIsStillCounted) {
  // Each point becomes a strip of two triangles; the buffer has room for seven triangles and one vertex more.
  use_emitter("layout(points) in; layout(triangle_strip, max_vertices = 4) out;",
              "for (int i = 0; i < 4; ++i) emit(10 * number[0] + i);");
  std::vector<GLint> captured;
  const GLuint generated = query(GL_PRIMITIVES_GENERATED, [&] {
    // The room is 22 values. Five points make ten triangles, of which seven fit; the 22nd value
    // stays unused because a primitive is captured whole or not at all.
    captured = capture<GLint>(GL_TRIANGLES, 7 * 3 + 1, [] { glDrawArrays(GL_POINTS, 0, 5); });
  });
  std::vector<GLint> expected;
  for (GLint point = 0; point < 4; ++point) {
    for (GLint vertex : {0, 1, 2, 2, 1, 3}) expected.push_back(10 * point + vertex);
  }
  // Four points give eight triangles, or 24 values, and the cut to 21 removes the eighth.
  expected.resize(7 * 3);
  EXPECT_EQ(captured, expected);
  // The count covers all ten triangles, including the three that found no room.
  EXPECT_EQ(generated, 10u);
}

TEST_F(GeometryTest, ACaptureAppendsAcrossFramesAndPausesUntilItIsFull) {
  use_emitter("layout(points) in; layout(points, max_vertices = 3) out;",
              "for (int i = 0; i < 3; ++i) emit(number[0] + i);");
  const std::vector<GLint> captured = capture<GLint>(GL_POINTS, 11, [&] {
    glDrawArrays(GL_POINTS, 10, 1);
    // The capture stays active across this finish, so the place to write next has to carry over to
    // the work that follows.
    glFinish();
    glDrawArrays(GL_POINTS, 20, 1);
    glPauseTransformFeedback();
    // Drawn while paused: it must neither write its values nor move the place where the next draw
    // continues.
    glDrawArrays(GL_POINTS, 90, 1);
    glFinish();
    glResumeTransformFeedback();
    glDrawArrays(GL_POINTS, 30, 2);
  });
  // The draws outside the pause emit twelve values into room for eleven, so the final 33 is lost.
  EXPECT_THAT(captured, ElementsAre(10, 11, 12, 20, 21, 22, 30, 31, 32, 31, 32));
}

// The standard lets emits beyond `max_vertices` either be dropped or count; either way what is captured and counted
// must agree, and nothing outside the output may be written.
TEST_F(GeometryTest, EmitsBeyondTheMostVerticesAreAllKeptOrAllDropped) {
  constexpr GLint kMost = 2, kPoints = 3;
  // The first body hides its count behind a uniform and goes far past the limit, while the second
  // has its four emits written out. Factors of 1000 keep points apart, since no count exceeds 600.
  const std::pair<const char*, GLint> cases[] = {{"for (int i = 0; i < count; ++i) emit(1000 * number[0] + i);", 600},
                                                 {"emit(1000 * number[0]); emit(1000 * number[0] + 1);"
                                                  "emit(1000 * number[0] + 2); emit(1000 * number[0] + 3);",
                                                  4}};
  for (const auto& [body, emitted] : cases) {
    SCOPED_TRACE(body);
    use_emitter(
        "layout(points) in; layout(points, max_vertices = " + std::to_string(kMost) + ") out; uniform int count;",
        body);
    // use_emitter() does not return its program, so it is fetched from the context. The second
    // body does not use `count`; a location of -1 is then ignored by glUniform1i.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUniform1i(glGetUniformLocation(program, "count"), emitted);
    std::vector<GLint> captured;
    const GLuint generated = query(GL_PRIMITIVES_GENERATED, [&] {
      // There is room for all emitted values, so a shorter capture means dropped emits and not a
      // full buffer.
      captured = capture<GLint>(GL_POINTS, kPoints * emitted + 16, [&] { glDrawArrays(GL_POINTS, 0, kPoints); });
    });
    // Two models: one keeps all emits, the other the first two of each point. For the second body
    // they start 0, 1, 2, 3 and 0, 1, 1000, 1001. A mixture of the two matches neither.
    std::vector<GLint> kept, dropped;
    for (GLint point = 0; point < kPoints; ++point) {
      for (GLint i = 0; i < emitted; ++i) {
        kept.push_back(1000 * point + i);
        if (i < kMost) dropped.push_back(1000 * point + i);
      }
    }
    EXPECT_THAT(captured, testing::AnyOf(kept, dropped));
    EXPECT_EQ(generated, captured.size());
  }
  use_emitter("layout(points) in; layout(points, max_vertices = 1) out;", "emit(number[0]);");
  // An ordinary draw afterwards shows whether the excess emits have disturbed anything that later
  // draws depend on.
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, [] { glDrawArrays(GL_POINTS, 0, kPoints); }), ElementsAre(0, 1, 2));
}

TEST_F(GeometryTest, TheFragmentShaderReadsThePrimitiveIdThatTheGeometryShaderWrote) {
  use_program(
      {kNumbering,
       {GL_GEOMETRY_SHADER, R"(
                 layout(points) in;
                 layout(triangle_strip, max_vertices = 3) out;
                 void main() {
                   for (int i = 0; i < 3; ++i) {
                     gl_PrimitiveID = gl_PrimitiveIDIn + 40;
                     gl_Position = vec4(vec2(i & 1, i >> 1) * 4.0 - 1.0, 0.0, 1.0);
                     EmitVertex();
                   }
                 })"},
       {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(float(gl_PrimitiveID) / 255.0, 0, 0, 1); }"}});
  bind_new_vertex_array();
  // The draw starts at vertex 2, but its primitives count from 0, so the shader writes 40, which
  // is 0x28 in red.
  EXPECT_THAT(render([] { glDrawArrays(GL_POINTS, 2, 1); }), Each(0xFF000028u));
}

TEST_F(GeometryTest, AnIndirectDrawReadsTheCountThatTheGpuWroteBeforeIt) {
  // The command starts as one point and one instance. A draw that read it before the compute
  // shader ran would capture just 0, 0.
  const GLuint commands = make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 4>{1, 1, 0, 0});
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, commands);
  // The shader changes the count to 4 and the instances to 2, leaving the two zero words behind
  // them alone.
  use_program({{GL_COMPUTE_SHADER,
                "layout(local_size_x = 1) in; layout(std430, binding = 0) buffer Command { uint words[4]; };"
                "void main() { words[0] = 4u; words[1] = 2u; }"}});
  glDispatchCompute(1, 1, 1);
  // Without this barrier the draw would not be guaranteed to see a command written by a shader.
  glMemoryBarrier(GL_COMMAND_BARRIER_BIT);
  use_emitter("layout(points) in; layout(points, max_vertices = 2) out;", "emit(number[0]); emit(-number[0]);");
  bind_new_vertex_array();
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands);
  EXPECT_THAT(capture<GLint>(GL_POINTS, kCapacity, [] { glDrawArraysIndirect(GL_POINTS, nullptr); }),
              ElementsAre(0, 0, 1, -1, 2, -2, 3, -3, 100, -100, 101, -101, 102, -102, 103, -103));
}

}  // namespace
}  // namespace quor::test
