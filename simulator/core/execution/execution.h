#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "simulator/core/execution/scoreboard.h"
#include "simulator/core/execution/step.h"
#include "simulator/core/shader_core.h"

namespace quor::sim {

// The state of eight threads, apart from their registers.
struct Warp {
  LaneMask live = 0;       // Not yet ended.
  LaneMask helpers = 0;    // Run only for their neighbours' derivatives.
  LaneMask discarded = 0;  // Helpers that were fragments once.
  LaneMask at_barrier = 0;
  std::array<uint64_t, kWarpWidth> next_address{};
  uint64_t jumps = 0;
  Scoreboard scoreboard;
  std::vector<uint8_t> stacks;

  // Where the varying unit last interpolated, for the `retrieve` modifier.
  gpu::InterpolationMode kept_mode = gpu::InterpolationMode::Center;
  Lanes kept_sample{};

  // `seed` draws, in strict mode, when the warp's stores complete.
  void start(uint64_t address, LaneMask lanes, LaneMask helper_lanes, uint32_t seed = 0) {
    live = lanes;
    helpers = helper_lanes;
    discarded = at_barrier = 0;
    next_address.fill(address);
    jumps = 0;
    scoreboard.start(seed);
  }
};

// A request to run a blend shader once the clause has ended.
struct BlendCall {
  uint64_t address;
  LaneMask lanes;
  Components colour;  // As it lay in the staging registers.
  Lanes coverage;
};

// What the steps of a clause work on, and what they leave for the end of the clause.
struct Execution {
  explicit Execution(GpuMemory& memory) : memory(memory) {}

  RegisterFile registers{};
  GpuMemory& memory;
  const ShaderProgram* program = nullptr;
  ResourceUnit* resources = nullptr;
  FragmentUnit* fragments = nullptr;
  Warp* warp = nullptr;
  std::vector<uint8_t> work_group_memory;

  LaneMask active = 0;
  LaneMask jumping = 0;
  Lanes target_low{};
  std::optional<Lanes> target_high;  // Without it a jump stays within its 4 GiB.
  bool reached_barrier = false;
  std::optional<BlendCall> blend_call;
  RegisterUse staging;
  // Strict mode: what the clause's message does to memory is noted here, and its stores wait here for the scoreboard.
  bool strict = false;
  std::vector<MemoryTouch> touched;
  std::vector<DeferredStore> deferred;
  InterpolationStateUse interpolation;

  LaneMask storing_lanes() const { return active & ~warp->helpers; }
};

}  // namespace quor::sim
