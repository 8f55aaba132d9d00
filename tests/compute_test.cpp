// Compute dispatches, and what later commands see of them.

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::ElementsAre;
using ComputeTest = GlTest;

// Leaves the new buffer on the indexed binding that a shader reads and on the general binding of
// `target`, so a following read_buffer or glBufferSubData on `target` reaches it until another
// buffer is bound there.
GLuint bind_words(GLenum target, GLuint index, const std::vector<GLuint>& words) {
  const GLuint buffer = make_buffer(target, words);
  glBindBufferBase(target, index, buffer);
  return buffer;
}

// An RGBA8 texture of one row, bound, that a draw samples texel by texel.
GLuint bind_new_row_texture(GLsizei width) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The storage is immutable because OpenGL ES lets only immutable textures be bound as images,
  // which callers do with the result.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, 1);
  // Nearest filtering makes a pixel take one texel's exact colour; linear filtering would blend
  // neighbours, and comparisons with pure green or red would fail.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

TEST_F(ComputeTest, DirectAndIndirectDispatchesRunEveryInvocationOnce) {
  // The first barrier keeps any invocation from adding to inGroup before invocation 0 has cleared
  // it, and the second keeps invocation 5 from reading it before all six have added. Each group's
  // sum is then 0 + 1 + 2 + 3 + 4 + 5 = 15.
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 3, local_size_y = 2) in;
    layout(binding = 1, offset = 4) uniform atomic_uint invocations;
    layout(std430, binding = 2) buffer Totals { uvec3 groups; uint size; uint sums[]; };
    shared uint inGroup;
    void main() {
      if (gl_LocalInvocationIndex == 0u) inGroup = 0u;
      barrier();
      atomicAdd(inGroup, gl_LocalInvocationIndex);
      atomicCounterIncrement(invocations);
      barrier();
      if (gl_LocalInvocationIndex == 5u) atomicAdd(sums[gl_WorkGroupID.z], inGroup);
      groups = gl_NumWorkGroups;
      size = uint(sums.length());
    })"}});
  // Read from byte 0 the command is 0, 5, 1, which has a zero count; read from byte 4 it is 5, 1,
  // 2, the same grid as the direct dispatch.
  make_buffer(GL_DISPATCH_INDIRECT_BUFFER, std::array<GLuint, 4>{0, 5, 1, 2});
  for (bool indirect : {false, true}) {
    // The counter lives at offset 4, so the first 7 must survive and the second is the value that
    // counting starts from.
    bind_words(GL_ATOMIC_COUNTER_BUFFER, 1, {7, 7});
    // Seven words hold groups in three, size in one and leave three for sums, so sums.length()
    // must give 3.
    bind_words(GL_SHADER_STORAGE_BUFFER, 2, std::vector<GLuint>(7));
    // Runs no group, since its x count is 0; if any ran, the counter and sums below would come out
    // too high.
    glDispatchComputeIndirect(0);
    indirect ? glDispatchComputeIndirect(sizeof(GLuint)) : glDispatchCompute(5, 1, 2);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    // Ten groups of six invocations add 60 to the starting 7.
    EXPECT_THAT(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, 2), ElementsAre(7, 67));
    // Five groups share each z, so sums[0] and sums[1] are 5 * 15 = 75, while sums[2] has no group
    // and stays 0.
    EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 7), ElementsAre(5, 1, 2, 3, 75, 75, 0));
  }
}

