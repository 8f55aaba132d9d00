// Turns the library's stand-ins for the GPU's intrinsics into the intrinsics, with their own attributes, before the
// library is written.

#include "compiler/opencl/library/library_lowering.h"

#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/program/intrinsic_builder.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kIntrinsicPrefix = "llvm.vestrel.";
constexpr uint32_t kNeedsOffsetByDefault = 1;

// Every call of `stand_in` becomes a call of the intrinsic, declared with its own attributes; the call sites lose
// those that the front end gave every function.
bool redeclare(llvm::Function& stand_in, std::string& problems) {
  std::string name = stand_in.getName().str();
  VestrelIntrinsic id = lookupIntrinsic(name);
  if (id == VestrelIntrinsic::None) {
    problems += "'" + name + "' names no intrinsic\n";
    return false;
  }
  stand_in.setName("");
  for (llvm::User* user : llvm::make_early_inc_range(stand_in.users())) {
    auto* call = llvm::dyn_cast<llvm::CallInst>(user);
    if (!call) continue;
    QuorIntrinsicBuilder builder(call);
    llvm::SmallVector<llvm::Value*, 4> operands(call->args());
    llvm::CallInst* replacement = builder.createCall(id, operands, call->getType());
    if (replacement->getFunctionType() != stand_in.getFunctionType()) {
      problems += "'" + name + "' is declared with another signature than its intrinsic\n";
      replacement->eraseFromParent();
      stand_in.setName(name);
      return false;
    }
    replacement->takeName(call);
    call->replaceAllUsesWith(replacement);
    call->eraseFromParent();
  }
  if (stand_in.use_empty()) stand_in.eraseFromParent();
  return true;
}

bool declare_intrinsics(llvm::Module& library, std::string& problems) {
  llvm::SmallVector<llvm::Function*, 16> stand_ins;
  for (llvm::Function& function : library) {
    if (function.isDeclaration() && function.getName().startswith(kIntrinsicPrefix)) stand_ins.push_back(&function);
  }
  bool sound = true;
  for (llvm::Function* stand_in : stand_ins) sound = redeclare(*stand_in, problems) && sound;
  return sound;
}

// The sources only declare it, so that nothing folds its value before the compiler sets it for the GPU at hand.
void define_needs_offset(llvm::Module& library) {
  llvm::GlobalVariable* needs_offset = library.getGlobalVariable(kNeedsOffsetName);
  if (!needs_offset || !needs_offset->isDeclaration()) return;
  needs_offset->setInitializer(llvm::ConstantInt::get(needs_offset->getValueType(), kNeedsOffsetByDefault));
}

}  // namespace

bool clcc_lower_library(llvm::Module& library, std::string& problems) {
  if (!declare_intrinsics(library, problems)) return false;
  define_needs_offset(library);
  llvm::StripDebugInfo(library);
  return true;
}

}  // namespace quor
