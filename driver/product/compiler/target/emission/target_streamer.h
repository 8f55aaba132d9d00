// Where the assembly printer sends a module: the code of each function, the contents of each variable and, last, the
// module's description. The object path builds the QBS2 object; the textual path prints the clauses for a reader.

#pragma once

#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/Support/Error.h>

#include <optional>

#include "compiler/target/mc/qbs2_builder.h"
#include "compiler/target/scheduling/function_code.h"

namespace llvm::Vestrel {

class VestrelTargetStreamer {
 public:
  virtual ~VestrelTargetStreamer() = default;

  // The clauses of a function that is, or may be, an entry point.
  virtual void emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) = 0;
  // A variable that the code reaches: its initial contents.
  virtual void emitDataSection(const GlobalVariable& Variable) = 0;
  // At the end of the module, with every function and variable emitted.
  virtual Error emitProgramDescription(Module& M, raw_ostream& Out) = 0;
};

// Builds and writes the QBS2 object of the module.
class VestrelTargetQBS2Streamer final : public VestrelTargetStreamer {
 public:
  explicit VestrelTargetQBS2Streamer(ISA::Features Features) : Features(Features) {}

  void emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) override;
  void emitDataSection(const GlobalVariable& Variable) override;
  // Writes the object, and starts afresh for the next module.
  Error emitProgramDescription(Module& M, raw_ostream& Out) override;

 private:
  quor::QBS2Builder& getBuilder() { return Builder ? *Builder : Builder.emplace(Features); }
  ISA::VestrelClause withModuleSymbols(ISA::VestrelClause Result, const FunctionCode& Code);
  // Fills `Size` bytes.
  void emitConstant(const Constant& Value, uint64_t Size, const DataLayout& Layout);
  void emitElements(const Constant& Value, uint64_t Size, const DataLayout& Layout);

  ISA::Features Features;
  std::optional<quor::QBS2Builder> Builder;
};

// Prints each function's clauses as assembly text, for `-vestrel-mc-dump`.
class VestrelTargetAsmStreamer final : public VestrelTargetStreamer {
 public:
  explicit VestrelTargetAsmStreamer(raw_ostream& OS) : OS(OS) {}

  void emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) override;
  void emitDataSection(const GlobalVariable&) override {}
  Error emitProgramDescription(Module&, raw_ostream&) override { return Error::success(); }

 private:
  raw_ostream& OS;
};

}  // namespace llvm::Vestrel
