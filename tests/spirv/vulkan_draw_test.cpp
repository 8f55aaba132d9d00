// The draw mode of the Vulkan runner, against the same program drawn by GLES from its GLSL ES source: the pixels of
// the two ways must be equal, gradients of interpolated inputs and of the fragment's position included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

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

// A scene of 65 draws, more than one group of draws holds: a triangle, direct, indexed, instanced, indirect and
// indirect-count draws, each triangle in a cell of its own, most in one colour and some with a colour for each corner.
// Vulkan draws it, copied back by the command buffer, as the model of each triangle's pixels says, and as GLES draws
// it from the same source: exactly in one colour, within a unit where the colour is interpolated. Submitting the
// command buffer again repeats the picture.
constexpr char kSceneVertex[] = R"(#version 310 es
layout(location = 0) in highp vec2 position;
layout(location = 1) in highp vec4 colour;
layout(location = 2) in highp float one_colour;
layout(location = 3) in highp vec2 offset;
out highp vec4 v_colour;
flat out highp vec4 v_flat_colour;
flat out highp float v_one_colour;
void main() {
  gl_Position = vec4(position + offset, 0.0, 1.0);
  v_colour = colour;
  v_flat_colour = colour;
  v_one_colour = one_colour;
})";

constexpr char kSceneFragment[] = R"(#version 310 es
in highp vec4 v_colour;
flat in highp vec4 v_flat_colour;
flat in highp float v_one_colour;
layout(location = 0) out highp vec4 o_colour;
void main() { o_colour = v_one_colour > 0.5 ? v_flat_colour : v_colour; })";

// Cells of 8 by 9 pixels, 9 to a row: the triangle of cell c is drawn by
//   cell 0          a draw of its own              cells 25 to 44   indexed draws, their corners reversed
//   cells 1 to 24   direct draws                   cells 45 to 48   the four instances of one draw
//   cells 49 to 58  one indirect draw of 10        cells 59 to 70   an indirect-count draw of at most 12, counting 9
constexpr uint32_t kSceneSide = 72, kCellWidth = 8, kCellHeight = 9, kCellsInRow = 9, kCells = 71;
constexpr uint32_t kDirect = 1, kIndexed = 25, kInstanced = 45, kInstances = 4, kIndirect = 49, kCounted = 59;
constexpr uint32_t kIndirectDraws = kCounted - kIndirect, kCountedMost = kCells - kCounted, kCountedDrawn = 9;

struct SceneCorner {
  std::array<double, 2> pixel;  // From the corner of the target at the least x and y.
  std::array<float, 4> colour;
};
using SceneTriangle = std::array<SceneCorner, 3>;

bool one_colour(uint32_t cell) { return cell % 5 != 2; }

SceneTriangle scene_triangle(uint32_t cell) {
  const double x = cell % kCellsInRow * kCellWidth, y = cell / kCellsInRow * kCellHeight;
  const double lean = 0.1 * (cell % 3);
  SceneTriangle triangle = {
      {{{x + 0.6 + lean, y + 0.7}, {}}, {{x + 7.3, y + 1.2 + lean}, {}}, {{x + 2.1 - lean, y + 8.4}, {}}}};
  const std::array<float, 4> flat = {float(cell * 37 % 256) / 255, float((cell * 91 + 40) % 256) / 255,
                                     float(255 - cell * 3) / 255, 1};
  for (unsigned k = 0; k < 3; ++k) {
    std::array<float, 4> corner = {0, 0, 0, 1};
    corner[(k + cell) % 3] = 1;
    triangle[k].colour = one_colour(cell) ? flat : corner;
  }
  return triangle;
}

// What the model paints at a pixel, and whether its colour is interpolated.
struct ModelledPixel {
  std::array<uint8_t, 4> rgba{};
  bool interpolated = false;
};

