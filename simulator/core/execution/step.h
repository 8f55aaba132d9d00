#pragma once

#include "gpu/arith/soft_float.h"
#include "gpu/descriptors/common.h"
#include "gpu/isa/clause.h"
#include "simulator/core/lanes.h"

namespace quor::sim {

using gpu::isa::FamId;
using gpu::isa::Instruction;
using gpu::isa::ModId;
using gpu::isa::Opcode;

struct Execution;
struct Step;
using Routine = void (*)(const Step& step, Execution& execution);

// What an instruction's modifiers come to, in a form that needs no branches.
struct Mode {
  // The result of a comparison for each of its outcomes.
  uint32_t if_less = 0, if_equal = 0, if_greater = 0, if_unordered = 0;
  // For the steps that apply a modifier: what they keep, flip, or shift by.
  uint32_t keep = ~0u, flip = 0, shift = 0;
  gpu::Rounding rounding = gpu::Rounding::NearestEven;
  bool suppress_infinity = false, suppress_nan = false;
};

// The modifiers and the header fields that a message needs.
struct MessageMode {
  unsigned staging = 0;  // The first register.
  unsigned count = 1;    // Of components, or for plain memory accesses of bytes.
  gpu::RegisterFormat format = gpu::RegisterFormat::F32;
  ModId variant = ModId::none;  // The segment, the location or the table.
};

// One pass over the lanes. An instruction is one step, and one more for each source or result modifier.
// Arithmetic steps write all lanes of the result; messages write only the active ones.
struct Step {
  Routine routine = nullptr;
  Lanes* result = nullptr;
  std::array<const Lanes*, gpu::isa::kMaxSources> sources{};
  Mode mode;
  MessageMode message;
  gpu::isa::PackedModifierList modifiers;

  const Lanes& source(unsigned index) const { return *sources[index]; }
};

}  // namespace quor::sim
