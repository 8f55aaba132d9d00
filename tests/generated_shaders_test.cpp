// Generated code in each kind of shader, against its evaluation on the host. QUOR_TEST_SEEDS="FIRST COUNT" tries
// others.

#include <random>

#include "tests/gl_test.h"
#include "tests/shader_generator.h"

namespace quor::test {
namespace {

// Each invocation owns one pixel of an 8 by 4 image or one word of a buffer, so a result's
// position is its invocation number.
constexpr GLsizei kColumns = 8, kRows = 4, kInvocations = kColumns * kRows;
// The discard statement exists only in fragment shaders. The other stages set a variable in its
// place.
const std::string kWithoutDiscard = "#define DISCARD discarded = true\n";
// The function mimics atomicAdd for memory that no other invocation sees, returning the value from
// before: with a sum of 5 and a value of 3 it stores 8 and returns 5.
const std::string kPrivateMemory = R"(
  uvec4 MEMORY[4];
  uint fetch_and_add(inout uint sum, uint value) { return (sum += value) - value; }
  #define FETCH_AND_ADD fetch_and_add
)";
// A compute group has 16 invocations, so the remainder gives each its own row of shared memory.
const std::string kSharedMemory = R"(
  shared uvec4 rows[16][4];
  #define MEMORY rows[self % 16u]
  #define FETCH_AND_ADD atomicAdd
)";
const std::string kBufferMemory = R"(
  layout(std430, binding = 1) buffer Memory { uvec4 rows[][4]; };
  #define MEMORY rows[self]
  #define FETCH_AND_ADD atomicAdd
)";

class GeneratedShaders : public GlTest {
 protected:
  // `build` makes and uses a program around the code, which has either kind of memory; `run` returns the result of each
  // invocation.
  template <typename Build, typename Run>
  static void check(const std::array<std::string, 2>& memories, Build build, Run run) {
    constexpr unsigned kSizes[] = {1, 2, 4, 8, 16, 32, 96};
    // Seven sizes and two memories have no common factor, so the 14 default seeds pair each size
    // with each memory once.
    uint32_t first = 0, count = 2 * std::size(kSizes);
    if (const char* seeds = std::getenv("QUOR_TEST_SEEDS")) std::istringstream(seeds) >> first >> count;

    constexpr size_t kMemoryWords = 16;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1,
                     make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kInvocations * kMemoryWords)));
    // Integer textures cannot be filtered, and with a linear filter this one would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (uint32_t seed = first; seed < first + count; ++seed) {
      const GeneratedCode code = generate_code(seed, kSizes[seed % std::size(kSizes)]);
      SCOPED_TRACE("seed " + std::to_string(seed) + code.source);
      GeneratorInputs inputs;
      // The inputs come from the seed as well, so a failing seed repeats with the same code and
      // data.
      std::ranges::generate(inputs, std::mt19937(seed));
      std::vector<uint32_t> expected;
      for (uint32_t id = 0; id < kInvocations; ++id) expected.push_back(code.evaluate(id, inputs));

      GLuint program = 0;
      EXPECT_NO_THROW(program = build(memories[seed % memories.size()] + code.source));
      // A program that does not build is recorded as a failure, and the remaining seeds still run.
      if (!program) continue;
      // The location is -1 when the program has no active uniform of that name. The same words
      // also go into a uniform block and a one-row texture, so the code may read them any way.
      if (GLint location = glGetUniformLocation(program, "inputs"); location >= 0)
        glUniform4uiv(location, inputs.size() / 4, inputs.data());
      const GLuint block = make_buffer(GL_UNIFORM_BUFFER, inputs);
      glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, inputs.size() / 4, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                   inputs.data());
      EXPECT_EQ(run(), expected);
      glDeleteBuffers(1, &block);
      glDeleteProgram(program);
    }
  }
};

TEST_F(GeneratedShaders, Compute) {
  auto build = [](const std::string& code) {
    return use_program({{GL_COMPUTE_SHADER, kWithoutDiscard + code + R"(
      layout(local_size_x = 16) in;
      layout(std430, binding = 0) buffer Results { uint results[]; };
      void main() { results[gl_GlobalInvocationID.x] = run(gl_GlobalInvocationID.x); })"}});
  };
  check({kSharedMemory, kBufferMemory}, build, [] {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0,
                     make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kInvocations)));
    // 32 invocations in groups of 16 make two groups.
    glDispatchCompute(kInvocations / 16, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    return read_buffer<uint32_t>(GL_SHADER_STORAGE_BUFFER, kInvocations);
  });
}

// Each vertex is a point on its own pixel.
TEST_F(GeneratedShaders, Vertex) {
  auto build = [](const std::string& code) {
    // Vertex 9 goes to column 1, row 1: (1.5 / 4 - 1, 1.5 / 2 - 1) is the centre of that pixel.
    // The result travels as a flat integer and is split into four bytes, which an 8-bit target
    // stores without loss.
    return use_program(
        {{GL_VERTEX_SHADER, kWithoutDiscard + code + R"(
      flat out uint result;
      void main() {
        result = run(uint(gl_VertexID));
        gl_Position = vec4((vec2(gl_VertexID % 8, gl_VertexID / 8) + 0.5) / vec2(4, 2) - 1.0, 0.0, 1.0);
        gl_PointSize = 1.0;
      })"},
         {GL_FRAGMENT_SHADER, "flat in uint result; out vec4 color; void main() { color = unpackUnorm4x8(result); }"}});
  };
  glViewport(0, 0, kColumns, kRows);
  check({kPrivateMemory, kPrivateMemory}, build, [] {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_POINTS, 0, kInvocations);
    return read_pixels(kColumns, kRows);
  });
}

TEST_F(GeneratedShaders, Fragment) {
  auto build = [](const std::string& code) {
    // The pixel's coordinates give back the invocation number: x 3 in row 2 is 2 * 8 + 3 = 19.
    return use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, "#define DISCARD discard\n" + code + R"(
      out vec4 color;
      void main() { color = unpackUnorm4x8(run(uint(gl_FragCoord.y) * 8u + uint(gl_FragCoord.x))); })"}});
  };
  glViewport(0, 0, kColumns, kRows);
  check({kPrivateMemory, kBufferMemory}, build, [] {
    // A discarded invocation writes nothing, so this clear determines what its pixel reads as.
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    return read_pixels(kColumns, kRows);
  });
}

}  // namespace
}  // namespace quor::test
