// What the vertex shader reads of arrays, in buffers and in the application's memory.

#include <cstring>
#include <functional>
#include <numeric>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using Vec4 = std::array<float, 4>;
using testing::ElementsAre;

class VertexArrayTest : public GlTest {
 protected:
  // The first components of attributes 0 to 3, or all of attribute 0.
  static void pass_on(bool all_four) {
    const std::string value = all_four ? "vec4(a.x, b.x, c.x, d.x)" : "a";
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in vec4 a; layout(location = 1) in vec4 b; layout(location = 2) in vec4 c;"
                  "layout(location = 3) in vec4 d; out vec4 value; void main() { value = " +
                      value + "; }"},
                 kWhiteFragmentShader},
                {"value"});
    glEnable(GL_RASTERIZER_DISCARD);
  }

  // Attribute 0 and attribute 1, as the two components of "value".
  static void pass_on_number_and_shift() {
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in float number; layout(location = 1) in float shift; out vec2 value;"
                  "void main() { value = vec2(number, shift); gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 1.0; }"},
                 kWhiteFragmentShader},
                {"value"});
    glEnable(GL_RASTERIZER_DISCARD);
  }

  static void point(GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer, GLuint divisor = 0,
                    bool scaled = false) {
    glVertexAttribPointer(index, size, type, scaled, stride, pointer);
    glVertexAttribDivisor(index, divisor);
    glEnableVertexAttribArray(index);
  }

  // Indices of 32 bits, or of 16 for GL_UNSIGNED_SHORT; kRestart stands for the restart index of either.
  static constexpr GLuint kRestart = UINT32_MAX;
  struct IndexCase {
    GLenum type;
    std::vector<GLuint> indices;
    GLint base_vertex;
    GLuint instances = 1;
  };

  // Far apart, beyond the buffers, or beyond 2^31, with and without a base vertex, of one instance or more.
  static std::vector<IndexCase> far_index_cases() {
    return {
        {GL_UNSIGNED_INT, {0, 100000000, 1}, 0},
        {GL_UNSIGNED_INT, {0, 0x7FFFFFFF, 1}, 0},
        {GL_UNSIGNED_INT, {0x80000000, 0, 1}, 0},
        {GL_UNSIGNED_INT, {0, 1, 0xFFFFFFFE}, 0},
        {GL_UNSIGNED_INT, {0, kRestart, 0xF0000000, 1}, 0},
        {GL_UNSIGNED_INT, {2, 0x7FFFFFF0, 3}, -2},
        {GL_UNSIGNED_SHORT, {0, 65000, 1}, 0},
        {GL_UNSIGNED_SHORT, {5, 60000, 6}, -5},
        {GL_UNSIGNED_INT, {0, 100000000, 1}, 0, 2},
        {GL_UNSIGNED_INT, {0, kRestart, 0xF0000000, 1}, 0, 3},
        {GL_UNSIGNED_SHORT, {5, 60000, 6}, -5, 2},
    };
  }

  // Indices 0 and 1, then vertices `step` apart, in more groups far apart than a draw shades apart.
  static constexpr GLuint kSpreadStep = 1000000;
  static constexpr GLuint kWideSpreadStep = 4000000;
  static std::vector<GLuint> spread_groups(GLuint step) {
    constexpr GLuint kGroups = 1000;
    std::vector<GLuint> indices = {0, 1};
    for (GLuint group = 1; group < kGroups; ++group) indices.push_back(group * step);
    return indices;
  }

  // A draw as large as the packed copies of repeated draws want: one point for each pixel, whose colour its vertex's
  // third and fourth components give, as a 16-bit float and an 8-bit channel both hold them exactly.
  static constexpr GLsizei kPixels = kSize * kSize;
  struct DensePoints {
    std::vector<Vec4> vertices;
    std::vector<uint32_t> expected;
  };
  static DensePoints use_dense_points() {
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in vec2 at; layout(location = 1) in mediump vec3 given; out vec3 tint;"
                  "void main() { tint = given; gl_Position = vec4(at, 0, 1); gl_PointSize = 1.0; }"},
                 {GL_FRAGMENT_SHADER, "in vec3 tint; out vec4 color; void main() { color = vec4(tint, 1); }"}});
    DensePoints points = {std::vector<Vec4>(kPixels), std::vector<uint32_t>(kPixels)};
    auto colour = [](int i, int shift) { return static_cast<float>(((i >> shift) & 3) * 85) / 255.0f; };
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const int i = y * kSize + x;
        const Vec4 centre = centre_of(x, y);
        points.vertices[i] = {centre[0], centre[1], colour(i, 0), colour(i, 2)};
        points.expected[i] = 0xFF000000 | (((i >> 2) & 3) * 85) << 8 | ((i & 3) * 85);
      }
    }
    return points;
  }

  // Attribute 0 of a new vertex array: two points, in pixels (3, 5) and (20, 9).
  static std::vector<Vec4> two_points() {
    const std::vector<Vec4> vertices = {centre_of(3, 5), centre_of(20, 9)};
    bind_new_vertex_array();
    make_buffer(GL_ARRAY_BUFFER, vertices);
    point(0, 4, GL_FLOAT, 0, nullptr);
    return vertices;
  }

  // Puts the indices in an element buffer; the draw draws them as points, directly or from an indirect command, as
  // often as the case has instances.
  static std::function<void()> point_draw_of(const IndexCase& test, bool indirect = false) {
    const bool is_short = test.type == GL_UNSIGNED_SHORT;
    std::vector<uint8_t> bytes;
    for (GLuint word : test.indices) {
      const GLuint index = is_short && word == kRestart ? 0xFFFF : word;
      const auto* first = reinterpret_cast<const uint8_t*>(&index);
      bytes.insert(bytes.end(), first, first + (is_short ? sizeof(GLushort) : sizeof(GLuint)));
    }
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, bytes);
    if (indirect) {
      const GLuint count = test.indices.size();
      make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array{count, test.instances, 0u, GLuint(test.base_vertex), 0u});
      return [type = test.type] { glDrawElementsIndirect(GL_POINTS, type, nullptr); };
    }
    return [count = GLsizei(test.indices.size()), type = test.type, base_vertex = test.base_vertex,
            instances = GLsizei(test.instances)] {
      glDrawElementsInstancedBaseVertex(GL_POINTS, count, type, nullptr, instances, base_vertex);
    };
  }

  template <typename Vertex>
  using PointCheck =
      std::function<void(const IndexCase&, const std::function<void()>& draw, const std::vector<Vertex>& captured)>;
  // Draws each case as points with restart on, directly and then from an indirect command, and checks what it
  // captured; `check` may draw it again.
  template <typename Vertex = Vec4>
  static void for_each_point_draw(const std::vector<IndexCase>& cases,
                                  const std::type_identity_t<PointCheck<Vertex>>& check) {
    glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    for (bool indirect : {false, true}) {
      for (const IndexCase& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.indices) + " x" + std::to_string(test.instances) +
                     (indirect ? " indirect" : ""));
        const std::function<void()> draw = point_draw_of(test, indirect);
        check(test, draw, captured_points<Vertex>(draw, test.indices.size() * test.instances));
      }
    }
  }

  // What the draw's points give the captured outputs, with nothing rasterised.
  template <typename Vertex>
  static std::vector<Vertex> captured_points(const std::function<void()>& draw, size_t count) {
    glEnable(GL_RASTERIZER_DISCARD);
    std::vector<Vertex> captured = capture<Vertex>(GL_POINTS, count, draw);
    glDisable(GL_RASTERIZER_DISCARD);
    return captured;
  }

  // The position of a pixel's centre.
  static Vec4 centre_of(int x, int y) { return {(2 * x + 1) / float(kSize) - 1, (2 * y + 1) / float(kSize) - 1, 0, 1}; }

  static std::vector<Vec4> fetch(GLint first, GLsizei count, GLsizei instances = 1) {
    return capture<Vec4>(GL_POINTS, count * instances,
                         [=] { glDrawArraysInstanced(GL_POINTS, first, count, instances); });
  }
};

