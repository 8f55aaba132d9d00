// What the GPU tells the passes on IR that an operation costs.

#include <gtest/gtest.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/Target/TargetMachine.h>

#include "compiler/codegen/passes.h"
#include "compiler/program/address_spaces.h"
#include "compiler/program/intrinsics.h"
#include "compiler/target/target.h"

namespace llvm::Vestrel {
namespace {

using quor::VestrelIntrinsic;

class CostModel : public testing::Test {
 protected:
  CostModel() {
    quor::cmpbep_codegen_init();
    std::string Error;
    Machine = createVestrelTargetMachine({.Triple = "vestrel"}, Error);
    EXPECT_TRUE(Machine) << Error;
    M.setDataLayout(Machine->createDataLayout());
    F = Function::Create(FunctionType::get(Type::getVoidTy(Context), false), GlobalValue::ExternalLinkage, "f", M);
    Builder.SetInsertPoint(BasicBlock::Create(Context, "entry", F));
  }

  // The cost of a call of the lane-wise intrinsic `Id` that returns `Result`; an intrinsic whose operands have another
  // type than its result takes them of `Operand`.
  InstructionCost costOfLaneWise(VestrelIntrinsic Id, Type* Result, Type* Operand = nullptr) {
    Function* Callee = quor::declareIntrinsic(M, Id, {Result, Operand ? Operand : Result});
    SmallVector<Value*, 2> Arguments;
    for (Type* Parameter : Callee->getFunctionType()->params()) Arguments.push_back(UndefValue::get(Parameter));
    return costOf(Builder.CreateCall(Callee, Arguments));
  }

  InstructionCost costOf(const User* U) {
    return Machine->getTargetTransformInfo(*F).getUserCost(U, TargetTransformInfo::TCK_SizeAndLatency);
  }

  InstructionCost arithmeticCost(unsigned Opcode, Type* Type) {
    return Machine->getTargetTransformInfo(*F).getArithmeticInstrCost(Opcode, Type);
  }

  LLVMContext Context;
  Module M{"m", Context};
  IRBuilder<> Builder{Context};
  Function* F = nullptr;
  std::unique_ptr<LLVMTargetMachine> Machine;
};

// Lanes are packed into words at least as wide as the operation's floor; a call that needs more than one instruction
// is expensive whatever its intrinsic.
TEST_F(CostModel, PackedLanesCostTheirWords) {
  Type* I8 = Type::getInt8Ty(Context);
  Type* I32 = Type::getInt32Ty(Context);
  EXPECT_EQ(costOfLaneWise(VestrelIntrinsic::Abs, I32), TargetTransformInfo::TCC_Basic);
  EXPECT_EQ(costOfLaneWise(VestrelIntrinsic::Abs, FixedVectorType::get(I8, 4)), TargetTransformInfo::TCC_Basic);
  EXPECT_EQ(costOfLaneWise(VestrelIntrinsic::Abs, FixedVectorType::get(I32, 4)), TargetTransformInfo::TCC_Expensive);
  // Ilogb's lanes take at least 16 bits: three 8-bit lanes fill two words.
  Type* Half = Type::getHalfTy(Context);
  EXPECT_EQ(costOfLaneWise(VestrelIntrinsic::Ilogb, FixedVectorType::get(I8, 3), FixedVectorType::get(Half, 3)),
            TargetTransformInfo::TCC_Expensive);
  EXPECT_EQ(costOfLaneWise(VestrelIntrinsic::Ilogb, FixedVectorType::get(I8, 2), FixedVectorType::get(Half, 2)),
            TargetTransformInfo::TCC_Basic);
  EXPECT_EQ(costOfLaneWise(VestrelIntrinsic::Acos, Type::getFloatTy(Context)), TargetTransformInfo::TCC_Expensive);
}

// One of LLVM's own intrinsics that takes more than an instruction is expensive, whatever LLVM makes of it.
TEST_F(CostModel, LLVMsIntrinsicsPastOneInstructionAreExpensive) {
  Type* Vec4 = FixedVectorType::get(Type::getFloatTy(Context), 4);
  Value* Operand = UndefValue::get(Vec4);
  InstructionCost Root = costOf(Builder.CreateUnaryIntrinsic(Intrinsic::sqrt, Operand));
  InstructionCost Power = costOf(Builder.CreateBinaryIntrinsic(Intrinsic::pow, Operand, Operand));
  EXPECT_EQ(Root, TargetTransformInfo::TCC_Expensive);
  EXPECT_EQ(Power, TargetTransformInfo::TCC_Expensive);
}

TEST_F(CostModel, OperandsAndModifiersAreFree) {
  Function* Callee = quor::declareIntrinsic(M, VestrelIntrinsic::UniformBlockOf);
  Value* Symbol = MetadataAsValue::get(Context, MDString::get(Context, "u"));
  EXPECT_EQ(costOf(Builder.CreateCall(Callee, {Symbol})), TargetTransformInfo::TCC_Free);
}

// A floating-point operation costs twice an integer one, and one on a type that fills two vector registers twice per
// part.
TEST_F(CostModel, ArithmeticByType) {
  EXPECT_EQ(arithmeticCost(Instruction::FAdd, Type::getFloatTy(Context)), 2);
  EXPECT_EQ(arithmeticCost(Instruction::Add, Type::getInt32Ty(Context)), 1);
  EXPECT_EQ(arithmeticCost(Instruction::Add, FixedVectorType::get(Type::getInt32Ty(Context), 8)), 4);
}

// Only a load from private memory gives each lane its own value; one from global memory differs only where its
// address does.
TEST_F(CostModel, LoadsOfPrivateMemoryDiverge) {
  const TargetTransformInfo Info = Machine->getTargetTransformInfo(*F);
  Type* I32 = Type::getInt32Ty(Context);
  const auto load = [&](unsigned Space) {
    return Builder.CreateLoad(I32, ConstantPointerNull::get(PointerType::get(I32, Space)));
  };
  EXPECT_TRUE(Info.isSourceOfDivergence(load(quor::AddressSpace::Private)));
  EXPECT_FALSE(Info.isSourceOfDivergence(load(quor::AddressSpace::Global)));
}

// Copies go in accesses of 16, 8, 4, 2 and 1 bytes; no access moves 10 bytes.
TEST_F(CostModel, MemoryIsMovedInAccessesOfPowersOfTwo) {
  const TargetTransformInfo Info = Machine->getTargetTransformInfo(*F);
  SmallVector<Type*, 4> Chunks;
  Info.getMemcpyLoopResidualLoweringType(Chunks, Context, 13, 0, 0, 1, 1);
  Type* Byte = Type::getInt8Ty(Context);
  EXPECT_EQ(Chunks, (SmallVector<Type*, 4>{FixedVectorType::get(Byte, 8), FixedVectorType::get(Byte, 4), Byte}));
  EXPECT_TRUE(Info.isLegalToVectorizeLoadChain(12, Align(4), quor::AddressSpace::Global));
  EXPECT_FALSE(Info.isLegalToVectorizeLoadChain(10, Align(4), quor::AddressSpace::Global));
}

}  // namespace
}  // namespace llvm::Vestrel
