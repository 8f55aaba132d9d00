// Every attribute type, size and normalisation, read through each way of pointing at it, against the standard's
// conversion formulas worked out here on the host.

#include <cmath>
#include <random>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using Vec4 = std::array<float, 4>;
using IVec4 = std::array<int32_t, 4>;

struct Captured {
  Vec4 value;
  IVec4 bits;
};

struct Type {
  GLenum type;
  unsigned bytes;  // Of one component; of the whole word for a packed type.
  bool is_signed;
  bool integer;  // May also be read unconverted.
};

constexpr Type kTypes[] = {
    {GL_BYTE, 1, true, true},
    {GL_UNSIGNED_BYTE, 1, false, true},
    {GL_SHORT, 2, true, true},
    {GL_UNSIGNED_SHORT, 2, false, true},
    {GL_INT, 4, true, true},
    {GL_UNSIGNED_INT, 4, false, true},
    {GL_FIXED, 4, true, false},
    {GL_FLOAT, 4, true, false},
    {GL_HALF_FLOAT, 2, true, false},
    {GL_INT_2_10_10_10_REV, 4, true, false},
    {GL_UNSIGNED_INT_2_10_10_10_REV, 4, false, false},
};

bool is_packed(GLenum type) { return type == GL_INT_2_10_10_10_REV || type == GL_UNSIGNED_INT_2_10_10_10_REV; }

unsigned element_bytes(const Type& type, GLint size) { return is_packed(type.type) ? type.bytes : type.bytes * size; }

// The fields of a packed word, from the lowest: three of 10 bits and one of 2.
constexpr unsigned kPackedWidths[] = {10, 10, 10, 2};

int64_t sign_extended(uint64_t bits, unsigned width) {
  const uint64_t sign = uint64_t{1} << (width - 1);
  return int64_t((bits ^ sign) - sign);
}

// The component `i` of an element as integer bits: width, and the number it stands for.
std::pair<unsigned, int64_t> integer_component(const Type& type, const uint8_t* element, int i) {
  if (is_packed(type.type)) {
    uint32_t word;
    std::memcpy(&word, element, sizeof(word));
    unsigned first = 0;
    for (int j = 0; j < i; ++j) first += kPackedWidths[j];
    const unsigned width = kPackedWidths[i];
    const uint64_t bits = (word >> first) & ((uint64_t{1} << width) - 1);
    return {width, type.is_signed ? sign_extended(bits, width) : int64_t(bits)};
  }
  uint64_t bits = 0;
  std::memcpy(&bits, element + i * type.bytes, type.bytes);
  const unsigned width = 8 * type.bytes;
  return {width, type.is_signed ? sign_extended(bits, width) : int64_t(bits)};
}

// What a float attribute reads of an element: the conversions of OpenGL ES 3.2, section 10.3, with the signed
// normalised formula max(c / (2^(b-1) - 1), -1), and the components that the element lacks taken from (0, 0, 0, 1).
Vec4 converted(const Type& type, GLint size, bool normalized, const uint8_t* element) {
  Vec4 value = {0, 0, 0, 1};
  for (int i = 0; i < size; ++i) {
    if (type.type == GL_FLOAT) {
      std::memcpy(&value[i], element + i * sizeof(float), sizeof(float));
      continue;
    }
    if (type.type == GL_HALF_FLOAT) {
      _Float16 half;
      std::memcpy(&half, element + i * sizeof(half), sizeof(half));
      value[i] = float(half);
      continue;
    }
    const auto [width, number] = integer_component(type, element, i);
    if (type.type == GL_FIXED) {
      value[i] = float(double(number) / kFixedOne);
    } else if (!normalized) {
      value[i] = float(number);
    } else if (type.is_signed) {
      value[i] = float(std::max(double(number) / double((int64_t{1} << (width - 1)) - 1), -1.0));
    } else {
      value[i] = float(double(number) / double((int64_t{1} << width) - 1));
    }
  }
  return value;
}

// What an integer attribute reads: the components unconverted, widened by their sign, the missing ones (0, 0, 0, 1).
IVec4 unconverted(const Type& type, GLint size, const uint8_t* element) {
  IVec4 value = {0, 0, 0, 1};
  for (int i = 0; i < size; ++i) value[i] = int32_t(integer_component(type, element, i).second);
  return value;
}