TEST_F(VertexArrayTest, EveryTypeConvertsAndMissingComponentsGetTheirDefaults) {
  const struct {
    GLenum type;
    GLint size;
    bool scaled;
    std::vector<uint32_t> words;
    Vec4 value;
  } cases[] = {
      {GL_BYTE, 2, false, {0x03FE}, {-2, 3, 0, 1}},
      {GL_BYTE, 3, true, {0x807F00}, {0, 1, -1, 1}},
      {GL_UNSIGNED_BYTE, 4, true, {0x00FF00FF}, {1, 0, 1, 0}},
      {GL_SHORT, 1, false, {0x8000}, {-32768, 0, 0, 1}},
      {GL_UNSIGNED_SHORT, 2, true, {0xFFFF0000}, {0, 1, 0, 1}},
      {GL_INT, 1, true, {0x7FFFFFFF}, {1, 0, 0, 1}},
      {GL_UNSIGNED_INT, 2, false, {7, 0x80000000}, {7, 2147483648.0f, 0, 1}},
      {GL_FIXED, 2, false, {0x18000, 0xFFFF0000}, {1.5, -1, 0, 1}},
      {GL_HALF_FLOAT, 3, false, {0xC0003C00, 0x3800}, {1, -2, 0.5, 1}},
      {GL_INT_2_10_10_10_REV, 4, false, {0xC0300BFF}, {-1, 2, 3, -1}},
      {GL_UNSIGNED_INT_2_10_10_10_REV, 4, true, {0xC00003FF}, {1, 0, 0, 1}},
      // A signed normalised value is c / (2^(b-1) - 1), clamped at -1.
      {GL_INT_2_10_10_10_REV, 4, true, {0xC007FE01}, {-1, 1, 0, -1}},
      {GL_FIXED, 1, true, {0x18000}, {1.5, 0, 0, 1}},
      {GL_HALF_FLOAT, 1, true, {0x4000}, {2, 0, 0, 1}},
  };
  pass_on(false);
  for (const auto& [type, size, scaled, words, value] : cases) {
    point(0, size, type, 0, words.data(), 0, scaled);
    EXPECT_THAT(fetch(0, 1), ElementsAre(value)) << std::hex << type;
  }
}

TEST_F(VertexArrayTest, ClientArraysMayBeInterleavedOrMisaligned) {
  constexpr size_t kCount = 40, kOddStride = 7;
  std::vector<float> interleaved(2 * kCount);
  std::iota(interleaved.begin(), interleaved.end(), 0);
  std::vector<uint8_t> bytes(kCount * kOddStride + 1);
  for (size_t i = 0; i < kCount; ++i) std::memcpy(&bytes[1 + i * kOddStride], &interleaved[i], sizeof(float));
  pass_on(true);
  point(0, 1, GL_FLOAT, 8, &interleaved[1]);
  point(1, 1, GL_FLOAT, 8, &interleaved[0]);
  point(2, 1, GL_FLOAT, kOddStride, &bytes[1]);
  point(3, 1, GL_FLOAT, kOddStride, &bytes[1], 1);
  EXPECT_THAT(fetch(38, 2, 2),
              ElementsAre(Vec4{77, 76, 38, 0}, Vec4{79, 78, 39, 0}, Vec4{77, 76, 38, 1}, Vec4{79, 78, 39, 1}));
}

// An array that starts 2 GiB or more into its buffer is read from there, alone, beside others of its buffer that start
// near its beginning, stepping by instance, and through indices.
TEST_F(VertexArrayTest, ArraysFarIntoALargeBufferAreReadFromWhereTheyStart) {
  constexpr GLintptr kFar = GLintptr{1} << 31;
  constexpr GLsizei kStride = 4 * sizeof(float);
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, kFar + 2 * kStride * 3, nullptr, GL_STATIC_DRAW);
  // Three vertices of four floats each, near the start and far in.
  const std::vector<float> near = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<float> far = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  glBufferSubData(GL_ARRAY_BUFFER, 0, near.size() * sizeof(float), near.data());
  glBufferSubData(GL_ARRAY_BUFFER, kFar, far.size() * sizeof(float), far.data());
  const GLuint indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<GLuint>{2, 0, 1});
  pass_on(true);
  auto at = [](GLintptr offset) { return buffer_offset(offset); };
  // Each attribute reads the first component of its own offset: the far ones from one shared start.
  point(0, 1, GL_FLOAT, kStride, at(kFar));
  point(1, 1, GL_FLOAT, kStride, at(kFar + 3 * sizeof(float)));
  point(2, 1, GL_FLOAT, kStride, at(sizeof(float)));
  point(3, 1, GL_FLOAT, kStride, at(kFar + sizeof(float)), 1);
  EXPECT_THAT(fetch(0, 3), ElementsAre(Vec4{21, 24, 2, 22}, Vec4{25, 28, 6, 22}, Vec4{29, 32, 10, 22}));
  EXPECT_THAT(fetch(1, 1, 2), ElementsAre(Vec4{25, 28, 6, 22}, Vec4{25, 28, 6, 26}));
  EXPECT_THAT(capture<Vec4>(GL_POINTS, 3, [] { glDrawElements(GL_POINTS, 3, GL_UNSIGNED_INT, nullptr); }),
              ElementsAre(Vec4{29, 32, 10, 22}, Vec4{21, 24, 2, 22}, Vec4{25, 28, 6, 22}));
  glDeleteBuffers(1, &indices);
  glDeleteBuffers(1, &buffer);
}

// Attributes that advance by instance read from their start however far the first vertex lies, beside arrays that
// advance by vertex from there, in a buffer beyond 2 GiB or beyond their buffer's end.
TEST_F(VertexArrayTest, InstancesReadFromTheirStartWhenTheFirstVertexLiesFar) {
  pass_on(true);
  constexpr GLsizei kStride = 4 * sizeof(float), kWideStride = 2048;
  constexpr GLint kFirst = (GLint{1} << 27) + 1, kFarFirst = (GLint{1} << 21) + 1;  // 2^31 + 16 and 2^32 + 2048 bytes.
  GLuint large;
  glGenBuffers(1, &large);
  glBindBuffer(GL_ARRAY_BUFFER, large);
  glBufferData(GL_ARRAY_BUFFER, GLintptr{kFirst + 2} * kStride, nullptr, GL_STATIC_DRAW);
  const std::vector<float> near = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<float> far = {21, 22, 23, 24, 25, 26, 27, 28};
  glBufferSubData(GL_ARRAY_BUFFER, 0, near.size() * sizeof(float), near.data());
  glBufferSubData(GL_ARRAY_BUFFER, GLintptr{kFirst} * kStride, far.size() * sizeof(float), far.data());
  point(0, 1, GL_FLOAT, kStride, nullptr);
  point(1, 1, GL_FLOAT, kStride, nullptr, 1);
  EXPECT_THAT(fetch(kFirst, 2, 2),
              ElementsAre(Vec4{21, 1, 0, 0}, Vec4{25, 1, 0, 0}, Vec4{21, 5, 0, 0}, Vec4{25, 5, 0, 0}));
  glDeleteBuffers(1, &large);

  std::vector<float> numbers(2 * kWideStride / sizeof(float));
  numbers[0] = 3;
  numbers[kWideStride / sizeof(float)] = 7;
  make_buffer(GL_ARRAY_BUFFER, numbers);
  point(0, 1, GL_FLOAT, kWideStride, nullptr);
  point(1, 1, GL_FLOAT, kWideStride, nullptr, 1);
  EXPECT_THAT(fetch(kFarFirst, 1, 2), ElementsAre(Vec4{0, 3, 0, 0}, Vec4{0, 7, 0, 0}));
  // The vertices keep their numbers.
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 1) in float b; out vec4 value;"
                "void main() { value = vec4(float(gl_VertexID), b, float(gl_InstanceID), 0); }"},
               kWhiteFragmentShader},
              {"value"});
  constexpr auto kNumber = static_cast<float>(kFarFirst);
  EXPECT_THAT(fetch(kFarFirst, 1, 2), ElementsAre(Vec4{kNumber, 3, 0, 0}, Vec4{kNumber, 7, 1, 0}));
}

