// The target machine of the back-end, as a compile requests it.
#pragma once

#include <llvm/Target/TargetMachine.h>

#include "compiler/target/machine/subtarget.h"
#include "compiler/target/machine/target_object_file.h"
#include "compiler/target/target.h"

namespace llvm {

// Holds what one request fixed for a whole compile: the variant, a copy of the code generation
// options, and a single subtarget built from them. Passes get back to it through of().
class VestrelTargetMachine : public LLVMTargetMachine {
 public:
  VestrelTargetMachine(const Target& T, const Triple& TT, const Vestrel::TargetRequest& Request);
  ~VestrelTargetMachine() override;

  // The cast is unchecked, so the caller must know that the machine is of this target.
  static const VestrelTargetMachine& of(const TargetMachine& TM) {
    return static_cast<const VestrelTargetMachine&>(TM);
  }

  CodeGenVariant getVariant() const { return Variant; }
  const VestrelSubtarget& getGpuSubtarget() const { return Subtarget; }
  // Never null; the options live as long as the machine.
  const Vestrel::CodeGenOptions* getCodeGenOptions() const { return &CodeGen; }

  // The function is ignored, so attributes on it that name another processor or other features do
  // not change the subtarget.
  const VestrelSubtarget* getSubtargetImpl(const Function&) const override { return &Subtarget; }
  TargetLoweringObjectFile* getObjFileLowering() const override { return ObjectFile.get(); }
  const TargetIntrinsicInfo* getIntrinsicInfo() const override;
  TargetTransformInfo getTargetTransformInfo(const Function& F) override;
  TargetPassConfig* createPassConfig(PassManagerBase& Manager) override;

 private:
  CodeGenVariant Variant;
  Vestrel::CodeGenOptions CodeGen;
  VestrelSubtarget Subtarget;
  std::unique_ptr<VestrelTargetObjectFile> ObjectFile;
};

}  // namespace llvm
