#include <gtest/gtest.h>

#include <llvm/IR/Constants.h>

#include <cmath>

#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

class FloatConstants : public TranslatorTest {
 protected:
  FloatConstants() : TranslatorTest("float_constants") {}
};

// A float constant is the one of its type and bits, asked for first or again, whatever other type has the same bits.
TEST_F(FloatConstants, AreThoseOfTheirTypeAndBits) {
  llvm::Type* half = llvm::Type::getHalfTy(llvm_);
  llvm::Type* single = llvm::Type::getFloatTy(llvm_);
  llvm::Type* twice = llvm::Type::getDoubleTy(llvm_);
  const struct {
    llvm::Type* type;
    uint64_t bits;
    double value;  // NaN where the bits are a NaN.
  } kRows[] = {
      {half, 0x3c00, 1.0},       {single, 0x3c00, 2.15239e-41},    {single, 0x80000000, -0.0},
      {single, 0x7fc00001, NAN}, {twice, 0x4004000000000000, 2.5},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.bits);
    llvm::Constant* constant = translator_.floatConstant(row.type, row.bits);
    const auto* fp = llvm::dyn_cast<llvm::ConstantFP>(constant);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->getType(), row.type);
    EXPECT_EQ(fp->getValueAPF().bitcastToAPInt().getZExtValue(), row.bits);
    if (std::isnan(row.value)) {
      EXPECT_TRUE(fp->isNaN());
    } else {
      EXPECT_FLOAT_EQ(fp->getValueAPF().convertToDouble(), row.value);
      EXPECT_EQ(fp->isNegative(), std::signbit(row.value));
    }
    EXPECT_EQ(translator_.floatConstant(row.type, row.bits), constant);
  }
}

}  // namespace
}  // namespace quor::to_llvm
