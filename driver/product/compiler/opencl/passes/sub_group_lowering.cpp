// Adapts sub-group built-ins and the library's lane functions to the GPU's lane count while the library is linked:
//
//   call i32 @_Z20sub_group_reduce_addi(i32 %x)   =>   call i32 @_Z37__vestrel_sub_group_reduce_add_8lanesi(i32 %x)
//   call i32 @__vestrel_wmask(i32 %x, i32 1)       =>   call i32 @llvm.vestrel.1659(i32 %x, i32 6)
//
// The library defines one reduction for each lane count.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <string>

#include "compiler/opencl/options.h"
#include "compiler/opencl/passes/builtin_calls.h"
#include "compiler/program/intrinsic_builder.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kReducePrefix = "sub_group_reduce_";
constexpr llvm::StringLiteral kLanePrefix = "__vestrel_";
constexpr llvm::StringLiteral kWmask = "__vestrel_wmask";
constexpr llvm::StringLiteral kClper = "__vestrel_clper";

// The ballot's cluster operand: the lane class, and a bit that the library's second form sets.
constexpr uint32_t kBallotSecondForm = 1u << 2;
constexpr uint64_t kWmaskSecondForm = 1;

uint64_t constant_operand(const llvm::CallInst& call, unsigned operand) {
  auto* constant = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(operand));
  return constant ? constant->getZExtValue() : 0;
}

bool constant_operands(const llvm::CallInst& call, std::initializer_list<unsigned> operands) {
  for (unsigned operand : operands) {
    if (!llvm::isa<llvm::ConstantInt>(call.getArgOperand(operand))) return false;
  }
  return true;
}

void rename_reduction(llvm::CallInst& call, llvm::StringRef baseName, uint32_t lanes) {
  llvm::Function* callee = call.getCalledFunction();
  llvm::StringRef symbol = callee->getName();
  std::string base = (kLanePrefix + baseName + "_" + llvm::Twine(lanes) + "lanes").str();
  size_t position = symbol.find(baseName);
  // A declaration gets its new symbol once, with its first call.
  if (position == llvm::StringRef::npos || symbol.contains(base)) return;
  std::string renamed = ("_Z" + llvm::Twine(base.size()) + base + symbol.substr(position + baseName.size())).str();
  // A module that already has the reduction, from an earlier link, calls that one.
  if (llvm::Function* existing = call.getModule()->getFunction(renamed)) return callee->replaceAllUsesWith(existing);
  callee->setName(renamed);
}

void lower_wmask(llvm::CallInst& call, unsigned laneClass) {
  BuiltinBuilder builder(call);
  uint32_t cluster = laneClass & ~kBallotSecondForm;
  if (constant_operand(call, 1) == kWmaskSecondForm) cluster |= kBallotSecondForm;
  llvm::Function* ballot = getDeclaration(*call.getModule(), VestrelIntrinsic::Ballot);
  replaceCall(call, builder.CreateCall(ballot, {call.getArgOperand(0), builder.getInt32(cluster)}));
}

void lower_clper(llvm::CallInst& call, unsigned laneClass) {
  BuiltinBuilder builder(call);
  llvm::Value* x = call.getArgOperand(0);
  llvm::Type* type = x->getType();
  llvm::Value* operand = type->isIntegerTy() ? builder.CreateBitCast(x, builder.getFloatTy()) : x;
  LaneShuffleWord control = LaneShuffleWord::from_bits(static_cast<uint32_t>(constant_operand(call, 3)));
  control.set(LaneShuffleWord::kCluster, static_cast<uint8_t>(laneClass));
  control.set(LaneShuffleWord::kIdentity, static_cast<uint8_t>(constant_operand(call, 2)));
  llvm::Function* shuffle = getDeclaration(*call.getModule(), VestrelIntrinsic::LaneShuffle, {operand->getType()});
  llvm::Value* result = builder.CreateCall(shuffle, {operand, call.getArgOperand(1), builder.getInt32(control.bits)});
  if (result->getType() != type) result = builder.CreateBitCast(result, type);
  replaceCall(call, result);
}

}  // namespace

bool lowerSubGroupBuiltin(llvm::CallInst& call, llvm::StringRef baseName, const clcc_options* options) {
  uint32_t lanes = options->target.warp_width;
  if (baseName == "get_max_sub_group_size") {
    replaceCall(call, llvm::ConstantInt::get(llvm::Type::getInt32Ty(call.getContext()), lanes));
    return true;
  }
  if (baseName.size() > kReducePrefix.size() && baseName.startswith(kReducePrefix)) {
    rename_reduction(call, baseName, lanes);
    return true;
  }
  return false;
}

bool lowerLaneIntrinsic(llvm::CallInst& call, llvm::StringRef baseName, unsigned laneClass) {
  // The library passes constants for the immediates; any other call stays for the linker to report.
  if (baseName == kWmask && constant_operands(call, {1})) {
    lower_wmask(call, laneClass);
    return true;
  }
  if (baseName == kClper && constant_operands(call, {2, 3})) {
    lower_clper(call, laneClass);
    return true;
  }
  return false;
}

}  // namespace quor
