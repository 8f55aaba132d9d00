// The errors that code generation reports against a function.
#pragma once

#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/Function.h>

namespace llvm::Vestrel {

// Fails the compile through the context's diagnostic handler. Code generation goes on, and its output is discarded.
inline void reportError(const MachineFunction& MF, const Twine& Message) {
  const Function& F = MF.getFunction();
  F.getContext().diagnose(DiagnosticInfoUnsupported(F, Message));
}

}  // namespace llvm::Vestrel