TEST_F(VertexArrayTest, DivisorsCountInstancesWhateverTheFirstVertex) {
  constexpr GLuint kFirst = 9, kInstances = 7, kDivisors[] = {0, 1, 3, UINT32_MAX};
  std::vector<float> numbers(64);
  std::iota(numbers.begin(), numbers.end(), 0);
  pass_on(true);
  bind_new_vertex_array();
  make_buffer(GL_ARRAY_BUFFER, numbers);
  for (GLuint index = 0; index < std::size(kDivisors); ++index)
    point(index, 1, GL_FLOAT, 0, buffer_offset(4 * index), kDivisors[index]);

  for (GLuint count : {1, 5, 17}) {
    std::vector<Vec4> expected;
    for (GLuint i = 0; i < count * kInstances; ++i)
      expected.push_back({numbers[kFirst + i % count], numbers[1 + i / count], numbers[2 + i / count / 3], numbers[3]});
    EXPECT_EQ(fetch(kFirst, count, kInstances), expected);
    make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array{count, kInstances, kFirst, 0u});
    EXPECT_EQ(capture<Vec4>(GL_POINTS, expected.size(), [] { glDrawArraysIndirect(GL_POINTS, nullptr); }), expected);
  }
}

TEST_F(VertexArrayTest, IntegerAttributesKeepTheirBitsAndBindingsStepByInstance) {
  using IVec4 = std::array<int32_t, 4>;
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in ivec4 a; layout(location = 1) in uvec4 b; flat out ivec4 value;"
                "void main() { value = a + ivec4(b); }"},
               kWhiteFragmentShader},
              {"value"});
  glEnable(GL_RASTERIZER_DISCARD);
  const struct {
    GLenum type;
    GLint size;
    std::vector<uint32_t> words;
    IVec4 value;
  } cases[] = {
      {GL_BYTE, 3, {0x7F80FF}, {-1, -128, 127, 1}},
      {GL_UNSIGNED_BYTE, 2, {0x80FF}, {255, 128, 0, 1}},
      {GL_SHORT, 2, {0x80007FFF}, {32767, -32768, 0, 1}},
      {GL_UNSIGNED_SHORT, 1, {0xFFFF}, {65535, 0, 0, 1}},
      {GL_INT, 4, {0x80000000, 7, 0xFFFFFFFF, 16777217}, {INT32_MIN, 7, -1, 16777217}},
  };
  glVertexAttribI4ui(1, 0, 0, 0, 0);
  for (const auto& [type, size, words, value] : cases) {
    glVertexAttribIPointer(0, size, type, 0, words.data());
    glEnableVertexAttribArray(0);
    GLint pure = 0;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &pure);
    EXPECT_EQ(pure, GL_TRUE);
    EXPECT_THAT(capture<IVec4>(GL_POINTS, 1, [] { glDrawArrays(GL_POINTS, 0, 1); }), ElementsAre(value))
        << std::hex << type;
  }
  // Two attributes of one binding advance together, once every two instances.
  const std::array<uint32_t, 8> numbers = {10, 20, 30, 40, 50, 60, 70, 80};
  bind_new_vertex_array();
  make_buffer(GL_ARRAY_BUFFER, numbers);
  GLuint buffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, reinterpret_cast<GLint*>(&buffer));
  glBindVertexBuffer(0, buffer, 0, 2 * sizeof(uint32_t));
  glVertexAttribIFormat(0, 1, GL_INT, 0);
  glVertexAttribIFormat(1, 1, GL_UNSIGNED_INT, sizeof(uint32_t));
  glVertexAttribBinding(0, 0);
  glVertexAttribBinding(1, 0);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexBindingDivisor(0, 2);
  EXPECT_THAT(
      capture<IVec4>(GL_POINTS, 5, [] { glDrawArraysInstanced(GL_POINTS, 0, 1, 5); }),
      ElementsAre(IVec4{30, 0, 0, 2}, IVec4{30, 0, 0, 2}, IVec4{70, 0, 0, 2}, IVec4{70, 0, 0, 2}, IVec4{110, 0, 0, 2}));
}

// An attribute without an array reads the context's current value, whichever call set it and whichever vertex array is
// bound; each column of a matrix reads its own. A binding of stride 0 gives every vertex its first element.
TEST_F(VertexArrayTest, CurrentValuesAndBindingsOfStrideZeroGiveEveryVertexOneValue) {
  struct Values {
    Vec4 a, columns;
    std::array<int32_t, 4> b;
    std::array<uint32_t, 4> c;
  };
  use_program({{GL_VERTEX_SHADER, R"(
    layout(location = 0) in vec4 a;
    layout(location = 1) in ivec4 b;
    layout(location = 2) in uvec4 c;
    layout(location = 3) in mat4x3 m;
    out vec4 value, columns;
    flat out ivec4 signed_value;
    flat out uvec4 unsigned_value;
    void main() {
      value = a;
      columns = vec3(1, 10, 100) * m;
      signed_value = b;
      unsigned_value = c;
    })"},
               kWhiteFragmentShader},
              {"value", "columns", "signed_value", "unsigned_value"});
  glEnable(GL_RASTERIZER_DISCARD);
  const GLfloat three[] = {1, 2, 3};
  const GLint signed_four[] = {-5, 6, -7, 8};
  const GLuint unsigned_four[] = {4000000000u, 0, 1, 2};
  glVertexAttrib2f(0, 0.25f, -0.5f);
  glVertexAttribI4iv(1, signed_four);
  glVertexAttribI4uiv(2, unsigned_four);
  glVertexAttrib1f(3, 1);
  glVertexAttrib2fv(4, three);
  glVertexAttrib3fv(5, three);
  glVertexAttrib4f(6, 0, 0, 1, 9);
  const Values expected = {{0.25f, -0.5f, 0, 1}, {1, 21, 321, 100}, {-5, 6, -7, 8}, {4000000000u, 0, 1, 2}};
  auto draw = [] { glDrawArrays(GL_POINTS, 0, 2); };
  auto same = [](const Values& left, const Values& right) {
    return left.a == right.a && left.columns == right.columns && left.b == right.b && left.c == right.c;
  };
  for (int bound = 0; bound < 2; ++bound) {
    for (const Values& values : capture<Values>(GL_POINTS, 2, draw)) EXPECT_TRUE(same(values, expected)) << bound;
    bind_new_vertex_array();
  }

  const std::array<float, 8> elements = {7, 8, 9, 10, 11, 12, 13, 14};
  make_buffer(GL_ARRAY_BUFFER, elements);
  GLuint buffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, reinterpret_cast<GLint*>(&buffer));
  glVertexAttribFormat(0, 4, GL_FLOAT, GL_FALSE, sizeof(float));
  glBindVertexBuffer(0, buffer, 0, 0);
  glEnableVertexAttribArray(0);
  for (const Values& values : capture<Values>(GL_POINTS, 3, [] { glDrawArrays(GL_POINTS, 0, 3); }))
    EXPECT_EQ(values.a, (Vec4{8, 9, 10, 11}));
}

TEST_F(VertexArrayTest, EachDrawOfAFrameSeesTheValuesAndBuffersOfItsTime) {
  pass_on(true);
  make_buffer(GL_ARRAY_BUFFER, std::array{1.0f});
  point(0, 1, GL_FLOAT, 0, nullptr);
  auto draws = [] {
    glVertexAttrib1f(1, 10);
    glDrawArrays(GL_POINTS, 0, 1);
    glVertexAttrib1f(1, 20);
    glBufferData(GL_ARRAY_BUFFER, 2 * sizeof(float), std::array{2.0f, 3.0f}.data(), GL_STATIC_DRAW);
    glDrawArrays(GL_POINTS, 1, 1);
    glDisableVertexAttribArray(0);
    glDrawArrays(GL_POINTS, 0, 1);
  };
  EXPECT_THAT(capture<Vec4>(GL_POINTS, 3, draws), ElementsAre(Vec4{1, 10, 0, 0}, Vec4{3, 20, 0, 0}, Vec4{0, 20, 0, 0}));
}