// Each invocation of a 3 x 2 x 2 group in a grid of 2 x 3 x 2 groups writes its built-in values, at the place that its
// global ID names, as decimal digits x y z.
TEST_F(ComputeTest, EveryInvocationKnowsItsPlaceInTheGrid) {
  constexpr GLuint kGroups[3] = {2, 3, 2}, kLocal[3] = {3, 2, 2}, kValues = 5;
  // The grid is 6 x 6 x 4 invocations. The shader spells out the same numbers as 5u, 6u and 6u in
  // its index, so a change to these constants must be made there too.
  constexpr GLuint kWidth = kGroups[0] * kLocal[0], kHeight = kGroups[1] * kLocal[1], kDepth = kGroups[2] * kLocal[2];
  // Every component written is below 10, so the three decimal digits can't run into each other and
  // a wrong value shows which axis is off.
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 3, local_size_y = 2, local_size_z = 2) in;
    layout(std430, binding = 0) buffer Values { uint values[]; };
    uint digits(uvec3 v) { return v.x * 100u + v.y * 10u + v.z; }
    void main() {
      uvec3 id = gl_GlobalInvocationID;
      uint at = 5u * (id.x + 6u * (id.y + 6u * id.z));
      values[at] = digits(gl_NumWorkGroups);
      values[at + 1u] = digits(gl_WorkGroupID);
      values[at + 2u] = digits(gl_LocalInvocationID);
      values[at + 3u] = gl_LocalInvocationIndex;
      values[at + 4u] = digits(gl_WorkGroupSize);
    })"}});
  // 5 values for each of 144 invocations make 720 words, exactly as many as the shader writes.
  bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(kValues * kWidth * kHeight * kDepth));
  glDispatchCompute(kGroups[0], kGroups[1], kGroups[2]);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  auto digits = [](GLuint x, GLuint y, GLuint z) { return x * 100 + y * 10 + z; };
  std::vector<GLuint> expected;
  // The loops run with x innermost and z outermost, the order in which the shader's index grows,
  // so appending puts each invocation's five values at the right place.
  for (GLuint z = 0; z < kDepth; ++z) {
    for (GLuint y = 0; y < kHeight; ++y) {
      for (GLuint x = 0; x < kWidth; ++x) {
        const GLuint local[3] = {x % kLocal[0], y % kLocal[1], z % kLocal[2]};
        // For global ID (4, 3, 1) the shader writes from word 5 * (4 + 6 * (3 + 6 * 1)) = 290. The
        // group is (1, 1, 0) and the place in it (1, 1, 1), so the values are 232, 110, 111, 1 + 3
        // * (1 + 2 * 1) = 10 and 322.
        expected.insert(
            expected.end(),
            {digits(kGroups[0], kGroups[1], kGroups[2]), digits(x / kLocal[0], y / kLocal[1], z / kLocal[2]),
             digits(local[0], local[1], local[2]), local[0] + kLocal[0] * (local[1] + kLocal[1] * local[2]),
             digits(kLocal[0], kLocal[1], kLocal[2])});
      }
    }
  }
  EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, expected.size()), expected);
}

// A loop that strides by the whole grid visits each element once; a stride that read 0 would never end, so the loop
// also stops after more steps than any invocation needs and says so.
TEST_F(ComputeTest, ALoopThatStridesByTheGridVisitsEachElementOnce) {
  // Each invocation starts at its own global ID, which is below the stride of 4 * 3 = 12, so no
  // two ever meet at the same element.
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 4) in;
    layout(std430, binding = 0) buffer Visits { uint unfinished; uint visits[]; };
    void main() {
      uint stride = gl_WorkGroupSize.x * gl_NumWorkGroups.x;
      uint steps = 0u;
      for (uint i = gl_GlobalInvocationID.x; i < uint(visits.length()); i += stride) {
        if (++steps > uint(visits.length())) {
          atomicAdd(unfinished, 1u);
          break;
        }
        atomicAdd(visits[i], 1u);
      }
    })"}});
  // 50 is not a multiple of 12, so the invocations take unequal numbers of steps: IDs 0 and 1 take
  // five, ending at 48 and 49, and the other ten take four.
  constexpr GLuint kElements = 50;
  make_buffer(GL_DISPATCH_INDIRECT_BUFFER, std::array<GLuint, 3>{3, 1, 1});
  for (bool indirect : {false, true}) {
    // The extra word in front is `unfinished`, so visits.length() is 50.
    bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(1 + kElements));
    indirect ? glDispatchComputeIndirect(0) : glDispatchCompute(3, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<GLuint> expected(1 + kElements, 1);
    // A missed element would read 0 and a repeated one 2 or more; the first word stays 0 only if
    // no invocation hit the step limit.
    expected[0] = 0;
    EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1 + kElements), expected) << "indirect " << indirect;
  }
}

