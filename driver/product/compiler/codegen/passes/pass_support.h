// What the IR passes have in common.

#pragma once

#include <llvm/ADT/MapVector.h>
#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/PatternMatch.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Pass.h>

#include <vector>

#include "compiler/codegen/passes.h"
#include "compiler/program/access_metadata.h"
#include "compiler/program/intrinsic_builder.h"
#include "compiler/program/symbols.h"
#include "compiler/program/vector_lanes.h"
#include "compiler/program/warp_serialisation.h"
#include "gpu/products/products.h"

namespace llvm {
class DominatorTree;
class Loop;
class LoopInfo;
}  // namespace llvm

namespace quor {

// Gives `Derived`, a pass of the kind `Kind`, its identity.
template <typename Derived, typename Kind>
class QuorPass : public Kind {
 public:
  static inline char ID = 0;

  QuorPass() : Kind(ID) {}
};

inline constexpr unsigned kRegisterBits = 32;
// The most that one load or store moves.
inline constexpr unsigned kAccessBits = 128;

// The GPU that a pass compiles for. The pass must require TargetPassConfig.
class TargetGpu {
 public:
  explicit TargetGpu(const llvm::Pass& pass);

  bool has(gpu::Feature feature) const { return features_.has(feature); }
  const gpu::cmpbep_hw_features& features() const { return features_; }
  bool hasIssue(gpu::HwIssue issue) const { return gpu::cmpbep_hw_has_issue(id_, issue); }
  unsigned warpWidth() const { return gpu::cmpbep_hw_get_warp_width(features_); }

 private:
  uint32_t id_ = gpu::kDefaultGpuId;
  gpu::cmpbep_hw_features features_;
};

// Declares the alias results kept. They hold nothing of the instructions: each query is answered from the function as
// it stands and its dominator tree, so a pass that leaves the dominator tree exact leaves them exact too.
void preserveAliasResults(llvm::AnalysisUsage& usage);

// Hands the uses of `old` to `replacement`, and erases it.
inline void replaceAndErase(llvm::Instruction& old, llvm::Value* replacement) {
  if (!old.use_empty()) old.replaceAllUsesWith(replacement);
  old.eraseFromParent();
}

// The instructions of a function that are a `T`, so that the caller can rewrite them as it goes.
template <typename T>
llvm::SmallVector<T*, 16> collectInstructions(llvm::Function& function) {
  llvm::SmallVector<T*, 16> found;
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    if (auto* match = llvm::dyn_cast<T>(&instruction)) found.push_back(match);
  }
  return found;
}

// The blocks that the entry of `function` reaches, in LLVM's reverse post-order. Most functions are one block by the
// time the passes run, whose order needs no walk: LLVM's traversal would cost more than the pass's work on a small
// shader.
llvm::SmallVector<llvm::BasicBlock*, 8> getReversePostOrder(llvm::Function& function);

// The joins that gatherWideJoins gathered into trees: by level, from the first, the blocks that gather predecessors of
// the join, each with its predecessors in the order of the join's first phi; and the join's predecessors before. The
// blocks are held by handles, which follow a predecessor that a pass in between merges into its own predecessor, and
// let go of a block of the tree that it merges.
struct GatheredJoin {
  struct Gathering {
    llvm::WeakVH block;
    llvm::SmallVector<llvm::WeakTrackingVH, 0> predecessors;
  };
  using Level = llvm::SmallVector<Gathering, 0>;
  llvm::WeakVH join;
  llvm::SmallVector<Level, 2> levels;
  llvm::SmallVector<llvm::WeakTrackingVH, 0> predecessors;
};
using GatheredJoins = llvm::SmallVector<GatheredJoin, 1>;

// Gathers the predecessors of each join of hundreds of branches outside loops into a tree of joins of at most as many.
// The caller brings its dominator trees up to date when the result is not empty.
GatheredJoins gatherWideJoins(llvm::Function& function, const llvm::LoopInfo* loops);
// Takes out the blocks of the trees that still only pass on to their join what they gather, last level first; the
// join's phis take the entries back in the places where the gathering took them, and a join whose tree is gone lists
// its predecessors in their order before. A block of the tree takes out the predecessors that it has by then: a block
// that a pass in between put on the edge from a predecessor takes that one's place, and others come after the rest.
void scatterGatheredJoins(const GatheredJoins& gathered);

// Splits the edges into the first level of the trees of `gathered` that global value numbering would split where it
// found them dead, those from a conditional branch that it may find constant and not taking them, so that it need not
// split them one at a time, each time bringing its dominator tree up to date. `dominators` is exact for the blocks of
// the function before it was gathered. Returns the blocks on the edges; the caller brings its dominator trees up to
// date when there are any.
llvm::SmallVector<llvm::WeakVH, 0> splitEdgesIntoTrees(const GatheredJoins& gathered, const llvm::LoopInfo& loops,
                                                       const llvm::DominatorTree& dominators);
// Joins again each edge of `splits` that value numbering, run since on the function with `dominators`, would not have
// split over the joins of `gathered` themselves: where it finds neither the branch at its start constant and taking
// the other way, nor the block at its start dead while the block that the edge reaches past the dead blocks of the
// tree lives. A block that it changed stays. The dominator trees are left to the caller.
void joinEdgesLeftLive(llvm::ArrayRef<llvm::WeakVH> splits, const GatheredJoins& gathered,
                       const llvm::DominatorTree& dominators);

