// Buffers: every way to write one is ordered with the GPU's use of it.

#include <functional>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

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
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u, 3u, 4u});
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_VALUE, [] { glBufferSubData(GL_ARRAY_BUFFER, INTPTR_MAX, kWord, &kRed); }},
      {GL_INVALID_VALUE, [] { glMapBufferRange(GL_ARRAY_BUFFER, kWord, 4 * kWord, GL_MAP_READ_BIT); }},
      {GL_INVALID_VALUE, [] { glCopyBufferSubData(GL_ARRAY_BUFFER, GL_ARRAY_BUFFER, 0, kWord, 2 * kWord); }},
      {GL_INVALID_OPERATION,
       [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_READ_BIT | GL_MAP_INVALIDATE_RANGE_BIT); }},
      {GL_NO_ERROR, [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_READ_BIT); }},
      {GL_INVALID_OPERATION, [] { glBufferSubData(GL_ARRAY_BUFFER, 0, kWord, &kRed); }},
      {GL_NO_ERROR, [] { glUnmapBuffer(GL_ARRAY_BUFFER); }},
      {GL_INVALID_OPERATION, [] { glUnmapBuffer(GL_ARRAY_BUFFER); }},
  };
  for (const auto& test : cases) {
    test.second();
    EXPECT_EQ(glGetError(), test.first) << "case " << &test - cases;
  }
  EXPECT_THAT(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 4), ElementsAre(1, 2, 3, 4));
}

}  // namespace
}  // namespace quor::test
