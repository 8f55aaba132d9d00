// Makes instructions read constants, fast-access uniforms and addresses directly rather than from the register that a
// move put them in, as far as one tuple can read them:
//
//   %1 = MOV_I32 @table                 %2 = IADD_I32 %0, @table
//   %2 = IADD_I32 %0, %1         =>
//
// A tuple reads one entry beside its registers, so the constants that are read together compete for it. The pass
// first finds which registers hold which constants and which of them are read together, takes the most contested
// ones last, then folds block by block. A move whose register is left with one user in another block goes to that
// block, and one left with none goes. Where two values could share an entry only if they lay side by side, it has them
// placed so.

#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineLoopInfo.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/fau_budget.h"
#include "compiler/target/machine/fau_solver.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// A value of a tuple's entry is narrow when it takes half of one: a word of an address, or a short literal.
constexpr unsigned NarrowLiteralBits = 36;

// The sources of one instruction that read one constant, or one FAU slot. Each source keeps its own value: the two
// words of a slot are one group.
struct ConstantGroup {
  const MachineOperand* Value;
  SmallVector<std::pair<unsigned, const MachineOperand*>, 2> Sources = {};
  Register Reg = {};
};

// An instruction with a group that did not fit its entry beside the one value that it reads already. The two values
// are read from the instruction again when the request is served: later folding leaves its sources as they are.
struct FAUMoveRequest {
  MachineInstr* MI;
};

// Which constant registers are read together with an address: only one of them can be folded into the instruction.
struct ConstConflictGraph {
  struct Node {
    Register Reg;
    unsigned Degree;
  };
  struct Edge {
    unsigned From, To;  // node indices
    bool Alive;
  };

  SmallVector<Node, 16> Nodes;
  SmallVector<Edge, 32> Edges;
  DenseMap<Register, unsigned> NodeOf;
};

bool sharesSlot(const MachineOperand& First, const MachineOperand& Second) {
  std::optional<FauWord> A = FauWord::fromOperand(First), B = FauWord::fromOperand(Second);
  if (A && B) return A->Slot == B->Slot;
  return First.isIdenticalTo(Second);
}

bool isNarrow(const MachineOperand& Value) {
  if (std::optional<FauWord> Word = FauWord::fromOperand(Value); Word && ISA::isNumberedFAULocation(Word->Slot))
    return false;
  if (Value.isImm()) return uint64_t(Value.getImm()) >> NarrowLiteralBits == 0;
  return Value.getTargetFlags() != MO_WholeValue;
}

// An address, which the linker gives; the words of the fast-access uniforms are not.
bool isSymbolic(const MachineOperand& Value) {
  return Value.isGlobal() || (Value.isSymbol() && !FauWord::fromOperand(Value));
}

// Two reads of one external symbol are one value.
bool isSameSymbol(const MachineOperand& A, const MachineOperand& B) {
  return A.isSymbol() && B.isSymbol() && StringRef(A.getSymbolName()) == StringRef(B.getSymbolName());
}

// The instruction in `MI`'s block that reads what `MI` defines, when there is exactly one.
const MachineInstr* findSingleUserInBlock(const MachineInstr& MI, const MachineRegisterInfo& MRI) {
  const MachineInstr* User = nullptr;
  for (const MachineOperand& Definition : MI.defs()) {
    if (!Definition.isReg() || !Definition.getReg().isVirtual()) continue;
    for (const MachineInstr& Reader : MRI.use_nodbg_instructions(Definition.getReg())) {
      if (Reader.getParent() != MI.getParent()) continue;
      if (User && User != &Reader) return nullptr;
      User = &Reader;
    }
  }
  return User;
}