// Random bytes, where each float is a normal number: a shader may flush subnormal floats.
std::vector<uint8_t> random_elements(std::mt19937& random, const Type& type, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (uint8_t& byte : data) byte = uint8_t(random());
  if (type.type == GL_FLOAT) {
    constexpr unsigned kFractionBits = 23, kExponentMask = 0xFF, kLowestExponent = 64, kExponents = 128;
    for (size_t at = 0; at + sizeof(uint32_t) <= bytes; at += sizeof(uint32_t)) {
      uint32_t word;
      std::memcpy(&word, &data[at], sizeof(word));
      const uint32_t exponent = kLowestExponent + random() % kExponents;
      word = (word & ~(kExponentMask << kFractionBits)) | exponent << kFractionBits;
      std::memcpy(&data[at], &word, sizeof(word));
    }
  }
  return data;
}

bool same(float got, float expected) {
  if (std::isnan(expected)) return std::isnan(got);
  return got == expected || std::fabs(got - expected) <= 1e-7f * std::fabs(expected);
}

enum class Source { ClientArray, Buffer, SeparateFormat };

class VertexFormatTest : public GlTest {
 protected:
  // The position of a pixel's centre.
  static Vec4 centre_of(int x, int y) { return {(2 * x + 1) / float(kSize) - 1, (2 * y + 1) / float(kSize) - 1, 0, 1}; }

  void SetUp() override {
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in vec4 a; layout(location = 1) in ivec4 b; out vec4 value;"
                  "flat out ivec4 bits; void main() { value = a; bits = b; }"},
                 kWhiteFragmentShader},
                {"value", "bits"});
    glEnable(GL_RASTERIZER_DISCARD);
  }
};

// Each case reads a few vertices of random elements, at a random offset and stride, over two or three instances. Client
// arrays may be misaligned; a buffer's elements are aligned to their components, as the standard asks.
TEST_F(VertexFormatTest, EveryTypeSizeAndNormalisationReadsAsTheStandardConvertsIt) {
  constexpr GLsizei kCount = 5;
  constexpr GLint kMaxSize = 4;
  constexpr IVec4 kCurrent = {-3, 4, -5, 6};
  std::mt19937 random(16);
  const GLuint vao = bind_new_vertex_array();
  GLuint buffer;
  glGenBuffers(1, &buffer);
  for (Source source : {Source::ClientArray, Source::Buffer, Source::SeparateFormat}) {
    glBindVertexArray(source == Source::ClientArray ? 0 : vao);
    for (const Type& type : kTypes) {
      for (GLint size = is_packed(type.type) ? kMaxSize : 1; size <= kMaxSize; ++size) {
        for (bool normalized : {false, true}) {
          const unsigned bytes = element_bytes(type, size);
          const bool aligned = source != Source::ClientArray;
          const unsigned unit = aligned ? type.bytes : 1;
          const unsigned offset = unit * (random() % 4), padding = unit * (random() % 3);
          // A separate binding of stride 0 gives every vertex the first element; a pointer of stride 0 is packed.
          const GLsizei stride = random() % 4 == 0 ? 0 : GLsizei(bytes + padding);
          const GLsizei step = stride || source != Source::SeparateFormat ? std::max<GLsizei>(stride, bytes) : 0;
          const GLuint divisor = random() % 3, instances = 3, first = random() % 3;
          const size_t elements = first + kCount + instances;
          const std::vector<uint8_t> data =
              random_elements(random, type, offset + elements * bytes + padding * elements);
          SCOPED_TRACE(testing::Message() << std::hex << type.type << std::dec << " size " << size << " normalised "
                                          << normalized << " source " << int(source) << " offset " << offset
                                          << " stride " << stride << " divisor " << divisor << " first " << first);

          const void* pointer = data.data() + offset;
          if (source != Source::ClientArray) {
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, data.size(), data.data(), GL_STATIC_DRAW);
            pointer = buffer_offset(offset);
          }
          auto point = [&](GLuint index, bool integer) {
            if (source == Source::SeparateFormat) {
              // Two attributes of one binding, each with its own relative offset of 0.
              if (integer) {
                glVertexAttribIFormat(index, size, type.type, 0);
              } else {
                glVertexAttribFormat(index, size, type.type, normalized, 0);
              }
              glVertexAttribBinding(index, 2);
              glBindVertexBuffer(2, buffer, offset, stride);
              glVertexBindingDivisor(2, divisor);
            } else {
              if (integer) {
                glVertexAttribIPointer(index, size, type.type, stride, pointer);
              } else {
                glVertexAttribPointer(index, size, type.type, normalized, stride, pointer);
              }
              glVertexAttribDivisor(index, divisor);
            }
            glEnableVertexAttribArray(index);
          };
          point(0, false);
          if (type.integer) {
            point(1, true);
          } else {
            glDisableVertexAttribArray(1);
            glVertexAttribI4iv(1, kCurrent.data());
          }
          ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});

          const std::vector<Captured> vertices = capture<Captured>(
              GL_POINTS, kCount * instances, [&] { glDrawArraysInstanced(GL_POINTS, first, kCount, instances); });
          ASSERT_EQ(vertices.size(), kCount * instances);
          for (GLuint instance = 0; instance < instances; ++instance) {
            for (GLsizei vertex = 0; vertex < kCount; ++vertex) {
              const size_t number = divisor ? instance / divisor : first + vertex;
              const uint8_t* element = data.data() + offset + number * step;
              const Captured& got = vertices[instance * kCount + vertex];
              const Vec4 expected = converted(type, size, normalized, element);
              for (int i = 0; i < kMaxSize; ++i)
                EXPECT_TRUE(same(got.value[i], expected[i]))
                    << "instance " << instance << " vertex " << vertex << " component " << i << ": " << got.value[i]
                    << " for " << expected[i];
              EXPECT_EQ(got.bits, type.integer ? unconverted(type, size, element) : kCurrent)
                  << "instance " << instance << " vertex " << vertex;
            }
          }
        }
      }
    }
  }
  glBindVertexArray(0);
  glDeleteBuffers(1, &buffer);
}