// The current values belong to the context: a vertex array object drawn again reads those set while another was
// bound, in the same frame and in the next, and one whose arrays change anew reads them as well.
TEST_F(VertexArrayTest, EveryVertexArrayReadsTheCurrentValuesOfItsDrawsTime) {
  pass_on(true);
  GLuint first = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, reinterpret_cast<GLint*>(&first));
  bind_new_vertex_array();
  GLuint second = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, reinterpret_cast<GLint*>(&second));
  auto draw_with = [](GLuint vao, float value) {
    glBindVertexArray(vao);
    glVertexAttrib1f(2, value);
    glDrawArrays(GL_POINTS, 0, 1);
  };
  auto draws = [&] {
    glVertexAttrib1f(0, 0);
    draw_with(first, 1);
    draw_with(second, 2);
    glBindVertexArray(first);
    glDrawArrays(GL_POINTS, 0, 1);
    draw_with(second, 3);
    glBindVertexArray(first);
    glVertexAttrib1f(0, 4);
    glDrawArrays(GL_POINTS, 0, 1);
  };
  const auto expected =
      ElementsAre(Vec4{0, 0, 1, 0}, Vec4{0, 0, 2, 0}, Vec4{0, 0, 2, 0}, Vec4{0, 0, 3, 0}, Vec4{4, 0, 3, 0});
  EXPECT_THAT(capture<Vec4>(GL_POINTS, 5, draws), expected);
  glFinish();
  EXPECT_THAT(capture<Vec4>(GL_POINTS, 5, draws), expected);
}

// A draw shades only the ranges of vertices that its indices use, and after a few equal draws it reads a copy of just
// those, which have new numbers there: a shader that reads gl_VertexID must see the application's all the same.
TEST_F(VertexArrayTest, ARepeatedSparseDrawStaysTheSameAndFollowsItsBuffer) {
  constexpr size_t kVertices = 3000, kRepeats = 8;
  constexpr std::array<size_t, 3> kUsed = {2900, 12, 1500};
  constexpr std::array<Vec4, 3> kValues = {Vec4{0, -1, 1, 0}, Vec4{1, -1, 0, 1}, Vec4{0, 1, 0.5, 0.25}};
  auto use_tint = [](const std::string& tint) {
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in vec2 at; layout(location = 1) in mediump vec3 given; out vec3 tint;"
                  "void main() { tint = " +
                      tint + "; gl_Position = vec4(at.x - float(gl_InstanceID), at.y, 0, 1); }"},
                 {GL_FRAGMENT_SHADER, "in vec3 tint; out vec4 color; void main() { color = vec4(tint, 1); }"}});
  };
  auto point_at = [](const auto& values) {
    make_buffer(GL_ARRAY_BUFFER, values);
    point(0, 2, GL_FLOAT, sizeof(Vec4), nullptr);
    point(1, 3, GL_FLOAT, sizeof(Vec4), buffer_offset(sizeof(float)));
  };
  struct Row {
    const char* tint;
    GLsizei instances;
  };
  for (Row row :
       {Row{"given", 1}, Row{"given", 2}, Row{"gl_VertexID % 100 == 0 || gl_VertexID == 12 ? given : vec3(1, 1, 0)", 1},
        Row{"gl_VertexID % 100 == 0 || gl_VertexID == 12 ? given : vec3(1, 1, 0)", 2}}) {
    SCOPED_TRACE(testing::Message() << row.tint << ", " << row.instances);
    use_tint("given");
    point_at(kValues);
    const std::vector<uint32_t> expected = render([&] { glDrawArraysInstanced(GL_TRIANGLES, 0, 3, row.instances); });
    ASSERT_NE(std::ranges::count(expected, kClear), std::ssize(expected));

    use_tint(row.tint);
    std::vector<Vec4> vertices(kVertices);
    for (size_t i = 0; i < kUsed.size(); ++i) vertices[kUsed[i]] = kValues[i];
    point_at(vertices);
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 3>{2890, 2, 1490});
    auto draw = [&] {
      if (row.instances == 1) return glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr, 10);
      glDrawElementsInstancedBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr, row.instances, 10);
    };
    for (size_t i = 0; i < kRepeats; ++i) {
      EXPECT_TRUE(render(draw) == expected) << i;
      glFinish();
    }
    glBufferSubData(GL_ARRAY_BUFFER, kUsed[1] * sizeof(Vec4), sizeof(Vec4), &kValues[2]);
    EXPECT_THAT(render(draw), testing::Each(kClear));
    // And again, written through a mapping this time.
    for (size_t i = 0; i < kRepeats; ++i) {
      render(draw);
      glFinish();
    }
    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, kUsed[1] * sizeof(Vec4), sizeof(Vec4), GL_MAP_WRITE_BIT);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, &kValues[1], sizeof(Vec4));
    glUnmapBuffer(GL_ARRAY_BUFFER);
    EXPECT_TRUE(render(draw) == expected);
  }
}

// A copy is of the buffer that it was made from: a buffer of the same size and history bound in its place is drawn from
// itself, and so is the first one again.
TEST_F(VertexArrayTest, ARepeatedSparseDrawReadsTheBufferThatIsBoundNow) {
  constexpr size_t kVertices = 3000, kRepeats = 8;
  constexpr std::array<size_t, 3> kUsed = {2900, 12, 1500};
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec2 at; layout(location = 1) in mediump vec3 given; out vec3 tint;"
                "void main() { tint = given; gl_Position = vec4(at, 0, 1); }"},
               {GL_FRAGMENT_SHADER, "in vec3 tint; out vec4 color; void main() { color = vec4(tint, 1); }"}});
  auto make_vertices = [&](Vec4 far_corner) {
    std::vector<Vec4> vertices(kVertices);
    vertices[kUsed[0]] = {-1, -1, 1, 0};
    vertices[kUsed[1]] = far_corner;
    vertices[kUsed[2]] = {-1, 1, 1, 0};
    return make_buffer(GL_ARRAY_BUFFER, vertices);
  };
  auto point_at = [](GLuint buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    point(0, 2, GL_FLOAT, sizeof(Vec4), nullptr);
    point(1, 3, GL_FLOAT, sizeof(Vec4), buffer_offset(sizeof(float)));
  };
  const GLuint wide = make_vertices({1, -1, 1, 0}), narrow = make_vertices({-1, -1, 1, 0});
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 3>{2890, 2, 1490});
  auto draw = [] { glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr, 10); };
  for (GLuint buffer : {wide, narrow, wide}) {
    point_at(buffer);
    for (size_t i = 0; i < kRepeats; ++i) {
      EXPECT_EQ(std::ranges::count(render(draw), kClear) == kSize * kSize, buffer == narrow) << buffer << ", " << i;
      glFinish();
    }
  }
}

