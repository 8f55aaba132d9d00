// The runtime's hot paths, each beside the baseline that it is judged against.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/report.h"

#include "cctx/tests/test_context.h"
#include "cmar/queue.h"
#include "cobj/convert.h"

namespace quor {
namespace {

// Times small heap blocks, batches of queued commands and conversions of a 2048x2048 image between
// linear and tiled layouts, with malloc and memcpy measured in the same run as baselines. Setup
// stays outside the timed loops, so contexts, queues and image buffers cost nothing in the
// figures. The judge finds each result by its full registered name, arguments and suffixes
// included: change a registration without the matching string and its line reads "not run".
constexpr size_t kSmallBlock = 64;

void Malloc(benchmark::State& state) {
  for (auto _ : state) {
    void* memory = std::malloc(kSmallBlock);
    // Lets the pointer escape, since a compiler may otherwise drop a malloc and free pair whose
    // memory is never used.
    benchmark::DoNotOptimize(memory);
    std::free(memory);
  }
}

// A heap without other blocks also takes and returns its region each time; that case has no target.
void HeapAllocation(benchmark::State& state) {
  TestContext context;
  cmem_heap& heap = cmem_default_heap(*context);
  // Held through the whole loop for argument 1, so the heap never empties between iterations.
  // Declared after the context, so that it is released first.
  cmem_ptr<int> other_block = state.range() ? cmem_make<int>(heap) : nullptr;
  for (auto _ : state) cmem_heap_free(cmem_heap_alloc(heap, kSmallBlock));
}

void PendingCommands(benchmark::State& state) {
  TestContext context;
  RefPtr<cmar_queue> queue = cmar_create_queue(*context, {});
  for (auto _ : state) {
    // One iteration is a whole batch, queued and then finished, so its time must be divided by the
    // batch size to give the cost of a command.
    for (int64_t i = 0; i < state.range(); ++i)
      cmar_enqueue_commands(*queue, context->gl_executor, nullptr, nullptr, nullptr, nullptr, nullptr);
    cmar_queue_finish(*queue);
  }
  state.SetItemsProcessed(state.iterations() * state.range());
}

constexpr uint32_t kSide = 2048, kTileSide = 16, kPixelBytes = 4;

struct Images {
  static constexpr auto kLinear =
      cobj_pixel_format::make(gpu::FormatIndex::Rgba8Unorm, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Linear);
  static constexpr auto kTiled = cobj_pixel_format(kLinear).set(cobj_pixel_format::kLayout, gpu::LayoutKind::Tiled);
  static constexpr int64_t kTileBits = kTileSide * kTileSide * kPixelBytes * 8;

  // Both buffers hold 2048 * 2048 * 4 bytes, or 16 MiB, and are written here so that first-touch
  // page faults fall outside the timing. The order of members matters: tiles copies rows, and the
  // planes below point into both.
  std::vector<uint8_t> rows = std::vector<uint8_t>(kSide * kSide * kPixelBytes, 1), tiles = rows;
  cobj_plane_map linear = cobj_linear_plane(rows.data(), kLinear, kSide* kPixelBytes);
  // A tile is 16 * 16 * 4 * 8 = 8192 bits, and a row of 128 tiles 1,048,576 bits.
  cobj_plane_map tiled{tiles.data(), kTileBits, kTileBits*(kSide / kTileSide), 0, kTiled};
};

void Memcpy(benchmark::State& state) {
  Images images;
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memcpy(images.tiles.data(), images.rows.data(), images.rows.size()));
}

void LinearToTiled(benchmark::State& state) {
  Images images;
  for (auto _ : state) cobj_converter_convert(images.tiled, {}, images.linear, {0, 0, 0, kSide, kSide});
}

void TiledToLinear(benchmark::State& state) {
  Images images;
  for (auto _ : state) cobj_converter_convert(images.linear, {}, images.tiled, {0, 0, 0, kSide, kSide});
}

BENCHMARK(Malloc);
BENCHMARK(HeapAllocation)->ArgName("other_blocks")->Arg(0)->Arg(1);
BENCHMARK(PendingCommands)->Arg(100)->Arg(10'000)->UseRealTime();
BENCHMARK(Memcpy);
BENCHMARK(LinearToTiled);
BENCHMARK(TiledToLinear);

std::vector<bench::Line> judge(const bench::Results& results) {
  const bench::Reading malloc_time = results.cpu_time("malloc and free, 64 bytes", "Malloc"),
                       memcpy_time = results.cpu_time("memcpy, 2048x2048 RGBA8", "Memcpy");
  // The count must equal the argument in the name. If 10,000 commands took 6 ms and 100 took 50
  // us, that would be 0.6 us against 0.5 us, a ratio of 1.2, within the limit of 1.5.
  const auto per_command = [&](const char* what, const char* name, double commands) {
    return bench::per_item(results.real_time(what, name), commands);
  };
  return {
      {results.cpu_time("heap allocation and free, 64 bytes", "HeapAllocation/other_blocks:1"), malloc_time,
       bench::ratio_at_most(3)},
      {results.cpu_time("the same, alone in its heap", "HeapAllocation/other_blocks:0"), malloc_time, std::nullopt},
      {per_command("a command, 10,000 pending", "PendingCommands/10000/real_time", 10'000),
       per_command("a command, 100 pending", "PendingCommands/100/real_time", 100), bench::kLinear},
      {results.cpu_time("linear to tiled, 2048x2048 RGBA8", "LinearToTiled"), memcpy_time, bench::ratio_at_most(3)},
      {results.cpu_time("tiled to linear, 2048x2048 RGBA8", "TiledToLinear"), memcpy_time, bench::ratio_at_most(3)},
  };
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) { return bench::run(argc, argv, quor::judge); }
