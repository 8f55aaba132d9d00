// The target machine: the data layout, the options that a request sets, the GPU's intrinsics made known to the DAG
// builder, and the pass configuration of code generation.

#include "compiler/target/machine/target_machine.h"

#include <llvm/Target/TargetIntrinsicInfo.h>

#include "compiler/target/lowering/nodes.h"
#include "compiler/target/machine/cost_model.h"
#include "compiler/target/machine/pass_config.h"

namespace llvm {

using namespace Vestrel;

namespace {

// Only the "vestrel32" architecture gets a pointer entry, giving "e-m:e-p:32:32-i8:8..."; for any
// other the entry is left out and LLVM's default of 64-bit pointers holds. Pointers of address
// space 8 are 32 bits wide in both cases.
std::string computeDataLayout(const Triple& TT) {
  StringRef Pointers = TT.getArchName() == "vestrel32" ? "-p:32:32" : "";
  return ("e-m:e" + Pointers + "-i8:8-i16:16-i32:32-i64:64-i128:128-n8:16:32:64-p8:32:32").str();
}

TargetOptions makeOptions(const TargetRequest& Request) {
  TargetOptions Options;
  Options.setFP32DenormalMode(Request.FlushDenormals ? DenormalMode::getPositiveZero() : DenormalMode::getIEEE());
  return Options;
}

// Makes the DAG builder treat calls of the GPU's intrinsics as intrinsics.
class VestrelIntrinsicInfo : public TargetIntrinsicInfo {
 public:
  // IDs of the GPU's intrinsics lie above LLVM's own, so taking off num_intrinsics gives the Intr.
  // An ID below that would wrap round, as the subtraction is unsigned.
  std::string getName(unsigned ID, Type**, unsigned) const override {
    return quor::getIntrinsicInfo(Intr(ID - Intrinsic::num_intrinsics)).name;
  }
  unsigned lookupName(const char* Name, unsigned Length) const override {
    Intr Found = quor::lookupIntrinsic({Name, Length});
    return Found == Intr::None ? unsigned(Intrinsic::not_intrinsic) : toIntrinsicID(Found);
  }
  bool isOverloaded(unsigned) const override { return true; }
  Function* getDeclaration(Module* M, unsigned ID, Type** Types, unsigned Count) const override {
    return quor::declareIntrinsic(*M, Intr(ID - Intrinsic::num_intrinsics), {Types, Count});
  }
};

}  // namespace

// Members are built in the order of their declaration, and Subtarget receives this machine while
// it is still under construction: by then Variant and CodeGen are set, but ObjectFile is not.
VestrelTargetMachine::VestrelTargetMachine(const Target& T, const Triple& TT, const TargetRequest& Request)
    : LLVMTargetMachine(T, computeDataLayout(TT), TT, Request.GPU, Request.Features, makeOptions(Request),
                        Reloc::Static, CodeModel::Small, CodeGenOpt::Default),
      Variant(Request.Variant),
      CodeGen(Request.Options),
      Subtarget(TT, Request.GPU, Request.Features, *this),
      ObjectFile(std::make_unique<VestrelTargetObjectFile>()) {
  // LLVM leaves this call to the constructor of the concrete target; it creates the register,
  // instruction and assembly descriptions from what is registered for the target.
  initAsmInfo();
}

VestrelTargetMachine::~VestrelTargetMachine() = default;

const TargetIntrinsicInfo* VestrelTargetMachine::getIntrinsicInfo() const {
  // One stateless object serves every machine. It is made at the first call, and the pointer stays
  // valid after a machine is gone.
  static const VestrelIntrinsicInfo Info;
  return &Info;
}

TargetTransformInfo VestrelTargetMachine::getTargetTransformInfo(const Function& F) {
  return TargetTransformInfo(VestrelTTIImpl(*this, F));
}

TargetPassConfig* VestrelTargetMachine::createPassConfig(PassManagerBase& Manager) {
  return createVestrelPassConfig(*this, Manager);
}

}  // namespace llvm
