// The intrinsic that a declaration stands for is read back from its name.

#include "compiler/program/intrinsics.h"

#include <gtest/gtest.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "cutils/bits.h"

using namespace llvm;

namespace quor {
namespace {

using TypeCode = IntrinsicInfo::TypeCode;

// Every intrinsic, declared with as many overloaded types as it has, is found again from its declaration, which bears
// the attributes of its row.
TEST(Intrinsics, EveryDeclarationNamesItsIntrinsic) {
  LLVMContext context;
  Module module("intrinsics", context);
  Type* overloads[] = {Type::getFloatTy(context), FixedVectorType::get(Type::getInt32Ty(context), 4)};
  for (const IntrinsicInfo& info : allIntrinsics()) {
    auto uses = [&](TypeCode code) { return is_contained(info.operands, code) || is_contained(info.results, code); };
    const size_t count = uses(TypeCode::U) ? 2 : uses(TypeCode::T) ? 1 : 0;
    Function* declaration = declareIntrinsic(module, info.id, ArrayRef(overloads).take_front(count));
    EXPECT_EQ(getVestrelIntrinsic(declaration), info.id) << declaration->getName().str();
    EXPECT_EQ(lookupIntrinsic(declaration->getName()), info.id);
    // Operands that must be constants say so to LLVM, which keeps them constant.
    for (unsigned operand = 0; operand < declaration->arg_size(); ++operand) {
      EXPECT_EQ(declaration->hasParamAttribute(operand, Attribute::ImmArg), info.constantOperands >> operand & 1)
          << declaration->getName().str() << " operand " << operand;
    }
    EXPECT_TRUE(declaration->hasFnAttribute(Attribute::NoUnwind));
    EXPECT_EQ(declaration->hasFnAttribute(Attribute::WillReturn), info.effect != IntrinsicEffect::Write);
  }
}

TEST(Intrinsics, OtherNamesAreNoIntrinsic) {
  const VestrelIntrinsic last = allIntrinsics().back().id;
  for (std::string name : {std::string("main"), std::string("llvm.vestrel."), std::string("llvm.vestrel.x"),
                           std::string("llvm.vestrelx.") + std::to_string(to_underlying(last)),
                           std::string("llvm.vestrel.") + std::to_string(to_underlying(last) + 1)}) {
    EXPECT_EQ(lookupIntrinsic(name), VestrelIntrinsic::None) << name;
  }
}

}  // namespace
}  // namespace quor
