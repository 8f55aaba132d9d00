// Buffers: every way to write one is ordered with the GPU's use of it.

#include <functional>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using BufferTest = GlTest;

constexpr GLsizeiptr kWord = sizeof(uint32_t);

void write_mapped(GLbitfield access, uint32_t value) {
  void* word = glMapBufferRange(GL_UNIFORM_BUFFER, kWord, kWord, GL_MAP_WRITE_BIT | access);
  ASSERT_NE(word, nullptr);
  std::memcpy(word, &value, kWord);
  if (access & GL_MAP_FLUSH_EXPLICIT_BIT) glFlushMappedBufferRange(GL_UNIFORM_BUFFER, 0, kWord);
  glUnmapBuffer(GL_UNIFORM_BUFFER);
}

TEST_F(BufferTest, EachDrawSeesTheContentsOfItsTime) {
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    layout(std140, binding = 0) uniform Block { uvec4 words; };
    out vec4 color;
    void main() { color = vec4(words) / 255.0; })"}});
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, make_buffer(GL_UNIFORM_BUFFER, std::array{0xAAu, 0u, 0xBBu, 0xCCu}));
  // Each changes the second word only.
  const std::function<void(uint32_t)> writers[] = {
      [](uint32_t value) { glBufferSubData(GL_UNIFORM_BUFFER, kWord, kWord, &value); },
      [](uint32_t value) {
        glBufferData(GL_UNIFORM_BUFFER, 4 * kWord, std::array{0xAAu, value, 0xBBu, 0xCCu}.data(), GL_STREAM_DRAW);
      },
      [](uint32_t value) { write_mapped(0, value); },
      [](uint32_t value) { write_mapped(GL_MAP_INVALIDATE_RANGE_BIT, value); },
      [](uint32_t value) { write_mapped(GL_MAP_FLUSH_EXPLICIT_BIT, value); },
      [](uint32_t value) {
        make_buffer(GL_COPY_READ_BUFFER, std::array{value});
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_UNIFORM_BUFFER, 0, kWord, kWord);
      },
  };
  std::vector<uint32_t> wanted;
  for (uint32_t x = 0; x < 2 * std::size(writers); ++x) {
    writers[x % std::size(writers)](x);
    glViewport(x, 0, 1, 1);
    cover();
    wanted.push_back(0xCCBB00AA | x << 8);
  }
  EXPECT_EQ(read_pixels(wanted.size(), 1), wanted);
}

TEST_F(BufferTest, APersistentMappingSeesWhatTheGpuWrites) {
  constexpr GLbitfield kAccess =
      GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, std::array{0u}));
  EXTENSION(PFNGLBUFFERSTORAGEEXTPROC, glBufferStorageEXT)(GL_SHADER_STORAGE_BUFFER, kWord, nullptr, kAccess);
  auto* word = static_cast<volatile uint32_t*>(glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, kWord, kAccess));
  ASSERT_NE(word, nullptr);
  use_program(
      {{GL_COMPUTE_SHADER,
        "layout(local_size_x = 1) in; layout(binding = 0) buffer Block { uint word; }; void main() { word *= 3u; }"}});
  *word = 14;
  glDispatchCompute(1, 1, 1);
  glFinish();
  EXPECT_EQ(uint32_t{*word}, 42u);
}

TEST_F(BufferTest, RefusesRangesOutsideItAndUseWhileMapped) {
  use_program({{GL_VERTEX_SHADER, "in float a; void main() { gl_Position = vec4(a); }"}, kWhiteFragmentShader});
  make_buffer(GL_COPY_WRITE_BUFFER, std::array{0u});
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u, 3u, 4u});
  glVertexAttribPointer(0, 1, GL_FLOAT, false, 0, nullptr);
  glEnableVertexAttribArray(0);
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_VALUE, [] { glBufferSubData(GL_ARRAY_BUFFER, INTPTR_MAX, kWord, &kRed); }},
      {GL_INVALID_VALUE, [] { glMapBufferRange(GL_ARRAY_BUFFER, kWord, 4 * kWord, GL_MAP_READ_BIT); }},
      {GL_INVALID_VALUE, [] { glCopyBufferSubData(GL_ARRAY_BUFFER, GL_ARRAY_BUFFER, 0, kWord, 2 * kWord); }},
      {GL_INVALID_OPERATION,
       [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_READ_BIT | GL_MAP_INVALIDATE_RANGE_BIT); }},
      {GL_NO_ERROR, [] { glCopyBufferSubData(GL_ARRAY_BUFFER, GL_ARRAY_BUFFER, 0, 2 * kWord, 2 * kWord); }},
      {GL_NO_ERROR, [] { glDrawArrays(GL_TRIANGLES, 0, 0); }},
      {GL_NO_ERROR, [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_READ_BIT); }},
      {GL_INVALID_OPERATION, [] { glMapBufferRange(GL_ARRAY_BUFFER, 2 * kWord, kWord, GL_MAP_WRITE_BIT); }},
      {GL_INVALID_OPERATION, [] { glBufferSubData(GL_ARRAY_BUFFER, 0, kWord, &kRed); }},
      {GL_INVALID_OPERATION, [] { glCopyBufferSubData(GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, kWord); }},
      {GL_INVALID_OPERATION, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      {GL_NO_ERROR, [] { glUnmapBuffer(GL_ARRAY_BUFFER); }},
      {GL_INVALID_OPERATION, [] { glUnmapBuffer(GL_ARRAY_BUFFER); }},
  };
  for (const auto& test : cases) {
    test.second();
    EXPECT_EQ(glGetError(), test.first) << "case " << &test - cases;
  }
  EXPECT_THAT(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 4), ElementsAre(1, 2, 1, 2));
}

