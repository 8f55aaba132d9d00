// Selects the machine instructions of each node: by the patterns, by the matching of comparisons for branches and
// selects, and, last, the modifier nodes that no instruction takes.

#include "compiler/target/selection/instruction_selector.h"

#include "compiler/target/expansion/expansions.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/lowering/target_lowering.h"
#include "compiler/target/machine/diagnostics.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/selection/dag_walker.h"
#include "compiler/target/selection/fused_multiply_adds.h"
#include "compiler/target/selection/lane_forwarding.h"
#include "compiler/target/selection/modifier_folding.h"
#include "compiler/target/selection/patterns.h"
#include "compiler/target/selection/pre_isel_rewriter.h"
#include "compiler/target/selection/wide_indirect_branches.h"
#include "compiler/target/selection/wide_token_factors.h"

#include <llvm/ADT/ScopeExit.h>
#include <llvm/CodeGen/FunctionLoweringInfo.h>
#include <llvm/IR/PassTimingInfo.h>
#include <llvm/Support/Timer.h>

namespace llvm {

using namespace Vestrel;

namespace {

using Operands = SmallVector<SDValue, 8>;

constexpr unsigned RegisterReadsOfTuple = 3;

// The timer group of LLVM's own selection steps, so that the steps here are reported beside them.
constexpr const char* SelectionTimers = "sdag";
constexpr const char* SelectionTimersDescription = "Instruction Selection and Scheduling";

// A comparison as the instructions take it.
struct Comparison {
  enum Kind { Float, Signed, Unsigned };

  SDValue Left, Right;
  Kind Of;
  Mod Test;

  unsigned choose(unsigned IfFloat, unsigned IfSigned, unsigned IfUnsigned) const {
    return Of == Float ? IfFloat : Of == Signed ? IfSigned : IfUnsigned;
  }
};

std::optional<Comparison> matchComparison(SDValue V) {
  if (V.getOpcode() != ISD::SETCC) return std::nullopt;
  ISD::CondCode Condition = cast<CondCodeSDNode>(V.getOperand(2))->get();
  Comparison::Kind Of = V.getOperand(0).getValueType().isFloatingPoint() ? Comparison::Float
                        : ISD::isUnsignedIntSetCC(Condition)             ? Comparison::Unsigned
                                                                         : Comparison::Signed;
  return Comparison{V.getOperand(0), V.getOperand(1), Of, getComparisonTest(Condition)};
}

// Branches and selects know all tests but this one.
std::optional<Comparison> matchFusableComparison(SDValue V) {
  std::optional<Comparison> Found = matchComparison(V);
  return Found && Found->Test != Mod::gtlt ? Found : std::nullopt;
}

// Strips the negation off a condition, which is 0 or 1. A complement does not negate it: ~0 and ~1 are both true.
bool peelNegation(SDValue& Condition) {
  if (Condition.getOpcode() != ISD::XOR || !isOneConstant(Condition.getOperand(1))) return false;
  Condition = Condition.getOperand(0);
  return true;
}

bool isPortRead(SDValue V) {
  return packConstantVector(V) || V.getOpcode() == VestrelISD::FAU_READ ||
         (V.getOpcode() == VestrelISD::RETYPE && isPortRead(V.getOperand(0)));
}

unsigned countRegisters(ArrayRef<SDValue> Values) {
  SmallDenseSet<SDValue, 4> Registers;
  for (SDValue V : Values) {
    if (!isPortRead(V)) Registers.insert(V);
  }
  return Registers.size();
}

// The machine node for one node. Its operands are selected later, so it may look into them.
class NodeSelector {
 public:
  NodeSelector(SelectionDAG& DAG, SDNode* N) : B(DAG, SDLoc(N)), N(N) {}

