// Brings a module of the SPIR-V translator into the form of the front end's:
//
//   define spir_kernel void @k() noinline    =>   define void @k()      ; listed in "opencl.kernels"
//   %r = frem float %a, %b                    =>   %r = call float @_Z4fmodff(float %a, float %b)
//   call i32 @printf(i8 addrspace(2)* %f)     =>   call i32 @_Z6printfPU3AS2Kcz(i8 addrspace(2)* %f)
//
//   call i32 @_Z10atomic_addPU3AS4Vii(i32 addrspace(4)* %p, i32 1)
//                                             =>   %r = atomicrmw add i32 addrspace(4)* %p, i32 1 seq_cst
//   call float @_Z11atomic_xchgPU3AS4Vff(float addrspace(4)* %p, float %v)
//                                             =>   atomicrmw xchg of the i32 of %v's bits at %p
//
// The fence flags are a typedef of uint, so barriers and fences keep the names that the translator gives them.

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
    {"_Z28capture_event_profiling_info12ocl_clkeventiPU3AS1v",
     "_Z28capture_event_profiling_info12ocl_clkevent18clk_profiling_infoPU3AS1v"},
};

// The translator gives these a generic pointer where the library takes a private one.
struct PrivatePointer {
  llvm::StringLiteral from;
  llvm::StringLiteral to;
  unsigned argument;
};