GLint attribute_state(GLuint index, GLenum pname) { return parameter_of(glGetVertexAttribiv, index, pname); }

GLint64 binding_state(GLenum pname, GLuint index) {
  GLint64 value = -1;
  glGetInteger64i_v(pname, index, &value);
  return value;
}

// The state of attributes and bindings, as each call leaves it, is that of the vertex array bound at the time; the
// current values belong to the context.
TEST_F(VertexFormatTest, AttributesAndBindingsAreStateOfTheirVertexArray) {
  const GLuint first = bind_new_vertex_array();
  const GLuint buffer = make_buffer(GL_ARRAY_BUFFER, std::vector<float>(64));
  glVertexAttribFormat(3, 2, GL_SHORT, GL_TRUE, 2047);
  glVertexAttribBinding(3, 7);
  glVertexAttribBinding(4, 7);
  glBindVertexBuffer(7, buffer, 40, 2048);
  glVertexBindingDivisor(7, 5);
  // A pointer call takes the attribute back to its own binding, with the stride of its elements when given 0.
  glVertexAttribPointer(5, 3, GL_FLOAT, GL_FALSE, 0, buffer_offset(12));
  glVertexAttribIPointer(6, 2, GL_UNSIGNED_BYTE, 6, buffer_offset(1));
  // And so does a divisor, which leaves the binding that the attribute had unchanged.
  glVertexAttribBinding(8, 7);
  glVertexAttribDivisor(8, 2);
  glEnableVertexAttribArray(4);
  glVertexAttrib4f(9, 1, 2, 3, 4);

  const struct {
    GLuint index;
    GLenum pname;
    GLint value;
  } attributes[] = {
      {3, GL_VERTEX_ATTRIB_ARRAY_SIZE, 2},
      {3, GL_VERTEX_ATTRIB_ARRAY_TYPE, GL_SHORT},
      {3, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, GL_TRUE},
      {3, GL_VERTEX_ATTRIB_ARRAY_INTEGER, GL_FALSE},
      {3, GL_VERTEX_ATTRIB_RELATIVE_OFFSET, 2047},
      {3, GL_VERTEX_ATTRIB_BINDING, 7},
      {3, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, 5},
      {3, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, GLint(buffer)},
      {3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, GL_FALSE},
      {4, GL_VERTEX_ATTRIB_ARRAY_ENABLED, GL_TRUE},
      {4, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, 5},
      {5, GL_VERTEX_ATTRIB_BINDING, 5},
      {5, GL_VERTEX_ATTRIB_ARRAY_STRIDE, 0},
      {5, GL_VERTEX_ATTRIB_RELATIVE_OFFSET, 0},
      {6, GL_VERTEX_ATTRIB_ARRAY_INTEGER, GL_TRUE},
      {6, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, GL_FALSE},
      {6, GL_VERTEX_ATTRIB_ARRAY_STRIDE, 6},
      {8, GL_VERTEX_ATTRIB_BINDING, 8},
      {8, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, 2},
  };
  const struct {
    GLenum pname;
    GLuint index;
    GLint64 value;
  } bindings[] = {
      {GL_VERTEX_BINDING_BUFFER, 7, buffer}, {GL_VERTEX_BINDING_OFFSET, 7, 40}, {GL_VERTEX_BINDING_STRIDE, 7, 2048},
      {GL_VERTEX_BINDING_DIVISOR, 7, 5},     {GL_VERTEX_BINDING_DIVISOR, 8, 2}, {GL_VERTEX_BINDING_OFFSET, 5, 12},
      {GL_VERTEX_BINDING_STRIDE, 5, 12},     {GL_VERTEX_BINDING_STRIDE, 6, 6},  {GL_VERTEX_BINDING_BUFFER, 5, buffer},
  };
  auto expect_first_state = [&] {
    for (const auto& [index, pname, value] : attributes)
      EXPECT_EQ(attribute_state(index, pname), value) << index << ", " << std::hex << pname;
    for (const auto& [pname, index, value] : bindings)
      EXPECT_EQ(binding_state(pname, index), value) << std::hex << pname << std::dec << ", " << index;
    void* pointer = nullptr;
    glGetVertexAttribPointerv(6, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, buffer_offset(1));
  };
  expect_first_state();

  // Another vertex array starts from the defaults, and sees the same current values.
  bind_new_vertex_array();
  for (const auto& [index, pname, value] : attributes) {
    const GLint fresh = pname == GL_VERTEX_ATTRIB_ARRAY_SIZE     ? 4
                        : pname == GL_VERTEX_ATTRIB_ARRAY_TYPE   ? GL_FLOAT
                        : pname == GL_VERTEX_ATTRIB_ARRAY_STRIDE ? 0
                        : pname == GL_VERTEX_ATTRIB_BINDING      ? GLint(index)
                                                                 : 0;
    EXPECT_EQ(attribute_state(index, pname), fresh) << index << ", " << std::hex << pname;
  }
  EXPECT_EQ(binding_state(GL_VERTEX_BINDING_STRIDE, 7), 16);
  std::array<GLfloat, 4> current{};
  glGetVertexAttribfv(9, GL_CURRENT_VERTEX_ATTRIB, current.data());
  EXPECT_EQ(current, (std::array<GLfloat, 4>{1, 2, 3, 4}));

  glBindVertexArray(first);
  expect_first_state();
  glBindVertexArray(0);
}

