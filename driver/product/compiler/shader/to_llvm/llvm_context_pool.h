// LLVM contexts that compiles hand on to one another. A new context costs its making and its ending, and the types,
// attribute lists, constants and metadata that every shader uses are made again in each; a context that has served a
// few compiles is ended, so that what they leave in it stays bounded.

#pragma once

#include "compiler/program/payload.h"

namespace quor {

// A context that no compile holds: one that an earlier compile gave back, or a new one, which discards the names of
// values. The caller owns it until it gives it back. Thread-safe.
QuorContext* cmpbep_llvm_context_take();

// Takes back a context that holds no module any more. It is kept for another compile only when `reusable`, which says
// that the compile that held it ended whole and was not large, and when it has served fewer than kCompilesPerContext
// compiles; otherwise it is destroyed. Thread-safe; once the library's exit has begun, every context is destroyed.
void cmpbep_llvm_context_give_back(QuorContext* context, bool reusable);

// How many compiles a context serves.
inline constexpr unsigned kCompilesPerContext = 16;
// A compile whose module held at least this many instructions leaves its constants in the context, which then serves
// no other.
inline constexpr unsigned kLargeModuleInstructions = 20'000;

}  // namespace quor
