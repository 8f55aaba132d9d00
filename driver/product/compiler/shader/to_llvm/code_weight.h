// What the code generator will make of a module, weighed before it starts: about four units for each machine
// instruction, and more for values held live in large numbers, so that a shader whose code would take more memory to
// compile than a compile may have is refused first.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/shader/lir/context.h"

namespace quor {

// A unit is a quarter of a machine instruction of the kind that costs least to compile.
inline constexpr uint64_t kWeightPerInstruction = 4;

// The weight that a module's entry points may have: 720,000 such instructions. The code generator needs up to 1.4 kB
// of memory for each; this keeps a compile's peak under 1 GB.
inline constexpr uint64_t kMaxCodeWeight = 720'000 * kWeightPerInstruction;

// The weight of one lane of an operation: what the machine instructions that it becomes cost to compile.
uint32_t cmpbep_lane_weight(lir::Opcode op);

// The weight of the values that a function holds live, with its blocks in their order: of the lanes held in registers
// at each position, and of those held at once past the registers, as spilling thousands of values at once takes memory
// that grows with the square of their number.
uint64_t cmpbep_function_pressure_weight(const cmpbep_function& function);

// The weight of the nodes of all entry points, and of what their blocks hold live. Each lane of a lane-wise
// operation counts on its own, since the code generator splits vectors into their lanes.
uint64_t cmpbep_module_code_weight(const cmpbep_context& context);

// The module's code weight when it is more than `limit`, else nothing. Cheaper than the weight itself for a module far
// under the limit.
std::optional<uint64_t> cmpbep_module_code_weight_over(const cmpbep_context& context, uint64_t limit);

}  // namespace quor
