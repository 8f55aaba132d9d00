// A hash of everything in a function that a pass of LLVM's IR reads, so that a pass that has brought a function to a
// point where it finds nothing more can tell, at its next run, whether anything has changed since.
#pragma once

#include <llvm/IR/Function.h>

#include <cstdint>

namespace quor {

// Hashes the function's attributes and, in the order of its blocks, each instruction: its opcode, type, flags, the
// settings that it keeps outside its operands (predicates, alignments, orderings and scopes, masks, attributes,
// metadata), and its operands by identity, with the initialiser and constness of each global variable that it names.
// Values are compared by address, so two fingerprints compare only within one LLVM context that has lived between them.
uint64_t fingerprintFunction(const llvm::Function& function);

}  // namespace quor
