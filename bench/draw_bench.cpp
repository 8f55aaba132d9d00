// What a draw costs the application's thread. The frame is rendered outside the measurement.
//
// Beside the timings the program judges what an unchanged draw costs in instructions and in heap allocations, at a few
// and at many draws a frame. Instructions are counted by running this program again under
// callgrind, which counts only between the client requests around the draws; allocations are counted here, by a hook
// on the C heap that counts the calls of the thread that draws.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bench/calls.h"
#include "bench/report.h"
#include "examples/headless.h"

namespace {

using namespace headless;

constexpr GLsizei kSurfaceSize = 16;
constexpr int64_t kFewDraws = 100, kManyDraws = 100'000;

// A context with a program, a vertex array and an element buffer bound, ready for the same draw again and again.
struct DrawSetup {
  DrawSetup() {
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in vec4 at; layout(location = 0) uniform float scale; void main() { "
                  "gl_Position = at * scale; }"},
                 {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0); }"}});
    make_buffer(GL_ARRAY_BUFFER, std::array<float, 6>{});
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::array<GLushort, 3>{0, 1, 2});
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
  }

  static void draw() { glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr); }

  const Context context{kSurfaceSize, kSurfaceSize};
};

// The argument is the number of draws in a frame.
template <bool kChangesUniform>
void draws(benchmark::State& state) {
  const DrawSetup setup;
  const auto draw_frame = [&] {
    for (int64_t draw = 0; draw < state.range(); ++draw) {
      if (kChangesUniform) glUniform1f(0, draw);
      DrawSetup::draw();
    }
  };
  // Untimed: the first frame grows the pools that the later frames reuse. At many draws a frame it would be the only
  // one measured.
  draw_frame();
  glFinish();
  while (state.KeepRunningBatch(state.range())) {
    draw_frame();
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
}

BENCHMARK(draws<false>)->Name("unchanged_state")->Arg(kFewDraws)->Arg(kManyDraws)->Iterations(kManyDraws);
BENCHMARK(draws<true>)->Name("changed_uniform")->Arg(kFewDraws)->Iterations(kManyDraws);

// How many draws each cost measurement averages over. The first frame is not measured: it grows the pools that the
// later frames reuse.
constexpr int64_t kMeasuredDraws = 2'000;
constexpr int kWarmFrames = 1;

constexpr double kInstructionTarget = 4'000, kAllocationTarget = 0;

// Draws `frames` frames of `draws_per_frame` draws each after the warm ones, and calls `begin` and `end` around the
// draws of each measured frame.
template <typename Begin, typename End>
void draw_frames(int64_t draws_per_frame, int64_t frames, Begin begin, End end) {
  const DrawSetup setup;
  for (int64_t frame = 0; frame < kWarmFrames + frames; ++frame) {
    const bool measured = frame >= kWarmFrames;
    if (measured) begin();
    for (int64_t draw = 0; draw < draws_per_frame; ++draw) DrawSetup::draw();
    if (measured) end();
    glFinish();
  }
}

int64_t frames_for(int64_t draws_per_frame) { return std::max<int64_t>(1, kMeasuredDraws / draws_per_frame); }

double allocations_per_draw(int64_t draws_per_frame) {
  const int64_t frames = frames_for(draws_per_frame);
  uint64_t total = 0;
  draw_frames(draws_per_frame, frames, bench::calls::begin_counting, [&] { total += bench::calls::end_counting(); });
  return double(total) / double(draws_per_frame * frames);
}

// The child's side: callgrind counts the instructions between these requests, each thread in its own file. Outside them
// nothing is instrumented, so that rendering the frames under callgrind takes little time.
void run_instrumented(int64_t draws_per_frame) {
  draw_frames(draws_per_frame, frames_for(draws_per_frame), bench::calls::begin_instructions,
              bench::calls::end_instructions);
}

std::string draws_a_frame(int64_t draws_per_frame) { return ", " + std::to_string(draws_per_frame) + " a frame"; }

// Runs this program under callgrind to count the drawing thread's instructions per draw.
bench::Reading instructions(int64_t draws_per_frame) {
  return bench::instructions_per_call("instructions of a draw" + draws_a_frame(draws_per_frame),
                                      bench::calls::instructions_of_measured_child(draws_per_frame),
                                      double(draws_per_frame * frames_for(draws_per_frame)));
}

bench::Reading mallocs(int64_t draws_per_frame) {
  return bench::allocations_per_call("mallocs of a draw" + draws_a_frame(draws_per_frame),
                                     allocations_per_draw(draws_per_frame));
}

bench::Reading draw_time(const bench::Results& results, int64_t draws_per_frame) {
  return results.cpu_time(
      "time of a draw" + draws_a_frame(draws_per_frame),
      "unchanged_state/" + std::to_string(draws_per_frame) + "/iterations:" + std::to_string(kManyDraws));
}

std::vector<bench::Line> judge(const bench::Results& results) {
  const bench::Reading few = instructions(kFewDraws), many = instructions(kManyDraws);
  return {
      {few, std::nullopt, bench::value_at_most(kInstructionTarget)},
      {many, few, bench::kSameCount},
      {mallocs(kFewDraws), std::nullopt, bench::value_at_most(kAllocationTarget)},
      {mallocs(kManyDraws), std::nullopt, bench::value_at_most(kAllocationTarget)},
      {draw_time(results, kManyDraws), draw_time(results, kFewDraws), bench::kLinear},
  };
}

}  // namespace

int main(int argc, char** argv) {
  return bench::calls::run_or_measure(argc, argv, run_instrumented,
                                      [](int count, char** arguments) { return bench::run(count, arguments, judge); });
}