std::vector<ModelledPixel> scene_model() {
  std::vector<ModelledPixel> model(kSceneSide * kSceneSide);
  const auto paint = [&](const SceneTriangle& triangle, bool interpolated) {
    const auto edge = [&](unsigned from, const std::array<double, 2>& p) {
      const auto& a = triangle[from].pixel;
      const auto& b = triangle[(from + 1) % 3].pixel;
      return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
    };
    const double area = edge(0, triangle[2].pixel);
    for (uint32_t y = 0; y < kSceneSide; ++y) {
      for (uint32_t x = 0; x < kSceneSide; ++x) {
        const std::array<double, 2> centre = {x + 0.5, y + 0.5};
        // The weight of each corner: that of the edge across from it.
        std::array<double, 3> weights;
        for (unsigned k = 0; k < 3; ++k) weights[(k + 2) % 3] = edge(k, centre) / area;
        if (std::ranges::any_of(weights, [](double w) { return w < 0; })) continue;
        ModelledPixel& pixel = model[y * kSceneSide + x];
        pixel.interpolated = interpolated;
        for (unsigned c = 0; c < 4; ++c) {
          double value = 0;
          for (unsigned k = 0; k < 3; ++k) value += weights[k] * triangle[k].colour[c];
          pixel.rgba[c] = uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        }
      }
    }
  };
  for (uint32_t cell = 0; cell < kCounted + kCountedDrawn; ++cell) {
    if (cell > kInstanced && cell < kInstanced + kInstances) continue;
    paint(scene_triangle(cell), !one_colour(cell));
  }
  for (uint32_t instance = 1; instance < kInstances; ++instance) {
    SceneTriangle moved = scene_triangle(kInstanced);
    for (SceneCorner& corner : moved) corner.pixel[0] += instance * kCellWidth;
    paint(moved, !one_colour(kInstanced));
  }
  return model;
}

// The inputs, indices and draws of the scene for both ways.
VulkanRunner::Scene scene_of() {
  VulkanRunner::Scene scene{.side = kSceneSide};
  std::vector<float> positions, colours, one_colours;
  for (uint32_t cell = 0; cell < kCells; ++cell) {
    for (const SceneCorner& corner : scene_triangle(cell)) {
      for (double p : corner.pixel) positions.push_back(float(p / kSceneSide * 2 - 1));
      colours.insert(colours.end(), corner.colour.begin(), corner.colour.end());
      one_colours.push_back(one_colour(cell));
    }
  }
  std::vector<float> offsets;
  for (uint32_t instance = 0; instance < kInstances; ++instance)
    offsets.insert(offsets.end(), {float(instance * kCellWidth * 2) / kSceneSide, 0});
  scene.inputs = {{0, 2, positions}, {1, 4, colours}, {2, 1, one_colours}, {3, 2, offsets, {}, true}};
  for (uint32_t cell = kIndexed; cell < kInstanced; ++cell)
    scene.indices.insert(scene.indices.end(), {uint16_t(3 * cell + 2), uint16_t(3 * cell + 1), uint16_t(3 * cell)});
  for (uint32_t cell = kIndirect; cell < kCells; ++cell) scene.commands.push_back({3, 1, 3 * cell, 0});
  scene.counted_commands = kCountedDrawn;
  using Kind = VulkanRunner::DrawKind;
  scene.draws.push_back({Kind::Direct, 0, 3});
  for (uint32_t cell = kDirect; cell < kIndexed; ++cell) scene.draws.push_back({Kind::Direct, 3 * cell, 3});
  for (uint32_t cell = kIndexed; cell < kInstanced; ++cell)
    scene.draws.push_back({Kind::Indexed, 3 * (cell - kIndexed), 3});
  scene.draws.push_back({Kind::Direct, 3 * kInstanced, 3, kInstances});
  scene.draws.push_back({Kind::Indirect, 0, kIndirectDraws});
  scene.draws.push_back({Kind::IndirectCount, kIndirectDraws, kCountedMost});
  return scene;
}