TEST_F(ComputeTest, ADrawUsesTheImageAndTheCommandThatADispatchWrote) {
  const GLuint texture = bind_new_row_texture(2);
  glBindImageTexture(3, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  // One buffer serves as the shader's storage block and as the draw's command. It starts as zeros,
  // so a draw that missed the dispatch's write would have no vertices and leave the pixels alone.
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(4)));
  // Invocation 0 stores (0, 1, 0, 1), green, and invocation 1 stores (1, 0, 0, 1), red. Both write
  // the same command, three vertices and one instance from vertex 0, so their order doesn't
  // matter.
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 2) in;
    layout(rgba8, binding = 3) writeonly uniform highp image2D image;
    layout(std430, binding = 0) buffer Command { uvec4 command; };
    void main() {
      int x = int(gl_LocalInvocationIndex);
      imageStore(image, ivec2(x, 0), vec4(x, imageSize(image).x - 1 - x, 0, 1));
      command = uvec4(3, 1, 0, 0);
    })"}});
  glDispatchCompute(1, 1, 1);
  // The command bit covers the indirect draw's read of its arguments and the fetch bit covers
  // sampling the texture; each use needs its own bit.
  glMemoryBarrier(GL_COMMAND_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);

  use_program({kCoveringVertexShader,
               {GL_FRAGMENT_SHADER,
                "uniform sampler2D image; in vec2 place; out vec4 color;"
                "void main() { color = texture(image, place); }"}});
  // OpenGL ES refuses an indirect draw while the default vertex array is bound, even if the shader
  // reads no attributes.
  bind_new_vertex_array();
  // With a buffer bound to GL_DRAW_INDIRECT_BUFFER the pointer is a byte offset, so null means the
  // command at its start.
  glDrawArraysIndirect(GL_TRIANGLES, nullptr);
  // The row of two texels is stretched across the target, so the leftmost pixel shows texel 0 and
  // the rightmost texel 1.
  EXPECT_EQ(pixel(0, 0), kGreen);
  EXPECT_EQ(pixel(kSize - 1, 0), kRed);
}

