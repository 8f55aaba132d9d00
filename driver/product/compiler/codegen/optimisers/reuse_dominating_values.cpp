// Gives an instruction the value of an identical one that dominates it, as global value numbering would, for the kinds
// that the translation takes again within a block only: arithmetic, lane extractions, conversions, and calls that read
// nothing, such as the load of a uniform or the offset of a symbol.
//
//   entry:                                          entry:
//     %a = add i32 %offset, 16                        %a = add i32 %offset, 16
//     %u = call float @uniform(i32 %a, i32 0)         %u = call float @uniform(i32 %a, i32 0)
//     br i1 %c, label %then, label %end               br i1 %c, label %then, label %end
//   then:                                    =>     then:
//     %b = add i32 %offset, 16                        %y = fmul float %u, %u
//     %v = call float @uniform(i32 %b, i32 0)
//     %y = fmul float %v, %v
//
// The passes before value numbering weigh blocks and compare them, so the translation leaves a block its own copies.
// The numbering finds them, but a walk of it that replaces anything is followed by another walk, which on most shaders
// finds nothing more. Made here, right before it, these replacements leave its first walk nothing and make it the last.
//
// Only a replacement that the numbering would make is made. Two instructions that are identical, with the same flags,
// attributes and metadata, have the same number, and the numbering replaces the later by the first instruction of the
// number that dominates it, which is also the one kept here. Where the numbering would first rewrite one of them or
// an operand, it may find the two different: in the blocks that an edge dominates, it rewrites the condition that the
// edge decides, the parts of a conjunction or disjunction that it decides, the operands of a comparison that it
// decides and the comparisons of the same operands; below such an edge it gives a decided value's twins the value that
// the edge decides, not the decided value. An instruction that is, repeats or reads such a value, or, once a
// comparison is decided, reads any comparison, is left to it; so is a function that makes an assumption, which decides
// values likewise, or that branches on a constant, in whose dead blocks the numbering replaces nothing.

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/PatternMatch.h>

#include <optional>

#include "compiler/codegen/passes/function_fingerprint.h"
#include "compiler/codegen/passes/pass_support.h"
#include "cutils/golden_ratio_mixer.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

// Whether the numbering numbers `instruction` by its opcode, type and operands alone, and is of a kind taken here.
// A convergent call depends on which lanes run it.
bool isTaken(const Instruction& instruction) {
  if (const auto* call = dyn_cast<CallInst>(&instruction)) {
    return call->getCalledFunction() && call->doesNotAccessMemory() && !call->isConvergent() &&
           !call->getType()->isVoidTy() && !call->hasOperandBundles();
  }
  return isa<BinaryOperator, CastInst, ExtractElementInst>(instruction);
}

// Instructions that are the same but for their place: `isIdenticalTo` compares opcodes, types, operands, flags and
// attributes, and the numbering also combines the metadata of the two.
struct SameValue {
  static Instruction* getEmptyKey() { return DenseMapInfo<Instruction*>::getEmptyKey(); }
  static Instruction* getTombstoneKey() { return DenseMapInfo<Instruction*>::getTombstoneKey(); }
  static unsigned getHashValue(const Instruction* instruction) {
    GoldenRatioMixer mixer(instruction->getOpcode());
    mixer.mix(reinterpret_cast<uintptr_t>(instruction->getType()));
    for (const Value* operand : instruction->operand_values()) mixer.mix(reinterpret_cast<uintptr_t>(operand));
    return static_cast<unsigned>(mixer.value());
  }
  static bool isEqual(const Instruction* left, const Instruction* right) {
    if (left == right) return true;
    if (left == getEmptyKey() || left == getTombstoneKey() || right == getEmptyKey() || right == getTombstoneKey())
      return false;
    return left->isIdenticalTo(right) && haveSameMetadata(*left, *right);
  }

 private:
  static bool haveSameMetadata(const Instruction& left, const Instruction& right) {
    if (!left.hasMetadataOtherThanDebugLoc() && !right.hasMetadataOtherThanDebugLoc()) return true;
    SmallVector<std::pair<unsigned, MDNode*>, 4> leftNodes;
    SmallVector<std::pair<unsigned, MDNode*>, 4> rightNodes;
    left.getAllMetadataOtherThanDebugLoc(leftNodes);
    right.getAllMetadataOtherThanDebugLoc(rightNodes);
    return leftNodes == rightNodes;
  }
};

// The values that the numbering may rewrite in the blocks below an edge: each condition of a branch or a switch, the
// parts of a conjunction or disjunction among them, the operands of a comparison among them, and then any comparison.
class DecidedValues {
 public:
  // Nothing where a branch or switch of `function` is on a constant.
  static std::optional<DecidedValues> find(Function& function) {
    DecidedValues decided;
    for (BasicBlock& block : function) {
      Value* condition = nullptr;
      if (auto* branch = dyn_cast<BranchInst>(block.getTerminator()); branch && branch->isConditional()) {
        condition = branch->getCondition();
      } else if (auto* choice = dyn_cast<SwitchInst>(block.getTerminator())) {
        condition = choice->getCondition();
      }
      if (!condition) continue;
      if (isa<Constant>(condition)) return std::nullopt;
      decided.addCondition(condition);
    }
    return decided;
  }

