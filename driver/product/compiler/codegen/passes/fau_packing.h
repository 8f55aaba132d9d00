// The fast-access uniforms (FAU) are a small memory that instructions read like registers. The driver fills it before a
// draw, as the register locations of the symbols tell it to.

#pragma once

#include "compiler/program/symbols.h"

namespace quor {

// The bytes at the start of the FAU that the sampler colour transform takes.
inline constexpr uint32_t kColourTransformBytes = 16;

// The bytes of FAU that a shader can use.
uint32_t getFauSize();

// Serves as many loads of `uniforms` from the FAU as fit, and notes in each symbol which of its bytes go where. The
// symbols must have their addresses. `viewport`, when not null, is the uniform that must lie at the start.
void packFauSpace(llvm::Module& module, llvm::ArrayRef<SymbolRef> uniforms, SymbolRef viewport);

// Makes every user of `value` read it from byte `offset` of the FAU instead. Leaves `value` without uses.
void rewriteUniformLoad(llvm::Instruction& value, uint32_t offset);

}  // namespace quor
