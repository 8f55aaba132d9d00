// Branches, discards, and the instructions that look across the lanes of a warp.

#include <algorithm>
#include <utility>

#include "gpu/isa/inactive_values.h"
#include "simulator/core/routines/lanewise.h"
#include "simulator/core/routines/routines.h"
#include "simulator/core/routines/staging.h"

namespace quor::sim {
namespace {

using gpu::isa::getModifier;

// `member` must be one of the table's entries.
uint32_t inactive_value(ModId member) {
  return std::ranges::find(gpu::isa::kInactiveValues, member, &std::pair<ModId, uint32_t>::first)->second;
}

// Evaluates the condition in every lane and masks afterwards, so it must have no side effects. If
// it holds in lanes 0, 2 and 5 (0x25) and the active lanes are 0x0f, the result is 0x05.
template <auto kCondition>
LaneMask lanes_where(const Step& step, const Execution& execution) {
  Mode mode = step.mode;
  LaneMask lanes = 0;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane)
    lanes |= LaneMask{kCondition(Inputs(step, mode, lane)) != 0} << lane;
  return lanes & execution.active;
}

uint32_t is_not_zero(Inputs in) { return in.a; }
uint32_t compare_floats(Inputs in) { return compare(in.mode, in.fa(), in.fb()); }

// Lanes outside `lanes` go on to the next clause. Clearing the high word makes the jump near; one
// left from an earlier far jump would otherwise send it elsewhere.
void jump(Execution& execution, LaneMask lanes, const Lanes& target) {
  execution.jumping = lanes;
  execution.target_low = target;
  execution.target_high.reset();
}

// `kTarget` is the source that holds the target: 1 after a single operand compared with zero, 2
// after a pair.
template <auto kCondition, unsigned kTarget>
void branch(const Step& step, Execution& execution) {
  jump(execution, lanes_where<kCondition>(step, execution), step.source(kTarget));
}

template <typename T>
Routine branch_on_zero() {
  return vectorised<branch<[](Inputs in) { return compare<T>(in.mode, in.a, 0); }, 1>>();
}

template <typename T>
Routine branch_on_comparison() {
  return vectorised<branch<[](Inputs in) { return compare<T>(in.mode, in.a, in.b); }, 2>>();
}

void branch_together(const Step& step, Execution& execution) {
  LaneMask agreeing = lanes_where<is_not_zero>(step, execution);
  // With active lanes 0x0f and 0x05 agreeing, `all` keeps every lane from jumping; without it all
  // four jump. The active lanes thus never part over the condition, though each still brings its
  // own target.
  bool taken = step.modifiers.has(ModId::all) ? agreeing == execution.active : agreeing != 0;
  jump(execution, taken ? execution.active : 0, step.source(1));
}

void jump_near(const Step& step, Execution& execution) { jump(execution, execution.active, step.source(0)); }

void jump_far(const Step& step, Execution& execution) {
  jump_near(step, execution);
  // Set after `jump_near`, which clears it.
  execution.target_high = step.source(1);
}

// A discarded fragment runs on as a helper, so that its neighbours' derivatives stay right.
template <auto kCondition>
void discard(const Step& step, Execution& execution) {
  LaneMask lanes = lanes_where<kCondition>(step, execution);
  // Must come before the lanes join `helpers`, or the mask would always be empty. With lanes 0x06
  // and helpers 0x02, the unit hears of 0x04 alone.
  if (LaneMask fragments = lanes & ~execution.warp->helpers) fragment_unit(execution).discard(fragments);
  execution.warp->helpers |= lanes;
  // Makes the runner end quads that have only helpers left, and end these lanes when they next
  // jump backwards.
  execution.warp->discarded |= lanes;
}

// The size is a power of two, as the masks in `permute_lanes` need.
unsigned cluster_size(const Step& step) {
  return step.modifiers.has(ModId::subgroup2) ? 2 : step.modifiers.has(ModId::subgroup4) ? 4 : kWarpWidth;
}

// `Mode::flip` is the value of an inactive lane.
void permute_lanes(const Step& step, Execution& execution) {
  unsigned size = step.message.count;
  // Built apart from the result register, which may also be a source that later lanes still read.
  Lanes result;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    unsigned own = lane & (size - 1);
    uint32_t wanted = step.source(1)[lane];
    if (step.message.variant == ModId::xor_) wanted ^= own;
    if (step.message.variant == ModId::accumulate || step.message.variant == ModId::shift) wanted += own;
    // For lane 6 in clusters of 4, `own` is 2 and the cluster starts at lane 4. A wanted 3 reads
    // lane 7, or lane 5 with `xor_` (3 ^ 2 = 1) and with `accumulate` (5 wraps to 1).
    unsigned source = lane - own + (wanted & (size - 1));
    // A shift does not wrap: the 5 of that example lies outside the cluster and gives the inactive
    // value. A shift by -1 overflows to 1 in lane 6 and reads lane 5, but in lane 4 it stays huge
    // and so is absent.
    bool present = (execution.active >> source & 1) && (step.message.variant != ModId::shift || wanted < size);
    result[lane] = present ? step.source(0)[source] : step.mode.flip;
  }
  *step.result = result;
}

void ballot(const Step& step, Execution& execution) {
  LaneMask votes = lanes_where<is_not_zero>(step, execution);
  unsigned size = cluster_size(step);
  // Each lane gets the votes of its own cluster, moved down to bit 0. Votes of 0xb4 in clusters of
  // 4 give 0x4 to lanes 0 to 3 and 0xb to lanes 4 to 7. Inactive lanes count as no vote.
  for (unsigned lane = 0; lane < kWarpWidth; ++lane)
    (*step.result)[lane] = extract_bits(votes, align_down(lane, size), size);
}

// Settles the modifiers once, in fields of the step, so that `permute_lanes` need not search the
// list on each run.
Routine select_permute(Step& step) {
  step.mode.flip = inactive_value(getModifier(step.modifiers, FamId::inactive));
  step.message.count = cluster_size(step);
  step.message.variant = getModifier(step.modifiers, FamId::lane_op);
  return permute_lanes;
}

}  // namespace

// Null means that the opcode is not one of these. `step` changes only for CLPER_I32.
Routine select_control(Opcode operation, Step& step) {
  switch (operation) {
    case Opcode::JUMP: return vectorised<jump_near>();
    case Opcode::JUMP_I64: return jump_far;
    case Opcode::BRANCHZ_I32: return branch_on_zero<int32_t>();
    case Opcode::BRANCHZ_I16: return branch_on_zero<int16_t>();
    case Opcode::BRANCH_S32: return branch_on_comparison<int32_t>();
    case Opcode::BRANCH_U32: return branch_on_comparison<uint32_t>();
    case Opcode::BRANCH_F32: return vectorised<branch<compare_floats, 2>>();
    case Opcode::BRANCH_WARP: return branch_together;
    // Only the low 16 bits count, so 0x10000 does not discard.
    case Opcode::DISCARD: return discard<[](Inputs in) { return static_cast<uint16_t>(in.a); }>;
    case Opcode::DISCARD_F32: return discard<compare_floats>;
    case Opcode::CLPER_I32: return select_permute(step);
    case Opcode::WMASK: return ballot;
    default: return nullptr;
  }
}

}  // namespace quor::sim