// A float attribute fed integers, or an integer one fed floats, reads values that the standard leaves undefined; the
// draw goes on, and the other attributes read what they were given.
TEST_F(VertexFormatTest, AnAttributeOfTheOtherKindLeavesTheRestOfTheDrawIntact) {
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec4 a; layout(location = 1) in ivec4 b; layout(location = 2) in vec4 c;"
                "layout(location = 3) in uvec4 d; out vec4 value, undefined;"
                "void main() { value = c; undefined = a + vec4(b) + vec4(d); }"},
               kWhiteFragmentShader},
              {"value", "undefined"});
  glEnable(GL_RASTERIZER_DISCARD);
  const std::array<GLint, 8> integers = {1, -2, 3, -4, 5, -6, 7, -8};
  const std::array<Vec4, 2> floats = {Vec4{0.5f, 1, 2, 3}, Vec4{-4, 5, 6.25f, 7}};
  for (bool from_arrays : {false, true}) {
    SCOPED_TRACE(from_arrays ? "arrays" : "current values");
    if (from_arrays) {
      glVertexAttribIPointer(0, 4, GL_INT, 0, integers.data());
      glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, floats.data());
      glVertexAttribPointer(3, 4, GL_SHORT, GL_TRUE, 0, integers.data());
      for (GLuint index : {0, 1, 3}) glEnableVertexAttribArray(index);
    } else {
      glVertexAttribI4i(0, 1, 2, 3, 4);
      glVertexAttrib4f(1, 0.5f, 1, 2, 3);
      glVertexAttrib4f(3, -1, 2, 3, 4);
    }
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 0, floats.data());
    glEnableVertexAttribArray(2);
    const auto vertices = capture<std::array<Vec4, 2>>(GL_POINTS, 2, [] { glDrawArrays(GL_POINTS, 0, 2); });
    ASSERT_EQ(vertices.size(), floats.size());
    for (size_t i = 0; i < floats.size(); ++i) EXPECT_EQ(vertices[i][0], floats[i]) << i;
  }
}