TEST_F(ComputeTest, AnImageUnitLeftEmptyReadsZerosWhereTheLastDispatchReadAnImage) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
  const std::array<GLubyte, 4> texel = {255, 255, 255, 255};
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
  const GLuint result = bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(1));
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(rgba8, binding = 3) readonly uniform highp image2D image;
    layout(std430, binding = 0) buffer Result { uint alpha; };
    void main() { alpha = uint(imageLoad(image, ivec2(0)).a * 255.0); })"}});
  // Dispatches and reads back the one result word. The buffer is not cleared between calls, so a
  // second dispatch that stored nothing would leave the 255 of the first and be noticed.
  const auto read_alpha = [&] {
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, result);
    return read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1);
  };
  // The order of the two halves matters: the read of a real image comes first, so that a binding
  // kept from that dispatch would give 255 again in the second.
  glBindImageTexture(3, texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  EXPECT_THAT(read_alpha(), ElementsAre(255));
  // Texture 0 empties the unit while the program and the texture itself stay as they were.
  glBindImageTexture(3, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  EXPECT_THAT(read_alpha(), ElementsAre(0));
}

// A pipeline's compute program takes its uniforms, blocks and buffers, and the size of the grid, like a current one.
TEST_F(ComputeTest, APipelineDispatchesItsComputeProgram) {
  const GLuint program = compile_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 2) in;
    layout(location = 0) uniform uint scale;
    layout(std140, binding = 1) uniform Offset { uint offset; };
    layout(std430, binding = 2) buffer Values { uint values[]; };
    void main() {
      uint i = gl_GlobalInvocationID.x;
      values[i] = i * scale + offset + gl_NumWorkGroups.x;
    })"}});
  // The separable flag takes effect at the next link, so it has to be set before glLinkProgram;
  // glUseProgramStages refuses a program linked without it.
  glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program));
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glUseProgramStages(pipeline, GL_COMPUTE_SHADER_BIT, program);
  // A program made current with glUseProgram would take precedence over the bound pipeline, so
  // this test makes none current.
  glBindProgramPipeline(pipeline);
  // The std140 block holds one uint but is padded to 16 bytes, hence four words.
  bind_words(GL_UNIFORM_BUFFER, 1, {0, 0, 0, 0});
  bind_words(GL_SHADER_STORAGE_BUFFER, 2, std::vector<GLuint>(6));

  // The second round uses other values with the same program and buffers, so anything kept from
  // the first round shows up as a wrong result.
  for (auto [scale, offset] : {std::pair<GLuint, GLuint>{10, 100}, {20, 200}}) {
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof offset, &offset);
    // Sets the uniform on the program object itself, as there is no current program for
    // glUniform1ui to act on.
    glProgramUniform1ui(program, 0, scale);
    glDispatchCompute(3, 1, 1);
    // What the dispatch read is its own, whenever it runs.
    const GLuint later = 5000;
    // Made after the dispatch and before its results are read; if it reached the dispatch, element
    // 0 would be 5003 instead of 103.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof later, &later);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<GLuint> expected;
    // The 3 is the number of groups. In the first round element 4 is 4 * 10 + 100 + 3 = 143.
    for (GLuint i = 0; i < 6; ++i) expected.push_back(i * scale + offset + 3);
    EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 6), expected) << scale;
  }
  glDeleteProgramPipelines(1, &pipeline);
}

// A uniform structure may hold an image, which the program lists and binds like any other.
TEST_F(ComputeTest, AnImageInAStructureIsListedAndWritten) {
  const GLuint texture = bind_new_row_texture(1);
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  // The image has no binding qualifier, so it uses image unit 0, where the texture was bound
  // above.
  const GLuint program = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    struct Target { float unused; layout(rgba8) writeonly highp image2D image; };
    uniform Target target;
    void main() { imageStore(target.image, ivec2(0), vec4(0, 1, 0, 1)); })"}});
  const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, "target.image");
  ASSERT_NE(index, GL_INVALID_INDEX);
  const GLenum property = GL_TYPE;
  // Starts as a value that is no uniform type, so a query that wrote nothing can't pass the
  // comparison.
  GLint type = GL_NONE;
  glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &type);
  EXPECT_EQ(type, GL_IMAGE_2D);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);

  use_program({kCoveringVertexShader,
               {GL_FRAGMENT_SHADER,
                "uniform sampler2D image; in vec2 place; out vec4 color;"
                "void main() { color = texture(image, place); }"}});
  cover();
  EXPECT_EQ(pixel(0, 0), kGreen);
}

