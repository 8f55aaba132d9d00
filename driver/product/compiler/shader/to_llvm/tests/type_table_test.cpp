#include <gtest/gtest.h>

#include "compiler/shader/to_llvm/translator.h"

namespace quor::to_llvm {
namespace {

using llvm::FixedVectorType;
using llvm::Type;

class TypeTable : public testing::Test {
 protected:
  TypeTable() {
    _essl_init_compiler_options(&options_, 0, nullptr);
    lir2llvm_init_type_table(translator_);
  }

  cmpbe_options options_;
  lir::ContextPtr context_ = cmpbep_context_create({.options = &options_});
  QuorContext llvm_;
  llvm::Module module_{"types", llvm_};
  Translator translator_{*context_, module_};
};

// Each LIR type becomes the LLVM type of its elements and lanes, whether or not a register of the GPU has its shape.
TEST_F(TypeTable, GivesEveryShapeItsElementsAndLanes) {
  Type* i1 = Type::getInt1Ty(llvm_);
  Type* i8 = Type::getInt8Ty(llvm_);
  Type* i16 = Type::getInt16Ty(llvm_);
  Type* i64 = Type::getInt64Ty(llvm_);
  Type* half = Type::getHalfTy(llvm_);
  Type* single = Type::getFloatTy(llvm_);
  Type* dbl = Type::getDoubleTy(llvm_);
  const struct {
    lir::Kind kind;
    lir::Size size;
    unsigned lanes;
    Type* expected;
  } kCases[] = {
      {lir::Kind::Int, lir::Size::B8, 1, i8},
      {lir::Kind::Int, lir::Size::B8, 12, FixedVectorType::get(i8, 12)},
      {lir::Kind::Int, lir::Size::B16, 12, FixedVectorType::get(i16, 12)},
      {lir::Kind::Int, lir::Size::B64, 4, FixedVectorType::get(i64, 4)},
      {lir::Kind::Int, lir::Size::B64, 16, FixedVectorType::get(i64, 16)},
      {lir::Kind::Int, lir::Size::B8, 5, FixedVectorType::get(i8, 5)},
      {lir::Kind::Float, lir::Size::B16, 16, FixedVectorType::get(half, 16)},
      {lir::Kind::Float, lir::Size::B32, 8, FixedVectorType::get(single, 8)},
      {lir::Kind::Float, lir::Size::B32, 16, FixedVectorType::get(single, 16)},
      {lir::Kind::Float, lir::Size::B64, 3, FixedVectorType::get(dbl, 3)},
      {lir::Kind::Float, lir::Size::B64, 8, FixedVectorType::get(dbl, 8)},
      {lir::Kind::Float, lir::Size::B64, 16, FixedVectorType::get(dbl, 16)},
      {lir::Kind::Bool, lir::Size::B32, 1, i1},
      {lir::Kind::Bool, lir::Size::B16, 16, FixedVectorType::get(i1, 16)},
      {lir::Kind::Bool, lir::Size::B8, 16, FixedVectorType::get(i1, 16)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " size " << int(c.size) << " lanes " << c.lanes);
    EXPECT_EQ(translator_.typeOf(cmpbep_type_make(c.kind, c.size, c.lanes)), c.expected);
  }
}

TEST_F(TypeTable, GivesVoidToNoTypeWhateverItsOtherFields) {
  EXPECT_TRUE(translator_.typeOf(cmpbep_type_make(lir::Kind::None, lir::Size::B64, 16))->isVoidTy());
  EXPECT_TRUE(translator_.typeOf(cmpbep_type_make(lir::Kind::None, lir::Size::B8, 0))->isVoidTy());
}

}  // namespace
}  // namespace quor::to_llvm