// A large draw that uses every vertex of its range, repeated from static buffers, comes to read a copy of the vertices
// in the order of its indices, with the colours narrowed as the shader takes them: every pixel stays its own vertex's,
// with restarts too, and new contents are seen at once. A buffer too short for the indices is never copied, nor are
// colours that start beyond the end of theirs, so close to the end of the address space that their last vertex would
// wrap around to lie within it: such draws stay as the first one was.
TEST_F(VertexArrayTest, ARepeatedDenseDrawFromStaticBuffersStaysTheSame) {
  constexpr size_t kRepeats = 8;
  const auto [vertices, expected] = use_dense_points();
  enum class Fault { None, ShortBuffer, OffsetBeyondTheEnd };
  struct Row {
    GLenum type;
    bool restart;
    // ShortBuffer: with the vertices of the first two rows of pixels only.
    Fault fault = Fault::None;
  };
  // With the 8 bytes of a colour it wraps around to 0, and every later vertex would seem to lie within the buffer.
  constexpr uintptr_t kWrappingOffset = UINTPTR_MAX - 2 * sizeof(float) + 1;
  for (Row row :
       {Row{GL_UNSIGNED_SHORT, false}, Row{GL_UNSIGNED_INT, false}, Row{GL_UNSIGNED_SHORT, true},
        Row{GL_UNSIGNED_SHORT, false, Fault::ShortBuffer}, Row{GL_UNSIGNED_INT, false, Fault::OffsetBeyondTheEnd}}) {
    SCOPED_TRACE(testing::Message() << row.type << ", " << row.restart << ", " << static_cast<int>(row.fault));
    bind_new_vertex_array();
    const size_t vertex_count = row.fault == Fault::ShortBuffer ? 2 * kSize : kPixels;
    make_buffer(GL_ARRAY_BUFFER, std::span(vertices).first(vertex_count), GL_STATIC_DRAW);
    point(0, 2, GL_FLOAT, sizeof(Vec4), nullptr);
    point(1, 2, GL_FLOAT, sizeof(Vec4),
          buffer_offset(row.fault == Fault::OffsetBeyondTheEnd ? kWrappingOffset : 2 * sizeof(float)));
    // Every vertex, in an order far from their own, twice over, with restarts between when the draw has them.
    std::vector<GLuint> indices;
    for (GLuint i = 0; i < kPixels; ++i) indices.push_back((i * 389) % kPixels);
    for (GLuint i = 0; i < kPixels; ++i) {
      indices.push_back(kPixels - 1 - i);
      if (row.restart && i % 7 == 0) indices.push_back(row.type == GL_UNSIGNED_SHORT ? 0xFFFF : UINT32_MAX);
    }
    if (row.type == GL_UNSIGNED_SHORT)
      make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<GLushort>(indices.begin(), indices.end()), GL_STATIC_DRAW);
    else
      make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices, GL_STATIC_DRAW);
    if (row.restart) glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    const GLsizei count = static_cast<GLsizei>(indices.size());
    auto draw = [&] { glDrawElements(GL_POINTS, count, row.type, nullptr); };
    if (row.fault != Fault::None) {
      const std::vector<uint32_t> first = render(draw);
      for (size_t i = 0; i < kRepeats; ++i) {
        EXPECT_TRUE(render(draw) == first) << i;
        glFinish();
      }
      continue;
    }
    for (size_t i = 0; i < kRepeats; ++i) {
      EXPECT_TRUE(render(draw) == expected) << i;
      glFinish();
    }
    const Vec4 white = {vertices[5][0], vertices[5][1], 1, 1};
    glBufferSubData(GL_ARRAY_BUFFER, 5 * sizeof(Vec4), sizeof(Vec4), &white);
    std::vector<uint32_t> changed = expected;
    changed[5] = 0xFF00FFFF;
    for (size_t i = 0; i < kRepeats; ++i) {
      EXPECT_TRUE(render(draw) == changed) << i;
      glFinish();
    }
    glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  }
}

// However the contents of a vertex buffer change after a repeated dense draw has come to read a copy of them, by the
// CPU or by the GPU, the next draw shows them.
TEST_F(VertexArrayTest, EveryWriteOfAVertexBufferReachesTheRepeatedDenseDrawAtOnce) {
  constexpr size_t kRepeats = 8;
  const auto [vertices, expected] = use_dense_points();
  GLint draw_program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &draw_program);
  // Vertex 5 turns white: its colour is the third and fourth floats of the vertex.
  constexpr GLuint kChanged = 5;
  constexpr GLintptr kColourAt = kChanged * sizeof(Vec4) + 2 * sizeof(float);
  constexpr std::array<float, 2> kWhite = {1, 1};
  std::vector<Vec4> changed_vertices = vertices;
  std::copy(kWhite.begin(), kWhite.end(), changed_vertices[kChanged].begin() + 2);
  std::vector<uint32_t> changed = expected;
  changed[kChanged] = 0xFF00FFFF;

  const GLuint writer = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Vertices { vec4 vertices[]; };
    void main() { vertices[5].zw = vec2(1); })"}});
  glUseProgram(draw_program);
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"BufferSubData", [&] { glBufferSubData(GL_ARRAY_BUFFER, kColourAt, sizeof kWhite, kWhite.data()); }},
      {"BufferData",
       [&] {
         glBufferData(GL_ARRAY_BUFFER, changed_vertices.size() * sizeof(Vec4), changed_vertices.data(), GL_STATIC_DRAW);
       }},
      {"MapBufferRange",
       [&] {
         void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, kColourAt, sizeof kWhite, GL_MAP_WRITE_BIT);
         ASSERT_NE(mapped, nullptr);
         std::memcpy(mapped, kWhite.data(), sizeof kWhite);
         glUnmapBuffer(GL_ARRAY_BUFFER);
       }},
      {"CopyBufferSubData",
       [&] {
         make_buffer(GL_COPY_READ_BUFFER, std::vector<float>(kWhite.begin(), kWhite.end()));
         glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 0, kColourAt, sizeof kWhite);
       }},
      {"ComputeShader",
       [&] {
         GLint vertex_buffer = 0;
         glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &vertex_buffer);
         glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, vertex_buffer);
         glUseProgram(writer);
         glDispatchCompute(1, 1, 1);
         glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
         glUseProgram(draw_program);
       }},
  };
  std::vector<GLuint> indices;
  for (GLuint i = 0; i < kPixels; ++i) indices.push_back((i * 389) % kPixels);
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    bind_new_vertex_array();
    make_buffer(GL_ARRAY_BUFFER, vertices, GL_STATIC_DRAW);
    point(0, 2, GL_FLOAT, sizeof(Vec4), nullptr);
    point(1, 2, GL_FLOAT, sizeof(Vec4), buffer_offset(2 * sizeof(float)));
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices, GL_STATIC_DRAW);
    auto draw = [&] { glDrawElements(GL_POINTS, kPixels, GL_UNSIGNED_INT, nullptr); };
    for (size_t i = 0; i < kRepeats; ++i) {
      EXPECT_TRUE(render(draw) == expected) << i;
      glFinish();
    }
    write();
    for (size_t i = 0; i < kRepeats; ++i) {
      EXPECT_TRUE(render(draw) == changed) << i;
      glFinish();
    }
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

// The vertices that a draw shades come from its indices, which the same draw again must read anew once they change.
TEST_F(VertexArrayTest, EachDrawOfAFrameReadsTheIndicesOfItsTime) {
  using Pair = std::array<GLushort, 2>;
  constexpr GLsizeiptr kPairBytes = sizeof(Pair);
  pass_on(false);
  GLint pass = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &pass);
  std::vector<Vec4> vertices(16);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = {float(i), 0, 0, 1};
  make_buffer(GL_ARRAY_BUFFER, vertices);
  point(0, 4, GL_FLOAT, 0, nullptr);
  GLuint indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, Pair{0, 1});
  auto write_mapped = [](GLbitfield access, Pair pair) {
    void* data = glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, 0, kPairBytes, GL_MAP_WRITE_BIT | access);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, pair.data(), kPairBytes);
    glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
  };
  const std::function<void(Pair)> writers[] = {
      [](Pair pair) { glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, kPairBytes, pair.data()); },
      [](Pair pair) { glBufferData(GL_ELEMENT_ARRAY_BUFFER, kPairBytes, pair.data(), GL_DYNAMIC_DRAW); },
      [&](Pair pair) { write_mapped(0, pair); },
      [&](Pair pair) { write_mapped(GL_MAP_INVALIDATE_BUFFER_BIT, pair); },
      [](Pair pair) {
        const GLuint source = make_buffer(GL_COPY_READ_BUFFER, pair);
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ELEMENT_ARRAY_BUFFER, 0, 0, kPairBytes);
        glDeleteBuffers(1, &source);
      },
      [&](Pair pair) { indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, pair); },
  };
  std::vector<Vec4> expected;
  auto draw_twice = [&](Pair pair) {
    for (int draw = 0; draw < 2; ++draw) {
      glDrawElements(GL_POINTS, 2, GL_UNSIGNED_SHORT, nullptr);
      for (GLushort index : pair) expected.push_back(vertices[index]);
    }
  };
  auto draws = [&] {
    draw_twice({0, 1});
    GLushort next = 2;
    for (const auto& write : writers) {
      const Pair pair = {next, GLushort(next + 1)};
      write(pair);
      draw_twice(pair);
      next += 2;
    }
  };
  EXPECT_EQ(capture<Vec4>(GL_POINTS, 4 * (std::size(writers) + 1), draws), expected);

  // A shader writes them.
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Indices { uint pair; };
    void main() { pair = 14u | 15u << 16; })"}});
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, indices);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_ELEMENT_ARRAY_BARRIER_BIT);
  glUseProgram(pass);
  expected.clear();
  EXPECT_EQ(capture<Vec4>(GL_POINTS, 4, [&] { draw_twice({14, 15}); }), expected);
}