// A group as long as the limit on one axis runs each of its invocations once; one more is a compile error, and a group
// of more invocations in all than the limit is a link error.
TEST_F(ComputeTest, AGroupAtTheLimitsRunsWholeAndOnePastThemIsRefused) {
  const GLint invocations = limit(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS);
  for (GLuint axis = 0; axis < 3; ++axis) {
    GLint most = 0;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, axis, &most);
    // One axis may allow more than a whole group may hold, and the other two axes are 1 here, so
    // the smaller limit is the longest group that can link.
    const GLuint size = std::min(most, invocations);
    // Builds the shader with only the chosen axis set: axis 1 and length 4 give
    // "layout(local_size_y = 4) in;". The axes left out default to 1.
    auto source = [axis](GLuint length) {
      return "layout(local_size_" + std::string(1, "xyz"[axis]) + " = " + std::to_string(length) + R"() in;
        layout(std430, binding = 0) buffer Seen { uint groups; uint seen[]; };
        void main() {
          if (gl_LocalInvocationIndex == 0u) atomicAdd(groups, 1u);
          atomicAdd(seen[gl_LocalInvocationIndex], gl_WorkGroupID.x + 1u);
        })";
    };
    use_program({{GL_COMPUTE_SHADER, source(size)}});
    bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(1 + size));
    glDispatchCompute(2, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    // Group 0 adds 1 and group 1 adds 2 to each element, so 3 means both ran it once; a group that
    // ran twice in place of the other would give 2 or 4.
    std::vector<GLuint> expected(1 + size, 1 + 2);
    expected[0] = 2;
    EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1 + size), expected) << "axis " << axis;
    // Uses `most` rather than `size`, because the compile error comes from the limit of the axis
    // and not from the total.
    EXPECT_THROW(compile_program({{GL_COMPUTE_SHADER, source(most + 1)}}), std::runtime_error) << "axis " << axis;
  }
  // Twice the permitted invocations in all. The shader is expected to compile, as compile_program
  // would throw otherwise, and to fail only when linked.
  const GLuint program = compile_program({{GL_COMPUTE_SHADER, "layout(local_size_x = " + std::to_string(invocations) +
                                                                  ", local_size_y = 2) in; void main() {}"}});
  glLinkProgram(program);
  EXPECT_FALSE(is_linked(program));
  glDeleteProgram(program);
}

// Shared variables may fill the limit, whatever their types; a word more is refused.
TEST_F(ComputeTest, SharedVariablesFillTheLimitAndNoMore) {
  const GLint bytes = limit(GL_MAX_COMPUTE_SHARED_MEMORY_SIZE);
  // A mat4 takes 64 bytes, so one matrix fewer than would fit leaves 64 bytes for other types.
  // With a limit of 16384 bytes that is 255 matrices, or 16320 bytes.
  const std::string words = std::to_string(bytes / 4), matrices = std::to_string(bytes / 64 - 1);
  // In the second case vec4[3] and uint[4] fill the last 64 bytes with 48 + 16; in the fourth
  // uvec4[2][2] fills them alone, so the bool is what goes past the limit.
  const struct {
    std::string declarations;
    bool fits;
  } kCases[] = {
      {"shared uint cells[" + words + "];", true},
      {"struct Cell { mat4 m; }; shared Cell cells[" + matrices + "]; shared vec4 rest[3]; shared uint last[4];", true},
      {"shared uint cells[" + words + "]; shared uint more;", false},
      {"shared mat4 cells[" + matrices + "]; shared uvec4 rest[2][2]; shared bool more;", false},
  };
  for (const auto& [declarations, fits] : kCases) {
    const std::string source = "layout(local_size_x = 1) in;" + declarations +
                               "layout(std430, binding = 0) buffer Out { uint value; };"
                               "void main() { value = uint(cells.length()); }";
    // A refusal may come from the compiler, as an exception, or from the linker, as a failed link;
    // both count, and a case that should fit fails the test either way.
    try {
      const GLuint program = compile_program({{GL_COMPUTE_SHADER, source}});
      glLinkProgram(program);
      EXPECT_EQ(is_linked(program), fits) << declarations;
      glDeleteProgram(program);
    } catch (const std::runtime_error&) {
      EXPECT_FALSE(fits) << declarations;
    }
  }
}

