/*
 * Runs a draw's shaders for each vertex of each instance, in warps. Threads are numbered instance
 * after instance and cut into tasks, which share_work gives to workers. Each worker has its own
 * memory object, core and resources, and reads the one description of the work that they share.
 */
#include "simulator/graphics/geometry/vertex_shading.h"

#include "gpu/descriptors/renderer_state.h"
#include "simulator/core/shader_core.h"
#include "simulator/graphics/resources/draw_resources.h"
#include "simulator/graphics/work_sharing.h"

namespace quor::sim {
namespace {

using namespace gpu;

// A multiple of the warp's width, so that a task never starts in the middle of a warp.
constexpr uint64_t kTaskThreads = 16 * kWarpWidth;
constexpr uint64_t kTasksForAThread = 2;
constexpr unsigned kWordBits = 32;

struct VertexWork {
  const DrawDescriptor& draw;
  Address positions;
  uint32_t vertex_count;
  uint64_t thread_count;
  std::vector<ShaderProgram> programs;
};

class VertexWorker {
 public:
  VertexWorker(const JobEnvironment& environment, const VertexWork& work, unsigned number)
      : work_(work), memory_(environment.memory), core_(environment, memory_, number), resources_(memory_, work.draw) {}

  void operator()(uint64_t task) {
    uint64_t end = std::min((task + 1) * kTaskThreads, work_.thread_count);
    for (uint64_t first = task * kTaskThreads; first < end; first += kWarpWidth) {
      for (const ShaderProgram& program : work_.programs) {
        // A program may leave the registers changed, so the next one gets its inputs anew.
        preload(first);
        // The last warp may be partly empty: with 3 threads left the mask is 0b111.
        core_.run(program, low_mask(std::min<uint64_t>(end - first, kWarpWidth)), resources_);
      }
    }
  }

 private:
  void preload(uint64_t first_thread) {
    RegisterFile& registers = core_.registers();
    uint32_t instance_stride = work_.draw.instance_stride().count();
    for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
      // With 3 vertices, thread 7 is vertex 1 of instance 2.
      uint32_t vertex = (first_thread + lane) % work_.vertex_count,
               instance = (first_thread + lane) / work_.vertex_count;
      // The stride between instances may differ from the vertex count; the tiler numbers vertices
      // in the same way.
      Address position = work_.positions + Address{vertex + instance * instance_stride} * sizeof(Position);
      registers[isa::preload::kVertexId][lane] = vertex;
      registers[isa::preload::kInstanceId][lane] = instance;
      registers[isa::preload::kPositionAddress][lane] = position;
      registers[isa::preload::kPositionAddress + 1][lane] = position >> kWordBits;
    }
    registers[isa::preload::kReturnAddress] = Lanes{};
  }

  const VertexWork& work_;
  GpuMemory memory_;
  ShaderCore core_;
  DrawResources resources_;
};

}  // namespace

void shade_vertices(const JobEnvironment& environment, const Invocation& invocation, const DrawDescriptor& draw,
                    Address positions, bool with_secondary) {
  GpuMemory memory(environment.memory);
  VertexWork work{draw,
                  positions,
                  invocation.vertex_count(),
                  uint64_t{invocation.vertex_count()} * invocation.instance_count(),
                  {}};
  ShaderProgram program = ShaderProgram::load(memory, draw);
  if (program.address) work.programs.push_back(program);
  if (with_secondary) {
    auto state = memory.read<RendererState>(draw.get(DrawDescriptor::kState), "renderer state");
    // The secondary shader keeps the rest of the first program's settings, and either address may
    // be 0 for no shader.
    program.address = state.get(RendererState::kSecondaryShader);
    if (program.address) work.programs.push_back(program);
  }
  share_work(environment, div_round_up(work.thread_count, kTaskThreads), kTasksForAThread,
             [&](unsigned number) { return VertexWorker(environment, work, number); });
}

}  // namespace quor::sim
