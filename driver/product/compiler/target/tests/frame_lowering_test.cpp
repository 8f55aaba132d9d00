// The prologue and epilogue of a function: what the epilogue undoes is exactly what the prologue did, and the return
// becomes the jump to the return address.

#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/TargetFrameLowering.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

constexpr int64_t FrameBytes = 16;

class FrameLowering : public EmptyFunction {
 protected:
  FrameLowering() {
    Context.setDiagnosticHandlerCallBack(
        [](const DiagnosticInfo& Info, void* Errors) {
          raw_string_ostream Stream(*static_cast<std::string*>(Errors));
          DiagnosticPrinterRawOStream Printer(Stream);
          Info.print(Printer);
        },
        &Errors);
  }

  // A blend shader, in a module that describes it: one that returns to the fragment shader when `Returning` says so,
  // else one that ends the thread.
  std::unique_ptr<MachineFunction> createBlendShader(bool Returning = true) {
    quor::QuorModulePayload* Payload = quor::getModulePayload(*M);
    if (!Payload) Payload = &quor::createModulePayload(*M);
    Payload->cble = quor::getMetadataPool(*M).create<quor::cmpbe_chunk_CBLE>();
    quor::getOrCreateModuleData(*M).ble_preserve_registers = Returning;
    return createMachineFunction("blend");
  }

  static MachineBasicBlock& addBlock(MachineFunction& Function) {
    MachineBasicBlock* Block = Function.CreateMachineBasicBlock();
    Function.push_back(Block);
    return *Block;
  }

  // The opcodes of `Function`'s one block, which ends in `End`, once its frame of `Bytes` (and of variable-sized
  // objects when `VariableSized` says so) has its prologue and epilogue.
  std::vector<unsigned> lower(MachineFunction& Function, unsigned End, bool VariableSized, int64_t Bytes = FrameBytes) {
    MachineBasicBlock& Block = addBlock(Function);
    const TargetInstrInfo& TII = *Function.getSubtarget().getInstrInfo();
    BuildMI(&Block, DebugLoc(), TII.get(End))
        .addReg(getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress), RegState::Implicit);

    MachineFrameInfo& Frame = Function.getFrameInfo();
    if (Bytes) Frame.CreateStackObject(Bytes, Align(4), /*isSpillSlot=*/true);
    if (VariableSized) Frame.CreateVariableSizedObject(Align(4), nullptr);
    const TargetFrameLowering& Lowering = *Function.getSubtarget().getFrameLowering();
    BitVector Saved;
    Lowering.determineCalleeSaves(Function, Saved, nullptr);
    Frame.setStackSize(Bytes);
    Lowering.emitPrologue(Function, Block);
    Lowering.emitEpilogue(Function, Block);

    std::vector<unsigned> Opcodes;
    for (const MachineInstr& MI : Block) Opcodes.push_back(MI.getOpcode());
    return Opcodes;
  }

  // What the compile was failed with.
  std::string Errors;
};

TEST_F(FrameLowering, TheEpilogueUndoesThePrologueAndJumpsToTheReturnAddress) {
  struct Case {
    const char* Name;
    bool Blend;
    bool VariableSized;
    int64_t Bytes;
    std::vector<unsigned> Opcodes;
  };
  const Case Cases[] = {
      // The frame is taken from the caller's stack and given back.
      {"called", false, false, FrameBytes, {IADD_I32, IADD_I32, JUMP}},
      // The caller's frame pointer is kept in the frame and taken back from it.
      {"called, frame pointer", false, true, FrameBytes, {STORE_I32, MOV_I32, IADD_I32, MOV_I32, LOAD_I32, JUMP}},
      // A blend shader has no stack pointer to give back.
      {"blend", true, false, 0, {JUMP}},
  };
  for (const Case& Each : Cases) {
    std::unique_ptr<MachineFunction> Function = Each.Blend ? createBlendShader() : createMachineFunction("g");
    EXPECT_EQ(lower(*Function, RETURN, Each.VariableSized, Each.Bytes), Each.Opcodes) << Each.Name;
    const MachineInstr& Jump = Function->front().back();
    ASSERT_EQ(Jump.getOpcode(), JUMP) << Each.Name;
    EXPECT_TRUE(Jump.readsRegister(getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress))) << Each.Name;
  }
  EXPECT_EQ(Errors, "");
}