// Counts at the limit dispatch every group, and an indirect command past the limit or with a zero count none.
TEST_F(ComputeTest, CountsAtTheLimitRunEveryGroup) {
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Groups { uint count; uint last[3]; };
    void main() {
      atomicAdd(count, 1u);
      atomicMax(last[0], gl_WorkGroupID.x);
      atomicMax(last[1], gl_WorkGroupID.y);
      atomicMax(last[2], gl_WorkGroupID.z);
    })"}});
  GLint most = 0;
  glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &most);
  const GLuint largest = most;
  // The first three put the largest count on each axis in turn. The last has different counts on
  // all axes, so swapped axes would show: 105 groups with highest IDs 2, 4 and 6.
  const std::array<GLuint, 3> kCounts[] = {{largest, 1, 1}, {1, largest, 1}, {1, 1, largest}, {3, 5, 7}};
  for (const auto& counts : kCounts) {
    bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(4));
    glDispatchCompute(counts[0], counts[1], counts[2]);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    // Group IDs start at 0, so the highest on each axis is its count less one.
    EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 4),
                ElementsAre(counts[0] * counts[1] * counts[2], counts[0] - 1, counts[1] - 1, counts[2] - 1));
  }
  // Three commands of three words: a full axis times two, one group more than the limit, and a
  // zero in the middle count.
  make_buffer(GL_DISPATCH_INDIRECT_BUFFER, std::vector<GLuint>{largest, 2, 1, largest + 1, 1, 1, 4, 0, 4});
  const GLuint kExpected[] = {2 * largest, 0, 0};
  for (GLuint command = 0; command < 3; ++command) {
    bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(4));
    // The offset is in bytes, so command 1 starts at 12 and command 2 at 24.
    glDispatchComputeIndirect(command * 3 * sizeof(GLuint));
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1)[0], kExpected[command]) << "command " << command;
  }
}

// An indirect dispatch reads its command as it stands when the dispatch is made: after an update of the buffer, and
// after a dispatch that rewrote it, which a later update follows in turn.
TEST_F(ComputeTest, AnIndirectDispatchReadsTheCommandAsItWasLastWritten) {
  const GLuint count = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Count { uint groups; };
    void main() { atomicAdd(groups, 1u); })"}});
  const GLuint rewrite = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 1) writeonly buffer Command { uvec3 command; };
    void main() { command = uvec3(3, 2, 1); })"}});
  const GLuint groups = bind_words(GL_SHADER_STORAGE_BUFFER, 0, {0});
  const GLuint command = make_buffer(GL_DISPATCH_INDIRECT_BUFFER, std::vector<GLuint>{2, 1, 1});
  // Lets the `rewrite` program store into the very buffer that indirect dispatches read. It also
  // moves the general storage binding to this buffer, which is why `groups` is bound again before
  // the final read.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, command);
  auto update = [](GLuint x) {
    const GLuint words[3] = {x, 1, 1};
    glBufferSubData(GL_DISPATCH_INDIRECT_BUFFER, 0, sizeof words, words);
  };
  glUseProgram(count);
  glDispatchComputeIndirect(0);
  update(5);
  glDispatchComputeIndirect(0);
  glUseProgram(rewrite);
  glDispatchCompute(1, 1, 1);
  // The next reader is the indirect dispatch itself, so the command bit is the one needed here.
  glMemoryBarrier(GL_COMMAND_BARRIER_BIT);
  glUseProgram(count);
  glDispatchComputeIndirect(0);
  glUseProgram(rewrite);
  glDispatchCompute(1, 1, 1);
  // The next access is glBufferSubData, so here it is the update bit; the new command must land
  // after the shader's write and not beneath it.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  update(10);
  glUseProgram(count);
  glDispatchComputeIndirect(0);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, groups);
  // Each term is one counted dispatch, 23 in all. Had the last one still used the shader's 3 x 2 x
  // 1 command, the sum would be 19.
  EXPECT_THAT(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1), ElementsAre(2 + 5 + 3 * 2 + 10));
}