  SDNode* select() const {
    switch (N->getOpcode()) {
      case ISD::Constant:
      case ISD::ConstantFP: return selectConstant(*packConstantVector(SDValue(N, 0)));
      case ISD::BUILD_VECTOR: return selectBuildVector();
      case ISD::SETCC: return compare(*matchComparison(SDValue(N, 0)), Mod::i1);
      case ISD::SELECT: return selectChoice();
      case ISD::SUB: return selectSubtraction();
      case ISD::AND: return selectAnd();
      case VestrelISD::NOT: return selectComplement();
      case VestrelISD::BIT0_MASK: return selectBit0Mask();
      case VestrelISD::LANE_SHUFFLE_MOD:
        return value(CLPER_I32, {operand(0), operand(1)}, Modifiers::from_bits(N->getConstantOperandVal(2)));
      case VestrelISD::INTRINSIC_1659_MOD:
        return effect(WMASK, {operand(1)}, Modifiers::from_bits(N->getConstantOperandVal(2)));
      case ISD::SHL: return selectShift(LSHIFT_I32);
      case ISD::SRL: return selectShift(RSHIFT_I32);
      case ISD::SRA: return selectShift(ARSHIFT_I32);

      case ISD::BR:
      case ISD::BRIND: return effect(JUMP, {operand(1)});
      case ISD::BRCOND: return selectBranch();
      case ISD::ATOMIC_FENCE: return effect(FENCE, {});
      case ISD::TRAP: return effect(JUMP, {B.immediate(0)});
      // All other intrinsics with effects are instructions already.
      case ISD::INTRINSIC_VOID: return selectDiscard();
      case ISD::CALLSEQ_START: return withChainLast(ADJCALLSTACKDOWN);
      case ISD::CALLSEQ_END: return withChainLast(ADJCALLSTACKUP);
      case VestrelISD::CALL: return withChainLast(CALL);
      case VestrelISD::CALL_PRELOADS: return withChainLast(CALL_PRELOADS);
      case VestrelISD::RETURN: return withChainLast(RETURN);
      case VestrelISD::RETURN_ENTRY: return withChainLast(RETURN_ENTRY);

      case VestrelISD::FAU_READ: return selectFAURead();
      case VestrelISD::SYMBOL_WORD: return value(MOV_I32, {operand(0)});
      case VestrelISD::FRAME_ADDRESS: return pseudo(FRAME_ADDRESS, {operand(0), operand(1)});
      case VestrelISD::REG_SEQUENCE: return buildTuple(Operands(N->op_values()));
      case VestrelISD::TEXTURE:
      case VestrelISD::TEXTURE_1:
      case VestrelISD::TEXTURE_2:
      case VestrelISD::TEXTURE_3:
      case VestrelISD::TEXTURE_4:
      case VestrelISD::TEXTURE_5:
      case VestrelISD::TEXTURE_6:
      case VestrelISD::TEXTURE_7:
      case VestrelISD::TEXTURE_8:
      case VestrelISD::TEXTURE_IMM_A:
      case VestrelISD::TEXTURE_IMM_B:
      case VestrelISD::TEXTURE_IMM_C: return selectTextureNode(B, N);
      case VestrelISD::EXTRACT_SUBREG:
        return pseudo(TargetOpcode::EXTRACT_SUBREG,
                      {operand(0), B.immediate(getSubRegIndexOfWords(N->getConstantOperandVal(1)))});
      default: return selectFromTables();
    }
  }

 private:
  SDValue operand(unsigned Index) const { return N->getOperand(Index); }

  SDNode* value(unsigned Opcode, ArrayRef<NodeSource> Sources, Modifiers List = {}) const {
    return pseudo(Opcode, buildInstructionOperands(B, Opcode, Sources, List));
  }
  SDNode* effect(unsigned Opcode, ArrayRef<NodeSource> Sources, Modifiers List = {}) const {
    return pseudo(Opcode, buildInstructionOperands(B, Opcode, Sources, List, operand(0)));
  }
  // `N` becomes the machine node in place, which spares moving each of its users to a new node. Where an equal machine
  // node exists already, that one takes the users and `N` is deleted. The machine node has no flags of its own.
  SDNode* pseudo(unsigned Opcode, ArrayRef<SDValue> All) const {
    SDNode* Selected = B.DAG.SelectNodeTo(N, Opcode, N->getVTList(), All);
    TookOver = true;
    if (Selected == N) N->setFlags(SDNodeFlags());
    return Selected;
  }

