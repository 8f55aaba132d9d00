// The rewriters of built-in calls that the built-in passes share: whole families of calls, single calls, and the
// intrinsics that replace built-ins with the number of types each takes.

#include "compiler/opencl/passes/builtin_calls.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace quor {

namespace {

// LLVM's own intrinsics know how many types they take from their descriptions.
unsigned genericOverloadCount(llvm::Intrinsic::ID id) {
  if (!llvm::Intrinsic::isOverloaded(id)) return 0;
  llvm::SmallVector<llvm::Intrinsic::IITDescriptor, 8> table;
  llvm::Intrinsic::getIntrinsicInfoTableEntries(id, table);
  unsigned count = 0;
  for (const llvm::Intrinsic::IITDescriptor& descriptor : table) {
    if (descriptor.Kind == llvm::Intrinsic::IITDescriptor::Argument)
      count = std::max(count, descriptor.getArgumentNumber() + 1);
  }
  return count;
}

}  // namespace

unsigned overloadCount(BuiltinIntrinsic id) {
  if (id.generic != llvm::Intrinsic::not_intrinsic) return genericOverloadCount(id.generic);
  const IntrinsicInfo& info = getIntrinsicInfo(id.target);
  unsigned count = 0;
  for (IntrinsicInfo::TypeCode code : {IntrinsicInfo::TypeCode::T, IntrinsicInfo::TypeCode::U}) {
    bool used = llvm::is_contained(info.results, code) || llvm::is_contained(info.operands, code);
    if (used) ++count;
  }
  return count;
}

llvm::Function* getDeclaration(llvm::Module& module, BuiltinIntrinsic id, llvm::ArrayRef<llvm::Type*> overloads) {
  unsigned wanted = overloadCount(id);
  llvm::ArrayRef<llvm::Type*> given = overloads.take_front(wanted);
  llvm::SmallVector<llvm::Type*, 2> types(given.begin(), given.end());
  // An intrinsic of two types whose operand has the result's type.
  while (!types.empty() && types.size() < wanted) types.push_back(types.back());
  if (id.generic != llvm::Intrinsic::not_intrinsic) return llvm::Intrinsic::getDeclaration(&module, id.generic, types);
  return declareIntrinsic(module, id.target, types);
}

BuiltinBuilder::BuiltinBuilder(llvm::CallInst& call) : IRBuilder(&call) {}

void replaceCall(llvm::CallInst& call, llvm::Value* value, bool takeName) {
  if (takeName && llvm::isa<llvm::Instruction>(value)) value->takeName(&call);
  call.replaceAllUsesWith(value);
  call.eraseFromParent();
}

unsigned laneCount(llvm::Type* type) {
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  return vector ? vector->getNumElements() : 1;
}

}  // namespace quor
