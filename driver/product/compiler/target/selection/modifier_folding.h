// After selection, hands the modifier nodes that lowering made to the instructions that read or produce their values:
//
//   t = FNEG x;  FADD_F32 t, y           =>   FADD_F32 x.neg, y
//   t = FMUL_F32 x, y;  FSAT t           =>   FMUL_F32.clamp_0_1 x, y
//
// A modifier node that no neighbour can take becomes an instruction of its own.

#pragma once

#include "compiler/target/machine/operands.h"
#include "compiler/target/selection/dag_walker.h"

namespace llvm {

class VestrelDAGToDAGISel;

// Which modifiers each kind of modifier node stands for.
class VestrelModifierNodeTable {
 public:
  enum Role : uint8_t {
    Source = 1 << 0,  // folded into the instructions that read the node
    Result = 1 << 1,  // folded into the instruction that produces the node's operand
  };

  // A modifier in one family, for values whose elements have `ElementBits` bits (0: any).
  struct Choice {
    Vestrel::FamId Family;
    Vestrel::Mod Modifier;
    unsigned ElementBits = 0;
  };

  struct Entry {
    unsigned Opcode;
    uint8_t Roles;
    // Alternatives for slots with different families; a fold takes the first that the slot accepts.
    ArrayRef<Choice> Choices;

    bool is(Role Wanted) const { return Roles & Wanted; }
    // The first choice that `Slot` accepts for a value of type `VT`, if any.
    const Choice* choose(const Vestrel::ISA::VestrelModifierRef& Slot, EVT VT) const;
  };

  // Null when `N` is no modifier node.
  static const Entry* lookup(const SDNode* N);
  // Whether any node of `DAG` is a modifier node of role `Wanted`. The folders and selectors of a role look at no
  // other node, so on a DAG without one they would change nothing.
  static bool anyInDAG(const SelectionDAG& DAG, Role Wanted);
};

// Puts a result modifier into the instruction that produces the value it modifies, when nothing else reads that value.
class VestrelResultModifierFolder : public VestrelDAGWalker {
 public:
  using VestrelDAGWalker::VestrelDAGWalker;

 protected:
  bool visit(SDNode* N) override;
};

// A folder that also selects, as instructions of their own, nodes that it cannot fold.
template <typename Folder>
class VestrelSelectingFolder : public Folder {
 public:
  VestrelSelectingFolder(SelectionDAG& DAG, VestrelDAGToDAGISel& ISel) : Folder(DAG), ISel(ISel) {}

 protected:
  VestrelDAGToDAGISel& ISel;
};

// Folds what it can of the remaining result modifiers and selects the others.
class VestrelResultModifierSelector : public VestrelSelectingFolder<VestrelResultModifierFolder> {
 public:
  using VestrelSelectingFolder::VestrelSelectingFolder;

  // Whether `DAG` holds a result modifier node that is no source modifier node, the only kind that a visit changes:
  // the folder before this takes every one that it can, and the source modifiers' walks take the others.
  static bool hasWork(const SelectionDAG& DAG);

 protected:
  bool visit(SDNode* N) override;
};

// Puts the source modifier nodes that an instruction reads into the modifier words of those sources.
class VestrelSourceModifierFolder : public VestrelDAGWalker {
 public:
  using VestrelDAGWalker::VestrelDAGWalker;

 protected:
  bool visit(SDNode* N) override;
};

// Selects the source modifier nodes that some reader could not take, then folds the modifier nodes that they read.
class VestrelSourceModifierSelector : public VestrelSelectingFolder<VestrelSourceModifierFolder> {
 public:
  using VestrelSelectingFolder::VestrelSelectingFolder;

 protected:
  bool visit(SDNode* N) override;
};

}  // namespace llvm