  // A machine node has its chain after its operands, and only the glue after that.
  SDNode* withChainLast(unsigned Opcode) const {
    Operands All(N->op_begin() + 1, N->op_end());
    All.insert(N->getGluedNode() ? All.end() - 1 : All.end(), operand(0));
    return pseudo(Opcode, All);
  }

  SDNode* buildTuple(ArrayRef<SDValue> Words) const { return buildRegisterTuple(B, N->getVTList(), Words); }

  SDNode* selectConstant(uint64_t Bits) const {
    if (getWordCount(N->getValueType(0)) == 1) return value(MOV_I32, {B.immediate(Bits)});
    return buildTuple({buildValue(B, MOV_I32, MVT::i32, {B.immediate(Lo_32(Bits))}),
                       buildValue(B, MOV_I32, MVT::i32, {B.immediate(Hi_32(Bits))})});
  }

  // A word comes straight from the port; a whole slot is the tuple of its two words.
  SDNode* selectFAURead() const {
    using VestrelISD::FauSelector;
    const char* Name = cast<ExternalSymbolSDNode>(operand(0))->getSymbol();
    auto Selector = FauSelector(N->getConstantOperandVal(1));
    if (Selector != FauSelector::WholeSlot) return value(MOV_I32, {buildFauSource(B, Name, Selector)});
    auto readWord = [&](FauSelector Word) {
      return buildValue(B, MOV_I32, MVT::i32, {buildFauSource(B, B.getFAUWordName(Name, Word), Word)});
    };
    return buildTuple({readWord(FauSelector::LowWord), readWord(FauSelector::HighWord)});
  }

  SDNode* selectBuildVector() const {
    if (std::optional<uint64_t> Bits = packConstantVector(SDValue(N, 0))) return selectConstant(*Bits);
    SmallVector<NodeSource, 4> Lanes;
    for (SDValue Lane : N->op_values()) Lanes.push_back(Lane.isUndef() ? B.immediate(0) : Lane);
    if (N->getValueType(0).getScalarSizeInBits() == 8) return value(MKVEC_V4I8, Lanes);
    if (SDValue Low = asFloat(operand(0)), High = asFloat(operand(1)); Low && High)
      return value(V2F32_TO_V2F16, {Low, High});
    return value(MKVEC_V2I16, Lanes);
  }

  // The float that rounds to the half `V`, if one is at hand.
  SDValue asFloat(SDValue V) const {
    if (V.getOpcode() == ISD::FP_ROUND) return V.getOperand(0);
    const auto* Known = dyn_cast<ConstantFPSDNode>(V);
    if (!Known || Known->isNaN()) return {};
    return B.immediate(std::bit_cast<uint32_t>(Known->getValueAPF().convertToFloat()));
  }

  SDNode* compare(const Comparison& Test, Mod Truth) const {
    return value(Test.choose(FCMP_F32, ICMP_S32, ICMP_U32), {Test.Left, Test.Right}, {Test.Test, Truth});
  }

  SDNode* selectChoice() const {
    SDValue Condition = operand(0), IfTrue = operand(1), IfFalse = operand(2);
    if (peelNegation(Condition)) std::swap(IfTrue, IfFalse);
    if (std::optional<Comparison> Test = matchComparison(Condition);
        Test && packConstantVector(IfFalse) == 0u && packConstantVector(IfTrue) == std::bit_cast<uint32_t>(1.0f))
      return compare(*Test, Mod::f1);
    std::optional<Comparison> Test = matchFusableComparison(Condition);
    if (!Test || countRegisters({Test->Left, Test->Right, IfTrue, IfFalse}) > RegisterReadsOfTuple)
      return value(MUX_I32, {IfFalse, IfTrue, Condition}, {Mod::int_zero});
    return value(Test->choose(CSEL_F32, CSEL_S32, CSEL_U32), {Test->Left, Test->Right, IfTrue, IfFalse}, {Test->Test});
  }

