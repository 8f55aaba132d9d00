// Buffers: every way to write one is ordered with the GPU's use of it.

#include <functional>
#include <numeric>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using BufferTest = GlTest;

// Signed, as GL takes its offsets and sizes, so that products such as 4 * kWord stay in that type.
constexpr GLsizeiptr kWord = sizeof(uint32_t);

// Replaces the second word of the buffer bound to GL_UNIFORM_BUFFER through a mapping of that word
// alone, with access adding to the write bit. The return type has to be void for ASSERT_NE, and a
// failure there leaves this helper but not the test that called it.
void write_mapped(GLbitfield access, uint32_t value) {
  void* word = glMapBufferRange(GL_UNIFORM_BUFFER, kWord, kWord, GL_MAP_WRITE_BIT | access);
  ASSERT_NE(word, nullptr);
  std::memcpy(word, &value, kWord);
  // The offset counts from the start of the mapping, so 0 here is byte 4 of the buffer. With the
  // explicit flag and no flush, the written word would be undefined after the unmap.
  if (access & GL_MAP_FLUSH_EXPLICIT_BIT) glFlushMappedBufferRange(GL_UNIFORM_BUFFER, 0, kWord);
  glUnmapBuffer(GL_UNIFORM_BUFFER);
}

// Six ways of writing take turns over twelve draws. Draw x writes the value x and colours only
// pixel x, and nothing is read back until the end, so a write that reached an earlier draw's
// contents too soon, or a later draw's too late, shows as a wrong green in that pixel.
TEST_F(BufferTest, EachDrawSeesTheContentsOfItsTime) {
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    layout(std140, binding = 0) uniform Block { uvec4 words; };
    out vec4 color;
    void main() { color = vec4(words) / 255.0; })"}});
  // The four words become red, green, blue and alpha. The three fixed ones show whether a writer
  // disturbed the neighbours of the word that it meant to change. Binding to an index also binds
  // the general GL_UNIFORM_BUFFER target, which is where the writers below look for the buffer.
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, make_buffer(GL_UNIFORM_BUFFER, std::array{0xAAu, 0u, 0xBBu, 0xCCu}));
  // Each changes the second word only.
  const std::function<void(uint32_t)> writers[] = {
      [](uint32_t value) { glBufferSubData(GL_UNIFORM_BUFFER, kWord, kWord, &value); },
      [](uint32_t value) {
        // This replaces the whole store, so the three fixed words have to be given again. The
        // indexed binding names the buffer and not its store, so it needs no renewal.
        glBufferData(GL_UNIFORM_BUFFER, 4 * kWord, std::array{0xAAu, value, 0xBBu, 0xCCu}.data(), GL_STREAM_DRAW);
      },
      [](uint32_t value) { write_mapped(0, value); },
      [](uint32_t value) { write_mapped(GL_MAP_INVALIDATE_RANGE_BIT, value); },
      [](uint32_t value) { write_mapped(GL_MAP_FLUSH_EXPLICIT_BIT, value); },
      [](uint32_t value) {
        // The new buffer is left bound to GL_COPY_READ_BUFFER, from where the next call copies its
        // single word.
        make_buffer(GL_COPY_READ_BUFFER, std::array{value});
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_UNIFORM_BUFFER, 0, kWord, kWord);
      },
  };
  std::vector<uint32_t> wanted;
  // In the second round each writer follows another one, so even the first meets a buffer that the
  // copy has just written, with the draw that used it possibly still pending.
  for (uint32_t x = 0; x < 2 * std::size(writers); ++x) {
    writers[x % std::size(writers)](x);
    // A viewport of one pixel keeps the draw off the results of the others.
    glViewport(x, 0, 1, 1);
    cover();
    // The shift binds before the or, which puts x in the green byte: draw 5 gives 0xCCBB05AA.
    wanted.push_back(0xCCBB00AA | x << 8);
  }
  EXPECT_EQ(read_pixels(wanted.size(), 1), wanted);
}