// Takes out the blocks that the entry of `function` does not reach, after folding each terminator on the way, as
// LLVM's simplification of the CFG does first, unless it meets an instruction that that walk would change; each phi
// that loses entries is rebuilt once, and stands for the value that the rest bring where they bring one. Returns
// whether the function changed.
bool removeDeadBlocks(llvm::Function& function);

// Splits predecessors of blocks as `llvm::SplitBlockPredecessors` does without analyses, for a caller that splits the
// predecessors of one block again and again: each phi of a block that is split is rewritten once, when the block is
// written back, rather than walked whole at each split. Until then the block's phis are stale, and nothing may read
// them: the caller writes a block back before anything else looks at its phis, and all the blocks at the latest when
// the splits are destroyed. The blocks, phis and branches that the splits make, and the phis written back, are those
// that LLVM's splits one after another make, in the same order.
class PredecessorSplits {
 public:
  // A block whose phis have at most `cheapWalk` entries, entered from terminators of at most as many operands, is split
  // by LLVM at once, as walking it costs less than keeping its phis aside.
  explicit PredecessorSplits(unsigned cheapWalk = kCheapWalk);
  PredecessorSplits(const PredecessorSplits&) = delete;
  PredecessorSplits& operator=(const PredecessorSplits&) = delete;
  ~PredecessorSplits();

  // Moves the edges from `predecessors` into `block` to a new block before it, named after it with `suffix`, which
  // branches to it; returns the new block, or null where LLVM's split makes none.
  llvm::BasicBlock* split(llvm::BasicBlock& block, llvm::ArrayRef<llvm::BasicBlock*> predecessors, const char* suffix);
  // Gives `loop` a preheader as `llvm::InsertPreheaderForLoop` does without analyses, placed where it places it;
  // returns it, or null where that makes none.
  llvm::BasicBlock* insertPreheader(llvm::Loop& loop);
  // Brings the phis of `block` up to date, before something else reads them.
  void writeBack(llvm::BasicBlock& block);
  void writeBackAll();

 private:
  static constexpr unsigned kCheapWalk = 16;

  struct KeptPhi;
  bool isCheapForLLVM(const llvm::BasicBlock& block, llvm::ArrayRef<llvm::BasicBlock*> predecessors) const;
  static void retarget(llvm::Instruction& terminator, llvm::BasicBlock& from, llvm::BasicBlock& to);
  static void placeAfterOutsideBlock(llvm::BasicBlock& preheader, llvm::ArrayRef<llvm::BasicBlock*> outside,
                                     const llvm::Loop& loop);
  std::vector<KeptPhi>& keptPhisOf(llvm::BasicBlock& block);

  // In the order of the first split of each block, so that the values' lists of uses come out the same each run.
  llvm::MapVector<llvm::BasicBlock*, std::vector<KeptPhi>> kept_;
  unsigned cheapWalk_;
};

// Whether lane n of the result of a call, of LLVM's intrinsics or of the GPU's, depends only on lane n of its operands.
bool isLanewiseCall(const llvm::Value* value);
// The same for a call of `id`, the intrinsic of the GPU that it calls or None, which the caller has read already.
bool isLanewiseCall(const llvm::CallInst& call, VestrelIntrinsic id);

// Inserts the operation of `model`, with its flags, on other operands and with another result type. `model` is an
// operator, a cast, a comparison, a selection or an intrinsic call.
llvm::Value* createLike(llvm::IRBuilderBase& builder, const llvm::Instruction& model, llvm::Type* resultType,
                        llvm::ArrayRef<llvm::Value*> operands);

// A load or store like `model` (ordering, volatility, alias metadata) of another type, `offset` bytes further on.
// `pointer` is the address of the new access, of any pointer type. `stored` is null for a load.
llvm::Instruction* createAccessLike(llvm::IRBuilderBase& builder, const llvm::Instruction& model, llvm::Value* pointer,
                                    int64_t offset, llvm::Type* type, llvm::Value* stored = nullptr);
// `pointer` moved by `offset` bytes, as a pointer to bytes.
llvm::Value* createByteOffset(llvm::IRBuilderBase& builder, llvm::Value* pointer, int64_t offset);

// The operands of LoadUniform and LoadUniformSymbol.
namespace UniformOperand {
enum : unsigned { Buffer, Offset, Table, Symbol };
}
inline constexpr VestrelIntrinsic kUniformLoads[] = {VestrelIntrinsic::LoadUniform,
                                                     VestrelIntrinsic::LoadUniformSymbol};
// A uniform load like `model` of another type, `offset` bytes further on.
llvm::CallInst* createUniformLoadLike(llvm::IRBuilderBase& builder, const llvm::CallInst& model, int64_t offset,
                                      llvm::Type* type);

inline constexpr VestrelIntrinsic kAttributeAddresses[] = {
    VestrelIntrinsic::AttributeAddressF16, VestrelIntrinsic::AttributeAddressF32, VestrelIntrinsic::AttributeAddressS32,
    VestrelIntrinsic::AttributeAddressU32};
inline constexpr VestrelIntrinsic kConvertingStores[] = {VestrelIntrinsic::StoreConverted,
                                                         VestrelIntrinsic::StoreConvertedUnsigned};
inline constexpr VestrelIntrinsic kPositionStores[] = {VestrelIntrinsic::StorePosition,
                                                       VestrelIntrinsic::StorePositionDirect};
inline constexpr VestrelIntrinsic kBlends[] = {VestrelIntrinsic::Blend, VestrelIntrinsic::BlendUnsigned};
inline constexpr VestrelIntrinsic kVariantSelects[] = {VestrelIntrinsic::SelectIfAllVariants,
                                                       VestrelIntrinsic::SelectIfAnyVariant};

}  // namespace quor
