// The draw mode of the Vulkan runner, against the same program drawn by GLES from its GLSL ES source: the pixels of
// the two ways must be equal, gradients of interpolated inputs and of the fragment's position included.
#include <gtest/gtest.h>

#include <cstring>

#include "examples/headless.h"
#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

constexpr char kVertex[] = R"(#version 310 es
layout(location = 0) in highp vec4 position;
layout(location = 1) in highp vec3 colour;
out highp vec3 v_colour;
void main() {
  gl_Position = position;
  v_colour = colour;
})";

constexpr char kFragment[] = R"(#version 310 es
precision highp float;
in highp vec3 v_colour;
uniform vec4 scale;
uniform float bias;
layout(location = 0) out vec4 o_colour;
void main() {
  o_colour = vec4(v_colour, 1.0) * scale + bias + vec4(0.0, 0.0, gl_FragCoord.x / 32.0, gl_FragCoord.y / 64.0);
})";

constexpr std::array<float, 16> kQuad = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
constexpr std::array<float, 12> kColours = {0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 0.4f, 0.5f, 0.0f, 0.6f, 0.2f, 0.7f, 1.0f};
constexpr std::array<float, 4> kScale = {0.5f, 1.0f, 0.75f, 0.25f}, kClear = {0.125f, 0.25f, 0.5f, 1.0f};
constexpr float kBias = 0.0625f;
constexpr uint16_t kIndices[] = {0, 1, 2, 1, 3, 2};
constexpr GLsizei kSide = VulkanRunner::kDrawSide;

std::vector<uint8_t> gles_pixels() {
  const headless::Context egl(kSide, kSide);
  const GLuint program = headless::use_program({{GL_VERTEX_SHADER, kVertex}, {GL_FRAGMENT_SHADER, kFragment}});
  glUniform4fv(glGetUniformLocation(program, "scale"), 1, kScale.data());
  glUniform1f(glGetUniformLocation(program, "bias"), kBias);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, kQuad.data());
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, kColours.data());
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawElements(GL_TRIANGLES, std::size(kIndices), GL_UNSIGNED_SHORT, kIndices);
  const std::vector<uint32_t> pixels = headless::read_pixels(kSide, kSide);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDeleteProgram(program);
  std::vector<uint8_t> bytes(pixels.size() * sizeof(uint32_t));
  std::memcpy(bytes.data(), pixels.data(), bytes.size());
  return bytes;
}

TEST(VulkanDrawTest, PaintsWhatGlesPaintsFromTheSource) {
  const Tools tools;
  const Tools::RelaxedStage vertex = tools.relaxed_stage(kVertex, "vert");
  const Tools::RelaxedStage fragment = tools.relaxed_stage(kFragment, "frag");
  ASSERT_GE(fragment.block_binding, 0);
  std::vector<uint8_t> block(fragment.offsets.at("bias") + sizeof(float));
  std::memcpy(&block[fragment.offsets.at("scale")], kScale.data(), sizeof(kScale));
  std::memcpy(&block[fragment.offsets.at("bias")], &kBias, sizeof(kBias));
  VulkanRunner runner;
  const std::vector<uint8_t> drawn = runner.draw(
      vertex.words, fragment.words, {{0, 4, {kQuad.begin(), kQuad.end()}}, {1, 3, {kColours.begin(), kColours.end()}}},
      {{uint32_t(fragment.block_binding), VK_SHADER_STAGE_FRAGMENT_BIT, block}}, kClear);
  // The first row of both is the one at the least y of the viewport.
  EXPECT_EQ(drawn, gles_pixels());
}

}  // namespace
}  // namespace quor::test