  // A comparison gives all ones for true by itself. Another value has its bit 0 moved to the top and copied down.
  SDNode* selectBit0Mask() const {
    if (std::optional<Comparison> Test = matchComparison(operand(0))) return compare(*Test, Mod::m1);
    constexpr uint32_t ToTop = WordBits - 1;
    return value(ARSHIFT_I32,
                 {buildValue(B, LSHIFT_I32, MVT::i32, {operand(0), B.immediate(ToTop)}), B.immediate(ToTop)});
  }

  SDNode* selectSubtraction() const {
    std::optional<Comparison> Test = matchComparison(operand(1));
    return Test && isNullConstant(operand(0)) ? compare(*Test, Mod::m1) : selectFromTables();
  }

  static bool isComplement(SDValue V) {
    return V.getOpcode() == VestrelISD::NOT || (isBitwiseNot(V) && V.getOpcode() == ISD::XOR);
  }

  // The second source of a logic instruction complements what it reads: 0 ^ ~x.
  SDNode* selectComplement() const { return value(XOR_I32, {B.immediate(0), {operand(0), {Mod::not_}}}); }

  SDNode* selectAnd() const {
    for (unsigned Position : {0, 1}) {
      if (isComplement(operand(Position)))
        return value(AND_I32, {operand(1 - Position), {operand(Position).getOperand(0), {Mod::not_}}});
    }
    return selectFromTables();
  }

  // The shifter ignores the upper bits of the amount by itself. Dropping the mask any earlier would leave a shift that
  // LLVM takes to be undefined.
  SDNode* selectShift(unsigned Opcode) const {
    SDValue Amount = operand(1);
    if (N->getValueType(0) != MVT::i32 || Amount.getOpcode() != ISD::AND) return selectFromTables();
    if (packConstantVector(Amount.getOperand(1)) != WordBits - 1) return selectFromTables();
    return value(Opcode, {operand(0), Amount.getOperand(0)});
  }

  SDNode* selectBranch() const {
    SDValue Condition = operand(1), Target = operand(2);
    if (peelNegation(Condition)) return effect(BRANCHZ_I32, {Condition, Target}, {Mod::eq});
    std::optional<Comparison> Test = matchFusableComparison(Condition);
    if (!Test) return effect(BRANCHZ_I32, {Condition, Target}, {Mod::ne});
    if (Test->Of == Comparison::Signed && isNullConstant(Test->Right))
      return effect(BRANCHZ_I32, {Test->Left, Target}, {Test->Test});
    return effect(Test->choose(BRANCH_F32, BRANCH_S32, BRANCH_U32), {Test->Left, Test->Right, Target}, {Test->Test});
  }

  SDNode* selectDiscard() const {
    SDValue Condition = operand(2);
    std::optional<Comparison> Test = matchFusableComparison(Condition);
    if (Test && Test->Of == Comparison::Float) return effect(DISCARD_F32, {Test->Left, Test->Right}, {Test->Test});
    return effect(DISCARD, {Condition});
  }

  SDNode* selectFromTables() const {
    Operands Values;
    copy_if(getValueOperands(N), std::back_inserter(Values),
            [](SDValue V) { return V.getOpcode() != ISD::TargetConstant; });
    if (Values.empty()) return nullptr;
    MVT Result = N->getSimpleValueType(0), First = Values.front().getSimpleValueType();

    if (const Pattern* Found = findPattern(Operation(N), Result, First)) {
      SmallVector<NodeSource, 4> Sources(Values.begin(), Values.end());
      Sources[0].Applied = {Found->OfFirstSource};
      if (Sources.size() > 1) Sources[1].Applied = {Found->OfSecondSource};
      return value(Found->Opcode, Sources, {Found->OfInstruction});
    }
    std::optional<unsigned> Routine = findExpansion(Operation(N), Result, First);
    if (!Routine) return nullptr;
    Values.insert(Values.begin(), B.immediate(*Routine));
    return pseudo(getWordCount(Result) == 1 ? EXPAND : EXPAND_PAIR, Values);
  }

