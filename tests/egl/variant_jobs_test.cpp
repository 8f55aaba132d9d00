// Each variant of a shader draws what the shader draws without it, and the simulated GPU shows that it ran: a pilot is
// a job of its own, the position and attribute shaders of an indexed draw take the place of two jobs, and the variant
// for whole fragments is code of its own.

#include "simulator/kernel/control.h"
#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::Each;

class VariantJobsTest : public GlTest {
 protected:
  // True where `place` is interpolated at the centre of the pixel.
  static std::string at_pixel_centres() {
    const std::string size = std::to_string(kSize) + ".0";
    return "abs(place.x * " + size + " - gl_FragCoord.x) < 0.01 && abs(place.y * " + size + " - gl_FragCoord.y) < 0.01";
  }
};

// The jobs that the GPU ran for `work`.
template <typename Work>
uint64_t count_jobs(Work work) {
  glFinish();
  const uint64_t before = sim::control::statistics().jobs;
  work();
  glFinish();
  return sim::control::statistics().jobs - before;
}

// The same sums, once in a shader that a pilot serves and once where every step depends on the fragment, so that no
// pilot can take any of it over. The pilot runs as a job of its own, and the fragment jobs of its pass wait for an
// empty pass, which the next pass, without a pilot, no longer has. Both read `place`, which has its own cost in jobs.
TEST_F(VariantJobsTest, APilotDrawsWhatTheShaderAloneDraws) {
  const float identity[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float values[] = {1, 2, 3, 4};
  constexpr float kExpected = (2 * 4 + 12) * 2;
  std::vector<uint32_t> images[2];
  uint64_t jobs[2];
  for (size_t depends_on_place = 0; depends_on_place < 2; ++depends_on_place) {
    const std::string input = depends_on_place ? "(v * step(0.0, place.x))" : "v";
    const GLuint program = use_check(
        "uniform mat4 m; uniform vec4 v; uniform float expected;",
        "abs(dot(m * " + input + ", " + input + ".wzyx) * sqrt(" + input + ".w) - expected) < 0.01 && place.x >= 0.0");
    glUniformMatrix4fv(glGetUniformLocation(program, "m"), 1, GL_FALSE, identity);
    glUniform4fv(glGetUniformLocation(program, "v"), 1, values);
    glUniform1f(glGetUniformLocation(program, "expected"), kExpected);
    jobs[depends_on_place] = count_jobs([&] { images[depends_on_place] = render(cover); });
  }
  EXPECT_THAT(images[0], Each(kGreen));
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(jobs[0], jobs[1] + 2);
}

// An indexed draw runs the position shader and the attribute shader in one job, in the place of a vertex job and a
// tiler job.
TEST_F(VariantJobsTest, ThePositionAndAttributeShadersDrawWhatTheVertexShaderDraws) {
  use_check("", at_pixel_centres());
  const GLuint indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<uint16_t>{0, 1, 2});
  std::vector<uint32_t> images[2];
  const uint64_t plain = count_jobs([&] { images[0] = render(cover); });
  const uint64_t split =
      count_jobs([&] { images[1] = render([] { glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr); }); });
  EXPECT_THAT(images[0], Each(kGreen));
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(split + 1, plain);
  glDeleteBuffers(1, &indices);
}