class VestrelGlobalConstProp : public CFGPreservingPass {
 public:
  VestrelGlobalConstProp() : CFGPreservingPass(VestrelGlobalConstPropID, "Vestrel Global Constant Propagation") {}

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<MachineDominatorTree>().addRequired<MachineLoopInfo>().addPreserved<MachineLoopInfo>();
    CFGPreservingPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    MRI = &MF.getRegInfo();
    Loops = &getAnalysis<MachineLoopInfo>();
    ConstDefMap.clear();
    Conflicts = ConstConflictGraph();
    CoverOrder.clear();
    MoveRequests.clear();
    Readers.clear();

    MachineDominatorTree& Tree = getAnalysis<MachineDominatorTree>();
    for (MachineDomTreeNode* Node : depth_first(Tree.getRootNode())) {
      for (MachineInstr& MI : *Node->getBlock()) collectConstants(MI);
    }
    computeCover();
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) {
      if (MRI->isSSA() && Tree.isReachableFromEntry(&Block)) {
        auto Found = Readers.find(&Block);
        if (Found != Readers.end()) Changed |= foldConstants(Found->second);
        continue;
      }
      // The walk of the dominator tree has not seen what such a block reads, or a register may have a definition
      // that it saw after a reader.
      SmallVector<MachineInstr*, 0> All;
      for (MachineInstr& MI : Block) All.push_back(&MI);
      Changed |= foldConstants(All);
    }
    return moveConstantsToFAU(MF.getFunction()) || Changed;
  }

 private:
  const MachineOperand* lookup(Register Reg) const {
    auto Found = ConstDefMap.find(Reg);
    return Found == ConstDefMap.end() ? nullptr : &Found->second;
  }

  // Records the constant that `MI` moves into a register, the conflicts between the constants that it reads, and
  // `MI` among the readers of its block when it reads one.
  void collectConstants(MachineInstr& MI) {
    if (const MachineOperand * Source; getImmediateFirstSource(MI, &Source) && !Source->isFI() && !Source->isMBB()) {
      ConstDefMap.try_emplace(MI.getOperand(0).getReg(), *Source);
      return;
    }
    if (MI.isCopy()) {
      Register To = MI.getOperand(0).getReg(), From = MI.getOperand(1).getReg();
      const MachineOperand* Value = From.isVirtual() ? lookup(From) : nullptr;
      if (Value && To.isVirtual() && !MI.getOperand(1).getSubReg() && MRI->getRegClass(To) == MRI->getRegClass(From))
        ConstDefMap.try_emplace(To, *Value);
      return;
    }

    SmallVector<Register, 4> Numeric;
    SmallVector<std::pair<Register, const MachineOperand*>, 4> Symbolic;
    bool ReadsConstant = false;
    for (const MachineOperand& Operand : drop_begin(MI.operands(), MI.getNumExplicitDefs())) {
      if (!Operand.isReg() || !Operand.getReg().isVirtual()) continue;
      const MachineOperand* Value = lookup(Operand.getReg());
      if (!Value) continue;
      ReadsConstant = true;
      if (Value->isImm() || Value->isFPImm()) Numeric.push_back(Operand.getReg());
      if (isSymbolic(*Value)) Symbolic.emplace_back(Operand.getReg(), Value);
    }
    for (auto [Reg, Value] : Symbolic) {
      for (auto [Other, OtherValue] : Symbolic) {
        if (Reg != Other && !isSameSymbol(*Value, *OtherValue)) addConflict(Reg, Other);
      }
      for (Register Number : Numeric) addConflict(Number, Reg);
    }
    if (ReadsConstant && getOpcodeRecord(MI)) Readers[MI.getParent()].push_back(&MI);
  }

  unsigned getNode(Register Reg) {
    auto [Place, New] = Conflicts.NodeOf.try_emplace(Reg, Conflicts.Nodes.size());
    if (New) Conflicts.Nodes.push_back({Reg, 0});
    return Place->second;
  }

  void addConflict(Register A, Register B) {
    unsigned Low = getNode(std::min(A, B)), High = getNode(std::max(A, B));
    auto Joins = [&](const ConstConflictGraph::Edge& Edge) {
      return Edge.Alive && Edge.From == Low && Edge.To == High;
    };
    if (any_of(Conflicts.Edges, Joins)) return;
    ++Conflicts.Nodes[Low].Degree;
    ++Conflicts.Nodes[High].Degree;
    Conflicts.Edges.push_back({Low, High, true});
  }

  // A greedy vertex cover: the register with the most conflicts is taken first and numbered -1, the next -2, ...
  void computeCover() {
    for (int Order = -1;; --Order) {
      auto& Nodes = Conflicts.Nodes;
      unsigned Best = Nodes.size();
      for (unsigned Index = 0; Index < Nodes.size(); ++Index) {
        if (Nodes[Index].Degree && (Best == Nodes.size() || Nodes[Index].Degree >= Nodes[Best].Degree)) Best = Index;
      }
      if (Best == Nodes.size()) return;
      CoverOrder[Nodes[Best].Reg] = Order;
      for (ConstConflictGraph::Edge& Edge : Conflicts.Edges) {
        if (!Edge.Alive || (Edge.From != Best && Edge.To != Best)) continue;
        --Nodes[Edge.From].Degree;
        --Nodes[Edge.To].Degree;
        Edge.Alive = false;
      }
    }
  }

  // Registers outside the cover first, then the cover from the register taken last to the one taken first.
  uint32_t getCoverOrder(Register Reg) const { return uint32_t(CoverOrder.lookup(Reg)); }

  // A constant from outside a loop that an FMA instruction feeding the loop's branch reads stays in its register.
  // The tests go from the cheapest: most instructions stand in no loop, and reading the slot from the value's name
  // and the pipes from the modifiers costs more than asking for loop depths.
  bool isKeptForLoopExit(const MachineInstr& MI, const ConstantGroup& Group) const {
    const MachineInstr* Definition = MRI->getVRegDef(Group.Reg);
    if (!Definition || Loops->getLoopDepth(Definition->getParent()) >= Loops->getLoopDepth(MI.getParent()))
      return false;
    if (!FauWord::fromOperand(*Group.Value) || getPipeField(MI) != PipeClass::FmaOnly) return false;
    const MachineInstr* User = findSingleUserInBlock(MI, *MRI);
    return User && User->isBranch(MachineInstr::AnyInBundle);
  }

  SmallVector<ConstantGroup, 4> collectGroups(MachineInstr& MI, bool& Changed) const {
    SmallVector<ConstantGroup, 4> Groups;
    for (VestrelOperandCursor Cursor(MI.getDesc(), VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next()) {
      unsigned Number = Cursor.getSourceNumber();
      MachineOperand& Operand = MI.getOperand(Cursor.OperandIndex);
      if (getSourceDescriptor(MI.getDesc(), Cursor.Role)->kind != ISA::SourceKind::Selector) continue;
      if (!Operand.isReg() || !Operand.getReg().isVirtual() || Operand.getSubReg() || Operand.isTied()) continue;
      const MachineOperand* Value = lookup(Operand.getReg());
      if (!Value) continue;
      if (isFreeZero(MI, Number, *Value)) {
        copyMachineOperand(Operand, *Value);
        Changed = true;
        continue;
      }
      auto* Group = find_if(Groups, [&](const ConstantGroup& Other) { return sharesSlot(*Other.Value, *Value); });
      if (Group == Groups.end()) Group = &Groups.emplace_back(ConstantGroup{Value, {}, Operand.getReg()});
      Group->Sources.push_back({Number, Value});
    }
    erase_if(Groups, [&](const ConstantGroup& Group) { return isKeptForLoopExit(MI, Group); });
    return Groups;
  }

  // An instruction has a few groups: they are sorted by insertion, which keeps equal groups in their order as a stable
  // sort does, without the buffer that std::stable_sort takes from the heap for each instruction.
  void orderGroups(SmallVectorImpl<ConstantGroup>& Groups, bool ReadsFau) const {
    auto Before = [&](const ConstantGroup& A, const ConstantGroup& B) {
      if (ReadsFau && isNarrow(*A.Value) != isNarrow(*B.Value)) return isNarrow(*A.Value);
      if (getCoverOrder(A.Reg) != getCoverOrder(B.Reg)) return getCoverOrder(A.Reg) < getCoverOrder(B.Reg);
      return A.Sources.size() > B.Sources.size();
    };
    for (auto* Next = Groups.begin(); Next != Groups.end(); ++Next)
      std::rotate(std::upper_bound(Groups.begin(), Next, *Next, Before), Next, Next + 1);
  }

  // Folds the constants of each of `Instructions`, those of a block in their order, as far as its entry allows, then
  // sinks the moves whose registers are left with one user elsewhere.
  bool foldConstants(ArrayRef<MachineInstr*> Instructions) {
    bool Changed = false;
    SetVector<MachineInstr*> FoldedDefinitions;
    for (MachineInstr* Each : Instructions) {
      MachineInstr& MI = *Each;
      // Pseudo instructions take what they are given.
      if (!getOpcodeRecord(MI)) continue;
      SmallVector<ConstantGroup, 4> Groups = collectGroups(MI, Changed);
      if (Groups.empty()) continue;
      FauBudget Budget(MI);
      orderGroups(Groups, !Budget.reads().empty());
      for (const ConstantGroup& Group : Groups) {
        FauBudget::Outcome Added = Budget.tryAdd(*Group.Value);
        if (Added == FauBudget::Outcome::OverBudget) requestMove(MI, Budget, *Group.Value);
        if (Added != FauBudget::Outcome::Added) break;
        for (auto [Number, Value] : Group.Sources) {
          MachineOperand& Operand = getSource(MI, Number);
          if (MachineInstr* Definition = MRI->getVRegDef(Operand.getReg()); Definition && !Definition->isPHI())
            FoldedDefinitions.insert(Definition);
          copyMachineOperand(Operand, *Value);
        }
        Changed = true;
      }
    }
    for (MachineInstr* Definition : FoldedDefinitions) {
      if (eraseIfUnread(*Definition)) continue;
      Changed |= sinkToLastUser(*Definition);
    }
    return Changed;
  }

  // A move whose every reader now reads its value goes at once, as dead-code removal would take it, so that the
  // removal finds nothing and need not look at the function again. Debug values of it are marked for removal.
  bool eraseIfUnread(MachineInstr& Definition) {
    Register Reg = Definition.getOperand(0).getReg();
    if (!MRI->use_nodbg_empty(Reg)) return false;
    bool SawStore = false;
    if (!Definition.isSafeToMove(nullptr, SawStore)) return false;
    MRI->markUsesInDebugValueAsUndef(Reg);
    Definition.eraseFromParent();
    return true;
  }

  // Only when the group and one other value are all the instruction reads can a slot hold both. Whether constants
  // may be placed is known once the solver has read the module.
  void requestMove(MachineInstr& MI, const FauBudget& Budget, const MachineOperand& Value) {
    if (!Options::SolveFauConflicts) return;
    SmallVector<VestrelConstRead, 4> Values(Budget.reads().begin(), Budget.reads().end());
    addUnique(Values, VestrelConstRead::fromOperand(Value));
    if (checkFAUPair({&MI}, Values, /*MayPlaceConstants=*/true)) MoveRequests.push_back({&MI});
  }

  bool sinkToLastUser(MachineInstr& Definition) {
    Register Reg = Definition.getOperand(0).getReg();
    if (!MRI->hasOneUse(Reg)) return false;
    MachineInstr& User = *MRI->use_instr_begin(Reg);
    MachineBasicBlock* From = Definition.getParent();
    MachineBasicBlock* To = User.getParent();
    if (User.isPHI() || To == From || Loops->getLoopDepth(From) < Loops->getLoopDepth(To)) return false;
    MachineBasicBlock::iterator First = To->getFirstNonPHI();
    if (First != To->end() && &*First == &Definition) return false;
    Definition.removeFromParent();
    To->insert(First, &Definition);
    return true;
  }

  // The values that `MI` reads as they are or through registers, each once; a value that is not read whole is told
  // apart from its other word.
  SmallVector<ConstantGroup, 3> collectWords(MachineInstr& MI, bool& AnyInRegister) const {
    SmallVector<ConstantGroup, 3> Words;
    for (VestrelOperandCursor Cursor(MI.getDesc(), VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next()) {
      unsigned Number = Cursor.getSourceNumber();
      const MachineOperand& Operand = MI.getOperand(Cursor.OperandIndex);
      if (getSourceDescriptor(MI.getDesc(), Cursor.Role)->kind != ISA::SourceKind::Selector) continue;
      const MachineOperand* Value =
          Operand.isReg() ? (Operand.getSubReg() ? nullptr : lookup(Operand.getReg())) : &Operand;
      if (!Value || Value->isFI() || isFreeZero(MI, Number, *Value)) continue;
      AnyInRegister |= Operand.isReg();
      auto* Word = find_if(Words, [&](const ConstantGroup& Other) { return Other.Value->isIdenticalTo(*Value); });
      if (Word == Words.end()) Word = &Words.emplace_back(ConstantGroup{Value});
      Word->Sources.push_back({Number, Value});
    }
    return Words;
  }

  // Has the two values of each request placed side by side in a slot of the fast-access uniforms, when they are all
  // that its instruction reads, and its sources read that slot.
  bool moveConstantsToFAU(Function& F) {
    QuorFAUSolver Solver;
    if (MoveRequests.empty() || !Solver.initForModule(F)) return false;
    bool Changed = false;
    for (FAUMoveRequest& Request : MoveRequests) {
      bool AnyInRegister = false;
      SmallVector<ConstantGroup, 3> Words = collectWords(*Request.MI, AnyInRegister);
      SmallVector<VestrelConstRead, 3> Values;
      for (const ConstantGroup& Word : Words) Values.push_back(VestrelConstRead::fromOperand(*Word.Value));
      if (!AnyInRegister || !checkFAUPair({Request.MI}, Values, Solver.mayPlaceConstants())) continue;
      // A constant goes after a FAU word.
      if (Words[0].Value->isImm() && !Words[1].Value->isImm()) std::swap(Words[0], Words[1]);
      bool IsMixed = !Words[0].Value->isImm() && Words[1].Value->isImm();
      std::optional<QuorFAUSolver::FAURequest> Solved =
          IsMixed ? Solver.solveConflictWithConstant(*Words[0].Value, uint32_t(Words[1].Value->getImm()))
                  : Solver.solveConflict(*Words[0].Value, *Words[1].Value);
      if (!Solved) continue;
      Solver.commitRequest(*Solved);
      for (auto [Word, Place] : zip(Words, Solved->places())) {
        for (auto [Number, Value] : Word.Sources) copyMachineOperand(getSource(*Request.MI, Number), Place.toOperand());
      }
      Changed = true;
    }
    if (Changed) Solver.writeBack();
    return Changed;
  }

  MachineRegisterInfo* MRI = nullptr;
  MachineLoopInfo* Loops = nullptr;
  DenseMap<Register, MachineOperand> ConstDefMap;  // what each register holds
  ConstConflictGraph Conflicts;
  DenseMap<Register, int> CoverOrder;
  SmallVector<FAUMoveRequest, 32> MoveRequests;
  // The instructions of each block that read a register of a constant, in their order. A value's definition
  // dominates its readers, so the walk of the dominator tree knows what every register that they read holds when it
  // comes to them; the moves of the constants, the only instructions that folding erases or sinks, are none of them.
  DenseMap<const MachineBasicBlock*, SmallVector<MachineInstr*, 4>> Readers;
};

}  // namespace

char VestrelGlobalConstPropID;
Pass* createVestrelGlobalConstPropPass() { return new VestrelGlobalConstProp(); }

}  // namespace llvm::Vestrel