std::vector<uint8_t> gles_scene(const VulkanRunner::Scene& scene) {
  const headless::Context egl(kSceneSide, kSceneSide);
  headless::use_program({{GL_VERTEX_SHADER, kSceneVertex}, {GL_FRAGMENT_SHADER, kSceneFragment}});
  GLuint vertex_array = 0, element_buffer = 0, indirect_buffer = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  std::vector<GLuint> buffers(scene.inputs.size());
  glGenBuffers(GLsizei(buffers.size()), buffers.data());
  for (size_t i = 0; i < buffers.size(); ++i) {
    const VulkanRunner::VertexInput& input = scene.inputs[i];
    glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(input.values.size() * sizeof(float)), input.values.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(input.location, GLint(input.components), GL_FLOAT, GL_FALSE, 0, nullptr);
    glVertexAttribDivisor(input.location, input.per_instance);
    glEnableVertexAttribArray(input.location);
  }
  glGenBuffers(1, &element_buffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(scene.indices.size() * sizeof(uint16_t)), scene.indices.data(),
               GL_STATIC_DRAW);
  glGenBuffers(1, &indirect_buffer);
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirect_buffer);
  glBufferData(GL_DRAW_INDIRECT_BUFFER, GLsizeiptr(scene.commands.size() * sizeof(VkDrawIndirectCommand)),
               scene.commands.data(), GL_STATIC_DRAW);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // GLES has no count buffer: the counted commands are drawn one by one, as the indirect ones are.
  const auto indirect = [](uint32_t command) {
    glDrawArraysIndirect(GL_TRIANGLES,
                         reinterpret_cast<const void*>(uintptr_t{command} * sizeof(VkDrawIndirectCommand)));
  };
  for (const VulkanRunner::SceneDraw& draw : scene.draws) {
    switch (draw.kind) {
      case VulkanRunner::DrawKind::Direct:
        glDrawArraysInstanced(GL_TRIANGLES, GLint(draw.first), GLsizei(draw.count), GLsizei(draw.instances));
        break;
      case VulkanRunner::DrawKind::Indexed:
        glDrawElements(GL_TRIANGLES, GLsizei(draw.count), GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(uintptr_t{draw.first} * sizeof(uint16_t)));
        break;
      case VulkanRunner::DrawKind::Indirect:
        for (uint32_t n = 0; n < draw.count; ++n) indirect(draw.first + n);
        break;
      case VulkanRunner::DrawKind::IndirectCount:
        for (uint32_t n = 0; n < std::min(draw.count, scene.counted_commands); ++n) indirect(draw.first + n);
        break;
    }
  }
  const std::vector<uint32_t> pixels = headless::read_pixels(kSceneSide, kSceneSide);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
  glDeleteBuffers(1, &element_buffer);
  glDeleteBuffers(1, &indirect_buffer);
  glDeleteVertexArrays(1, &vertex_array);
  std::vector<uint8_t> bytes(pixels.size() * sizeof(uint32_t));
  std::memcpy(bytes.data(), pixels.data(), bytes.size());
  return bytes;
}

// The pixels that differ from what the model paints there: by any unit in one colour, by more where interpolated.
unsigned unlike_the_model(const std::vector<uint8_t>& drawn, const std::vector<ModelledPixel>& model,
                          const std::vector<uint8_t>& expected) {
  unsigned unlike = 0;
  for (size_t p = 0; p < model.size(); ++p) {
    const int tolerance = model[p].interpolated ? 1 : 0;
    for (unsigned c = 0; c < 4; ++c) {
      if (std::abs(int(drawn[4 * p + c]) - int(expected[4 * p + c])) > tolerance) {
        ++unlike;
        break;
      }
    }
  }
  return unlike;
}

TEST(VulkanDrawTest, ASceneOfEveryKindOfDrawPaintsWhatTheModelAndGlesPaint) {
  const std::vector<ModelledPixel> model = scene_model();
  std::vector<uint8_t> modelled;
  for (const ModelledPixel& pixel : model) modelled.insert(modelled.end(), pixel.rgba.begin(), pixel.rgba.end());
  const VulkanRunner::Scene scene = scene_of();
  const Tools tools;
  VulkanRunner runner;
  const std::vector<std::vector<uint8_t>> runs = runner.draw_scene(
      tools.relaxed_stage(kSceneVertex, "vert").words, tools.relaxed_stage(kSceneFragment, "frag").words, scene, 2);
  EXPECT_EQ(unlike_the_model(runs[0], model, modelled), 0u);
  EXPECT_EQ(unlike_the_model(runs[0], model, gles_scene(scene)), 0u);
  EXPECT_EQ(runs[1], runs[0]);
}

// The values that the vertex stages below pass: u and w run from 0 to 1 across the quad, along x and along y.
constexpr char kVaryingValues[] = R"(
layout(location = 0) in highp vec4 position;
highp float u() { return position.x * 0.5 + 0.5; }
highp float w() { return position.y * 0.5 + 0.5; }
)";

// A structure or block that the vertex stage writes and the fragment stage reads, and the colour that the fragment
// stage paints where the interpolated u and w have the values given.
struct PassedVaryings {
  const char* name;
  const char* version;
  const char* vertex;  // After kVaryingValues.
  const char* fragment;
  std::function<std::array<float, 4>(float u, float w)> colour;
};

