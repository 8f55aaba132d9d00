// The rewrites of QuorOptimizeNode. Each is given an instruction and a builder that stands before it, and returns the
// value to replace it with, or null when it has nothing to offer.

#pragma once

#include <llvm/Analysis/LoopInfo.h>

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

struct NodeRewriter {
  llvm::IRBuilder<> builder;
  const llvm::LoopInfo& loops;
  bool isRelaxed;  // The language lets an operation be more precise than its type.
  // The intrinsic that the instruction being rewritten calls, if any: read once for all the rules, as reading it from
  // the callee's name costs more than most rules.
  VestrelIntrinsic intrinsic = VestrelIntrinsic::None;
};

llvm::Value* rewriteConversion(NodeRewriter& rewriter, llvm::Instruction& instruction);
llvm::Value* rewriteLanes(NodeRewriter& rewriter, llvm::Instruction& instruction);
// Loads only the lanes that are used.
llvm::Value* narrowToUsedLanes(NodeRewriter& rewriter, llvm::Instruction& instruction);

// Moves each instruction whose one user stands in a block that runs at most as often as its own to the top of that
// block, as LLVM's combiner would, in the order in which the combiner would. Returns whether any moved.
bool sinkToSoleUsers(llvm::Function& function);

// A phi like `model` of another type. `convert` gives the value for an edge, with the builder at the end of its block.
llvm::PHINode* rebuildPhi(llvm::PHINode& model, llvm::Type* type,
                          llvm::function_ref<llvm::Value*(llvm::IRBuilder<>&, llvm::BasicBlock*)> convert);
// Whether `holds` for the edges into a phi that count: those of its loop, or all when it is in none.
bool holdsOnFrequentEdges(const llvm::PHINode& phi, const llvm::LoopInfo& loops,
                          llvm::function_ref<bool(llvm::BasicBlock*)> holds);

}  // namespace quor
