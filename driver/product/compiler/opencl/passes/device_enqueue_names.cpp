// Kernels enqueued from the device are known at run time by name: each request for a kernel's name becomes the
// address of a constant that holds it.
//
//   %n = call i8* @__clcc_dse_kernel_name(i8 addrspace(4)* addrspacecast (... @child ...))
//     =>   @__dse_kernel_name = internal unnamed_addr addrspace(2) constant [6 x i8] c"child\00"
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>

#include "compiler/opencl/passes/passes.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

// Walks every instruction of the module and answers each name request on the spot: it reads the
// name of the kernel behind the argument, stores it in a new constant and gives the constant's
// address to the users of the call. The calls are only collected during the walk and erased at its
// end, and the pass reports a change if there was at least one.
constexpr llvm::StringLiteral kNameRequest = "__clcc_dse_kernel_name";
constexpr llvm::StringLiteral kNameConstant = "__dse_kernel_name";

// Accepts only a direct call whose argument is a constant address-space cast, the form from which
// the kernel can be read at compile time. Other requests stay as they are.
bool is_name_request(const llvm::CallInst& call) {
  auto* callee = llvm::dyn_cast<llvm::Function>(call.getCalledOperand());
  if (!callee || callee->getName() != kNameRequest || call.arg_size() == 0) return false;
  auto* argument = llvm::dyn_cast<llvm::ConstantExpr>(call.getArgOperand(0));
  return argument && argument->getOpcode() == llvm::Instruction::AddrSpaceCast;
}

class dse_kernel_names : public llvm::ModulePass {
 public:
  static char ID;
  dse_kernel_names() : ModulePass(ID) {}

  bool runOnModule(llvm::Module& module) override {
    llvm::SmallVector<llvm::CallInst*, 4> replaced;
    llvm::Type* index = llvm::Type::getInt32Ty(module.getContext());
    llvm::Constant* indices[] = {llvm::ConstantInt::get(index, 0), llvm::ConstantInt::get(index, 0)};
    for (llvm::Function& function : module) {
      for (llvm::BasicBlock& block : function) {
        for (llvm::Instruction& instruction : block) {
          auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
          if (!call || !is_name_request(*call)) continue;
          llvm::StringRef name = call->getArgOperand(0)->stripPointerCasts()->getName();
          // The last argument adds the terminating NUL, so child takes 6 bytes.
          llvm::Constant* text = llvm::ConstantDataArray::getString(module.getContext(), name, true);
          auto* constant = new llvm::GlobalVariable(module, text->getType(), true, llvm::GlobalValue::InternalLinkage,
                                                    text, kNameConstant, nullptr, llvm::GlobalValue::NotThreadLocal,
                                                    AddressSpace::Constant);
          // Two requests for one kernel create two constants; since their addresses carry no
          // meaning, LLVM may merge them.
          constant->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
          llvm::Constant* address = llvm::ConstantExpr::getInBoundsGetElementPtr(text->getType(), constant, indices);
          if (address->getType() != call->getType())
            address = llvm::ConstantExpr::getPointerCast(address, call->getType());
          call->replaceAllUsesWith(address);
          replaced.push_back(call);
        }
      }
    }
    // Erasing a call inside the loops would invalidate the iterator that stands on it.
    for (llvm::CallInst* call : replaced) call->eraseFromParent();
    return !replaced.empty();
  }
};

char dse_kernel_names::ID = 0;

}  // namespace

llvm::ModulePass* createDseKernelNamesPass() { return new dse_kernel_names(); }

}  // namespace quor
