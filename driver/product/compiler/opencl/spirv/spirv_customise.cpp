// Brings a module of the SPIR-V translator into the form of the front end's:
//
//   define spir_kernel void @k() noinline    =>   define void @k()      ; listed in "opencl.kernels"
//   %r = frem float %a, %b                    =>   %r = call float @_Z4fmodff(float %a, float %b)
//   call void @_Z7barrierj(i32 1)             =>   call void @_Z7barrier18cl_mem_fence_flags(i32 1)

#include <llvm/ADT/StringMap.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/frontend/kernel_attributes.h"
#include "compiler/opencl/spirv/spirv_input.h"

#include <llvm/InitializePasses.h>
#include <llvm/PassRegistry.h>

#include <mutex>

namespace llvm {
void initializeQuorSpirvImportPass(PassRegistry& registry);
}  // namespace llvm

namespace quor {
namespace {

constexpr llvm::StringLiteral kAnonymousName = "anon_spv_func";
constexpr llvm::StringLiteral kImportPassName = "Quor-specific SPIR-V to LLVM IR customization";
constexpr llvm::StringLiteral kImportPassArgument = "quorspirvimport";
constexpr llvm::StringLiteral kQualifiedPointer = "PU3AS";
constexpr llvm::StringLiteral kAtomicObject = "VU7_Atomic";
constexpr char kGenericSpaceDigit = '4';
// Offsets from the first "PU3AS" of a name such as "_Z30atomic_compare_exchange_strongPU3AS1VU7_AtomiciPU3AS1ii".
constexpr size_t kObjectOffset = kQualifiedPointer.size() + 1;                // Past "PU3AS" and its digit.
constexpr size_t kExpectedOffset = kObjectOffset + kAtomicObject.size() + 1;  // Past "VU7_Atomic" and one type.
constexpr size_t kQualifierOffset = kExpectedOffset + 1;                      // "U3AS" and its digit, after the "P".
constexpr size_t kQualifierLength = kQualifiedPointer.size();
constexpr size_t kShortestMatch = kQualifierOffset + 1;

struct Rename {
  llvm::StringLiteral from;
  llvm::StringLiteral to;
};

// The translator names these for their SPIR-V operands; the library for their OpenCL C types.
constexpr Rename clcc_spirv_rename_table[] = {
    {"printf", "_Z6printfPU3AS2Kcz"},
    {"_Z7barrierj", "_Z7barrier18cl_mem_fence_flags"},
    {"_Z17sub_group_barrierj", "_Z17sub_group_barrier18cl_mem_fence_flags"},
    {"_Z17sub_group_barrierj12memory_scope", "_Z17sub_group_barrier18cl_mem_fence_flags12memory_scope"},
    {"_Z18work_group_barrierj", "_Z18work_group_barrier18cl_mem_fence_flags"},
    {"_Z18work_group_barrierj12memory_scope", "_Z18work_group_barrier18cl_mem_fence_flags12memory_scope"},
    {"_Z22atomic_work_item_fencej12memory_order12memory_scope",
     "_Z22atomic_work_item_fence18cl_mem_fence_flags12memory_order12memory_scope"},
    {"_Z28capture_event_profiling_info12ocl_clkeventiPU3AS1v",
     "_Z28capture_event_profiling_info12ocl_clkevent18clk_profiling_infoPU3AS1v"},
};

constexpr llvm::StringLiteral kCompareExchanges[] = {
    "_Z28atomic_compare_exchange_weak",
    "_Z37atomic_compare_exchange_weak_explicit",
    "_Z30atomic_compare_exchange_strong",
    "_Z39atomic_compare_exchange_strong_explicit",
};

void clcc_spirv_fix_frem(llvm::Instruction& remainder) {
  llvm::Type* type = remainder.getType();
  llvm::Module& module = *remainder.getModule();
  llvm::FunctionCallee fmod = module.getOrInsertFunction(clcc_mangle_builtin_name("fmod", {type, type}, {}),
                                                         llvm::FunctionType::get(type, {type, type}, false));
  llvm::IRBuilder<> builder(&remainder);
  llvm::CallInst* call = builder.CreateCall(fmod, {remainder.getOperand(0), remainder.getOperand(1)});
  call->setDebugLoc(remainder.getDebugLoc());
  remainder.replaceAllUsesWith(call);
  remainder.eraseFromParent();
}

// The expected value of a compare-exchange on a non-generic atomic is a plain pointer in the library.
void fix_compare_exchange(llvm::CallInst& call, llvm::StringRef name) {
  size_t at = name.find(kQualifiedPointer);
  if (at == llvm::StringRef::npos || name.size() < at + kShortestMatch) return;
  if (name[at + kQualifiedPointer.size()] == kGenericSpaceDigit) return;
  if (name.substr(at + kObjectOffset, kAtomicObject.size()) != kAtomicObject) return;
  if (name.substr(at + kExpectedOffset, kQualifiedPointer.size()) != kQualifiedPointer) return;
  if (call.arg_size() < 2 || !call.getArgOperand(1)->getType()->isPointerTy()) return;
  std::string renamed =
      (name.substr(0, at + kQualifierOffset) + name.substr(at + kQualifierOffset + kQualifierLength)).str();
  auto* expected = llvm::cast<llvm::PointerType>(call.getArgOperand(1)->getType());
  llvm::Type* plain = llvm::PointerType::get(expected->getPointerElementType(), 0);
  llvm::SmallVector<llvm::Type*, 6> parameters;
  for (llvm::Value* argument : call.args()) parameters.push_back(argument->getType());
  parameters[1] = plain;
  llvm::Value* cast = llvm::CastInst::CreatePointerBitCastOrAddrSpaceCast(call.getArgOperand(1), plain, "", &call);
  llvm::FunctionType* type = llvm::FunctionType::get(call.getType(), parameters, false);
  call.setCalledFunction(call.getModule()->getOrInsertFunction(renamed, type));
  call.setArgOperand(1, cast);
}

void clcc_spirv_fix_call(llvm::CallInst& call) {
  llvm::Function* callee = call.getCalledFunction();
  if (!callee || !callee->hasName()) return;
  llvm::StringRef name = callee->getName();
  for (const Rename& rename : clcc_spirv_rename_table) {
    if (name != rename.from) continue;
    callee->setName(rename.to);
    return;
  }
  for (llvm::StringRef prefix : kCompareExchanges) {
    if (name.startswith(prefix)) return fix_compare_exchange(call, name);
  }
}

class QuorSpirvImport : public llvm::ModulePass {
 public:
  static char ID;
  QuorSpirvImport() : ModulePass(ID) {}
  llvm::StringRef getPassName() const override { return kImportPassName; }
  bool runOnModule(llvm::Module& module) override {
    clcc_spirv_import_pass_run(module);
    return true;
  }
};

char QuorSpirvImport::ID = 0;

}  // namespace

void clcc_spirv_import_pass_run(llvm::Module& module) {
  for (llvm::Function& function : module) {
    if (!function.isDeclaration() && !function.hasName()) function.setName(kAnonymousName);
    if (function.getCallingConv() == llvm::CallingConv::SPIR_KERNEL) {
      module.getOrInsertNamedMetadata(kOpenClKernelsName)
          ->addOperand(llvm::MDNode::get(module.getContext(), llvm::ValueAsMetadata::get(&function)));
      function.removeFnAttr(llvm::Attribute::NoInline);
    }
    function.setCallingConv(llvm::CallingConv::C);
    for (llvm::Instruction& instruction : llvm::make_early_inc_range(llvm::instructions(function))) {
      if (auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction)) {
        call->setCallingConv(llvm::CallingConv::C);
        clcc_spirv_fix_call(*call);
      } else if (instruction.getOpcode() == llvm::Instruction::FRem) {
        clcc_spirv_fix_frem(instruction);
      }
    }
  }
}

llvm::ModulePass* clcc_spirv_create_pass() {
  static std::once_flag registered;
  std::call_once(registered, [] { llvm::initializeQuorSpirvImportPass(*llvm::PassRegistry::getPassRegistry()); });
  return new QuorSpirvImport;
}

}  // namespace quor

void llvm::initializeQuorSpirvImportPass(PassRegistry& registry) {
  using quor::QuorSpirvImport;
  registry.registerPass(*new PassInfo(quor::kImportPassName, quor::kImportPassArgument, &QuorSpirvImport::ID,
                                      PassInfo::NormalCtor_t(callDefaultCtor<QuorSpirvImport>), /*isCFGOnly=*/false,
                                      /*is_analysis=*/false),
                        /*ShouldFree=*/true);
}
