// Uploads into a texture and a buffer, against copying as many bytes with memcpy.

#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/report.h"
#include "examples/headless.h"

namespace {

// Times three ways of moving the same 16 MiB block: a plain memcpy, a texture upload and a buffer
// upload. Each benchmark prepares its destination, then passes its copy as a callable to one
// shared timing loop. The judge finds the three real times by name and sets both uploads against
// the memcpy.
constexpr GLsizei kSide = 2048;
constexpr size_t kBytes = size_t{kSide} * kSide * sizeof(uint32_t);

// `upload` is given the bytes. Its destination has been written once before the clock starts.
template <typename Upload>
void measure(benchmark::State& state, Upload upload) {
  const std::vector<uint8_t> bytes(kBytes, 1);
  upload(bytes.data());
  for (auto _ : state) {
    upload(bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void Memcpy(benchmark::State& state) {
  std::vector<uint8_t> destination(kBytes);
  // Lets the destination's address escape, so that ClobberMemory in the loop keeps the compiler
  // from dropping the repeated copies.
  benchmark::DoNotOptimize(destination.data());
  measure(state, [&](const uint8_t* bytes) { std::memcpy(destination.data(), bytes, kBytes); });
}

void TexSubImage2D(benchmark::State& state) {
  headless::Context context(1, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  measure(state, [](const uint8_t* bytes) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    // Waits until GL has completed the upload, so that the clock covers more than queueing it.
    glFinish();
  });
  // GL holds an error until it is read, so one check also covers the allocation.
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("the upload failed");
}

void BufferSubData(benchmark::State& state) {
  headless::Context context(1, 1);
  headless::make_buffer(GL_ARRAY_BUFFER, std::vector<uint8_t>(kBytes), GL_DYNAMIC_DRAW);
  measure(state, [](const uint8_t* bytes) {
    glBufferSubData(GL_ARRAY_BUFFER, 0, kBytes, bytes);
    glFinish();
  });
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("the upload failed");
}

BENCHMARK(Memcpy)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(TexSubImage2D)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BufferSubData)->UseRealTime()->MeasureProcessCPUTime();

// A third of memcpy's speed, and 80% of it.
std::vector<bench::Line> judge(const bench::Results& results) {
  // Must match the registrations: MeasureProcessCPUTime and UseRealTime add these parts to each
  // name.
  constexpr const char* kSuffix = "/process_time/real_time";
  const auto time = [&](const char* what, std::string name) { return results.real_time(what, name + kSuffix); };
  const bench::Reading memcpy_time = time("memcpy of 16 MiB", "Memcpy");
  // Speed limits turn into time limits by inversion: 80% of the speed allows 1 / 0.8 = 1.25 times
  // the time.
  return {{time("glTexSubImage2D, 2048x2048 RGBA8", "TexSubImage2D"), memcpy_time, bench::ratio_at_most(3)},
          {time("glBufferSubData, 16 MiB", "BufferSubData"), memcpy_time, bench::ratio_at_most(1 / 0.8)}};
}

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, judge); }