// The processor writes 14, the shader multiplies it by three, and the same pointer must then show
// 42 with no unmapping or remapping in between.
TEST_F(BufferTest, APersistentMappingSeesWhatTheGpuWrites) {
  constexpr GLbitfield kAccess =
      GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, std::array{0u}));
  // A persistent mapping needs immutable storage created with the same flags, so this replaces the
  // store that make_buffer gave. The buffer keeps its name and with it the binding at index 0. The
  // null data leaves the word undefined until 14 is stored.
  EXTENSION(PFNGLBUFFERSTORAGEEXTPROC, glBufferStorageEXT)(GL_SHADER_STORAGE_BUFFER, kWord, nullptr, kAccess);
  // Volatile, because the compiler sees no write to the word between the store of 14 and the last
  // read, and could otherwise reuse the stored value.
  auto* word = static_cast<volatile uint32_t*>(glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, kWord, kAccess));
  ASSERT_NE(word, nullptr);
  use_program(
      {{GL_COMPUTE_SHADER,
        "layout(local_size_x = 1) in; layout(binding = 0) buffer Block { uint word; }; void main() { word *= 3u; }"}});
  *word = 14;
  glDispatchCompute(1, 1, 1);
  // Coherence makes the shader's write visible without a barrier for mapped memory, but only once
  // the GPU has done the work, so this wait has to come before the read.
  glFinish();
  // The braces make a plain copy of the volatile word for the macro to compare and print.
  EXPECT_EQ(uint32_t{*word}, 42u);
}

TEST_F(BufferTest, RefusesRangesOutsideItAndUseWhileMapped) {
  use_program({{GL_VERTEX_SHADER, "in float a; void main() { gl_Position = vec4(a); }"}, kWhiteFragmentShader});
  // One word that stays unmapped, as the destination of the copy that is refused because its
  // source is mapped.
  make_buffer(GL_COPY_WRITE_BUFFER, std::array{0u});
  // Sixteen bytes: the limit that the ranges below are measured against.
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u, 3u, 4u});
  // The attribute remembers the array buffer bound now. That is what makes a later draw of three
  // vertices a use of the mapped buffer.
  glVertexAttribPointer(0, 1, GL_FLOAT, false, 0, nullptr);
  glEnableVertexAttribArray(0);
  // The order matters, as the cases share one buffer. Before the mapping: an offset whose sum with
  // the size overflows, a range ending at byte 20 of 16, and a copy of bytes 0 to 8 onto 4 to 12,
  // which overlaps itself. The copy onto 8 to 16 only touches its source and is allowed. The case
  // that maps the first word succeeds, and the refusals after it depend on that mapping, even
  // where their range lies elsewhere. The second unmap fails because the first has ended it.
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
    // The distance between the two addresses is the index of the case, counted from zero.
    EXPECT_EQ(glGetError(), test.first) << "case " << &test - cases;
  }
  // Only the one permitted copy has changed anything: words 1 and 2 now stand over 3 and 4, and
  // the refused writes left no trace.
  EXPECT_THAT(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 4), ElementsAre(1, 2, 1, 2));
}

// A ring of colours, each written without waiting while the draws before it may still read theirs.
TEST_F(BufferTest, UnsynchronizedWritesLeaveTheRangesOfEarlierDrawsAlone) {
  // Each slot is one word of the buffer and one pixel column of the result.
  constexpr GLsizei kSlots = 24;
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
  // viewport, so the buffer has to supply nothing but colours.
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
  // The attribute advances by instance, so the three vertices of a draw share one colour. By
  // vertex, the second and third would read the slots that follow.
  glVertexAttribDivisor(0, 1);
  std::vector<uint32_t> wanted;
  for (GLsizei slot = 0; slot < kSlots; ++slot) {
    // Odd slots also discard what their range held. That must not cost the other slots their
    // words, which earlier draws may not have read yet.
    const GLbitfield invalidate = slot % 2 ? GL_MAP_INVALIDATE_RANGE_BIT : 0;
    // The GL does not wait for earlier draws here. The caller answers for that, and can, since no
    // draw so far has read this slot's word.
    void* word = glMapBufferRange(GL_ARRAY_BUFFER, slot * kWord, kWord,
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | invalidate);
    ASSERT_NE(word, nullptr);
    // The product gives each colour byte its own slope without carrying into the next: slot 2 is
    // 0xFF02060A and slot 23 is 0xFF174573. The full alpha tells even slot 0 from a word that was
    // never written.
    const uint32_t colour = 0xFF000000 | slot * 0x010305;
    std::memcpy(word, &colour, kWord);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    // Points the attribute at this slot for the coming draw. The stride of 0 means tightly packed,
    // which does not matter for a single instance.
    glVertexAttribPointer(0, 4, GL_UNSIGNED_BYTE, true, 0, buffer_offset(slot * kWord));
    glViewport(slot, 0, 1, 1);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Flushing after slots 4, 9, 14 and 19 leaves some earlier draws submitted and others only
    // recorded while the next slots are written.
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
  // One counter for each pixel column, starting at zero.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0,
                   make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kSize), GL_DYNAMIC_READ));
  cover();
  // Orders the shader's atomic writes before the buffer is read back. Without it the read could
  // miss them, although it comes later in the program.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  // Each column has kSize pixels, and each of them adds one, so kSize counters all hold kSize.
  EXPECT_EQ(read_buffer<uint32_t>(GL_SHADER_STORAGE_BUFFER, kSize), std::vector<uint32_t>(kSize, kSize));
}