// Indices far beyond the buffers, or above 2^31, read zero or what the buffers hold, and cost no more than the
// vertices there are: the vertices within the buffers are drawn and captured as they are.
TEST_F(VertexArrayTest, IndicesBeyondTheBuffersReadZeroOrWhatLiesWithin) {
  const RobustContext robust(egl_);
  constexpr Vec4 kZero = {};
  std::vector<IndexCase> cases = far_index_cases();
  // The runs that they would join hold many times the vertices of the indices, beyond 2^31 for the wider step.
  for (GLuint step : {kSpreadStep, kWideSpreadStep}) cases.push_back({GL_UNSIGNED_INT, spread_groups(step), 0});
  const std::vector<Vec4> vertices = two_points();
  use_program({{GL_VERTEX_SHADER,
                "in vec4 position; out vec4 value;"
                "void main() { value = position; gl_Position = position; gl_PointSize = 1.0; }"},
               kWhiteFragmentShader},
              {"value"});
  for_each_point_draw(cases,
                      [&](const IndexCase& test, const std::function<void()>& draw, const std::vector<Vec4>& captured) {
                        const auto& [type, words, base_vertex, instances] = test;
                        std::vector<Vec4> expected;
                        for (GLuint instance = 0; instance < instances; ++instance) {
                          for (GLuint word : words) {
                            if (word == kRestart) continue;
                            const int64_t vertex = int64_t{word} + base_vertex;
                            expected.push_back(vertex < GLint(vertices.size()) ? vertices[vertex] : kZero);
                          }
                        }
                        ASSERT_EQ(captured.size(), expected.size());
                        for (size_t i = 0; i < captured.size(); ++i) {
                          if (expected[i] == kZero) {
                            EXPECT_THAT(captured[i], testing::AnyOf(kZero, vertices[0], vertices[1])) << i;
                          } else {
                            EXPECT_EQ(captured[i], expected[i]) << i;
                          }
                        }

                        const std::vector<uint32_t> drawn = render(draw);
                        EXPECT_EQ(drawn[5 * kSize + 3], kWhite);
                        EXPECT_EQ(drawn[9 * kSize + 20], kWhite);
                        EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
                      });
}

// A shader that reads gl_VertexID tells far vertices apart, so each is shaded with its own number; only the vertices
// that the indices name are shaded, in each instance, with its instance's number and attributes.
TEST_F(VertexArrayTest, FarIndicesKeepTheirVertexNumbers) {
  // "value", then gl_InstanceID and the attribute that steps by instance.
  struct Numbered {
    Vec4 value;
    Vec4 instance;
  };
  constexpr std::array<float, 3> kShifts = {10, 20, 30};
  const RobustContext robust(egl_);
  // A far vertex is drawn in row kFarRow, in the column of its number modulo 8 (from 24).
  constexpr int kFarRow = 20;
  constexpr int kFarColumn = 24;
  constexpr GLuint kColumns = 8;
  // More groups of vertices far apart than a draw shades apart.
  std::vector<GLuint> groups = {0, 1};
  for (GLuint group = 1; group < 300; ++group) groups.push_back(group * 997 + group % 3);
  std::vector<IndexCase> cases = far_index_cases();
  cases.push_back({GL_UNSIGNED_INT, {0, kRestart, 0xF0000003, 1, 0xF0000003, 50000000}, 0});
  cases.push_back({GL_UNSIGNED_INT, groups, 0});
  const std::vector<Vec4> vertices = two_points();
  make_buffer(GL_ARRAY_BUFFER, kShifts);
  point(1, 1, GL_FLOAT, 0, nullptr, 1);
  // The far vertex's pixel, from its number.
  const std::string far_place = "vec2(float(" + std::to_string(kFarColumn) + "u + id % " + std::to_string(kColumns) +
                                "u), " + std::to_string(kFarRow) + ".0)";
  const std::string shader =
      "layout(location = 0) in vec4 position; layout(location = 1) in float shift; out vec4 value, instance;"
      "void main() {"
      "  uint id = uint(gl_VertexID);"
      "  value = vec4(float(id & 0xFFFFu), float(id >> 16), position.xy);"
      "  instance = vec4(gl_InstanceID, shift, 0, 0);"
      "  vec2 far = (2.0 * " +
      far_place + " + 1.0) / " + std::to_string(kSize) +
      ".0 - 1.0;"
      "  gl_Position = id < 2u ? position : vec4(far, 0, 1);"
      "  gl_PointSize = 1.0;"
      "}";
  use_program({{GL_VERTEX_SHADER, shader}, kWhiteFragmentShader}, {"value", "instance"});
  for_each_point_draw<Numbered>(
      cases, [&](const IndexCase& test, const std::function<void()>& draw, const std::vector<Numbered>& captured) {
        const auto& [type, words, base_vertex, instances] = test;
        std::vector<GLuint> numbers;
        for (GLuint word : words)
          if (word != kRestart) numbers.push_back(word + base_vertex);
        ASSERT_EQ(captured.size(), numbers.size() * instances);
        for (size_t i = 0; i < captured.size(); ++i) {
          const GLuint number = numbers[i % numbers.size()];
          const size_t instance = i / numbers.size();
          const Vec4& value = captured[i].value;
          EXPECT_EQ(value[0], float(number & 0xFFFF)) << i;
          EXPECT_EQ(value[1], float(number >> 16)) << i;
          if (number < vertices.size()) {
            EXPECT_EQ(value[2], vertices[number][0]) << i;
            EXPECT_EQ(value[3], vertices[number][1]) << i;
          }
          EXPECT_EQ(captured[i].instance, (Vec4{float(instance), kShifts[instance], 0, 0})) << i;
        }

        const std::vector<uint32_t> drawn = render(draw);
        EXPECT_EQ(drawn[5 * kSize + 3], kWhite);
        EXPECT_EQ(drawn[9 * kSize + 20], kWhite);
        for (GLuint number : numbers) {
          if (number >= vertices.size()) {
            EXPECT_EQ(drawn[kFarRow * kSize + kFarColumn + number % kColumns], kWhite) << number;
          }
        }
        EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      });
}

