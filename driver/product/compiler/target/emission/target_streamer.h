// Where the assembly printer sends a module: the code of each function, the contents of each variable and, last, the
// module's description. The object path builds the QBS2 object; the textual path prints the clauses for a reader.

#pragma once

#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCStreamer.h>
#include <llvm/Support/Error.h>

#include "compiler/target/scheduling/function_code.h"

namespace llvm {

class QBS2Streamer;

namespace Vestrel {

// Each is made over a streamer, which owns it.
class VestrelTargetStreamer : public MCTargetStreamer {
 public:
  using MCTargetStreamer::MCTargetStreamer;

  // The clauses of a function that is, or may be, an entry point.
  virtual void emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) = 0;
  // A variable that the code reaches: its initial contents.
  virtual void emitDataSection(const GlobalVariable& Variable) = 0;
  // At the end of the module, with every function and variable emitted.
  virtual Error emitProgramDescription(Module& M) = 0;
};

// Builds the QBS2 object of the module in the streamer's builder, and has the streamer write it.
class VestrelTargetQBS2Streamer final : public VestrelTargetStreamer {
 public:
  explicit VestrelTargetQBS2Streamer(QBS2Streamer& Streamer);

  void emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) override;
  void emitDataSection(const GlobalVariable& Variable) override;
  // Gathers the chunk tree, links and writes the object.
  Error emitProgramDescription(Module& M) override;

 private:
  QBS2Streamer& getQBS2Streamer();
  MCSymbol* symbolOf(StringRef Name) { return getStreamer().getContext().getOrCreateSymbol(Name); }
  // Fills `Size` bytes.
  void emitConstant(const Constant& Value, uint64_t Size, const DataLayout& Layout);
  void emitElements(const Constant& Value, uint64_t Size, const DataLayout& Layout);
  void emitPadding(uint64_t Size);
  static bool hasPackedElements(const ConstantDataSequential& Data, const DataLayout& Layout);
};

// Prints each function's clauses as assembly text, for `-vestrel-mc-dump`.
class VestrelTargetAsmStreamer final : public VestrelTargetStreamer {
 public:
  VestrelTargetAsmStreamer(MCStreamer& Streamer, raw_ostream& OS) : VestrelTargetStreamer(Streamer), OS(OS) {}

  void emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) override;
  void emitDataSection(const GlobalVariable&) override {}
  Error emitProgramDescription(Module&) override { return Error::success(); }

 private:
  raw_ostream& OS;
};

}  // namespace Vestrel
}  // namespace llvm
