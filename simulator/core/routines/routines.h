#pragma once

#include <vector>

#include "gpu/isa/modifier_slots.h"
#include "simulator/core/execution/step.h"

// What each instruction does.
namespace quor::sim {

// The step of an instruction, without its operands. Its routine is null if the simulated GPU lacks the instruction.
Step select_step(const Instruction& instruction, gpu::isa::ClauseHeader header);

// The steps, in order and without their operands, that apply a source's modifiers.
std::vector<Step> source_modifier_steps(const gpu::isa::VestrelModifierRef& slot,
                                        gpu::isa::PackedModifierList modifiers);
// What clamps an instruction's result in place, if it has such a modifier.
Routine clamp_routine(const Instruction& instruction);
Routine copy_routine();

// Each knows one group of operations, and gives null for the others. They may complete the step.
Routine select_single_precision(Opcode operation, Step& step);
Routine select_half_precision(Opcode operation, Step& step);
Routine select_table(Opcode operation, Step& step);
Routine select_conversion(Opcode operation, Step& step);
Routine select_integer(Opcode operation, Step& step);
Routine select_control(Opcode operation, Step& step);
Routine select_memory_message(Opcode operation, Step& step);
Routine select_graphics_message(Opcode operation, Step& step);

}  // namespace quor::sim