// Far vertices of an instanced draw read their own elements of the arrays that advance by vertex, and those of their
// instance of the arrays that advance by instance, whether the divisor is a power of two or not, and when the far run
// lies so far on that its instance array's offsets cannot take its first vertex back.
TEST_F(VertexArrayTest, FarVerticesOfAnInstancedDrawReadTheirInstancesArrays) {
  constexpr GLuint kFar = (1u << 20) + 1;
  constexpr GLsizei kWideStride = 2048;
  const struct {
    GLuint divisor;
    GLsizei stride;  // Of the array that advances by instance.
    GLuint instances;
  } cases[] = {{1, sizeof(float), 2}, {3, sizeof(float), 5}, {1, kWideStride, 2}, {2, kWideStride, 3}};
  const std::vector<GLuint> indices = {0, kFar, 1, kFar + 1};
  std::vector<float> numbers(kFar + 2);
  std::iota(numbers.begin(), numbers.end(), 0.0f);
  bind_new_vertex_array();
  make_buffer(GL_ARRAY_BUFFER, numbers);
  point(0, 1, GL_FLOAT, 0, nullptr);
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  pass_on_number_and_shift();
  using Read = std::array<float, 2>;
  for (const auto& [divisor, stride, instances] : cases) {
    SCOPED_TRACE("divisor " + std::to_string(divisor) + ", stride " + std::to_string(stride));
    const size_t floats_per_element = stride / sizeof(float);
    std::vector<float> shifts((instances + divisor - 1) / divisor * floats_per_element);
    for (size_t element = 0; element * floats_per_element < shifts.size(); ++element)
      shifts[element * floats_per_element] = 10.0f * (element + 1);
    make_buffer(GL_ARRAY_BUFFER, shifts);
    point(1, 1, GL_FLOAT, stride, nullptr, divisor);
    std::vector<Read> expected;
    for (GLuint instance = 0; instance < instances; ++instance)
      for (GLuint index : indices) expected.push_back({float(index), 10.0f * (instance / divisor + 1)});
    EXPECT_EQ(
        capture<Read>(GL_POINTS, expected.size(),
                      [&] { glDrawElementsInstanced(GL_POINTS, indices.size(), GL_UNSIGNED_INT, nullptr, instances); }),
        expected);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

// A run too far on for its instance array's offsets to take its first vertex back reads its own elements of an array
// that advances by vertex and holds 2 GiB, beyond what the offsets reach.
TEST_F(VertexArrayTest, AFarRunReadsItsVerticesOfAnArrayBeyondTheOffsetsReach) {
  constexpr GLsizeiptr kBytes = GLsizeiptr{1} << 31;
  constexpr GLuint kFar = kBytes / sizeof(float) - 2;
  constexpr GLsizei kWideStride = 2048;
  constexpr GLuint kInstances = 2;
  const std::vector<GLuint> indices = {0, kFar, 1, kFar + 1};
  bind_new_vertex_array();
  GLuint numbers;
  glGenBuffers(1, &numbers);
  glBindBuffer(GL_ARRAY_BUFFER, numbers);
  glBufferData(GL_ARRAY_BUFFER, kBytes, nullptr, GL_STATIC_DRAW);
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  for (GLuint index : indices) {
    const float number = float(index);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr{index} * sizeof(float), sizeof(number), &number);
  }
  point(0, 1, GL_FLOAT, 0, nullptr);
  std::vector<float> shifts(kInstances * kWideStride / sizeof(float));
  for (GLuint instance = 0; instance < kInstances; ++instance)
    shifts[instance * kWideStride / sizeof(float)] = 10.0f * (instance + 1);
  make_buffer(GL_ARRAY_BUFFER, shifts);
  point(1, 1, GL_FLOAT, kWideStride, nullptr, 1);
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  pass_on_number_and_shift();
  using Read = std::array<float, 2>;
  std::vector<Read> expected;
  for (GLuint instance = 0; instance < kInstances; ++instance)
    for (GLuint index : indices) expected.push_back({float(index), 10.0f * (instance + 1)});
  EXPECT_EQ(
      capture<Read>(GL_POINTS, expected.size(),
                    [&] { glDrawElementsInstanced(GL_POINTS, indices.size(), GL_UNSIGNED_INT, nullptr, kInstances); }),
      expected);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDeleteBuffers(1, &numbers);
}

// An indirect command names vertices and instances as its direct form does, its first vertex or index up to 2^32 too:
// each vertex of each instance is shaded once, with its own number.
TEST_F(VertexArrayTest, AnIndirectCommandShadesTheVerticesAndInstancesThatItNames) {
  using Numbers = std::array<GLuint, 2>;
  const RobustContext robust(egl_);
  const struct {
    std::vector<GLuint> indices;  // None for a draw of arrays.
    GLuint first;                 // The first vertex, or index.
    GLuint count;
    GLuint instances;
    GLint base_vertex;
  } cases[] = {
      {{}, 0, 3, 2, 0},
      {{}, 0x7FFFFFF0, 3, 1, 0},
      {{}, 0x80000000, 3, 2, 0},
      {{}, 0xFFFFFFF0, 3, 1, 0},
      {{}, 0xFFFFFFFD, 3, 2, 0},
      {{7, 0, 100000000, 1}, 1, 3, 1, 0},
      {{7, 0, 100000000, 1}, 1, 3, 2, 0},
      {{0x80000000, 0, 0x7FFFFFFF}, 0, 3, 1, 0},
      {{5, 0x7FFFFFF0, 6}, 0, 3, 1, -5},
      {{9, 0, 2, 1, 3}, 1, 4, 3, 4},
  };
  bind_new_vertex_array();
  use_program({{GL_VERTEX_SHADER,
                "flat out uvec2 numbers;"
                "void main() { numbers = uvec2(gl_VertexID, gl_InstanceID); gl_Position = vec4(0, 0, 0, 1);"
                "              gl_PointSize = 1.0; }"},
               kWhiteFragmentShader},
              {"numbers"});
  glEnable(GL_RASTERIZER_DISCARD);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.indices) + " from " + std::to_string(c.first));
    make_buffer(GL_DRAW_INDIRECT_BUFFER,
                c.indices.empty() ? std::vector<GLuint>{c.count, c.instances, c.first, 0}
                                  : std::vector<GLuint>{c.count, c.instances, c.first, GLuint(c.base_vertex), 0});
    if (!c.indices.empty()) make_buffer(GL_ELEMENT_ARRAY_BUFFER, c.indices);
    std::vector<Numbers> expected;
    for (GLuint instance = 0; instance < c.instances; ++instance)
      for (GLuint i = 0; i < c.count; ++i)
        expected.push_back({c.indices.empty() ? c.first + i : c.indices[c.first + i] + c.base_vertex, instance});
    EXPECT_EQ(capture<Numbers>(GL_POINTS, expected.size(),
                               [&] {
                                 c.indices.empty() ? glDrawArraysIndirect(GL_POINTS, nullptr)
                                                   : glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_INT, nullptr);
                               }),
              expected);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