// A ring of colours, each written without waiting while the draws before it may still read theirs.
TEST_F(BufferTest, UnsynchronizedWritesLeaveTheRangesOfEarlierDrawsAlone) {
  constexpr GLsizei kSlots = 24;
  use_program({{GL_VERTEX_SHADER, R"(
    in vec4 colour_in;
    out vec4 colour;
    void main() {
      colour = colour_in;
      gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0);
    })"},
               {GL_FRAGMENT_SHADER, "in vec4 colour; out vec4 result; void main() { result = colour; }"}});
  bind_new_vertex_array();
  make_buffer(GL_ARRAY_BUFFER, std::vector<uint32_t>(kSlots), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribDivisor(0, 1);
  std::vector<uint32_t> wanted;
  for (GLsizei slot = 0; slot < kSlots; ++slot) {
    const GLbitfield invalidate = slot % 2 ? GL_MAP_INVALIDATE_RANGE_BIT : 0;
    void* word = glMapBufferRange(GL_ARRAY_BUFFER, slot * kWord, kWord,
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | invalidate);
    ASSERT_NE(word, nullptr);
    const uint32_t colour = 0xFF000000 | slot * 0x010305;
    std::memcpy(word, &colour, kWord);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glVertexAttribPointer(0, 4, GL_UNSIGNED_BYTE, true, 0, buffer_offset(slot * kWord));
    glViewport(slot, 0, 1, 1);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (slot % 5 == 4) glFlush();
    wanted.push_back(colour);
  }
  EXPECT_EQ(read_pixels(kSlots, 1), wanted);
}

// The draw is still in its frame when the buffer is mapped.
TEST_F(BufferTest, MappingForReadingSeesWhatADrawWrote) {
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    layout(std430, binding = 0) buffer Counts { uint counts[]; };
    out vec4 color;
    void main() {
      atomicAdd(counts[int(gl_FragCoord.x)], 1u);
      color = vec4(1.0);
    })"}});
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0,
                   make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kSize), GL_DYNAMIC_READ));
  cover();
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  EXPECT_EQ(read_buffer<uint32_t>(GL_SHADER_STORAGE_BUFFER, kSize), std::vector<uint32_t>(kSize, kSize));
}

TEST_F(BufferTest, AMappingReportsItsRangeAndFlushesRelativeToIt) {
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u, 3u, 4u, 5u, 6u});
  auto map_state = [] {
    GLint64 values[3];
    const GLenum names[] = {GL_BUFFER_ACCESS_FLAGS, GL_BUFFER_MAP_OFFSET, GL_BUFFER_MAP_LENGTH};
    for (size_t i = 0; i < std::size(names); ++i) glGetBufferParameteri64v(GL_ARRAY_BUFFER, names[i], &values[i]);
    GLint mapped = -1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    void* pointer = &mapped;
    glGetBufferPointerv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_POINTER, &pointer);
    return std::tuple{mapped, values[0], values[1], values[2], pointer};
  };
  constexpr GLbitfield kAccess = GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT;
  auto* words = static_cast<uint32_t*>(glMapBufferRange(GL_ARRAY_BUFFER, 2 * kWord, 3 * kWord, kAccess));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(map_state(), std::tuple(GL_TRUE, kAccess, 2 * kWord, 3 * kWord, static_cast<void*>(words)));
  words[1] = 40;
  glFlushMappedBufferRange(GL_ARRAY_BUFFER, kWord, kWord);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glFlushMappedBufferRange(GL_ARRAY_BUFFER, kWord, 3 * kWord);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  EXPECT_EQ(glUnmapBuffer(GL_ARRAY_BUFFER), GL_TRUE);
  EXPECT_EQ(map_state(), std::tuple(GL_FALSE, 0, 0, 0, nullptr));
  EXPECT_EQ(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 6)[3], 40u);
}