// Each later use of what a dispatch wrote, after the barrier bit that names it, sees all of it; an update of a buffer
// that a dispatch reads comes after the dispatch, however soon the update is made.
TEST_F(ComputeTest, EachUseAfterItsBarrierSeesWhatADispatchWrote) {
  const GLuint fill = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 4) in;
    layout(std430, binding = 0) buffer Words { uint words[]; };
    uniform uint first;
    void main() { words[gl_GlobalInvocationID.x] = first + gl_GlobalInvocationID.x; })"}});
  // Leaves the buffer that the dispatch filled with first, first + 1, ... bound to `target`.
  auto fill_buffer = [fill](GLenum target, GLuint first, GLbitfield barrier) {
    // Zeros to begin with, so a use that came before the dispatch's writes would see 0 and not the
    // expected run of numbers. Two groups of four invocations fill the eight words.
    const GLuint buffer = make_buffer(target, std::vector<GLuint>(8));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    glUseProgram(fill);
    glUniform1ui(glGetUniformLocation(fill, "first"), first);
    glDispatchCompute(2, 1, 1);
    // The caller names the one bit that fits its next use, so each check below rests on that bit
    // alone.
    glMemoryBarrier(barrier);
    return buffer;
  };
  auto draws_green = [this](const std::string& declarations, const std::string& condition) {
    use_check(declarations, condition);
    // Clears what an earlier check drew, so its green can't count for this one.
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    return pixel(1, 1) == kGreen && pixel(kSize - 1, kSize - 1) == kGreen;
  };
  bind_new_vertex_array();

  const GLuint attributes = fill_buffer(GL_ARRAY_BUFFER, 0, GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
  // Corners 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
  // target. Zeros would put every corner at one point and draw nothing.
  use_program({{GL_VERTEX_SHADER, R"(
    in uint corner;
    void main() { gl_Position = vec4(vec2(corner & 1u, corner >> 1u) * 4.0 - 1.0, 0, 1); })"},
               kWhiteFragmentShader});
  glBindBuffer(GL_ARRAY_BUFFER, attributes);
  // The call records the buffer bound to GL_ARRAY_BUFFER at this moment, and its integer form
  // delivers the words unconverted, as the shader's uint input requires.
  glVertexAttribIPointer(0, 1, GL_UNSIGNED_INT, 0, nullptr);
  glEnableVertexAttribArray(0);
  glClear(GL_COLOR_BUFFER_BIT);
  cover();
  EXPECT_EQ(pixel(kSize / 2, kSize / 2), kWhite) << "vertex attributes";
  // The same vertex array serves the draws below, which should not go on fetching from this
  // buffer.
  glDisableVertexAttribArray(0);

  glBindBufferBase(GL_UNIFORM_BUFFER, 2, fill_buffer(GL_UNIFORM_BUFFER, 40, GL_UNIFORM_BARRIER_BIT));
  EXPECT_TRUE(
      draws_green("layout(std140, binding = 2) uniform Words { uvec4 words; };", "words == uvec4(40, 41, 42, 43)"))
      << "uniform block";

  // The first word is green as a packed RGBA8 texel and the others count up from it, so only texel
  // 0 is compared.
  fill_buffer(GL_PIXEL_UNPACK_BUFFER, kGreen, GL_PIXEL_BUFFER_BARRIER_BIT);
  bind_new_row_texture(8);
  // With an unpack buffer bound, null is an offset into it, so the texels come from the dispatch's
  // output.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 8, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // While the buffer stays bound, a later upload would take its client pointer for an offset.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  EXPECT_TRUE(draws_green("uniform sampler2D image;", "texelFetch(image, ivec2(0), 0) == vec4(0, 1, 0, 1)"))
      << "pixel unpack buffer";

  const GLuint words = fill_buffer(GL_SHADER_STORAGE_BUFFER, 100, GL_BUFFER_UPDATE_BARRIER_BIT);
  const GLuint changed = 9;
  // The size of one word is also the offset of the second, so only word 1 changes, from 101 to 9,
  // and the copy must show that along with the dispatch's other words.
  glBufferSubData(GL_SHADER_STORAGE_BUFFER, sizeof changed, sizeof changed, &changed);
  const GLuint copy = make_buffer(GL_COPY_WRITE_BUFFER, std::vector<GLuint>(8));
  glBindBuffer(GL_COPY_READ_BUFFER, words);
  glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, 8 * sizeof(GLuint));
  EXPECT_THAT(read_buffer<GLuint>(GL_COPY_WRITE_BUFFER, 8), ElementsAre(100, 9, 102, 103, 104, 105, 106, 107))
      << "buffer update and copy";
  glDeleteBuffers(1, &copy);

  // A dispatch that copies `source` into `target`, with an update of `source` right after it.
  const GLuint copier = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 8) in;
    layout(std430, binding = 0) writeonly buffer Target { uint target[]; };
    layout(std430, binding = 1) readonly buffer Source { uint source[]; };
    void main() { target[gl_LocalInvocationIndex] = source[gl_LocalInvocationIndex]; })"}});
  const std::vector<GLuint> later(8, 9);
  // Three ways to change the source: writing into it, mapping it, and giving it new storage. All
  // act on the general storage binding, so the source must be bound there when they run.
  const std::function<void()> kUpdates[] = {
      [&] { glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 8 * sizeof(GLuint), later.data()); },
      [&] {
        void* data = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, 8 * sizeof(GLuint), GL_MAP_WRITE_BIT);
        std::memcpy(data, later.data(), 8 * sizeof(GLuint));
        glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
      },
      [&] { glBufferData(GL_SHADER_STORAGE_BUFFER, 8 * sizeof(GLuint), later.data(), GL_STATIC_DRAW); }};
  for (size_t update = 0; update < std::size(kUpdates); ++update) {
    const GLuint target = bind_words(GL_SHADER_STORAGE_BUFFER, 0, std::vector<GLuint>(8));
    // Bound after the target so that the general binding is left on the source, which the updates
    // then change.
    bind_words(GL_SHADER_STORAGE_BUFFER, 1, std::vector<GLuint>(8, 7));
    glUseProgram(copier);
    glDispatchCompute(1, 1, 1);
    // The update follows the dispatch with no barrier between, as the shader only reads the
    // source. The copy must still hold the old 7s and none of the new 9s.
    kUpdates[update]();
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, target);
    EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 8), std::vector<GLuint>(8, 7)) << "update " << update;
  }
}

