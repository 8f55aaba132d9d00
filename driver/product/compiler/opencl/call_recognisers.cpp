#include "compiler/opencl/call_recognisers.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "compiler/opencl/builtin_name.h"

namespace quor {

bool clcc_is_barrier_call(const llvm::Instruction* instruction) {
  const auto* call = llvm::dyn_cast<llvm::CallBase>(instruction);
  if (!call) return false;
  const auto* callee = llvm::dyn_cast<llvm::Function>(call->getCalledOperand()->stripPointerCasts());
  if (!callee) return true;
  clcc_builtin_name name;
  return clcc_parse_builtin_mangled_name(*callee, name) && name.base() == "barrier";
}

llvm::Value* clcc_splat_to_vector_of(llvm::Value* value, llvm::Type* type, llvm::Instruction* before) {
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  if (!vector || value->getType()->isVectorTy()) return value;
  unsigned lanes = vector->getNumElements();
  auto* lanesOfValue = llvm::FixedVectorType::get(value->getType(), lanes);
  llvm::LLVMContext& context = value->getContext();
  llvm::Value* zero = llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 0);
  auto* inserted = llvm::InsertElementInst::Create(llvm::UndefValue::get(lanesOfValue), value, zero, "", before);
  llvm::SmallVector<int, 16> mask(lanes, 0);
  return new llvm::ShuffleVectorInst(inserted, llvm::UndefValue::get(lanesOfValue), mask, "", before);
}

}  // namespace quor