// A blend shader that returns to the fragment shader would keep its frame where the fragment shader keeps its own, so
// its compile fails; one that ends the thread has the thread's private memory to itself.
TEST_F(FrameLowering, AReturningBlendShaderKeepsNoFrame) {
  struct Case {
    const char* Name;
    bool Returning;
    bool VariableSized;
    int64_t Bytes;
    const char* Refusal;  // empty when the compile goes on
  };
  const Case Cases[] = {
      {"spill", true, false, FrameBytes, "keeps a frame of 16 bytes"},
      {"variable-sized object", true, true, 0, "keeps a frame of variable size"},
      {"no frame", true, false, 0, ""},
      {"ends the thread", false, false, FrameBytes, ""},
  };
  for (const Case& Each : Cases) {
    Errors.clear();
    std::unique_ptr<MachineFunction> Function = createBlendShader(Each.Returning);
    lower(*Function, Each.Returning ? RETURN : RETURN_ENTRY, Each.VariableSized, Each.Bytes);
    if (*Each.Refusal)
      EXPECT_NE(Errors.find(Each.Refusal), std::string::npos) << Each.Name << ": " << Errors;
    else
      EXPECT_EQ(Errors, "") << Each.Name;
  }
}

// An entry point that calls sets its stack pointer up, and leaves it as it is when its thread ends.
TEST_F(FrameLowering, AThreadThatEndsGetsNoEpilogue) {
  std::unique_ptr<MachineFunction> Entry = createMachineFunction("__entry_main");
  Entry->getInfo<VestrelMachineFunctionInfo>()->MakesCalls = true;
  EXPECT_EQ(lower(*Entry, RETURN_ENTRY, false), (std::vector<unsigned>{MOV_I32, IADD_I32, RETURN_ENTRY}));
}

// A called function saves the words of R16 to R63 that it writes, and no neighbour of theirs that shares a tuple with
// them.
TEST_F(FrameLowering, ACalledFunctionSavesTheWordsThatItWrites) {
  struct Case {
    MCRegister Written;
    unsigned FirstSaved, SavedCount;  // words
  };
  const Case Cases[] = {{R16, 16, 1}, {R19, 19, 1}, {D9, 18, 2}, {Q4, 16, 4}, {R15, 0, 0}};
  for (const Case& Each : Cases) {
    std::unique_ptr<MachineFunction> Function = createMachineFunction("g");
    BuildMI(&addBlock(*Function), DebugLoc(), Function->getSubtarget().getInstrInfo()->get(TargetOpcode::IMPLICIT_DEF),
            Each.Written);
    BitVector Saved;
    Function->getSubtarget().getFrameLowering()->determineCalleeSaves(*Function, Saved, nullptr);
    uint64_t Words = 0;
    for (unsigned Reg : Saved.set_bits()) Words |= getGeneralRegMask(Reg);
    EXPECT_EQ(Words, maskTrailingOnes<uint64_t>(Each.SavedCount) << Each.FirstSaved)
        << Function->getSubtarget().getRegisterInfo()->getName(Each.Written);
  }
}

// The framework asks the frame for what it may do on the target's behalf: every saved tuple gets a slot among the other
// objects, the prologue stays in the entry block, and an object is addressed the same way from a caller's frame.
TEST_F(FrameLowering, TheFrameLeavesPlacementAndSpillsToTheFramework) {
  const TargetFrameLowering& Lowering = *MF->getSubtarget().getFrameLowering();
  unsigned Entries = 1;
  EXPECT_EQ(Lowering.getCalleeSavedSpillSlots(Entries), nullptr);
  EXPECT_EQ(Entries, 0u);
  EXPECT_FALSE(Lowering.enableShrinkWrapping(*MF));
  EXPECT_FALSE(Lowering.targetHandlesStackFrameRounding());
  EXPECT_FALSE(Lowering.keepFramePointer(*MF));
  EXPECT_TRUE(Lowering.canSimplifyCallFramePseudos(*MF));

  MachineFrameInfo& Frame = MF->getFrameInfo();
  Frame.CreateStackObject(FrameBytes, Align(4), /*isSpillSlot=*/true);
  int Second = Frame.CreateStackObject(FrameBytes, Align(4), /*isSpillSlot=*/true);
  SmallVector<int, 2> Order = {Second, 0};
  Lowering.orderFrameObjects(*MF, Order);
  EXPECT_EQ(Order, (SmallVector<int, 2>{Second, 0}));
  Frame.setObjectOffset(Second, FrameBytes);
  Register Base;
  EXPECT_EQ(Lowering.getNonLocalFrameIndexReference(*MF, Second), Lowering.getFrameIndexReference(*MF, Second, Base));
}

}  // namespace
}  // namespace llvm::Vestrel