const PassedVaryings kPassedVaryings[] = {
    {"a flat structure of a float, an unsigned vector and a vector", "310 es",
     R"(struct S { highp float a; highp uvec2 b; highp vec3 c; };
flat out S v;
void main() { gl_Position = position; v.a = 0.25; v.b = uvec2(51u, 204u); v.c = vec3(0.0, 0.5, 0.75); })",
     R"(struct S { highp float a; highp uvec2 b; highp vec3 c; };
flat in S v;
void main() { o = vec4(v.a, float(v.b.x) / 255.0, float(v.b.y) / 255.0, v.c.z); })",
     [](float, float) {
       return std::array{0.25f, 51 / 255.0f, 204 / 255.0f, 0.75f};
     }},
    // GLSL ES passes no arrays of structures, and no structures in structures, between stages.
    {"an array of structures", "450",
     R"(struct S { highp float a; highp vec2 b; };
out S v[2];
void main() {
  gl_Position = position;
  v[0] = S(u(), vec2(w(), 1.0 - u()));
  v[1] = S(1.0 - w(), vec2(0.5 * u(), 0.25));
})",
     R"(struct S { highp float a; highp vec2 b; };
in S v[2];
void main() { o = vec4(v[0].a, v[1].a, v[0].b.y * v[1].b.y + v[0].b.x * 0.5, v[1].b.x); })",
     [](float u, float w) {
       return std::array{u, 1 - w, (1 - u) * 0.25f + w * 0.5f, 0.5f * u};
     }},
    {"a structure nested in a structure beside a matrix", "450",
     R"(struct P { highp vec2 p; };
struct S { highp float f; P i; highp mat2 m; };
out S v;
void main() { gl_Position = position; v = S(u(), P(vec2(w(), 0.5)), mat2(0.125, 0.5 * u(), 0.75, 0.5 * w())); })",
     R"(struct P { highp vec2 p; };
struct S { highp float f; P i; highp mat2 m; };
in S v;
void main() { o = vec4(v.f * v.i.p.y + v.m[0].x, v.i.p.x, v.m[0].y + v.m[1].y, v.m[1].x); })",
     [](float u, float w) {
       return std::array{0.5f * u + 0.125f, w, 0.5f * (u + w), 0.75f};
     }},
    {"a block with an instance name read as one without, a flat integer among interpolated members", "320 es",
     R"(out Block { highp vec2 p; flat highp int k; highp float q; } b;
void main() { gl_Position = position; b.p = vec2(u(), w()); b.k = 7; b.q = 1.0 - u(); })",
     R"(in Block { highp vec2 p; flat highp int k; highp float q; };
void main() { o = vec4(p.x, p.y, float(k) / 8.0, q); })",
     [](float u, float w) {
       return std::array{u, w, 0.875f, 1 - u};
     }},
    {"members of a located block, which take locations in turn", "320 es",
     R"(layout(location = 2) out Block { highp float q; highp vec2 p; highp vec3 r; } b;
void main() { gl_Position = position; b.q = u(); b.p = vec2(w(), 0.25); b.r = vec3(0.5 * u(), 0.0, 0.125); })",
     R"(layout(location = 2) in Block { highp float q; highp vec2 p; highp vec3 r; } c;
void main() { o = vec4(c.q, c.p.x, c.p.y + c.r.x, c.r.z); })",
     [](float u, float w) {
       return std::array{u, w, 0.25f + 0.5f * u, 0.125f};
     }},
    // Vulkan matches by location and component, whatever holds the variables on either side.
    {"a located block read as loose variables, one flat", "450",
     R"(layout(location = 1) out Block { highp float q; highp vec2 p; flat highp int k; } b;
void main() { gl_Position = position; b.q = u(); b.p = vec2(w(), 0.25); b.k = 3; })",
     R"(layout(location = 2) in highp vec2 p;
layout(location = 3) flat in highp int k;
layout(location = 1) in highp float q;
void main() { o = vec4(q, p.x, p.y, float(k) / 4.0); })",
     [](float u, float w) {
       return std::array{u, w, 0.25f, 0.75f};
     }},
    {"loose variables read as a block that makes one flat", "450",
     R"(layout(location = 4) out highp vec3 r;
layout(location = 3) out highp float q;
layout(location = 5) out highp int k;
void main() { gl_Position = position; q = 1.0 - u(); r = vec3(0.5, w(), 0.5 * u()); k = 2; })",
     R"(layout(location = 3) in Block { highp float q; highp vec3 r; flat highp int k; };
