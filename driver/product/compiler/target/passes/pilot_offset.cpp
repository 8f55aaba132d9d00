// Makes a pilot shader write its outputs to all the places where the FAU solver wants them, and the module's constants
// too.

#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/program/payload.h"
#include "compiler/target/machine/fau_budget.h"
#include "compiler/target/machine/fau_solver.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// Source indices of a store, in the order in which storeBeside lists the sources of the stores
// that it builds.
enum StoreSource { Data, Low, High, Offset };

// By their bytes, from one.
constexpr unsigned NarrowStores[] = {STORE_I8, STORE_I16, STORE_I24, STORE_I32};
constexpr std::pair<unsigned, unsigned> StoreBytes[] = {{STORE_I8, 1},   {STORE_I16, 2},  {STORE_I24, 3},
                                                        {STORE_I32, 4},  {STORE_I48, 6},  {STORE_I64, 8},
                                                        {STORE_I96, 12}, {STORE_I128, 16}};

// A pilot stores nothing but its outputs, each at a constant offset from one address. 0 for any other instruction.
unsigned getOutputBytes(const MachineInstr& MI) {
  const auto* Found = find_if(StoreBytes, [&](auto Row) { return Row.first == MI.getOpcode(); });
  // No row of the table has 0 bytes, so 0 is free to mean no output; a store with modifiers gives
  // 0 too.
  return Found != std::end(StoreBytes) && getModifiers(MI).empty() ? Found->second : 0;
}

// The new store takes its address from `Store` and differs in value, width and offset. `Bytes`
// must be 1 to 4, as it indexes NarrowStores.
void storeBeside(MachineInstr& Store, const Source& Value, unsigned Bytes, unsigned Destination) {
  VestrelMIBuilder B(Store);
  B.build(NarrowStores[Bytes - 1], {Value, getSource(Store, Low), getSource(Store, High), Destination});
}

// Bytes `First` to `End` of the value of `Store`.
void copyRun(MachineInstr& Store, unsigned First, unsigned End, unsigned Destination) {
  const MachineRegisterInfo& MRI = Store.getMF()->getRegInfo();
  Register Value = getSource(Store, Data).getReg();
  while (First < End) {
    MachineOperand Word = MachineOperand::CreateReg(Value, /*isDef=*/false);
    // A value of one register has no subregister to name; in a wider one the index picks the word
    // that holds byte `First`.
    if (MRI.getRegClass(Value) != &GPRegsRegClass) Word.setSubReg(getSubRegIndexOfWords(First / FauWordBytes));
    unsigned Skipped = First % FauWordBytes;
    // A piece ends with its word or with the run, whichever comes first. With words of four bytes,
    // a run from 6 to 12 gives two bytes of word 1, shifted right by 16, then all four of word 2,
    // shifted by 0.
    unsigned Bytes = std::min(FauWordBytes - Skipped, End - First);
    storeBeside(Store, VestrelMIBuilder(Store).emit(RSHIFT_I32, {Word, Skipped * CHAR_BIT}), Bytes, Destination);
    First += Bytes;
    Destination += Bytes;
  }
}

class VestrelPilotOffset : public CFGPreservingPass {
 public:
  VestrelPilotOffset() : CFGPreservingPass(VestrelPilotOffsetID, "Vestrel Pilot Offset") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!quor::isPilotShader(MF.getFunction())) return false;
    // Gathered before anything is built, so that the added stores are not taken for outputs
    // themselves.
    SmallVector<MachineInstr*, 8> Stores;
    for (MachineBasicBlock& Block : MF)
      copy_if(make_pointer_range(Block), std::back_inserter(Stores), [](auto* MI) { return getOutputBytes(*MI); });
    // Everything below borrows the address of an existing store, so at least one is needed.
    if (Stores.empty()) return false;

    Module& M = *MF.getFunction().getParent();
    QuorFAUSolver Placed;
    Placed.initBytes(M, QuorFAUSolver::SlotCount);
    for (MachineInstr* Store : Stores) {
      unsigned Start = getConstantValue(getSource(*Store, Offset))->getImm();
      SmallVector<QuorFAUSolver::CopyRun, 4> Copies;
      Placed.findCopies(Start, getOutputBytes(*Store), Copies);
      for (const QuorFAUSolver::CopyRun& Copy : Copies) {
        unsigned First = Copy.Source - Start;
        // A run that stays at its source is already written by the store itself, which is kept.
        // For a store at 16, a run with source 20 and length 4 copies bytes 4 to 8 of the value.
        if (Copy.Copy != Copy.Source) copyRun(*Store, First, First + Copy.Length, Copy.Copy);
      }
    }

    const quor::cmpbe_chunk_MOMD& Layout = quor::getModuleData(M);
    for (const quor::cmpbe_chunk_RLOC& Entry : makeArrayRef(Layout.rloc, Layout.nof_rloc)) {
      constexpr unsigned HalfBits = 16;
      // The size goes in the upper half and the offset in the lower: size 2 and offset 8 give
      // 0x20008. A 16-bit entry stores two bytes of this, the others all four.
      Source Value =
          VestrelMIBuilder(*Stores.front()).emit(MOV_I32, {uint32_t(Entry.size) << HalfBits | Entry.uni_offset});
      storeBeside(*Stores.front(), Value, Entry.sym_idx == quor::kRlocConstant16 ? sizeof(uint16_t) : sizeof(uint32_t),
                  Entry.reg_offset);
    }
    return true;
  }
};

}  // namespace

char VestrelPilotOffsetID;
Pass* createVestrelPilotOffsetPass() { return new VestrelPilotOffset(); }

}  // namespace llvm::Vestrel