// A command that a compute shader writes, with indices that it writes too, that the application gave, or that the
// application wrote through a coherent persistent mapping after a draw had read what it held before, and that the draw
// reads before that work has ended, shades only the far vertices that it names, each with its own number.
TEST_F(VertexArrayTest, FarIndicesOfACommandThatTheGpuWritesShadeOnlyTheirVertices) {
  constexpr GLuint kFar = 100000000;
  // Three indices from the second: vertices 0, kFar and 1.
  const std::vector<GLuint> kIndices = {7, 0, kFar, 1};
  // The far vertex is drawn in row kFarRow, in the column of its number modulo 8 (from 24).
  constexpr int kFarRow = 20;
  constexpr int kFarColumn = 24;
  const RobustContext robust(egl_);
  const std::vector<Vec4> vertices = two_points();
  const std::string writer = R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Command { uint words[5]; };
    layout(std430, binding = 1) buffer Indices { uint indices[4]; };
    uniform bool writesIndices;
    void main() {
      words[0] = 3u; words[1] = 1u; words[2] = 1u; words[3] = 0u; words[4] = 0u;
      if (writesIndices) { indices[0] = 7u; indices[1] = 0u; indices[2] = )" +
                             std::to_string(kFar) + R"(u; indices[3] = 1u; }
    })";
  const std::string drawer =
      "layout(location = 0) in vec4 position;"
      "void main() {"
      "  uint id = uint(gl_VertexID);"
      "  vec2 far = (2.0 * vec2(float(" +
      std::to_string(kFarColumn) + "u + id % 8u), " + std::to_string(kFarRow) + ".0) + 1.0) / " +
      std::to_string(kSize) +
      ".0 - 1.0;"
      "  gl_Position = id < 2u ? position : vec4(far, 0, 1);"
      "  gl_PointSize = 1.0;"
      "}";
  enum class Indices { Written, Given, Mapped };
  for (Indices source : {Indices::Written, Indices::Given, Indices::Mapped}) {
    const bool writes_indices = source == Indices::Written;
    SCOPED_TRACE(writes_indices ? "indices written" : source == Indices::Given ? "indices given" : "indices mapped");
    const GLuint command = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(5), GL_DYNAMIC_DRAW);
    const GLuint indices =
        make_buffer(GL_SHADER_STORAGE_BUFFER,
                    source == Indices::Given ? kIndices : std::vector<GLuint>(kIndices.size()), GL_DYNAMIC_DRAW);
    if (source == Indices::Mapped) {
      constexpr GLbitfield kAccess = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;
      const GLsizeiptr size = kIndices.size() * sizeof(GLuint);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
      EXTENSION(PFNGLBUFFERSTORAGEEXTPROC, glBufferStorageEXT)(GL_ELEMENT_ARRAY_BUFFER, size, nullptr, kAccess);
      auto* mapped = static_cast<GLuint*>(glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, 0, size, kAccess));
      ASSERT_NE(mapped, nullptr);
      // A draw of every index while they all lie close.
      std::ranges::copy(std::vector<GLuint>{7, 0, 1, 1}, mapped);
      use_program({{GL_VERTEX_SHADER, drawer}, kWhiteFragmentShader});
      glDrawElements(GL_POINTS, GLsizei(kIndices.size()), GL_UNSIGNED_INT, nullptr);
      std::ranges::copy(kIndices, mapped);
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, command);
    // Mapped indices stay out of the dispatch, whose writes would have the driver forget what it knew of them.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1,
                     source == Indices::Mapped ? make_buffer(GL_SHADER_STORAGE_BUFFER, kIndices) : indices);
    const GLuint program = use_program({{GL_COMPUTE_SHADER, writer}});
    glUniform1i(glGetUniformLocation(program, "writesIndices"), writes_indices);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_COMMAND_BARRIER_BIT | GL_ELEMENT_ARRAY_BARRIER_BIT);
    use_program({{GL_VERTEX_SHADER, drawer}, kWhiteFragmentShader});
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, command);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    const std::vector<uint32_t> drawn = render([] { glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_INT, nullptr); });
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    EXPECT_EQ(drawn[5 * kSize + 3], kWhite);
    EXPECT_EQ(drawn[9 * kSize + 20], kWhite);
    EXPECT_EQ(drawn[kFarRow * kSize + kFarColumn + kFar % 8], kWhite);
    EXPECT_EQ(std::ranges::count(drawn, kWhite), 3);
  }
}

// Folding the indices beyond the buffers keeps every primitive of every instance: each is counted, captured and
// drawn, and its vertices within the buffers read what they hold, outside robust access too.
TEST_F(VertexArrayTest, IndicesBeyondTheBuffersKeepEveryPrimitiveOfAnInstancedDraw) {
  constexpr GLuint kInstances = 2;
  // Two triangles of each instance lie within the buffers; two name vertices beyond.
  const std::vector<GLuint> words = {0, 1, 2, 1, 60000, 3, 3, 2, 1, 2, 50000, 59000};
  const std::vector<Vec4> positions = {{0, 0, 0, 1}, {0.5, 0, 0, 1}, {0, 0.5, 0, 1}, {0.5, 0.5, 0, 1}};
  // The second instance lies a viewport's half to the left.
  const std::vector<Vec4> shifts = {{0, 0, 0, 0}, {-1, 0, 0, 0}};
  bind_new_vertex_array();
  make_buffer(GL_ARRAY_BUFFER, positions);
  point(0, 4, GL_FLOAT, 0, nullptr);
  make_buffer(GL_ARRAY_BUFFER, shifts);
  point(1, 4, GL_FLOAT, 0, nullptr, 1);
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec4 position; layout(location = 1) in vec4 shift; out vec4 value;"
                "void main() { gl_Position = position + shift;"
                "              value = gl_Position + vec4(0, 0, gl_InstanceID, 0); }"},
               kWhiteFragmentShader},
              {"value"});
  const GLuint primitives = words.size() / 3 * kInstances;
  for (const auto& [type, indirect] : {std::pair{GL_UNSIGNED_INT, false},
                                       {GL_UNSIGNED_SHORT, false},
                                       {GL_UNSIGNED_INT, true},
                                       {GL_UNSIGNED_SHORT, true}}) {
    SCOPED_TRACE(std::string(type == GL_UNSIGNED_INT ? "32-bit" : "16-bit") + (indirect ? " indirect" : ""));
    std::vector<uint8_t> indices;
    for (GLuint word : words) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
      indices.insert(indices.end(), bytes, bytes + (type == GL_UNSIGNED_SHORT ? sizeof(GLushort) : sizeof(GLuint)));
    }
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    make_buffer(GL_DRAW_INDIRECT_BUFFER, std::array<GLuint, 5>{GLuint(words.size()), kInstances, 0, 0, 0});
    auto draw = [&] {
      indirect ? glDrawElementsIndirect(GL_TRIANGLES, type, nullptr)
               : glDrawElementsInstanced(GL_TRIANGLES, words.size(), type, nullptr, kInstances);
    };

    glEnable(GL_RASTERIZER_DISCARD);
    std::vector<Vec4> captured;
    const GLuint generated = query(GL_PRIMITIVES_GENERATED,
                                   [&] { captured = capture<Vec4>(GL_TRIANGLES, words.size() * kInstances, draw); });
    glDisable(GL_RASTERIZER_DISCARD);
    EXPECT_EQ(generated, primitives);
    ASSERT_EQ(captured.size(), words.size() * kInstances);
    for (size_t i = 0; i < captured.size(); ++i) {
      const GLuint vertex = words[i % words.size()];
      const size_t instance = i / words.size();
      if (vertex >= positions.size()) continue;
      Vec4 expected = positions[vertex];
      expected[0] += shifts[instance][0];
      expected[2] += instance;
      EXPECT_EQ(captured[i], expected) << i;
    }

    // Pixels inside the triangles within the buffers, of each instance.
    const std::vector<uint32_t> drawn = render(draw);
    for (auto [x, y] : {std::pair{17, 17}, {22, 22}, {1, 17}, {6, 22}}) {
      EXPECT_EQ(drawn[y * kSize + x], kWhite) << x << ", " << y;
    }
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

// A range given to glDrawRangeElements that the indices leave is the application's error, which must cost no more
// than a wrong picture: the vertices that the indices name are drawn.
TEST_F(VertexArrayTest, IndicesOutsideTheRangeThatADrawPromisesAreDrawn) {
  constexpr GLuint kFar = 99999;
  constexpr Vec4 kOffScreen = {2, 2, 0, 1};
  const std::vector<GLuint> indices = {0, 1, kFar, 3};
  constexpr std::array<std::pair<int, int>, 4> kPixels = {{{1, 1}, {4, 2}, {7, 3}, {10, 4}}};
  std::vector<Vec4> vertices(kFar + 1, kOffScreen);
  for (size_t i = 0; i < indices.size(); ++i) vertices[indices[i]] = centre_of(kPixels[i].first, kPixels[i].second);
  make_buffer(GL_ARRAY_BUFFER, vertices);
  point(0, 4, GL_FLOAT, 0, nullptr);
  use_program({{GL_VERTEX_SHADER, "in vec4 position; void main() { gl_Position = position; gl_PointSize = 1.0; }"},
               kWhiteFragmentShader});
  const GLuint element_buffer = make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  for (bool in_buffer : {true, false}) {
    SCOPED_TRACE(in_buffer ? "element buffer" : "client indices");
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, in_buffer ? element_buffer : 0);
    const std::vector<uint32_t> drawn = render([&] {
      glDrawRangeElements(GL_POINTS, 0, 3, indices.size(), GL_UNSIGNED_INT, in_buffer ? nullptr : indices.data());
    });
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    for (auto [x, y] : kPixels) EXPECT_EQ(drawn[y * kSize + x], kWhite) << x << ", " << y;
  }
}

}  // namespace
}  // namespace quor::test
