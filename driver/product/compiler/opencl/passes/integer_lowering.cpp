// Lowers integer built-ins into plain arithmetic:
//
//   %r = call i32 @_Z6mul_hijj(i32 %a, i32 %b)   =>   %p = mul (zext %a to i64), (zext %b to i64)
//                                                      %r = the upper half of %p
//
// and any and all into a test of the sign bits of all lanes at once.
#include <llvm/IR/Instructions.h>

#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

constexpr unsigned kWideLimit = 64;  // mul_hi of 64-bit integers is left to the library.

// The integer type of twice the width of `type`'s elements, with its lanes.
llvm::Type* doubled(llvm::Type* type) {
  auto* wide = llvm::Type::getIntNTy(type->getContext(), 2 * type->getScalarSizeInBits());
  return type->isVectorTy() ? llvm::FixedVectorType::get(wide, laneCount(type)) : static_cast<llvm::Type*>(wide);
}

llvm::Value* extend(BuiltinBuilder& builder, llvm::Value* value, llvm::Type* type, bool isUnsigned) {
  return isUnsigned ? builder.CreateZExt(value, type) : builder.CreateSExt(value, type);
}

llvm::Value* upsample(BuiltinBuilder& builder, llvm::CallInst& call) {
  llvm::Value* high = call.getArgOperand(0);
  llvm::Type* wide = doubled(high->getType());
  llvm::Value* shifted = builder.CreateShl(builder.CreateZExt(high, wide),
                                           llvm::ConstantInt::get(wide, high->getType()->getScalarSizeInBits()));
  return builder.CreateOr(shifted, builder.CreateZExt(call.getArgOperand(1), wide));
}

// The upper halves of the full products, or none for 64-bit integers.
llvm::Value* multiply_high(BuiltinBuilder& builder, llvm::CallInst& call, bool isUnsigned) {
  llvm::Value* a = call.getArgOperand(0);
  if (a->getType()->getScalarSizeInBits() >= kWideLimit) return nullptr;
  llvm::Type* result = call.getType();
  unsigned lanes = laneCount(result);
  llvm::Type* wide = doubled(result);
  llvm::Value* product =
      builder.CreateMul(extend(builder, a, wide, isUnsigned), extend(builder, call.getArgOperand(1), wide, isUnsigned));
  auto* halves = llvm::FixedVectorType::get(scalarOf(result), 2 * lanes);
  llvm::Value* pairs = builder.CreateBitCast(product, halves);
  llvm::SmallVector<int, 16> upper;
  for (unsigned lane = 0; lane < lanes; ++lane) upper.push_back(static_cast<int>(2 * lane + 1));
  llvm::Value* high = builder.CreateShuffleVector(pairs, llvm::UndefValue::get(halves), upper);
  return builder.CreateBitCast(high, result);
}

}  // namespace

bool lowerIntegerBuiltin(llvm::CallInst& call, const clcc_builtin_name& name) {
  llvm::StringRef base = name.base();
  bool isUnsigned = name.firstParamUnsigned();
  BuiltinBuilder builder(call);
  llvm::Value* result = nullptr;
  if (base == "mul24") {
    result = builder.CreateMul(call.getArgOperand(0), call.getArgOperand(1));
  } else if (base == "mad24") {
    result = builder.CreateAdd(builder.CreateMul(call.getArgOperand(0), call.getArgOperand(1)), call.getArgOperand(2));
  } else if (base == "upsample") {
    result = upsample(builder, call);
  } else if (base == "abs" && isUnsigned) {
    result = call.getArgOperand(0);
  } else if (base == "mul_hi" || base == "mad_hi") {
    result = multiply_high(builder, call, isUnsigned);
    if (result && base == "mad_hi") result = builder.CreateAdd(result, call.getArgOperand(2));
  }
  if (!result) return false;
  replaceCall(call, result);
  return true;
}

bool lowerAnyAll(llvm::CallInst& call, llvm::StringRef baseName) {
  bool all = baseName == "all";
  if (!all && baseName != "any") return false;
  BuiltinBuilder builder(call);
  llvm::Value* x = call.getArgOperand(0);
  llvm::Type* type = x->getType();
  llvm::Value* negative = builder.CreateICmpSLT(x, llvm::Constant::getNullValue(type));
  unsigned bits = laneCount(type) * type->getScalarSizeInBits();
  auto* whole = llvm::Type::getIntNTy(call.getContext(), bits);
  // For all, every lane must read all ones; for any, some lane must read other than zero.
  llvm::Value* lanes = all ? builder.CreateSExt(negative, type) : builder.CreateZExt(negative, type);
  llvm::Value* packed = builder.CreateBitCast(lanes, whole);
  llvm::Value* test = all ? builder.CreateICmpEQ(packed, llvm::Constant::getAllOnesValue(whole))
                          : builder.CreateICmpNE(packed, llvm::Constant::getNullValue(whole));
  replaceCall(call, builder.CreateZExt(test, builder.getInt32Ty()));
  return true;
}

}  // namespace quor