// A vertex shader that is more than a few steps, here one with a loop, keeps its variants too. The product of the
// matrix and the vector is a pilot's to make, unless it depends on the vertex; the indexed draw runs the position and
// attribute shaders in one job, unless the shader writes a point size, which a position shader cannot.
TEST_F(VariantJobsTest, AVertexShaderWithALoopRunsItsPilotAndItsPositionAndAttributeShaders) {
  struct Case {
    const char* input;
    const char* more;
    bool has_pilot;
    bool is_split;
  };
  constexpr Case kCases[] = {
      {"v", "", true, true}, {"(v * step(0.0, place.x))", "", false, true}, {"v", "gl_PointSize = 1.0;", true, false}};
  const float identity[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float vector[] = {1, 2, 3, 4};
  const float terms[] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f};
  const GLuint indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<uint16_t>{0, 1, 2});
  std::vector<uint32_t> first;
  std::vector<uint64_t> jobs;
  for (const Case& shader : kCases) {
    SCOPED_TRACE(std::string(shader.input) + shader.more);
    const GLuint program = use_program({{GL_VERTEX_SHADER, R"(
      uniform mat4 m; uniform vec4 v; uniform vec4 terms[4]; uniform int count;
      out vec2 place; out vec4 sum;
      void main() {
        place = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0;
        sum = m * )" + std::string(shader.input) + R"(;
        for (int i = 0; i < count; ++i) sum += terms[i] * step(0.0, place.y);
        gl_Position = vec4(place * 2.0 - 1.0, 0.0, 1.0);)" + shader.more +
                                                               "}"},
                                        {GL_FRAGMENT_SHADER, R"(
      in vec2 place; in vec4 sum;
      out vec4 color;
      void main() {
        bool right = all(lessThan(abs(sum - vec4(1.5, 2.5, 3.5, 4.5)), vec4(0.01))) && place.x >= 0.0;
        color = right ? vec4(0, 1, 0, 1) : vec4(1, 0, 0, 1);
      })"}});
    glUniformMatrix4fv(glGetUniformLocation(program, "m"), 1, GL_FALSE, identity);
    glUniform4fv(glGetUniformLocation(program, "v"), 1, vector);
    glUniform4fv(glGetUniformLocation(program, "terms"), 4, terms);
    glUniform1i(glGetUniformLocation(program, "count"), 4);
    std::vector<uint32_t> arrays, elements;
    const uint64_t array_jobs = count_jobs([&] { arrays = render(cover); });
    const uint64_t element_jobs =
        count_jobs([&] { elements = render([] { glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr); }); });
    if (first.empty()) first = arrays;
    EXPECT_THAT(arrays, Each(kGreen));
    EXPECT_EQ(arrays, first);
    EXPECT_EQ(elements, first);
    EXPECT_EQ(element_jobs + shader.is_split, array_jobs);
    jobs.push_back(array_jobs);
  }
  // The pilot is a job of its own; the second case has none.
  for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(jobs[i], jobs[1] + kCases[i].has_pilot) << i;
  glDeleteBuffers(1, &indices);
}

// The code that ran for `work`'s fragments; `work` ends with one draw.
template <typename Work>
uint64_t fragment_shader_of(Work work) {
  work();
  glFinish();
  return sim::control::statistics().last_fragment_shader;
}

// Shading each sample of a multisampled target takes the variant for whole fragments out of use: the draws run two
// pieces of code, and resolve to the same image. The variant pays for a short shader that reads its position; one that
// reads nothing at the sample has no such variant and runs its one piece either way.
TEST_F(VariantJobsTest, TheVariantForWholeFragmentsDrawsWhatSampleShadingDraws) {
  struct Case {
    const char* condition;
    bool has_variant;
  };
  constexpr Case kCases[] = {{"gl_FragCoord.x >= 0.0", true}, {"gl_FrontFacing", false}};
  constexpr GLsizei kSamples = 4;
  const GLuint framebuffer = bind_new_framebuffer();
  const GLuint target = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, kSamples);
  // The pixels that `cover` leaves, resolved, and the code that ran for them.
  const auto draw = [&](std::vector<uint32_t>& image) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    glFinish();
    const uint64_t code = sim::control::statistics().last_fragment_shader;
    // The resolve runs code of its own.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    image = pixels();
    return code;
  };
  for (const Case& shader : kCases) {
    SCOPED_TRACE(shader.condition);
    use_check("", shader.condition);
    std::vector<uint32_t> per_fragment, per_sample;
    const uint64_t whole = draw(per_fragment);
    glEnable(GL_SAMPLE_SHADING);
    glMinSampleShading(1.0f);
    const uint64_t each = draw(per_sample);
    glDisable(GL_SAMPLE_SHADING);
    EXPECT_EQ(per_fragment, per_sample);
    EXPECT_THAT(per_fragment, Each(kGreen));
    EXPECT_NE(whole, 0u);
    EXPECT_EQ(whole != each, shader.has_variant);
  }
  glDeleteRenderbuffers(1, &target);
  glDeleteFramebuffers(1, &framebuffer);
}

}  // namespace
}  // namespace quor::test
