/*
 * Checks that load and texture requests become the expected intrinsic calls, and that tile address
 * constants are read by their fields. The fixture holds a context, a module and an empty function,
 * and gives the builder an insertion point there with fast-math flags already set, so that new
 * calls show what becomes of those flags. Nothing is run; the tests inspect the call instructions
 * alone. The tile address test needs no builder and makes its constants in a plain LLVMContext.
 */
#include "compiler/program/intrinsic_builder.h"

#include <gtest/gtest.h>

#include "compiler/program/payload.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::InterpolationMode;
using gpu::InterpolationWord;

class IntrinsicBuilder : public testing::Test {
 protected:
  IntrinsicBuilder() {
    builder.SetInsertPoint(BasicBlock::Create(context, "", &main));
    FastMathFlags flags;
    flags.setFast();
    builder.setFastMathFlags(flags);
  }

  Value* word(uint32_t bits) { return builder.getInt32(bits); }

  // Members are built in this order and destroyed in reverse: the module needs the context, and
  // `main` needs the module. The constructor body runs after them, so it can already use `main`
  // and `builder`.
  QuorContext context;
  Module module{"test", context};
  Function& main =
      *Function::Create(FunctionType::get(Type::getVoidTy(context), false), Function::ExternalLinkage, "main", module);
  QuorIntrinsicBuilder builder{context};
  Type* floats = FixedVectorType::get(Type::getFloatTy(context), 4);
  Type* integers = FixedVectorType::get(Type::getInt32Ty(context), 4);
};

// Each load builder makes its own intrinsic with the word as operand 0, unchanged, and the value operands after it.
TEST_F(IntrinsicBuilder, EachLoadMakesItsIntrinsicWithTheWordFirst) {
  InterpolationWord centred = InterpolationWord().set(InterpolationWord::kNoPerspective, true);
  InterpolationWord sampled = InterpolationWord(centred).set(InterpolationWord::kMode, InterpolationMode::Sample);
  InterpolationWord special = InterpolationWord()
                                  .set(InterpolationWord::kMode, InterpolationMode::Centroid)
                                  .set(InterpolationWord::kSpecial, gpu::SpecialVarying::PointCoord);
  Value* sample = word(0x00030001);
  Value* index = word(5);
  struct Case {
    CallInst* call;
    VestrelIntrinsic id;
    std::vector<Value*> operands;
  };
  // Most expected words come from the same setters as the inputs and show only that the word
  // passes through. The LoadSpecialVarying row states its number outright, and so also fixes the
  // bit layout.
  const Case cases[] = {
      {builder.createLoad1519Call(floats, sampled, sample, index),
       VestrelIntrinsic::LoadVaryingAt,
       {word(sampled.bits), sample, index}},
      {builder.createLoad1522Call(floats, centred, index), VestrelIntrinsic::LoadVarying, {word(centred.bits), index}},
      {builder.createLoad1526Call(floats, special, sample),
       VestrelIntrinsic::LoadSpecialVaryingAt,
       {word(special.bits), sample}},
      {builder.createLoad1527Call(floats,
                                  InterpolationWord(special).set(InterpolationWord::kMode, InterpolationMode::Center)),
       VestrelIntrinsic::LoadSpecialVarying,
       {word(0x00020000)}},
      {builder.createLoad1524Call(floats, 7, index), VestrelIntrinsic::LoadVaryingFlat, {word(7), index}},
      {builder.createLoad1528Call(integers, 0, index), VestrelIntrinsic::LoadVaryingFlatUnsigned, {word(0), index}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    EXPECT_EQ(asIntrinsicCall(c.call, c.id), c.call);
    // Constants are unique within a context, so comparing pointers is enough: a second `word(7)`
    // is the same Value.
    EXPECT_EQ(std::vector<Value*>(c.call->arg_begin(), c.call->arg_end()), c.operands);
  }
  EXPECT_EQ(cases[5].call->getType(), integers);
}

// Loads of floats take the builder's fast-math flags; a texture lookup never does, and the builder keeps them.
TEST_F(IntrinsicBuilder, OnlyLoadsCarryTheBuildersFastMathFlags) {
  CallInst* load = builder.createLoad1522Call(floats, InterpolationWord(), word(0));
  Value* coordinate = ConstantFP::get(Type::getFloatTy(context), 0.5);
  CallInst* lookup = builder.createTextureCall(floats, gpu::TextureWord(), {coordinate, coordinate, word(0), word(0)});
  EXPECT_TRUE(load->getFastMathFlags().isFast());
  EXPECT_FALSE(lookup->getFastMathFlags().any());
  EXPECT_TRUE(builder.getFastMathFlags().isFast());
}

// A tile address is read by its fields whatever the width of its constant; only an all-ones top byte is the own pixel.
TEST(TileAddressConstant, ReadsTheFieldsOfTheLow64Bits) {
  LLVMContext context;
  // In the 64-bit row the upper half plays no part: the low half 0xFF008003 gives byte 0 = 0x03,
  // byte 1 = 0x80, low 16 bits = 0x8003 and top byte 0xFF. The 16-bit constant has no bits 24 to
  // 31; they read as zero, so it is not the own pixel.
  struct Case {
    unsigned bits;
    uint64_t value;
    uint8_t sample, target;
    bool ownPixel;
    uint16_t low;
  } cases[] = {
      {32, 0xFF000000, 0x00, 0x00, true, 0x0000}, {32, 0xFEFFFFFF, 0xFF, 0xFF, false, 0xFFFF},
      {32, 0xFFFF0102, 0x02, 0x01, true, 0x0102}, {64, 0xABCD'0000'FF00'8003, 0x03, 0x80, true, 0x8003},
      {16, 0x0704, 0x04, 0x07, false, 0x0704},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ConstantInt& place = *ConstantInt::get(IntegerType::get(context, c.bits), c.value);
    EXPECT_EQ(constByte0(place), c.sample);
    EXPECT_EQ(constByte1(place), c.target);
    EXPECT_EQ(constTopByteIsFF(place), c.ownPixel);
    EXPECT_EQ(constLow16(place), c.low);
  }
}

}  // namespace
}  // namespace quor
