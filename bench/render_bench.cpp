// What the simulated GPU takes to render a textured, lit floor of many triangles. `speedup` is a frame's wall time on
// one thread over its time on this many, and CPU is that of the whole process.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <map>
#include <numeric>

#include "examples/headless.h"
#include "simulator/kernel/control.h"

namespace {

using namespace headless;

constexpr char kVertexShader[] = R"(
  layout(location = 0) uniform int cells;
  out vec3 position;
  void main() {
    position = vec3(vec2(gl_VertexID / 2, gl_InstanceID + gl_VertexID % 2) / float(cells) * 2.0 - 1.0, 1.0);
    position.z += 0.5 * position.y;
    gl_Position = vec4(position.xy, 0.0, 1.0) * position.z;
  })";

constexpr char kFragmentShader[] = R"(
  uniform sampler2D surface;
  in vec3 position;
  out vec4 color;
  void main() {
    float light = max(dot(normalize(vec3(0.0, 0.0, 2.0) - position), vec3(0.0, -0.6, 0.8)), 0.0);
    color = texture(surface, position.xy * 4.0) * (0.2 + light);
  })";

void bind_texture() {
  constexpr GLsizei kSize = 256;
  std::vector<uint32_t> texels(kSize * kSize);
  std::iota(texels.begin(), texels.end(), 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

// Seconds of wall time for a frame on one thread, by height and cells: what `speedup` is counted against.
std::map<std::pair<int64_t, int64_t>, double> one_thread_frame_seconds;

// The floor is a grid with two triangles in each cell, and fills a frame of 16:9.
void render(benchmark::State& state) {
  const GLsizei height = state.range(1), cells = state.range(2);
  quor::sim::control::set_thread_count(state.range(0));
  const Context context(height * 16 / 9, height);
  use_program({{GL_VERTEX_SHADER, kVertexShader}, {GL_FRAGMENT_SHADER, kFragmentShader}});
  glUniform1i(0, cells);
  bind_texture();
  glEnable(GL_DEPTH_TEST);
  auto draw_frame = [&] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 2 * (cells + 1), cells);
    glFinish();
  };
  // The first frame also compiles the program's variants and uploads the texture.
  draw_frame();
  std::chrono::duration<double> spent{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    draw_frame();
    spent += std::chrono::steady_clock::now() - start;
  }
  const double frame_seconds = spent.count() / state.iterations();
  state.counters["triangles"] = 2.0 * cells * cells;
  state.counters["pixels"] = double(height * 16 / 9) * height;
  if (state.range(0) == 1) one_thread_frame_seconds[{height, cells}] = frame_seconds;
  auto baseline = one_thread_frame_seconds.find({height, cells});
  if (baseline != one_thread_frame_seconds.end()) state.counters["speedup"] = baseline->second / frame_seconds;
}

BENCHMARK(render)
    ->ArgNames({"threads", "height", "cells"})
    ->ArgsProduct({{1, 2, 4, 8}, {720}, {32}})
    ->ArgsProduct({{1}, {180, 360}, {32}})
    ->ArgsProduct({{1}, {90}, {128, 256, 512}})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
