// The text form of the payloads: one YAML document each, whose keys and enumerators are decimal numbers. It carries a
// module's description through bitcode and IR text, where a handle would mean nothing.

#pragma once

#include <llvm/Support/Error.h>

#include "compiler/program/payload.h"

namespace quor {

// Code and debug data are no part of it.
std::string renderPayload(qbs2::Chunk kind, const void* record);
// Empty when `node` is not the node of a symbol.
std::string renderSymbolPayload(const llvm::MDNode* node);

// A new record in `pool`, or an error when the text is no such record.
llvm::Expected<void*> parsePayload(LinearMemoryPool& pool, qbs2::Chunk kind, llvm::StringRef text);

// Puts each payload's text in place of its handle, before the module is written. It has no payloads until they are
// restored.
void embedPayloads(llvm::Module& module);
// The reverse, for a module that was read into a QuorContext.
llvm::Error restorePayloads(llvm::Module& module);

}  // namespace quor