  NodeBuilder B;
  SDNode* N;

 public:
  // Whether `select` turned `N` into the machine node, or gave its users to an equal one: either way nothing is left
  // to replace.
  mutable bool TookOver = false;
};

// Nodes that the emitter takes as they are.
bool needsNoInstruction(const SDNode* N) {
  switch (N->getOpcode()) {
    case ISD::EntryToken:
    case ISD::TokenFactor:
    case ISD::HANDLENODE:
    case ISD::BasicBlock:
    case ISD::Register:
    case ISD::RegisterMask:
    case ISD::CopyFromReg:
    case ISD::CopyToReg:
    case ISD::TargetConstant:
    case ISD::TargetExternalSymbol:
    case ISD::TargetFrameIndex:
    case ISD::TargetGlobalAddress:
    case ISD::VALUETYPE:
    case ISD::LIFETIME_START:
    case ISD::LIFETIME_END: return true;
    default: return N->isMachineOpcode();
  }
}

// Nodes whose value is the register of their operand.
bool isTransparent(const SDNode* N) {
  return isOneOf(N->getOpcode(), unsigned(VestrelISD::RETYPE), unsigned(ISD::AssertSext), unsigned(ISD::AssertZext),
                 unsigned(ISD::AssertAlign));
}

// Gives the users of a node that only re-types a value the value itself.
class TransparentNodeRemover : public VestrelDAGWalker {
 public:
  using VestrelDAGWalker::VestrelDAGWalker;

  // Whether `DAG` holds a node that the walk would remove.
  static bool hasWork(const SelectionDAG& DAG) {
    return any_of(DAG.allnodes(), [](const SDNode& N) { return isTransparent(&N); });
  }

