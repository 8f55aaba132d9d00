// What the code generator will make of a module, weighed before it starts: about one unit for each machine
// instruction, so that a shader whose code would take more memory to compile than a compile may have is refused first.
#pragma once

#include <cstdint>

#include "compiler/shader/lir/context.h"

namespace quor {

// The weight that a module's entry points may have. The code generator needs about 1.3 kB of memory for each
// instruction of one long block; this keeps a compile's peak under 1 GB.
inline constexpr uint64_t kMaxCodeWeight = 720'000;

// The weight of one lane of an operation: the machine instructions that it becomes, about.
uint32_t cmpbep_lane_weight(lir::Opcode op);

// The weight of the nodes of all entry points. Each lane of a lane-wise operation counts on its own, since the code
// generator splits vectors into their lanes.
uint64_t cmpbep_module_code_weight(const cmpbep_context& context);

}  // namespace quor
