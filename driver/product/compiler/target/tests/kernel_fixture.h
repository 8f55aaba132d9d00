// Compiles a function `@f`, written in LLVM IR, and runs it on the simulator: one thread for each row of arguments.

#pragma once

#include <llvm/IR/Constants.h>
#include <llvm/Support/CommandLine.h>

#include <functional>

#include "compiler/codegen/codegen.h"
#include "compiler/program/payload.h"

namespace llvm::Vestrel {

using Row = SmallVector<Constant*, 3>;

class Kernel {
 public:
  explicit Kernel(const std::string& Text);

  // Why the text could not be parsed, compiled or run; empty when all went well.
  const std::string& error() const { return Error; }
  const Function& function() const { return *Source->getFunction("f"); }

  // Only compiles. The simulator is the default GPU.
  quor::CodeGenResult compile(quor::CodeGenRequest Request, StringRef Triple = "vestrel") const;
  std::vector<Constant*> run(ArrayRef<Row> Rows, CodeGenVariant Variant = CodeGenVariant::Kernel);
  std::vector<Constant*> run(ArrayRef<Row> Rows, const quor::CodeGenRequest& Request);
  // The machine code of the latest run.
  std::string disassembly() const;
  // Changes the machine code of each later run before it runs.
  void editCode(std::function<void(std::vector<uint8_t>& Code)> Edit) { EditCode = std::move(Edit); }

  // What LLVM's constant folder makes of a call. Null when that is not defined. Memory is not supported.
  Constant* evaluate(const Row& Arguments) const;
  // Arguments that mix the values at the edges of each type with random ones.
  std::vector<Row> makeRows(unsigned Count) const;

 private:
  quor::QuorContext Context;
  std::unique_ptr<Module> Source;
  std::vector<uint8_t> Code;
  std::function<void(std::vector<uint8_t>& Code)> EditCode;
  std::string Error;
};

// Verifies the code after each pass while it lives; a fault fails the compile. It leaves the setting as it found it,
// so that LLVM_OPTIONS=-quor-verify-each verifies every test.
class VerifyingEachPass {
 public:
  VerifyingEachPass();
  ~VerifyingEachPass();
  VerifyingEachPass(const VerifyingEachPass&) = delete;
  VerifyingEachPass& operator=(const VerifyingEachPass&) = delete;
  bool isOn() const { return Verify != nullptr; }

 private:
  cl::opt<bool>* Verify;
  bool WasOn = false;
};

// Runs `@f(i32)` of `Text` for 0, 1, 2 and so on, one warp, and expects what `Expected` gives for each.
void expectResultsOfOneWarp(const std::string& Text, function_ref<uint32_t(uint32_t)> Expected);

// Runs `Text` and compares it with the constant folder. Returns what is wrong, or nothing.
std::string checkAgainstFolder(const std::string& Text, CodeGenVariant Variant = CodeGenVariant::Kernel);

}  // namespace llvm::Vestrel
