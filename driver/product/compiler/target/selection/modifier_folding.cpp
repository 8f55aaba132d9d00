// Folds the modifier nodes into the instructions that read or produce their values: signs, absolute values, and reads
// of one byte or one half of a register.

#include "compiler/target/selection/modifier_folding.h"

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/machine/modifier_state.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/selection/instruction_selector.h"

namespace llvm {

using namespace Vestrel;
using Choice = VestrelModifierNodeTable::Choice;
using Entry = VestrelModifierNodeTable::Entry;

namespace {

// The sign of a float, or of both halves of a word.
constexpr Choice AbsoluteValue[] = {{FamId::abs, Mod::abs, WordBits}, {FamId::abs16, Mod::abs, HalfBits}};
constexpr Choice Negation[] = {{FamId::neg, Mod::neg, WordBits}, {FamId::neg16, Mod::neg, HalfBits}};
// A source that reads one byte, or one half, of its register reads it where the node would have moved it from.
constexpr Choice Byte1[] = {{FamId::byte, Mod::b1}};
constexpr Choice Byte2[] = {{FamId::byte, Mod::b2}};
constexpr Choice Byte3[] = {{FamId::byte, Mod::b3}};
constexpr Choice LowHalfTwice[] = {{FamId::swizzle, Mod::h00}};
constexpr Choice HalvesExchanged[] = {{FamId::swizzle, Mod::h10}};
constexpr Choice HighHalfTwice[] = {{FamId::half, Mod::h1}, {FamId::swizzle, Mod::h11}};
constexpr Choice LowHalfWidened[] = {{FamId::widen, Mod::h0}};
constexpr Choice HighHalfWidened[] = {{FamId::widen, Mod::h1}};
constexpr Choice ClampedPositive[] = {{FamId::clamp, Mod::clamp_0_inf}};
constexpr Choice ClampedSigned[] = {{FamId::clamp, Mod::clamp_m1_1}};
constexpr Choice ClampedUnit[] = {{FamId::clamp, Mod::clamp_0_1}};

using enum VestrelModifierNodeTable::Role;

constexpr Entry ModifierNodes[] = {
    {ISD::FABS, Source | Result, AbsoluteValue},
    {ISD::FNEG, Source | Result, Negation},
    {VestrelISD::EXTRACT_LANE1, Source, Byte1},
    {VestrelISD::EXTRACT_LANE2, Source, Byte2},
    {VestrelISD::EXTRACT_LANE3, Source, Byte3},
    {VestrelISD::SPLAT_LANE0, Source, LowHalfTwice},
    {VestrelISD::SWAP_LANES, Source, HalvesExchanged},
    {VestrelISD::SPLAT_LANE1, Source, HighHalfTwice},
    {VestrelISD::FPEXT_LANE1, Source, HighHalfWidened},
    {VestrelISD::FPEXT_LANE0, Source, LowHalfWidened},
    {VestrelISD::FSAT_POS, Result, ClampedPositive},
    {VestrelISD::FSAT_SIGNED, Result, ClampedSigned},
    {VestrelISD::FSAT, Result, ClampedUnit},
};

bool isNegation(FamId Family) { return Family == FamId::neg || Family == FamId::neg16; }
bool isWholeFloatSign(FamId Family) { return Family == FamId::abs || Family == FamId::neg; }

bool holdsNonDefault(Modifiers List, FamId Family) {
  Mod Held = ISA::getNonDefaultModifier(List, Family);
  return Held != Mod::none && Held != ISA::getDefaultModifier(Family);
}

// Adds the modifier of `Taken` to the list of a source that reads the value the modifier applies to; false when the
// list cannot express both. The source applies its lane selection first, then the absolute value, then the negation.
bool absorb(Modifiers& List, const Choice& Taken, const ISA::VestrelModifierRef& Slot) {
  // |-x| is |x|.
  if (isNegation(Taken.Family) && List.has(Mod::abs)) return true;
  // The sign of a whole float is no sign of the half that a widening source reads.
  bool Widens = Slot.accepts(FamId::widen) && holdsNonDefault(List, FamId::widen);
  if (isWholeFloatSign(Taken.Family) && Widens) return false;
  if (holdsNonDefault(List, Taken.Family)) return false;
  if (Taken.Modifier != ISA::getDefaultModifier(Taken.Family))
    List = ISA::setModifier(List, Taken.Family, Taken.Modifier);
  return true;
}

ISA::Features getIsaFeatures(const SelectionDAG& DAG) {
  return getSubtarget(DAG.getMachineFunction()).getIsaFeatures();
}

SDValue buildModifierWord(SelectionDAG& DAG, const SDNode* N, Modifiers List) {
  return Vestrel::NodeBuilder(DAG, SDLoc(N)).immediate(List.bits());
}

// `N` with other operands; the node that stands for it when an equal node existed already.
SDNode* updateOperands(SelectionDAG& DAG, SDNode* N, ArrayRef<SDValue> Operands) {
  SDNode* Updated = DAG.UpdateNodeOperands(N, Operands);
  if (Updated == N) return N;
  DAG.ReplaceAllUsesWith(N, Updated);
  DAG.RemoveDeadNode(N);
  return Updated;
}

// The operand of a target instruction's node that holds the modifier word of `Role`, if the node has it.
std::optional<unsigned> findModifierWord(const SDNode* N, const MCInstrDesc& Desc, VestrelRoleGroup Group) {
  VestrelOperandCursor Cursor(Desc, Group);
  if (Cursor.atEnd()) return std::nullopt;
  unsigned Index = Cursor.OperandIndex - Desc.getNumDefs();
  if (Index >= N->getNumOperands() || !isa<ConstantSDNode>(N->getOperand(Index))) return std::nullopt;
  return Index;
}

bool foldIntoProducer(SelectionDAG& DAG, SDNode* N, const Entry& Kind) {
  SDValue Value = N->getOperand(0);
  SDNode* Producer = Value.getNode();
  if (!Producer->isMachineOpcode() || Value.getResNo() != 0 || !Producer->hasNUsesOfValue(1, 0)) return false;
  // The instruction's modifiers apply to all of its result, which must be what `N` sees.
  if (Value.getValueType() != N->getValueType(0) || getWordCount(Value.getValueType()) != 1) return false;
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(Producer->getMachineOpcode());
  const MCInstrDesc& Desc = getInstrDesc(Producer->getMachineOpcode());
  std::optional<unsigned> Word = findModifierWord(Producer, Desc, VestrelRoleGroup::InstrModifiers);
  if (!Record || !Word) return false;

  const Choice* Taken = Kind.choose(
      getModifierSlotRef(Producer->getMachineOpcode(), VestrelOperandRole::InstructionModifiers), N->getValueType(0));
  Modifiers List = Modifiers::from_bits(Producer->getConstantOperandVal(*Word));
  if (!Taken || holdsNonDefault(List, Taken->Family)) return false;
  List = ISA::setModifier(List, Taken->Family, Taken->Modifier);
  VestrelModifierState State;
  State.initFromNode(*Producer, Desc);
  State.setRole(VestrelOperandRole::InstructionModifiers, List);
  if (State.getPipeClass(getIsaFeatures(DAG)) == PipeClass::None) return false;

  SmallVector<SDValue, 12> Operands(Producer->op_begin(), Producer->op_end());
  Operands[*Word] = buildModifierWord(DAG, Producer, List);
  SDNode* Updated = updateOperands(DAG, Producer, Operands);
  DAG.ReplaceAllUsesOfValueWith(SDValue(N, 0), SDValue(Updated, 0));
  return true;
}

// Walks the chain of source modifier nodes that one source reads, from the outside in, for as long as the source's
// list can take them. The source then reads the first node that it could not take.
bool foldIntoSource(SmallVectorImpl<SDValue>& Operands, unsigned Value, const ISA::VestrelModifierRef& Slot,
                    Modifiers& List) {
  SDValue Read = Operands[Value];
  for (const Entry* Kind = VestrelModifierNodeTable::lookup(Read.getNode()); Kind && Kind->is(Source);
       Kind = VestrelModifierNodeTable::lookup(Read.getNode())) {
    const Choice* Taken = Kind->choose(Slot, Read.getValueType());
    if (!Taken || !absorb(List, *Taken, Slot)) break;
    Read = Read.getOperand(0);
  }
  if (Read == Operands[Value]) return false;
  Operands[Value] = Read;
  return true;
}

// Each change of a source's list must leave an instruction that the GPU can encode; one that does not is undone.
// Most instructions read no source modifier node, and keep their sources without a look at the slots that read them.
bool readsSourceModifier(const SDNode* N) {
  return any_of(N->op_values(), [](SDValue V) {
    const Entry* Kind = VestrelModifierNodeTable::lookup(V.getNode());
    return Kind && Kind->is(Source);
  });
}

bool foldSourceModifiers(SelectionDAG& DAG, SDNode* N) {
  if (!N->isMachineOpcode() || !readsSourceModifier(N)) return false;
  if (!getOpcodeRecord(N->getMachineOpcode())) return false;
  const MCInstrDesc& Desc = getInstrDesc(N->getMachineOpcode());

  SmallVector<SDValue, 12> Operands(N->op_begin(), N->op_end());
  std::optional<VestrelModifierState> State;
  bool Folded = false;
  for (VestrelOperandCursor Cursor(Desc, VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next()) {
    unsigned Value = Cursor.OperandIndex - Desc.getNumDefs();
    unsigned Word = Value + 1;
    if (Word >= Operands.size() || !isa<ConstantSDNode>(Operands[Word])) continue;
    Modifiers Before = Modifiers::from_bits(cast<ConstantSDNode>(Operands[Word])->getZExtValue());
    Modifiers List = Before;
    SDValue Original = Operands[Value];
    unsigned Role = Cursor.Role + ISA::kMaxSources;
    if (!foldIntoSource(Operands, Value, getModifierSlotRef(N->getMachineOpcode(), Role), List)) continue;
    if (List != Before) {
      if (!State) State.emplace().initFromNode(*N, Desc);
      State->setRole(Role, List);
      if (State->getPipeClass(getIsaFeatures(DAG)) == PipeClass::None) {
        State->setRole(Role, Before);
        Operands[Value] = Original;
        continue;
      }
      Operands[Word] = buildModifierWord(DAG, N, List);
    }
    Folded = true;
  }
  if (Folded) updateOperands(DAG, N, Operands);
  return Folded;
}

}  // namespace

const Choice* Entry::choose(const ISA::VestrelModifierRef& Slot, EVT VT) const {
  for (const Choice& Each : Choices) {
    if (Slot.accepts(Each.Family) && (!Each.ElementBits || VT.getScalarSizeInBits() == Each.ElementBits)) return &Each;
  }
  return nullptr;
}

namespace {

// Every node of a DAG is looked up, several times over, so the table is indexed by opcode, as it is made.
constexpr unsigned FirstOpcode = std::ranges::min(ModifierNodes, {}, &Entry::Opcode).Opcode;
constexpr unsigned LastOpcode = std::ranges::max(ModifierNodes, {}, &Entry::Opcode).Opcode;

constexpr auto ByOpcode = [] {
  std::array<const Entry*, LastOpcode - FirstOpcode + 1> Index = {};
  for (const Entry& Each : ModifierNodes) Index[Each.Opcode - FirstOpcode] = &Each;
  return Index;
}();

}  // namespace

// A selected node's opcode is that of its instruction, which no entry has.
const Entry* VestrelModifierNodeTable::lookup(const SDNode* N) {
  if (N->isMachineOpcode() || N->getOpcode() < FirstOpcode || N->getOpcode() > LastOpcode) return nullptr;
  return ByOpcode[N->getOpcode() - FirstOpcode];
}

bool VestrelModifierNodeTable::anyInDAG(const SelectionDAG& DAG, Role Wanted) {
  return any_of(DAG.allnodes(), [&](const SDNode& N) {
    const Entry* Kind = lookup(&N);
    return Kind && Kind->is(Wanted);
  });
}

bool VestrelResultModifierFolder::visit(SDNode* N) {
  const Entry* Kind = VestrelModifierNodeTable::lookup(N);
  return Kind && Kind->is(Result) && foldIntoProducer(DAG, N, *Kind);
}

namespace {

bool isResultModifierOnly(const Entry* Kind) { return Kind && Kind->is(Result) && !Kind->is(Source); }

}  // namespace

bool VestrelResultModifierSelector::hasWork(const SelectionDAG& DAG) {
  return any_of(DAG.allnodes(),
                [](const SDNode& N) { return isResultModifierOnly(VestrelModifierNodeTable::lookup(&N)); });
}

bool VestrelResultModifierSelector::visit(SDNode* N) {
  const Entry* Kind = VestrelModifierNodeTable::lookup(N);
  if (!isResultModifierOnly(Kind)) return false;
  if (VestrelResultModifierFolder::visit(N)) {
    DAG.RemoveDeadNodes();
  } else {
    ISel.selectOnItsOwn(N);
  }
  return true;
}

bool VestrelSourceModifierFolder::visit(SDNode* N) { return foldSourceModifiers(DAG, N); }

bool VestrelSourceModifierSelector::visit(SDNode* N) {
  const Entry* Kind = VestrelModifierNodeTable::lookup(N);
  if (!Kind || !Kind->is(Source)) return false;
  foldSourceModifiers(DAG, ISel.selectOnItsOwn(N));
  return true;
}

}  // namespace llvm