void main() { o = vec4(q, r.y, r.z, r.x * float(k) / 4.0); })",
     [](float u, float w) {
       return std::array{1 - u, w, 0.5f * u, 0.25f};
     }},
    {"a structure read as loose variables", "450",
     R"(struct S { highp float a; highp vec2 b; };
layout(location = 2) out S s;
void main() { gl_Position = position; s = S(w(), vec2(0.75, u())); })",
     R"(layout(location = 2) in highp float a;
layout(location = 3) in highp vec2 b;
void main() { o = vec4(a, b.x, b.y, 0.5); })",
     [](float u, float w) {
       return std::array{w, 0.75f, u, 0.5f};
     }},
    // The quad keeps its place on the screen while w grows along x, so only a value interpolated without perspective
    // runs evenly across it.
    {"a block member read as a loose variable without perspective", "450",
     R"(layout(location = 0) out Block { highp float q; highp float r; } b;
void main() {
  highp float depth = 1.0 + 3.0 * u();
  gl_Position = vec4(position.xy * depth, 0.0, depth);
  b.q = u();
  b.r = w();
})",
     R"(layout(location = 0) noperspective in highp float q;
layout(location = 1) noperspective in highp float r;
void main() { o = vec4(q, r, 0.5, 1.0); })",
     [](float u, float w) {
       return std::array{u, w, 0.5f, 1.0f};
     }},
    {"components of a block's location read by loose variables, and a block of part of another", "450",
     R"(layout(location = 0) out Block {
  layout(location = 0, component = 0) highp vec2 a;
  layout(location = 0, component = 2) highp float b;
  layout(location = 1) highp vec2 c;
  layout(location = 2) highp float d;
} v;
void main() { gl_Position = position; v.a = vec2(u(), 0.125); v.b = w(); v.c = vec2(0.5, 1.0 - w()); v.d = 0.25; })",
     R"(layout(location = 0, component = 2) in highp float b;
layout(location = 0, component = 0) in highp vec2 a;
layout(location = 1) in Part { highp vec2 c; };
void main() { o = vec4(a.x, a.y + b * 0.5, c.y, c.x); })",
     [](float u, float w) {
       return std::array{u, 0.125f + 0.5f * w, 1 - w, 0.5f};
     }},
};

// The RGBA8 pixels that the case paints, with u and w at the centre of each pixel.
std::vector<uint8_t> modelled_pixels(const PassedVaryings& passed) {
  constexpr float kLargest = 255;
  std::vector<uint8_t> pixels;
  for (GLsizei y = 0; y < kSide; ++y) {
    for (GLsizei x = 0; x < kSide; ++x) {
      for (float channel : passed.colour((float(x) + 0.5f) / kSide, (float(y) + 0.5f) / kSide))
        pixels.push_back(uint8_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * kLargest)));
    }
  }
  return pixels;
}

TEST(VulkanDrawTest, PassesStructuresAndBlocksMemberByMember) {
  const Tools tools;
  VulkanRunner runner;
  for (const PassedVaryings& passed : kPassedVaryings) {
    SCOPED_TRACE(passed.name);
    const std::string version = std::string("#version ") + passed.version + '\n';
    const Tools::RelaxedStage vertex = tools.relaxed_stage(version + kVaryingValues + passed.vertex, "vert");
    const Tools::RelaxedStage fragment = tools.relaxed_stage(
        version + "precision highp float;\nlayout(location = 0) out vec4 o;\n" + passed.fragment, "frag");
    const std::vector<uint8_t> drawn =
        runner.draw(vertex.words, fragment.words, {{0, 4, {kQuad.begin(), kQuad.end()}}}, {}, kClear);
    const std::vector<uint8_t> expected = modelled_pixels(passed);
    ASSERT_EQ(drawn.size(), expected.size());
    // Interpolation and the conversion to 8 bits may each round the other way.
    size_t wrong = 0;
    for (size_t i = 0; i < drawn.size(); ++i) wrong += std::abs(int(drawn[i]) - int(expected[i])) > 1;
    EXPECT_EQ(wrong, 0u) << "first pixel " << int(drawn[0]) << ' ' << int(drawn[1]) << ' ' << int(drawn[2]) << ' '
                         << int(drawn[3]) << ", modelled " << int(expected[0]) << ' ' << int(expected[1]) << ' '
                         << int(expected[2]) << ' ' << int(expected[3]);
  }
}

}  // namespace
}  // namespace quor::test
