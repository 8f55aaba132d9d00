#include <gtest/gtest.h>

#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

using llvm::FixedVectorType;
using llvm::Type;

class TypeTable : public TranslatorTest {
 protected:
  TypeTable() : TranslatorTest("types") { lir2llvm_init_type_table(translator_); }
};

// Each LIR type becomes the LLVM type of its elements and lanes, whether or not a register of the GPU has its shape.
TEST_F(TypeTable, GivesEveryShapeItsElementsAndLanes) {
  Type* i1 = Type::getInt1Ty(llvm_);
  Type* i8 = Type::getInt8Ty(llvm_);
  Type* i16 = Type::getInt16Ty(llvm_);
  Type* i64 = Type::getInt64Ty(llvm_);
  Type* float16 = Type::getHalfTy(llvm_);
  Type* float32 = Type::getFloatTy(llvm_);
  Type* float64 = Type::getDoubleTy(llvm_);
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
      {lir::Kind::Float, lir::Size::B16, 16, FixedVectorType::get(float16, 16)},
      {lir::Kind::Float, lir::Size::B32, 8, FixedVectorType::get(float32, 8)},
      {lir::Kind::Float, lir::Size::B32, 16, FixedVectorType::get(float32, 16)},
      {lir::Kind::Float, lir::Size::B64, 3, FixedVectorType::get(float64, 3)},
      {lir::Kind::Float, lir::Size::B64, 8, FixedVectorType::get(float64, 8)},
      {lir::Kind::Float, lir::Size::B64, 16, FixedVectorType::get(float64, 16)},
      {lir::Kind::Bool, lir::Size::B32, 1, i1},
      {lir::Kind::Bool, lir::Size::B16, 16, FixedVectorType::get(i1, 16)},
      {lir::Kind::Bool, lir::Size::B8, 16, FixedVectorType::get(i1, 16)},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(row.kind) << " size " << int(row.size) << " lanes " << row.lanes);
    EXPECT_EQ(translator_.typeOf(cmpbep_type_make(row.kind, row.size, row.lanes)), row.expected);
  }
}

TEST_F(TypeTable, GivesVoidToNoTypeWhateverItsOtherFields) {
  EXPECT_TRUE(translator_.typeOf(cmpbep_type_make(lir::Kind::None, lir::Size::B64, 16))->isVoidTy());
  EXPECT_TRUE(translator_.typeOf(cmpbep_type_make(lir::Kind::None, lir::Size::B8, 0))->isVoidTy());
}

// A thread keeps the table that it made in a context: a context made later at the same address, whose types are
// others, must not be given it.
TEST(TypeTableKept, IsMadeAgainForAContextAtTheAddressOfOneThatHasGone) {
  cmpbe_options options;
  _essl_init_compiler_options(&options, 0, nullptr);
  lir::ContextPtr context = cmpbep_context_create({.options = &options});
  const cmpbep_type float4 = cmpbep_type_make(lir::Kind::Float, lir::Size::B32, 4);
  alignas(QuorContext) std::byte storage[sizeof(QuorContext)];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto* llvm = new (storage) QuorContext;
    {
      // The second context makes the type before the table does, so that it does not lie where the first one's did.
      Type* expected = round > 0 ? FixedVectorType::get(Type::getFloatTy(*llvm), 4) : nullptr;
      llvm::Module module("types", *llvm);
      Translator translator(*context, module);
      lir2llvm_init_type_table(translator);
      if (!expected) expected = FixedVectorType::get(Type::getFloatTy(*llvm), 4);
      EXPECT_EQ(translator.typeOf(float4), expected);
      // A second translation in the same context is given the same types.
      Translator again(*context, module);
      lir2llvm_init_type_table(again);
      EXPECT_EQ(again.typeOf(float4), translator.typeOf(float4));
    }
    llvm->~QuorContext();
  }
}

}  // namespace
}  // namespace quor::to_llvm
