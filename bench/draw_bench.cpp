// What a draw costs the application's thread. The frame is rendered outside the measurement.

#include <benchmark/benchmark.h>

#include <array>

#include "examples/headless.h"

namespace {

using namespace headless;

constexpr GLsizei kSurfaceSize = 16;

// The argument is the number of draws in a frame.
template <bool kChangesUniform>
void draws(benchmark::State& state) {
  const Context context(kSurfaceSize, kSurfaceSize);
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec4 at; layout(location = 0) uniform float scale; void main() { gl_Position "
                "= at * scale; }"},
               {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0); }"}});
  make_buffer(GL_ARRAY_BUFFER, std::array<float, 6>{});
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 3>{0, 1, 2});
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  while (state.KeepRunningBatch(state.range())) {
    for (int64_t draw = 0; draw < state.range(); ++draw) {
      if (kChangesUniform) glUniform1f(0, draw);
      glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
    }
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
}

constexpr int64_t kFewDraws = 100, kManyDraws = 100'000;
BENCHMARK(draws<false>)->Name("unchanged_state")->Arg(kFewDraws)->Arg(kManyDraws)->Iterations(kManyDraws);
BENCHMARK(draws<true>)->Name("changed_uniform")->Arg(kFewDraws)->Iterations(kManyDraws);

}  // namespace
