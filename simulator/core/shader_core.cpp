/*
 * Runs the warps of a shader until their lanes have ended, either one warp by itself or those of a
 * compute work group in turns. A program must be selected before the runner is used, which also
 * sets the resource and fragment units in the shared Execution. That Execution has one register
 * file, so the warps of a group have theirs copied out after a turn and back before the next.
 * Barriers are opened here, once no live lane can go on.
 */
#include "simulator/core/shader_core.h"

#include <algorithm>
#include <random>

#include "gpu/descriptors/renderer_state.h"
#include "simulator/core/execution/warp_runner.h"

namespace quor::sim {
namespace {

namespace preload = gpu::isa::preload;
using Size = ShaderCore::Size;

// Threads are numbered along x first. Returns the lanes that have one.
LaneMask preload_compute_ids(RegisterFile& registers, Size local_size, Size group, uint32_t first_thread) {
  uint32_t thread_count = local_size[0] * local_size[1] * local_size[2];
  // first_thread must be below thread_count, or the unsigned difference would wrap. The last warp
  // may be partly filled: 13 threads in warps of 8 leave it 5 lanes.
  unsigned lane_count = std::min(kWarpWidth, thread_count - first_thread);
  // Thread 16 of a 4 by 3 by 2 group is at x = 0, y = 4 % 3 = 1 and z = 16 / 4 / 3 = 1.
  Size local = {first_thread % local_size[0], first_thread / local_size[0] % local_size[1],
                first_thread / local_size[0] / local_size[1]};
  for (unsigned lane = 0; lane < lane_count; ++lane) {
    registers[preload::kLocalIdXY][lane] = local[0] | local[1] << 16;
    registers[preload::kLocalIdZ][lane] = local[2];
    for (unsigned axis = 0; axis < local.size(); ++axis) {
      registers[preload::kWorkGroupId + axis][lane] = group[axis];
      registers[preload::kGlobalId + axis][lane] = group[axis] * local_size[axis] + local[axis];
    }
    // Counts like an odometer: the increment in the condition moves on to the next axis only if
    // this one has reached its size. In a 4 by 3 by 2 group, (3, 2, 0) becomes (0, 0, 1).
    for (unsigned axis = 0; axis < local.size() && ++local[axis] == local_size[axis]; ++axis) local[axis] = 0;
  }
  return low_mask(lane_count);
}

}  // namespace

ShaderProgram ShaderProgram::load(GpuMemory& memory, const gpu::DrawDescriptor& draw) {
  auto state = memory.read<gpu::RendererState>(draw.get(gpu::DrawDescriptor::kState), "renderer state");
  return {.address = state.get(gpu::RendererState::kShader),
          .push_uniforms = draw.get(gpu::DrawDescriptor::kPushUniforms),
          .uniform_buffers = draw.get(gpu::DrawDescriptor::kUniformBuffers),
          .uniform_buffer_count = state.get(gpu::RendererState::kUniformBufferCount),
          .thread_storage = draw.get(gpu::DrawDescriptor::kThreadStorage)};
}

struct ShaderCore::State {
  State(const JobEnvironment& environment, GpuMemory& memory, unsigned core_id)
      : execution(memory), runner(environment, execution, core_id), seeds(environment.message_seed ^ core_id) {}

  // Each warp draws its own order in which its messages complete.
  uint32_t next_seed() { return static_cast<uint32_t>(seeds()); }

  void select(const ShaderProgram& program, ResourceUnit& resources, FragmentUnit* fragments) {
    runner.select_program(program);
    execution.resources = &resources;
    execution.fragments = fragments;
  }

  // Runs a warp of a work group for a while, and puts its registers aside if it has not ended.
  void take_turn(unsigned index) {
    runner.set_warp_id(index);
    runner.run(warps[index]);
    // An ended warp is not resumed, so its registers need not be kept.
    if (!warps[index].live) return;
    parked_registers.resize(warps.size());
    parked_registers[index] = execution.registers;
  }

  Execution execution;
  // Built with a reference to `execution`, so it stays declared after it: members are constructed
  // in order of declaration.
  WarpRunner runner;
  // One at first, because `run` takes the front warp without resizing.
  std::vector<Warp> warps{1};
  std::vector<RegisterFile> parked_registers;
  std::mt19937 seeds;
};

ShaderCore::ShaderCore(const JobEnvironment& environment, GpuMemory& memory, unsigned core_id)
    : state_(std::make_unique<State>(environment, memory, core_id)) {}

// Defined where State is complete, which unique_ptr needs to delete it.
ShaderCore::~ShaderCore() = default;

RegisterFile& ShaderCore::registers() { return state_->execution.registers; }

void ShaderCore::run(const ShaderProgram& program, LaneMask lanes, ResourceUnit& resources, FragmentUnit* fragments,
                     LaneMask helpers) {
  state_->select(program, resources, fragments);
  if (fragments) state_->runner.keep_fragment_preloads();
  Warp& warp = state_->warps.front();
  warp.start(program.address, lanes, helpers, state_->next_seed());
  while (warp.live) {
    state_->runner.run(warp);
    // With no other warp to wait for, the barrier opens as soon as the live lanes all stand at it.
    if (!(warp.live & ~warp.at_barrier)) warp.at_barrier = 0;
  }
}

void ShaderCore::run_work_group(const ShaderProgram& program, Size local_size, Size group, ResourceUnit& resources) {
  state_->select(program, resources, nullptr);
  std::ranges::fill(state_->execution.work_group_memory, 0);
  std::vector<Warp>& warps = state_->warps;
  warps.resize(div_round_up(local_size[0] * local_size[1] * local_size[2], kWarpWidth));
  for (unsigned index = 0; index < warps.size(); ++index) {
    // The warps share one register file, so each takes its first turn right after its own preload,
    // before the next preload overwrites it.
    warps[index].start(program.address, preload_compute_ids(registers(), local_size, group, index * kWarpWidth), 0,
                       state_->next_seed());
    state_->take_turn(index);
  }

  auto can_run = [](const Warp& warp) { return (warp.live & ~warp.at_barrier) != 0; };
  while (std::ranges::any_of(warps, &Warp::live)) {
    // Some warp is live but none can run, so the live lanes all wait at the barrier and it opens
    // for the whole group. Ended warps do not hold it up.
    if (std::ranges::none_of(warps, can_run)) {
      for (Warp& warp : warps) warp.at_barrier = 0;
    }
    for (unsigned index = 0; index < warps.size(); ++index) {
      if (!can_run(warps[index])) continue;
      registers() = state_->parked_registers[index];
      state_->take_turn(index);
    }
  }
}

}  // namespace quor::sim