 protected:
  bool visit(SDNode* N) override {
    if (!isTransparent(N)) return false;
    DAG.ReplaceAllUsesOfValueWith(SDValue(N, 0), N->getOperand(0));
    return true;
  }
};

}  // namespace

// A call that must not be merged has a block of its own, so the instructions of its block stand for it.
bool VestrelDAGToDAGISel::runOnMachineFunction(MachineFunction& MF) {
  // The target lowering's hooks find their immediates in the table while the function is selected.
  const auto& Lowering = static_cast<const VestrelTargetLowering&>(*MF.getSubtarget().getTargetLowering());
  Immediates.clear();
  Lowering.setImmediates(&Immediates);
  auto Detach = make_scope_exit([&] {
    Lowering.setImmediates(nullptr);
    Immediates.clear();
  });
  // LLVM's selection changes the IR as it starts too, where it splits edges for the sinking of code.
  bool Changed = formFusedMultiplyAdds(const_cast<Function&>(MF.getFunction()), TM.Options.AllowFPOpFusion);
  Changed |= SelectionDAGISel::runOnMachineFunction(MF);
  restoreProbabilities();
  for (MachineBasicBlock& Block : MF) {
    const BasicBlock* Source = Block.getBasicBlock();
    auto CannotMerge = [](const Instruction& I) {
      const auto* Call = dyn_cast<CallBase>(&I);
      return Call && Call->cannotMerge();
    };
    if (!Source || none_of(*Source, CannotMerge)) continue;
    for (MachineInstr& MI : make_range(Block.begin(), Block.getFirstTerminator())) MI.setFlag(MachineInstr::NoMerge);
  }
  return Changed;
}

void VestrelDAGToDAGISel::Select(SDNode* N) {
  // Modifier nodes see their operands through the re-typings until they are folded or selected.
  if (needsNoInstruction(N) || isTransparent(N) || VestrelModifierNodeTable::lookup(N)) return N->setNodeId(-1);
  if (N->getOpcode() == ISD::FREEZE) {
    CurDAG->SelectNodeTo(N, TargetOpcode::COPY, N->getValueType(0), N->getOperand(0));
    return;
  }

  selectOnItsOwn(N);
}

SDNode* VestrelDAGToDAGISel::selectOnItsOwn(SDNode* N) {
  NodeSelector Selector(*CurDAG, N);
  if (SDNode* Selected = N->isUndef() ? nullptr : Selector.select()) {
    if (Selector.TookOver) {
      EnforceNodeIdInvariant(Selected);
    } else {
      ReplaceNode(N, Selected);
    }
    return Selected;
  }
  if (!N->isUndef()) reportError(*MF, "Cannot select: " + describeOperation(N));
  return CurDAG->SelectNodeTo(N, TargetOpcode::IMPLICIT_DEF, N->getVTList(), None);
}

// The selector reads the probabilities of a block's edges as it builds the block's graph, before this.
void VestrelDAGToDAGISel::holdProbabilitiesForNextBlock() {
  const BasicBlock* Source = FuncInfo->MBB->getBasicBlock();
  if (!Source || !FuncInfo->BPI || !precedesWideIndirectBranch(*Source)) return;
  HeldProbabilities = FuncInfo->BPI;
  FuncInfo->BPI = nullptr;
}

void VestrelDAGToDAGISel::restoreProbabilities() {
  if (!HeldProbabilities) return;
  FuncInfo->BPI = HeldProbabilities;
  HeldProbabilities = nullptr;
}

void VestrelDAGToDAGISel::PreprocessISelDAG() {
  NamedRegionTimer Timer("VestrelDAGToDAGISel", "Vestrel Pre-Processing ISel DAG", SelectionTimers,
                         SelectionTimersDescription, TimePassesIsEnabled);
  restoreProbabilities();
  VestrelDAGWalker::Order Order;
  if (VestrelPreISelRewriter::hasStagedLookups(*CurDAG)) VestrelPreISelRewriter(*CurDAG).run(Order);
  if (VestrelLaneForwarding::hasCopies(*CurDAG)) VestrelLaneForwarding(*CurDAG).run(Order);
  orderWideTokenFactors(*CurDAG);
}

void VestrelDAGToDAGISel::PostprocessISelDAG() {
  NamedRegionTimer Timer("VestrelDAGToDAGISel", "Vestrel Post-Processing ISel DAG", SelectionTimers,
                         SelectionTimersDescription, TimePassesIsEnabled);
  // Most blocks hold no modifier node of one role or the other, or of either, and in most the folders take every
  // modifier node that they visit: a walk that would find nothing to change is left out. A folder that changes the
  // DAG removes the nodes that it folded before the next walk is weighed.
  VestrelDAGWalker::Order Order;
  if (VestrelModifierNodeTable::anyInDAG(*CurDAG, VestrelModifierNodeTable::Result)) {
    VestrelResultModifierFolder(*CurDAG).run(Order);
    if (VestrelResultModifierSelector::hasWork(*CurDAG)) VestrelResultModifierSelector(*CurDAG, *this).run(Order);
  }
  if (VestrelModifierNodeTable::anyInDAG(*CurDAG, VestrelModifierNodeTable::Source)) {
    VestrelSourceModifierFolder(*CurDAG).run(Order);
    if (VestrelModifierNodeTable::anyInDAG(*CurDAG, VestrelModifierNodeTable::Source))
      VestrelSourceModifierSelector(*CurDAG, *this).run(Order);
  }
  if (TransparentNodeRemover::hasWork(*CurDAG)) TransparentNodeRemover(*CurDAG).run(Order);
  // The DAG frees its nodes once the block's instructions are emitted.
  Immediates.clear();
  holdProbabilitiesForNextBlock();
}

}  // namespace llvm