  // Whether the numbering may give `twin` another value than `first`, the identical instruction that dominates it,
  // below an edge: where it decides either of the two, or rewrites one of their operands.
  bool mayRewrite(const Instruction& twin, const Instruction& first) const {
    if (values_.contains(&twin) || values_.contains(&first)) return true;
    return any_of(twin.operand_values(), [&](const Value* operand) {
      return values_.contains(operand) || (decidesComparisons_ && isa<CmpInst>(operand));
    });
  }

 private:
  // A constant is never rewritten.
  void addCondition(Value* condition) {
    SmallVector<Value*, 8> pending = {condition};
    while (!pending.empty()) {
      Value* value = pending.pop_back_val();
      if (isa<Constant>(value) || !values_.insert(value).second) continue;
      Value* left = nullptr;
      Value* right = nullptr;
      if (match(value, m_LogicalAnd(m_Value(left), m_Value(right))) ||
          match(value, m_LogicalOr(m_Value(left), m_Value(right)))) {
        pending.append({left, right});
      } else if (auto* comparison = dyn_cast<CmpInst>(value)) {
        addComparison(*comparison, pending);
      }
    }
  }

  // The numbering also decides each comparison whose operands it numbers as those of a decided one, with the
  // inverse predicate: every comparison is taken for one.
  void addComparison(CmpInst& comparison, SmallVectorImpl<Value*>& pending) {
    pending.append({comparison.getOperand(0), comparison.getOperand(1)});
    decidesComparisons_ = true;
  }

  SmallPtrSet<const Value*, 16> values_;
  bool decidesComparisons_ = false;
};

// The instructions in force at a block of a walk down the dominator tree: those of the blocks above it.
class DominatingValues {
 public:
  explicit DominatingValues(unsigned instructions) { inForce_.reserve(instructions); }

  // The instruction whose value `instruction` takes, or null, in which case `instruction` is in force from here down.
  Instruction* take(Instruction& instruction) {
    auto [entry, inserted] = inForce_.try_emplace(&instruction, &instruction);
    if (!inserted) return entry->second;
    added_.push_back(&instruction);
    return nullptr;
  }

  size_t mark() const { return added_.size(); }
  // Ends the instructions added since `mark`.
  void endAt(size_t mark) {
    while (added_.size() > mark) inForce_.erase(added_.pop_back_val());
  }

 private:
  DenseMap<Instruction*, Instruction*, SameValue> inForce_;
  SmallVector<Instruction*, 32> added_;
};

// Whether the numbering may find an instruction of `function` different from an identical one that dominates it: where
// the function branches on a constant, or makes an assumption. Asked only once an instruction has such a twin.
class Refusals {
 public:
  Refusals(Function& function, AssumptionCache& assumptions) : function_(function), assumptions_(assumptions) {}

  bool refuses(const Instruction& twin, const Instruction& first) {
    if (!asked_) {
      asked_ = true;
      if (assumptions_.assumptions().empty()) decided_ = DecidedValues::find(function_);
    }
    return !decided_ || decided_->mayRewrite(twin, first);
  }

 private:
  Function& function_;
  AssumptionCache& assumptions_;
  bool asked_ = false;
  std::optional<DecidedValues> decided_;  // Nothing where every instruction is refused.
};

// A function of one block is left to the numbering: the translation has taken again, within a block, the sums, lanes
// and calls that the instructions of such a function repeat, so there this walk would mostly cost without finding.
bool reuseDominatingValues(Function& function, DominatorTree& dominators, AssumptionCache& assumptions) {
  if (function.size() == 1) return false;
  unsigned instructions = 0;
  for (const BasicBlock& block : function) instructions += block.size();
  DominatingValues values(instructions);
  Refusals refusals(function, assumptions);
  bool changed = false;
  struct Visit {
    DomTreeNode* node;
    size_t inherited;  // The mark of the instructions in force at the block.
  };
  SmallVector<Visit, 16> walk = {{dominators.getRootNode(), 0}};
  while (!walk.empty()) {
    const auto [node, inherited] = walk.pop_back_val();
    values.endAt(inherited);
    for (Instruction& instruction : make_early_inc_range(*node->getBlock())) {
      if (!isTaken(instruction)) continue;
      // A twin that reads a decided value reads the same one: the first stays in force and refuses each of them.
      Instruction* first = values.take(instruction);
      if (!first || refusals.refuses(instruction, *first)) continue;
      replaceAndErase(instruction, first);
      changed = true;
    }
    const size_t own = values.mark();
    for (DomTreeNode* child : reverse(node->children())) walk.push_back({child, own});
  }
  return changed;
}

struct ReuseDominatingValues : QuorPass<ReuseDominatingValues, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<AssumptionCacheTracker>();
    usage.addRequired<DominatorTreeWrapperPass>();
    usage.setPreservesCFG();
    preserveAliasResults(usage);
  }

  bool runOnFunction(Function& function) override {
    const std::optional<uint64_t> left = findFingerprintLeft(function);
    const bool changed = reuseDominatingValues(function, getAnalysis<DominatorTreeWrapperPass>().getDomTree(),
                                               getAnalysis<AssumptionCacheTracker>().getAssumptionCache(function));
    // The numbering after it finds the function as the transform before this one left it.
    if (!changed && left) noteFingerprintLeft(function, *left);
    return changed;
  }
};

}  // namespace

Pass* createQuorReuseDominatingValuesPass() { return new ReuseDominatingValues; }

}  // namespace quor