TEST_F(BufferTest, AMappingReportsItsRangeAndFlushesRelativeToIt) {
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u, 3u, 4u, 5u, 6u});
  // Gathers what the GL reports of the mapping into one value, so that the states during and after
  // it can be compared whole. The mapped flag and the pointer start at values that neither state
  // has, so a query that wrote nothing would be noticed.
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
  // Maps words 2 to 4, bytes 8 to 20, of a buffer of six words.
  auto* words = static_cast<uint32_t*>(glMapBufferRange(GL_ARRAY_BUFFER, 2 * kWord, 3 * kWord, kAccess));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(map_state(), std::tuple(GL_TRUE, kAccess, 2 * kWord, 3 * kWord, static_cast<void*>(words)));
  words[1] = 40;
  // Bytes 4 to 8 of the mapping, which is word 3 of the buffer and the one just written.
  glFlushMappedBufferRange(GL_ARRAY_BUFFER, kWord, kWord);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // 4 + 12 = 16 bytes overruns the mapping's 12, though the same range counted from byte 8 would
  // end exactly at the buffer's 24. The limit is the mapping's length, not the buffer's size.
  glFlushMappedBufferRange(GL_ARRAY_BUFFER, kWord, 3 * kWord);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  // The refused flush has not ended the mapping, so this still succeeds.
  EXPECT_EQ(glUnmapBuffer(GL_ARRAY_BUFFER), GL_TRUE);
  EXPECT_EQ(map_state(), std::tuple(GL_FALSE, 0, 0, 0, nullptr));
  // Word 1 of the mapping is word 2 + 1 = 3 of the buffer.
  EXPECT_EQ(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 6)[3], 40u);
}

TEST_F(BufferTest, EveryTargetTakesEmptyAndUndefinedStores) {
  const GLenum targets[] = {
      GL_ARRAY_BUFFER,         GL_ELEMENT_ARRAY_BUFFER,     GL_COPY_READ_BUFFER,          GL_COPY_WRITE_BUFFER,
      GL_PIXEL_PACK_BUFFER,    GL_PIXEL_UNPACK_BUFFER,      GL_TRANSFORM_FEEDBACK_BUFFER, GL_UNIFORM_BUFFER,
      GL_DRAW_INDIRECT_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_SHADER_STORAGE_BUFFER,     GL_ATOMIC_COUNTER_BUFFER,
      GL_TEXTURE_BUFFER};
  // The element array binding belongs to the vertex array, so the loop changes one that this test
  // has made for itself.
  bind_new_vertex_array();
  for (GLenum target : targets) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    // From empty to twelve bytes and back, so that a store is also replaced by an empty one.
    for (GLsizeiptr size : {0, 12, 0}) {
      glBufferData(target, size, nullptr, GL_STREAM_COPY);
      // Starts at a size that no buffer has, so that a stored 0 must have come from the query.
      GLint64 stored = -1;
      glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &stored);
      EXPECT_EQ(stored, size) << std::hex << target;
      GLint usage = 0;
      glGetBufferParameteriv(target, GL_BUFFER_USAGE, &usage);
      EXPECT_EQ(usage, GL_STREAM_COPY);
      // An empty write at the very end of the store, offset equal to size, is within range, and
      // its null pointer is not read.
      glBufferSubData(target, size, 0, nullptr);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << std::hex << target;
    }
    glDeleteBuffers(1, &buffer);
  }
}

