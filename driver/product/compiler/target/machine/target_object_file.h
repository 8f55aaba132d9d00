// The object file description that LLVM asks for, which the target's own QBS2 writer makes moot.
#pragma once

#include <llvm/CodeGen/TargetLoweringObjectFileImpl.h>

namespace llvm {

// The target writes its code and constants into the chunks of a QBS2 object itself, so LLVM's sections carry nothing:
// the ELF rules answer what LLVM asks, and nothing reads the answer.
class VestrelTargetObjectFile final : public TargetLoweringObjectFileELF {};

}  // namespace llvm