TEST_F(BufferTest, EveryTargetTakesEmptyAndUndefinedStores) {
  const GLenum targets[] = {
      GL_ARRAY_BUFFER,         GL_ELEMENT_ARRAY_BUFFER,     GL_COPY_READ_BUFFER,          GL_COPY_WRITE_BUFFER,
      GL_PIXEL_PACK_BUFFER,    GL_PIXEL_UNPACK_BUFFER,      GL_TRANSFORM_FEEDBACK_BUFFER, GL_UNIFORM_BUFFER,
      GL_DRAW_INDIRECT_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_SHADER_STORAGE_BUFFER,     GL_ATOMIC_COUNTER_BUFFER,
      GL_TEXTURE_BUFFER};
  bind_new_vertex_array();
  for (GLenum target : targets) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    for (GLsizeiptr size : {0, 12, 0}) {
      glBufferData(target, size, nullptr, GL_STREAM_COPY);
      GLint64 stored = -1;
      glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &stored);
      EXPECT_EQ(stored, size) << std::hex << target;
      GLint usage = 0;
      glGetBufferParameteriv(target, GL_BUFFER_USAGE, &usage);
      EXPECT_EQ(usage, GL_STREAM_COPY);
      glBufferSubData(target, size, 0, nullptr);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << std::hex << target;
    }
    glDeleteBuffers(1, &buffer);
  }
}

TEST_F(BufferTest, RespecifyingOrDeletingAMappedBufferUnmapsIt) {
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u});
  ASSERT_NE(glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_WRITE_BIT), nullptr);
  glBufferData(GL_ARRAY_BUFFER, kWord, &kRed, GL_STATIC_DRAW);
  GLint mapped = -1;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(mapped, GL_FALSE);
  EXPECT_THAT(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 1), ElementsAre(kRed));
  ASSERT_NE(glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_READ_BIT), nullptr);
  GLint buffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
  const GLuint name = buffer;
  glDeleteBuffers(1, &name);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Under robust access a shader reaches nothing outside the buffers that it is given: reads beyond them give zero or
// what lies within, writes beyond them land within or nowhere, and the buffers beside them keep their contents.
TEST_F(BufferTest, UnderRobustAccessNothingOutsideABufferIsReadOrWritten) {
  const RobustContext robust(egl_);
  constexpr float kBeside = 777;
  const std::vector<float> beside(1024, kBeside);
  const std::array<float, 4> vertex = {1, 2, 3, 4};
  make_buffer(GL_ARRAY_BUFFER, beside);
  const GLuint vertices = make_buffer(GL_ARRAY_BUFFER, vertex);
  make_buffer(GL_ARRAY_BUFFER, beside);
  glBindBuffer(GL_ARRAY_BUFFER, vertices);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  use_program(
      {{GL_VERTEX_SHADER, "in vec4 fetched; out vec4 value; void main() { value = fetched; }"}, kWhiteFragmentShader},
      {"value"});
  glEnable(GL_RASTERIZER_DISCARD);
  const auto fetched = capture<std::array<float, 4>>(GL_POINTS, 8, [] { glDrawArrays(GL_POINTS, 0, 6); });
  glDisable(GL_RASTERIZER_DISCARD);
  ASSERT_EQ(fetched.size(), 6u);
  EXPECT_EQ(fetched[0], vertex);
  for (const auto& value : fetched) EXPECT_THAT(value, testing::AnyOf(vertex, testing::Each(0.0f)));

  constexpr GLuint kOwn = 1, kNeighbour = 2;
  const GLuint own = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(4, kOwn));
  const GLuint neighbour = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(4, kNeighbour));
  const GLuint results = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(2));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, own);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, neighbour);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, results);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, make_buffer(GL_UNIFORM_BUFFER, std::vector<GLuint>(4, kOwn)));
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Own { uint own[]; };
    layout(std430, binding = 1) buffer Neighbour { uint neighbour[]; };
    layout(std430, binding = 2) buffer Results { uint results[]; };
    layout(std140, binding = 0) uniform Block { uvec4 block[64]; };
    layout(location = 0) uniform int beyond;
    void main() {
      own[beyond] = 99u;
      own[beyond * 1000] = 98u;
      own[-beyond] = 97u;
      results[0] = block[beyond * 7].x;
      results[1] = own[beyond * 3];
    })"}});
  glUniform1i(0, 4);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  const auto written = testing::AnyOf(kOwn, 99u, 98u, 97u);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, own);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 4), Each(written));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, neighbour);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 4), Each(kNeighbour));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, results);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 2),
              ElementsAre(testing::AnyOf(0u, kOwn), testing::AnyOf(0u, written)));
}

}  // namespace
}  // namespace quor::test
