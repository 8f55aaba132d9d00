// Turns the program description of a module, and its linked code, into the chunk tree of a QBS2 object.

#pragma once

#include <llvm/ADT/StringMap.h>
#include <llvm/Support/Error.h>

#include "compiler/program/payload.h"

namespace quor {

// A place in an entry's code that holds an address, which the loader completes.
struct QBS2Relocation {
  uint32_t offset;
  bool is32;
};

// The code of one entry point, with the functions and data that it reaches.
struct QBS2LinkedEntry {
  llvm::ArrayRef<uint8_t> code;
  uint32_t dataSectionOffset = kNoEntryIndex;  // Where the first data section starts in the code.
  llvm::SmallVector<QBS2Relocation, 4> relocations;
  llvm::StringMap<uint32_t> labels;  // Offsets in the code.
};

// What linking made of a module. Everything is found by the name of its symbol.
struct LinkedProgram {
  llvm::StringMap<QBS2LinkedEntry> entries;
  // The places in the code that refer to a symbol outside the object.
  llvm::StringMap<llvm::SmallVector<cmpbe_chunk_FIXP, 4>> externalReferences;
};

// Completes the module's payload in place and returns it, ready for cmpbe_qbs2_write; null when it describes no stage.
// The tree points into `program`'s code, the module and the module's pool.
llvm::Expected<cmpbe_chunk_QBS2*> gatherQBS2Root(const llvm::Module& module, const LinkedProgram& program);

}  // namespace quor
