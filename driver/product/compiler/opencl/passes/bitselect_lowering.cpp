// Lowers bitselect(a, b, c) into the GPU's bit selection, which takes b where c is set. It works on integers of 16 bits
// and more, so bytes are packed into 16-bit or 32-bit units and floating-point values reinterpreted around it:
//
//   %r = call <4 x i8> @_Z9bitselectDv4_cS_S_(<4 x i8> %a, <4 x i8> %b, <4 x i8> %c)
//     =>   %r = bitcast (call i32 @llvm.vestrel.1394.i32(bitcast %a, bitcast %b, bitcast %c)) to <4 x i8>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

constexpr unsigned kByteBits = 8;
constexpr unsigned kThreeLanes = 3;
constexpr unsigned kPaddedLanes = 4;

struct BytePacking {
  unsigned lanes;
  unsigned unitBits;
  unsigned units;  // 1 for a scalar unit.
};

// How a vector of bytes is carried.
constexpr BytePacking kBytePackings[] = {{1, 16, 1}, {2, 16, 1}, {3, 16, 2}, {4, 32, 1}, {8, 32, 2}, {16, 32, 4}};

llvm::Type* working_type(llvm::Type* result) {
  llvm::LLVMContext& context = result->getContext();
  llvm::Type* scalar = scalarOf(result);
  unsigned lanes = laneCount(result);
  if (scalar->isFloatingPointTy()) {
    llvm::Type* integer = llvm::Type::getIntNTy(context, scalar->getPrimitiveSizeInBits());
    return result->isVectorTy() ? llvm::FixedVectorType::get(integer, lanes) : integer;
  }
  for (const BytePacking& packing : kBytePackings) {
    if (packing.lanes != lanes) continue;
    llvm::Type* unit = llvm::Type::getIntNTy(context, packing.unitBits);
    return packing.units == 1 ? unit : llvm::FixedVectorType::get(unit, packing.units);
  }
  return nullptr;
}

}  // namespace

void lowerBitselect(llvm::CallInst& call, llvm::StringRef baseName) {
  const IntrinsicBuiltinEntry& entry = *intrinsicBuiltinTable(baseName);
  llvm::Value* a = call.getArgOperand(0);
  llvm::Value* b = call.getArgOperand(1);
  llvm::Value* c = call.getArgOperand(2);
  llvm::Type* result = call.getType();
  llvm::Type* scalar = scalarOf(result);
  unsigned bits = scalar->getScalarSizeInBits();
  if (bits != kByteBits && !scalar->isFloatingPointTy()) {
    replaceWithIntrinsicCall(call, entry.signedId, {a, b, c});
    return;
  }
  llvm::Type* working = working_type(result);
  unsigned lanes = laneCount(result);
  bool byteScalar = bits == kByteBits && !result->isVectorTy();
  bool threeBytes = bits == kByteBits && lanes == kThreeLanes;
  BuiltinBuilder builder(call);
  auto pack = [&](llvm::Value* value) -> llvm::Value* {
    if (byteScalar) return builder.CreateZExtOrBitCast(value, working);
    if (threeBytes) {
      value = builder.CreateShuffleVector(value, llvm::UndefValue::get(result), llvm::ArrayRef<int>{0, 1, 2, 3});
    }
    return value->getType() == working ? value : builder.CreateBitCast(value, working);
  };
  llvm::Function* declaration = getDeclaration(*call.getModule(), entry.signedId, {working});
  llvm::Value* selected = builder.CreateCall(declaration, {pack(a), pack(b), pack(c)});
  llvm::Value* unpacked = nullptr;
  if (byteScalar) {
    unpacked = builder.CreateTruncOrBitCast(selected, result);
  } else if (threeBytes) {
    auto* padded = llvm::FixedVectorType::get(scalar, kPaddedLanes);
    unpacked = builder.CreateShuffleVector(builder.CreateBitCast(selected, padded), llvm::UndefValue::get(padded),
                                           llvm::ArrayRef<int>{0, 1, 2});
  } else {
    unpacked = selected->getType() == result ? selected : builder.CreateBitCast(selected, result);
  }
  replaceCall(call, unpacked);
}

}  // namespace quor