// Fragments that add to a storage buffer finish before a draw after the barrier reads it, also within one pass, and
// with early tests only the fragments that pass them run.
TEST_F(ComputeTest, FragmentWritesReachTheDrawAfterTheBarrier) {
  const GLuint sum = bind_words(GL_SHADER_STORAGE_BUFFER, 0, {0});
  bind_new_vertex_array();
  glEnable(GL_DEPTH_TEST);
  for (bool early : {false, true}) {
    for (GLbitfield by_region : {0, 1}) {
      // Starts the sum from 0 again for each combination; the buffer object is the same, so its
      // binding at index 0 still holds.
      glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), std::vector<GLuint>(1).data(), GL_STATIC_DRAW);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      use_program({kCoveringVertexShader,
                   {GL_FRAGMENT_SHADER, std::string(early ? "layout(early_fragment_tests) in;" : "") + R"(
                      layout(std430, binding = 0) buffer Sum { uint sum; };
                      out vec4 color;
                      void main() { atomicAdd(sum, 1u); color = vec4(0, 0, 1, 1); })"}});
      // The second cover fails the depth test everywhere.
      cover();
      cover();
      by_region ? glMemoryBarrierByRegion(GL_SHADER_STORAGE_BARRIER_BIT)
                : glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
      // A shader runs before the depth test unless it asks for early tests, so the second cover's
      // fragments add to the sum even though they are then discarded. With early tests they never
      // run, and only the first cover counts.
      const GLuint fragments = kSize * kSize * (early ? 1 : 2);
      // The check is drawn over depths already written and would fail the usual test like the
      // second cover, so it is let through and GL_LESS is restored for the next round.
      glDepthFunc(GL_ALWAYS);
      use_check("layout(std430, binding = 0) readonly buffer Sum { uint sum; };",
                "sum == " + std::to_string(fragments) + "u");
      cover();
      glDepthFunc(GL_LESS);
      EXPECT_EQ(pixel(0, 0), kGreen) << "early " << early << ", by region " << by_region;
      EXPECT_EQ(pixel(kSize - 1, kSize - 1), kGreen) << "early " << early << ", by region " << by_region;
    }
  }
  glDisable(GL_DEPTH_TEST);
  glDeleteBuffers(1, &sum);
}

}  // namespace
}  // namespace quor::test