TEST_F(BufferTest, RespecifyingOrDeletingAMappedBufferUnmapsIt) {
  make_buffer(GL_ARRAY_BUFFER, std::array{1u, 2u});
  ASSERT_NE(glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_WRITE_BIT), nullptr);
  // Replaces the store while it is mapped, and with a smaller one: one word instead of two.
  glBufferData(GL_ARRAY_BUFFER, kWord, &kRed, GL_STATIC_DRAW);
  GLint mapped = -1;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(mapped, GL_FALSE);
  EXPECT_THAT(read_buffer<uint32_t>(GL_ARRAY_BUFFER, 1), ElementsAre(kRed));
  // Mapped a second time, so that the deletion below meets a live mapping.
  ASSERT_NE(glMapBufferRange(GL_ARRAY_BUFFER, 0, kWord, GL_MAP_READ_BIT), nullptr);
  // The name was not kept when the buffer was made, so it is asked for from the binding.
  GLint buffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
  const GLuint name = buffer;
  glDeleteBuffers(1, &name);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Under robust access a shader reaches nothing outside the buffers that it is given: reads beyond them give zero or
// what lies within, writes beyond them land within or nowhere, and the buffers beside them keep their contents.
TEST_F(BufferTest, UnderRobustAccessNothingOutsideABufferIsReadOrWritten) {
  // Held to the end of the test, so the objects below are made and used while it lives.
  const RobustContext robust(egl_);
  constexpr float kBeside = 777;
  // The same filler is put in a buffer made before the vertex buffer and one made after it, the
  // likeliest places for a stray read to land. Its 777 occurs nowhere in the real data.
  const std::vector<float> beside(1024, kBeside);
  const std::array<float, 4> vertex = {1, 2, 3, 4};
  make_buffer(GL_ARRAY_BUFFER, beside);
  const GLuint vertices = make_buffer(GL_ARRAY_BUFFER, vertex);
  make_buffer(GL_ARRAY_BUFFER, beside);
  // Making the second filler left that one bound, and glVertexAttribPointer takes whichever buffer
  // is bound.
  glBindBuffer(GL_ARRAY_BUFFER, vertices);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  use_program(
      {{GL_VERTEX_SHADER, "in vec4 fetched; out vec4 value; void main() { value = fetched; }"}, kWhiteFragmentShader},
      {"value"});
  glEnable(GL_RASTERIZER_DISCARD);
  // The buffer holds one vertex and six are drawn, so vertices 1 to 5 lie past its end. Each may
  // come back as zeros or as the one real vertex, but not as 777.
  const auto fetched = capture<std::array<float, 4>>(GL_POINTS, 8, [] { glDrawArrays(GL_POINTS, 0, 6); });
  glDisable(GL_RASTERIZER_DISCARD);
  ASSERT_EQ(fetched.size(), 6u);
  EXPECT_EQ(fetched[0], vertex);
  for (const auto& value : fetched) EXPECT_THAT(value, testing::AnyOf(vertex, testing::Each(0.0f)));

  // Different fills, so that a value read back tells which buffer it came from.
  constexpr GLuint kOwn = 1, kNeighbour = 2;
  const GLuint own = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(4, kOwn));
  const GLuint neighbour = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(4, kNeighbour));
  const GLuint results = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(2));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, own);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, neighbour);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, results);
  // One vector, where the shader's block declares 64.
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
  // With 4 here the shader writes own[4], own[4000] and own[-4] and reads block[28] and own[12],
  // where only own[0] to own[3] and block[0] exist. The indices come from a uniform so that they
  // are not known when the shader is compiled.
  glUniform1i(0, 4);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  // A stray write may land inside its own buffer, so any of the three written values is accepted
  // there beside the original one.
  const auto written = testing::AnyOf(kOwn, 99u, 98u, 97u);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, own);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 4), Each(written));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, neighbour);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 4), Each(kNeighbour));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, results);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 2),
              ElementsAre(testing::AnyOf(0u, kOwn), testing::AnyOf(0u, written)));
}

