// The builder of a pilot shader: the function that computes once per draw what the shader's invocations would
// otherwise each compute alike, and writes it to the fast-access uniforms.
#pragma once

#include <map>

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

// What the module asks of the code that reads its buffers, taken once a run.
struct QuorPilotSwitches {
  // The draw has descriptors: the pilot finds its buffers in the draw's table instead of asking for them by index.
  bool remapBuffers = false;
  // A read of a buffer that is not there, or past the end of one, gives zero.
  bool robustBufferAccess = false;
};

// Builds the function of a pilot shader out of copies of other functions' expressions.
class QuorPilotBuilder {
 public:
  // Adds the function to the module.
  QuorPilotBuilder(llvm::Module& module, QuorPilotSwitches switches);

  llvm::Function& function() const { return pilot; }

  // The pilot's copy of a value. Expressions that are built alike get the same copy.
  llvm::Value* materialize(llvm::Instruction& value);
  // Has the pilot write `copy` to byte `offset` of the fast-access uniforms.
  void storeOutput(uint32_t offset, llvm::Value* copy);

 private:
  struct Buffer {
    llvm::Value* base = nullptr;
    llvm::Value* size = nullptr;  // Only with robust accesses.
  };

  void readDescriptors();
  void readOutputAddressUniform();
  llvm::Value* createNamedLoad(llvm::Type* type, llvm::Value* base, uint64_t offset, const llvm::Twine& name);
  llvm::Value* poisonAddress(llvm::Value* address, llvm::Value* condition);
  Buffer resolveBuffer(llvm::Value* index);
  llvm::Value* loadFromBuffer(const llvm::CallInst& load);
  llvm::Value* lower(llvm::Instruction& copy);
  llvm::Value* cloneInstruction(const llvm::Instruction& instruction);

  llvm::Module& module;
  const QuorPilotSwitches switches;
  llvm::Function& pilot;
  QuorIntrinsicBuilder builder;
  llvm::Value* fauBufferAddress = nullptr;
  llvm::Value* bufferCount = nullptr;
  llvm::Value* tableBase = nullptr;
  llvm::DenseMap<const llvm::Value*, Buffer> buffers;
  llvm::DenseMap<const llvm::Value*, llvm::Value*> copies;
  // The literal copies by the hash of their operands, each with what it was lowered to.
  std::multimap<size_t, std::pair<llvm::Instruction*, llvm::Value*>> knownCopies;
};

}  // namespace quor
