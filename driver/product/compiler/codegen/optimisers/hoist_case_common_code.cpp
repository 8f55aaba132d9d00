// Of a switch of hundreds of cases, moves the instructions that several cases compute alike up into the block of the
// switch, where one of them serves them all:
//
//   switch i32 %k, label %join [...]              %h = fmul float %u, 5.0e-1
//   case0: %h0 = fmul float %u, 5.0e-1      =>    switch i32 %k, label %join [...]
//   case1: %h1 = fmul float %u, 5.0e-1            case0: ... %h ...
//                                                 case1: ... %h ...
//
// Global value numbering keeps, for each value, the instructions of it that no other one dominates, and walks them all
// for each further instruction of that value: over the cases of a switch, none of which dominates another, the square
// of their number. Only instructions without effect that cannot fault are moved, so that running one where no case
// needs it costs only its time; an instruction whose operands are computed in its case moves when they do. A product
// that its case adds to stays with the sum, which selection makes one instruction of.
//
// Instructions are alike when they do the same operation on the same operands, an operand standing for the one that
// it will be replaced by. They are grouped in the order in which the cases follow the switch, and nothing depends on
// addresses.

#include <llvm/ADT/Hashing.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/Transforms/Utils/Local.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// Switches of more cases have their common code moved; no shader of common size has one.
constexpr unsigned kMaxPlainCases = 256;

// The instructions of the cases of one switch that do alike, the first in the order of the cases leading.
class CaseGroups {
 public:
  // Adds the instructions of `block`, a case that only the switch enters, in their order.
  void addCase(BasicBlock& block) {
    for (Instruction& instruction : block) {
      if (isMovable(instruction)) add(instruction);
    }
  }

  // Moves the leader of each group of several, whose operands are there before `place`, to `place`, and hands it the
  // uses of the others. Returns whether any moved.
  bool hoist(Instruction& place) {
    SmallVector<bool, 0> hoisted(groups_.size());
    bool changed = false;
    for (size_t group = 0; group < groups_.size(); ++group) {
      SmallVector<Instruction*, 2>& members = groups_[group];
      if (members.size() < 2 || !operandsAreHoisted(*members.front(), hoisted)) continue;
      hoisted[group] = true;
      changed = true;
      Instruction& leader = *members.front();
      leader.moveBefore(&place);
      for (Instruction* other : drop_begin(members)) {
        combineMetadataForCSE(&leader, other, /*DoesKMove=*/true);
        replaceAndErase(*other, &leader);
      }
    }
    return changed;
  }

 private:
  // What memory holds may change within the case, and a convergent operation would run in lanes that did not take
  // the case.
  static bool isMovable(const Instruction& instruction) {
    if (isa<PHINode, AllocaInst>(instruction) || instruction.isTerminator() || instruction.mayReadOrWriteMemory())
      return false;
    const auto* call = dyn_cast<CallBase>(&instruction);
    return !(call && call->isConvergent()) && isSafeToSpeculativelyExecute(&instruction) && !fusesIntoSum(instruction);
  }

  // Selection fuses a product into the one sum that takes it in its block, where both may contract, as one
  // multiply-add: moved away from the sum, the product would cost an instruction of its own in each case.
  static bool fusesIntoSum(const Instruction& instruction) {
    if (instruction.getOpcode() != Instruction::FMul || !instruction.hasAllowContract() || !instruction.hasOneUse())
      return false;
    const auto& sum = cast<Instruction>(*instruction.user_back());
    const bool isSum = sum.getOpcode() == Instruction::FAdd || sum.getOpcode() == Instruction::FSub;
    return isSum && sum.getParent() == instruction.getParent() && sum.hasAllowContract();
  }

  // An operand as it will be: the leader of its group.
  Value* leaderOf(Value* operand) const {
    auto* instruction = dyn_cast<Instruction>(operand);
    auto found = instruction ? groupOf_.find(instruction) : groupOf_.end();
    return found == groupOf_.end() ? operand : groups_[found->second].front();
  }

  hash_code hashOf(Instruction& instruction) const {
    hash_code hash = hash_combine(instruction.getOpcode(), instruction.getType());
    for (Value* operand : instruction.operands()) hash = hash_combine(hash, leaderOf(operand));
    return hash;
  }

  bool isAlike(Instruction& instruction, Instruction& leader) const {
    if (!instruction.isSameOperationAs(&leader) || !instruction.hasSameSubclassOptionalData(&leader)) return false;
    for (auto [own, leaders] : zip(instruction.operands(), leader.operands())) {
      if (leaderOf(own) != leaderOf(leaders)) return false;
    }
    return true;
  }

  void add(Instruction& instruction) {
    SmallVector<unsigned, 1>& candidates = byHash_[hashOf(instruction)];
    for (unsigned group : candidates) {
      if (!isAlike(instruction, *groups_[group].front())) continue;
      groups_[group].push_back(&instruction);
      groupOf_[&instruction] = group;
      return;
    }
    groupOf_[&instruction] = groups_.size();
    candidates.push_back(groups_.size());
    groups_.push_back({&instruction});
  }

  // Each operand that the leader's case computes is the leader of a group that moved before it.
  bool operandsAreHoisted(Instruction& leader, ArrayRef<bool> hoisted) const {
    return all_of(leader.operands(), [&](Value* operand) {
      auto* instruction = dyn_cast<Instruction>(operand);
      if (!instruction || instruction->getParent() != leader.getParent()) return true;
      auto found = groupOf_.find(instruction);
      return found != groupOf_.end() && hoisted[found->second];
    });
  }

  SmallVector<SmallVector<Instruction*, 2>, 0> groups_;
  DenseMap<const Instruction*, unsigned> groupOf_;
  DenseMap<hash_code, SmallVector<unsigned, 1>> byHash_;
};

bool hoistCaseCommonCode(SwitchInst& switchInst) {
  BasicBlock& head = *switchInst.getParent();
  CaseGroups groups;
  SmallPtrSet<const BasicBlock*, 16> visited;
  for (BasicBlock* successor : successors(&head)) {
    if (successor->getSinglePredecessor() == &head && visited.insert(successor).second) groups.addCase(*successor);
  }
  return groups.hoist(switchInst);
}

struct HoistCaseCommonCode : QuorPass<HoistCaseCommonCode, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.setPreservesCFG();
    preserveAliasResults(usage);
  }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (BasicBlock& block : function) {
      auto* switchInst = dyn_cast<SwitchInst>(block.getTerminator());
      if (switchInst && switchInst->getNumCases() > kMaxPlainCases) changed |= hoistCaseCommonCode(*switchInst);
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorHoistCaseCommonCodePass() { return new HoistCaseCommonCode; }

}  // namespace quor