// Under robust access an element that reaches past its buffer, by its offset, its stride or its instance, reads zero
// or whole elements from within the buffer, for every draw call; one that lies within reads what is there.
TEST_F(BufferTest, UnderRobustAccessAnElementPastTheEndReadsZeroOrWhatLiesWithin) {
  using Vec4 = std::array<float, 4>;
  const RobustContext robust(egl_);
  // Forty bytes, so that two whole vectors fit with eight bytes to spare.
  constexpr GLsizeiptr kFloats = 10;
  constexpr GLsizei kVertices = 4, kInstances = 4;
  std::vector<float> values(kFloats);
  // The values 1 to 10 name their own positions, and none is the zero that stands for an element
  // out of range.
  for (size_t i = 0; i < values.size(); ++i) values[i] = i + 1;
  const std::vector<float> beside(256, 777);
  make_buffer(GL_ARRAY_BUFFER, beside);
  const GLuint data = make_buffer(GL_ARRAY_BUFFER, values);
  make_buffer(GL_ARRAY_BUFFER, beside);
  // The vertex's element in x, the instance's in y.
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec4 a; layout(location = 1) in vec4 b; out vec4 value;"
                "void main() { value = a + b * 100.0; }"},
               kWhiteFragmentShader},
              {"value"});
  glEnable(GL_RASTERIZER_DISCARD);
  // The last index lies far past the data, where the first four stay near its end.
  const std::vector<GLuint> indices = {0, 1, 2, 3, 5000};
  const std::function<void()> draws[] = {
      [] { glDrawArraysInstanced(GL_POINTS, 0, kVertices, kInstances); },
      [&] { glDrawElementsInstanced(GL_POINTS, indices.size(), GL_UNSIGNED_INT, nullptr, kInstances); },
  };
  // In order, these leave 2, 1, 2, 1, 1, 1 and 0 whole elements in the buffer. The offset of 24
  // makes one end exactly at byte 40, and 36 lets none fit.
  const struct {
    GLsizei stride;
    GLsizeiptr offset;
  } layouts[] = {{16, 0}, {16, 12}, {12, 4}, {20, 8}, {0, 12}, {24, 24}, {16, 36}};
  for (const auto& [stride, offset] : layouts) {
    // Element e of the buffer at this layout, if it lies wholly within. A stride of 0 packs them tightly.
    const GLsizeiptr step = stride ? stride : 4 * sizeof(float);
    // The model that the GPU's results are held to. With stride 12 and offset 4, element 1 covers
    // bytes 16 to 32 and gives 5, 6, 7, 8, while element 2 would end at byte 44 and gives nothing.
    auto element = [&](int64_t e) -> std::optional<Vec4> {
      const GLsizeiptr start = offset + e * step;
      if (start + GLsizeiptr{4 * sizeof(float)} > kFloats * GLsizeiptr{sizeof(float)}) return std::nullopt;
      Vec4 v;
      std::memcpy(v.data(), &values[start / sizeof(float)], sizeof v);
      return v;
    };
    // What an element out of range may read: zeros, or any whole element of the buffer. Starts
    // only grow with e, so the first one outside ends the search.
    std::vector<Vec4> within = {Vec4{}};
    for (int64_t e = 0; element(e); ++e) within.push_back(*element(e));
    bind_new_vertex_array();
    glBindBuffer(GL_ARRAY_BUFFER, data);
    // The attribute's number serves as its divisor: 0 advances by vertex and 1 by instance.
    for (GLuint attribute : {0, 1}) {
      glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, stride, buffer_offset(offset));
      glVertexAttribDivisor(attribute, attribute);
      glEnableVertexAttribArray(attribute);
    }
    // The element buffer is part of the vertex array's state, so it is made after the new one is
    // bound.
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    for (size_t d = 0; d < std::size(draws); ++d) {
      SCOPED_TRACE(testing::Message() << "stride " << stride << ", offset " << offset << ", draw " << d);
      const size_t per_instance = d ? indices.size() : kVertices;
      const std::vector<Vec4> fetched = capture<Vec4>(GL_POINTS, per_instance * kInstances, draws[d]);
      ASSERT_EQ(fetched.size(), per_instance * kInstances);
      for (size_t i = 0; i < fetched.size(); ++i) {
        // Captured points run through the vertices of one instance before the next. In the indexed
        // draw, point 9 is position 4 of instance 1, which is index 5000.
        const int64_t vertex = d ? indices[i % per_instance] : i % per_instance, instance = i / per_instance;
        // Each attribute alone: the instance's element is what is left after the vertex's.
        auto matches = [&](const Vec4& a, const Vec4& b) {
          // The sums are whole numbers of at most 1010, which floats hold exactly, so no tolerance
          // is needed.
          for (size_t c = 0; c < 4; ++c)
            if (fetched[i][c] != a[c] + b[c] * 100) return false;
          return true;
        };
        const std::optional<Vec4> a = element(vertex), b = element(instance);
        bool allowed = false;
        // An element within the buffer has a single permitted value. One outside it may take any
        // of the candidates, independently of the other attribute.
        for (const Vec4& any_a : a ? std::vector{*a} : within)
          for (const Vec4& any_b : b ? std::vector{*b} : within) allowed |= matches(any_a, any_b);
        EXPECT_TRUE(allowed) << "vertex " << vertex << ", instance " << instance << ": " << fetched[i][0] << ' '
                             << fetched[i][1] << ' ' << fetched[i][2] << ' ' << fetched[i][3];
      }
    }
  }
  glDisable(GL_RASTERIZER_DISCARD);
}

