// What the simulated GPU takes to render a textured, lit floor of many triangles: on more threads against one, and as
// the pixels and the triangles grow. CPU is that of the whole process.

#include <benchmark/benchmark.h>

#include <numeric>
#include <string>

#include "bench/report.h"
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

double triangles(int64_t cells) { return 2.0 * double(cells) * double(cells); }
double pixels(int64_t height) { return double(height * 16 / 9) * double(height); }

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
  for (auto _ : state) draw_frame();
  state.counters["triangles"] = triangles(cells);
  state.counters["pixels"] = pixels(height);
}

BENCHMARK(render)
    ->ArgNames({"threads", "height", "cells"})
    ->ArgsProduct({{1, 2, 4, 8}, {720}, {32}})
    ->ArgsProduct({{1}, {180, 360}, {32}})
    ->ArgsProduct({{1}, {90}, {128, 256, 512}})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

std::string name(int threads, int height, int cells) {
  return "render/threads:" + std::to_string(threads) + "/height:" + std::to_string(height) +
         "/cells:" + std::to_string(cells) + "/process_time/real_time";
}

// A frame's wall time, by threads, height and cells.
bench::Reading frame(const bench::Results& results, std::string what, int threads, int height, int cells) {
  return results.real_time(std::move(what), name(threads, height, cells));
}

// Five times as fast on eight threads.
std::vector<bench::Line> judge(const bench::Results& results) {
  return {
      {frame(results, "1280x720 frame, 8 threads", 8, 720, 32), frame(results, "the same, 1 thread", 1, 720, 32),
       bench::ratio_at_most(1.0 / 5)},
      // Where the machine's other work leaves the threads too few cores, the wall time misses while the CPU time stays.
      {results.cpu_time("CPU of that frame, 8 threads", name(8, 720, 32)),
       results.cpu_time("the same, 1 thread", name(1, 720, 32)), std::nullopt},
      {bench::per_item(frame(results, "a pixel at 1280x720", 1, 720, 32), pixels(720)),
       bench::per_item(frame(results, "a pixel at 320x180", 1, 180, 32), pixels(180)), bench::kLinear},
      {bench::per_item(frame(results, "a triangle of 524,288", 1, 90, 512), triangles(512)),
       bench::per_item(frame(results, "a triangle of 32,768", 1, 90, 128), triangles(128)), bench::kLinear},
  };
}

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, judge); }