constexpr PrivatePointer kPrivatePointers[] = {
    {"_Z17wait_group_eventsiPU3AS49ocl_event", "_Z17wait_group_eventsiP9ocl_event", 1},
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

void fix_private_pointer(llvm::CallInst& call, const PrivatePointer& pointer) {
  if (call.arg_size() <= pointer.argument || !call.getArgOperand(pointer.argument)->getType()->isPointerTy()) return;
  llvm::Value* generic = call.getArgOperand(pointer.argument);
  llvm::Type* plain = llvm::PointerType::get(generic->getType()->getPointerElementType(), 0);
  llvm::SmallVector<llvm::Type*, 4> parameters;
  for (llvm::Value* argument : call.args()) parameters.push_back(argument->getType());
  parameters[pointer.argument] = plain;
  llvm::FunctionType* type = llvm::FunctionType::get(call.getType(), parameters, false);
  call.setCalledFunction(call.getModule()->getOrInsertFunction(pointer.to, type));
  call.setArgOperand(pointer.argument, llvm::CastInst::CreatePointerBitCastOrAddrSpaceCast(generic, plain, "", &call));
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

// The atomics of OpenCL C 2.0 come back from the translator as calls of the names of OpenCL C 1.x, "atomic_" for 32
// bits and "atom_" for 64, with a generic object, which OpenCL C 1.x has no function for. They become the instructions
// themselves, in the order that OpenCL C 2.0 gives them by default; the translator keeps no other.
struct GenericAtomic {
  llvm::StringLiteral operation;  // The name after the prefix.
  llvm::AtomicRMWInst::BinOp on_signed;
  llvm::AtomicRMWInst::BinOp on_unsigned;
  bool by_one = false;  // It takes no operand, and adds or subtracts 1.
};

constexpr GenericAtomic kGenericAtomics[] = {
    {"add", llvm::AtomicRMWInst::Add, llvm::AtomicRMWInst::Add},
    {"sub", llvm::AtomicRMWInst::Sub, llvm::AtomicRMWInst::Sub},
    {"inc", llvm::AtomicRMWInst::Add, llvm::AtomicRMWInst::Add, /*by_one=*/true},
    {"dec", llvm::AtomicRMWInst::Sub, llvm::AtomicRMWInst::Sub, /*by_one=*/true},
    {"min", llvm::AtomicRMWInst::Min, llvm::AtomicRMWInst::UMin},
    {"max", llvm::AtomicRMWInst::Max, llvm::AtomicRMWInst::UMax},
    {"and", llvm::AtomicRMWInst::And, llvm::AtomicRMWInst::And},
    {"or", llvm::AtomicRMWInst::Or, llvm::AtomicRMWInst::Or},
    {"xor", llvm::AtomicRMWInst::Xor, llvm::AtomicRMWInst::Xor},
    {"xchg", llvm::AtomicRMWInst::Xchg, llvm::AtomicRMWInst::Xchg},
};
constexpr llvm::StringLiteral kMangledPrefix = "_Z";
constexpr unsigned kLengthRadix = 10;
constexpr llvm::StringLiteral kCompareExchange = "cmpxchg";
constexpr llvm::StringLiteral kLegacyPrefixes[] = {"atomic_", "atom_"};
constexpr llvm::StringLiteral kGenericVolatileObject = "PU3AS4V";
constexpr llvm::StringLiteral kUnsignedTypes = "jm";  // unsigned int, unsigned long
constexpr llvm::StringLiteral kIntegerTypes = "ijlm";
constexpr char kFloatType = 'f';
constexpr llvm::StringLiteral kExchange = "xchg";
constexpr llvm::StringLiteral kAdd = "add";
constexpr llvm::AtomicOrdering kDefaultOrder = llvm::AtomicOrdering::SequentiallyConsistent;

// The operation of a legacy atomic on a generic object, such as "add" of "_Z10atomic_addPU3AS4Vii", and the code of
// its integer type; false for any other name.
bool split_generic_atomic(llvm::StringRef name, llvm::StringRef& operation, char& type) {
  if (!name.consume_front(kMangledPrefix)) return false;
  size_t length = 0;
  if (name.consumeInteger(kLengthRadix, length) || name.size() < length) return false;
  llvm::StringRef base = name.take_front(length);
  llvm::StringRef parameters = name.drop_front(length);
  if (!parameters.consume_front(kGenericVolatileObject) || parameters.empty()) return false;
  type = parameters.front();
  if (!kIntegerTypes.contains(type) && type != kFloatType) return false;
  for (llvm::StringRef prefix : kLegacyPrefixes) {
    if (base.consume_front(prefix)) {
      operation = base;
      return true;
    }
  }
  return false;
}

// A float's atomic exchange comes back as "atomic_xchg" of the float, and its atomic load as "atomic_add" of 0.0:
// they become the exchange and the atomic load of the integer of its bits, as the library's own float atomics are.
// OpenCL C has no other atomic of a float, so a float call of any other form stays as it is.
bool fix_float_atomic(llvm::CallInst& call, llvm::StringRef operation) {
  if (call.arg_size() != 2) return false;
  llvm::Value* operand = call.getArgOperand(1);
  const bool load =
      operation == kAdd && llvm::isa<llvm::ConstantFP>(operand) && llvm::cast<llvm::ConstantFP>(operand)->isZero();
  if (operation != kExchange && !load) return false;
  llvm::IRBuilder<> builder(&call);
  llvm::Type* bits = builder.getIntNTy(call.getType()->getPrimitiveSizeInBits());
  llvm::Value* object = call.getArgOperand(0);
  llvm::Value* integer_object =
      builder.CreatePointerCast(object, llvm::PointerType::get(bits, object->getType()->getPointerAddressSpace()));
  llvm::Value* old = nullptr;
  if (load) {
    llvm::LoadInst* read =
        builder.CreateAlignedLoad(bits, integer_object, llvm::Align(bits->getPrimitiveSizeInBits() / 8));
    read->setAtomic(kDefaultOrder);
    old = read;
  } else {
    old = builder.CreateAtomicRMW(llvm::AtomicRMWInst::Xchg, integer_object, builder.CreateBitCast(operand, bits),
                                  llvm::MaybeAlign(), kDefaultOrder);
  }
  llvm::Value* result = builder.CreateBitCast(old, call.getType());
  result->takeName(&call);
  call.replaceAllUsesWith(result);
  call.eraseFromParent();
  return true;
}

bool fix_generic_atomic(llvm::CallInst& call, llvm::StringRef name) {
  llvm::StringRef operation;
  char type = 0;
  if (!split_generic_atomic(name, operation, type)) return false;
  if (type == kFloatType) return fix_float_atomic(call, operation);
  llvm::Value* object = call.getArgOperand(0);
  llvm::IRBuilder<> builder(&call);
  llvm::Value* result = nullptr;
  if (operation == kCompareExchange && call.arg_size() == 3) {
    llvm::Value* pair = builder.CreateAtomicCmpXchg(object, call.getArgOperand(1), call.getArgOperand(2),
                                                    llvm::MaybeAlign(), kDefaultOrder, kDefaultOrder);
    result = builder.CreateExtractValue(pair, 0);
  }
  for (const GenericAtomic& atomic : kGenericAtomics) {
    if (result || operation != atomic.operation) continue;
    if (call.arg_size() != (atomic.by_one ? 1u : 2u)) return false;
    llvm::Value* operand = atomic.by_one ? llvm::ConstantInt::get(call.getType(), 1) : call.getArgOperand(1);
    result = builder.CreateAtomicRMW(kUnsignedTypes.contains(type) ? atomic.on_unsigned : atomic.on_signed, object,
                                     operand, llvm::MaybeAlign(), kDefaultOrder);
  }
  if (!result) return false;
  result->takeName(&call);
  call.replaceAllUsesWith(result);
  call.eraseFromParent();
  return true;
}

void clcc_spirv_fix_call(llvm::CallInst& call) {
  llvm::Function* callee = call.getCalledFunction();
  if (!callee || !callee->hasName()) return;
  llvm::StringRef name = callee->getName();
  if (fix_generic_atomic(call, name)) return;
  for (const Rename& rename : clcc_spirv_rename_table) {
    if (name != rename.from) continue;
    callee->setName(rename.to);
    return;
  }
  for (const PrivatePointer& pointer : kPrivatePointers) {
    if (name == pointer.from) return fix_private_pointer(call, pointer);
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