// Reads past the range that a block is bound with give zero or what lies within that range, and writes past it
// land within it or nowhere: the rest of the buffer keeps its words.
TEST_F(BufferTest, UnderRobustAccessABlockReachesOnlyTheRangeThatItIsBoundWith) {
  const RobustContext robust(egl_);
  // A multiple of the largest offset alignment that GL ES lets an implementation ask for, and far
  // enough in to leave words on both sides of the range.
  constexpr GLintptr kStart = 256;
  constexpr GLsizeiptr kRangeWords = 8;
  std::vector<GLuint> words(1024);
  // Word i holds 1000 + i, so a value read back tells where it came from.
  std::iota(words.begin(), words.end(), 1000u);
  const GLuint uniforms = make_buffer(GL_UNIFORM_BUFFER, words);
  const GLuint storage = make_buffer(GL_SHADER_STORAGE_BUFFER, words);
  glBindBufferRange(GL_UNIFORM_BUFFER, 0, uniforms, kStart, kRangeWords * kWord);
  glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, storage, kStart, kRangeWords * kWord);
  const GLuint results = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(8));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, results);
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std140, binding = 0) uniform Block { uvec4 block[64]; };
    layout(std430, binding = 1) buffer Own { uint own[]; };
    layout(std430, binding = 2) buffer Results { uint results[]; };
    layout(location = 0) uniform int one;
    void main() {
      results[0] = block[one].x;
      results[1] = block[one * 2].x;
      results[2] = block[one * 40].x;
      results[3] = own[one * 7];
      results[4] = own[one * 8];
      results[5] = own[one * 300];
      results[6] = uint(own.length());
      own[one * 8] = 5u;
      own[one * 500] = 6u;
    })"}});
  // With 1, own[7] is the last word in the range and own[8] the first outside it. own[300] and
  // own[500] fall on words 364 and 564, beyond the range but still in the buffer, so a check
  // against the buffer's size alone would let them through.
  glUniform1i(0, 1);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  // The range starts at word 64, which holds 1064.
  const GLuint first = kStart / kWord + 1000;
  // Zero, followed by the eight words of the range, 1064 to 1071.
  std::vector<uint32_t> in_range(kRangeWords + 1, 0);
  std::iota(in_range.begin() + 1, in_range.end(), first);
  const auto within = testing::AnyOfArray(in_range);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, results);
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 7),
              ElementsAre(first + 4, within, within, first + 7, within, within, kRangeWords));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
  const std::vector<GLuint> after = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    // Words 64 to 71 are left out, since a stray write is allowed to land there.
    const bool in_binding = i >= kStart / kWord && i < kStart / kWord + kRangeWords;
    if (!in_binding) {
      EXPECT_EQ(after[i], words[i]) << i;
    }
  }
}

}  // namespace
}  // namespace quor::test