// After a few equal draws of a few scattered vertices of a large buffer, the driver draws from a copy of just those:
// each type reads from the copy as it does from the application's buffer. Each vertex paints its value into a pixel of
// its own of a float framebuffer.
TEST_F(VertexFormatTest, EveryTypeReadsTheSameFromACopyOfTheVerticesThatADrawUses) {
  constexpr size_t kVertices = 3000, kUsed = 200, kPlaces = 7, kRepeats = 8;
  constexpr GLsizei kStride = 16;
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec2 at; layout(location = 1) in vec4 a; out vec4 value;"
                "void main() { value = a; gl_Position = vec4(at, 0, 1); gl_PointSize = 1.0; }"},
               {GL_FRAGMENT_SHADER, "in vec4 value; out vec4 color; void main() { color = value; }"}});
  GLuint framebuffer, renderbuffer;
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, kSize, kSize);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  glDisable(GL_RASTERIZER_DISCARD);
  bind_new_vertex_array();
  std::mt19937 random(21);

  // The vertices used, spread over the buffer, and the pixel that each paints.
  std::vector<GLushort> indices(kUsed);
  std::vector<Vec4> places(kVertices);
  for (size_t i = 0; i < kUsed; ++i) {
    indices[i] = GLushort(i * kPlaces % kUsed * (kVertices / kUsed) + i % (kVertices / kUsed));
    places[indices[i]] = centre_of(i % kSize, i / kSize);
  }
  make_buffer(GL_ARRAY_BUFFER, places);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vec4), nullptr);
  glEnableVertexAttribArray(0);
  GLuint values;
  glGenBuffers(1, &values);
  glEnableVertexAttribArray(1);
  for (const Type& type : kTypes) {
    for (bool normalized : {false, true}) {
      const GLint size = is_packed(type.type) ? 4 : 3;
      SCOPED_TRACE(testing::Message() << std::hex << type.type << std::dec << " normalised " << normalized);
      const std::vector<uint8_t> data = random_elements(random, type, kVertices * kStride);
      glBindBuffer(GL_ARRAY_BUFFER, values);
      glBufferData(GL_ARRAY_BUFFER, data.size(), data.data(), GL_STATIC_DRAW);
      glVertexAttribPointer(1, size, type.type, normalized, kStride, nullptr);
      // A range of indices keeps the copies made for it, of whatever formats, so each case has its own.
      const GLuint element_buffer = make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
      std::vector<Vec4> expected(kSize * kSize);
      for (size_t i = 0; i < kUsed; ++i)
        expected[i] = converted(type, size, normalized, data.data() + size_t{indices[i]} * kStride);
      for (size_t repeat = 0; repeat < kRepeats; ++repeat) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawElements(GL_POINTS, kUsed, GL_UNSIGNED_SHORT, nullptr);
        std::vector<Vec4> painted(kSize * kSize);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, painted.data());
        glFinish();
        size_t wrong = 0;
        for (size_t i = 0; i < kUsed; ++i) {
          for (int c = 0; c < 4; ++c) {
            // Infinities and NaNs of halves become what a varying keeps of them; the fetch is checked elsewhere.
            if (!std::isfinite(expected[i][c])) continue;
            wrong += !same(painted[i][c], expected[i][c]);
          }
        }
        EXPECT_EQ(wrong, 0u) << "draw " << repeat;
      }
      glDeleteBuffers(1, &element_buffer);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteBuffers(1, &values);
}

}  // namespace
}  // namespace quor::test
