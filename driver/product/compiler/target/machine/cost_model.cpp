// The costs that the passes on IR see: which of the GPU's intrinsics are free as operands or modifiers and which take a
// message, and the widths of the lanes that packed operations work on.

#include "compiler/target/machine/cost_model.h"

#include "compiler/program/address_spaces.h"
#include "compiler/program/intrinsics.h"

namespace llvm {
namespace {

using quor::VestrelIntrinsic;

struct IntrinsicRange {
  uint16_t First;
  uint16_t Last = First;
};

// By their numbers: those that take a message or a sequence of instructions,
constexpr IntrinsicRange ExpensiveIntrinsics[] = {
    {1382, 1389}, {1395},       {1397},       {1401, 1406}, {1413, 1417}, {1419, 1424}, {1426, 1427}, {1483, 1493},
    {1548},       {1550, 1555}, {1558},       {1560, 1563}, {1566},       {1568, 1569}, {1606},       {1608},
    {1617, 1618}, {1622, 1623}, {1626, 1630}, {1636, 1638}, {1644, 1647}, {1660}};
// and those that become an operand or a modifier.
constexpr IntrinsicRange FreeIntrinsics[] = {{1408}, {1435, 1450}, {1478}, {1518}, {1546, 1547}, {1583}};

// Operations whose lanes are packed into words, each lane at least as wide as its floor.
struct PackedLaneIntrinsic {
  VestrelIntrinsic Id;
  unsigned FloorBits;
};
constexpr PackedLaneIntrinsic PackedLaneIntrinsics[] = {{VestrelIntrinsic::Abs, 8},
                                                        {VestrelIntrinsic::AbsDiffSigned, 8},
                                                        {VestrelIntrinsic::AbsDiffUnsigned, 8},
                                                        {VestrelIntrinsic::HalvingAddSigned, 8},
                                                        {VestrelIntrinsic::HalvingAddUnsigned, 8},
                                                        {VestrelIntrinsic::Ilogb, 16}};

constexpr unsigned WordBits = 32;
// What a message or a sequence of instructions costs for each lane.
constexpr unsigned ExpensiveLaneCost = 4;

bool isAmong(VestrelIntrinsic Id, ArrayRef<IntrinsicRange> Ranges) {
  return any_of(Ranges,
                [&](IntrinsicRange Range) { return Range.First <= unsigned(Id) && unsigned(Id) <= Range.Last; });
}

Type* getChunkType(LLVMContext& Context, unsigned Bytes) {
  Type* Byte = Type::getInt8Ty(Context);
  return Bytes == 1 ? Byte : FixedVectorType::get(Byte, Bytes);
}

}  // namespace

bool VestrelTTIImpl::isSourceOfDivergence(const Value* V) const {
  if (isa<Argument, AtomicCmpXchgInst, AtomicRMWInst>(V)) return true;
  if (const auto* Load = dyn_cast<LoadInst>(V)) return Load->getPointerAddressSpace() == quor::AddressSpace::Private;
  VestrelIntrinsic Id = isa<CallInst>(V) ? quor::getVestrelIntrinsic(V) : VestrelIntrinsic::None;
  return Id != VestrelIntrinsic::None && quor::getIntrinsicInfo(Id).variesByLane;
}

unsigned VestrelTTIImpl::getFlatAddressSpace() const {
  constexpr unsigned None = -1;
  return TM.getVariant() == CodeGenVariant::Kernel ? quor::AddressSpace::Generic : None;
}

TypeSize VestrelTTIImpl::getRegisterBitWidth(TTI::RegisterKind Kind) const {
  if (Kind == TTI::RGK_ScalableVector) return TypeSize::getScalable(0);
  return TypeSize::getFixed(Kind == TTI::RGK_Scalar ? 32 : WidestAccessBits);
}

bool VestrelTTIImpl::isAccessSize(unsigned Bytes) {
  static constexpr unsigned Impossible[] = {5, 7, 9, 10, 11, 13, 14, 15};
  return !is_contained(Impossible, Bytes);
}

Type* VestrelTTIImpl::getMemcpyLoopLoweringType(LLVMContext& Context, Value*, unsigned, unsigned, unsigned,
                                                unsigned) const {
  return getChunkType(Context, WidestAccessBits / CHAR_BIT);
}

void VestrelTTIImpl::getMemcpyLoopResidualLoweringType(SmallVectorImpl<Type*>& Chunks, LLVMContext& Context,
                                                       unsigned Remaining, unsigned, unsigned, unsigned,
                                                       unsigned) const {
  while (Remaining) {
    unsigned Bytes = std::min<unsigned>(PowerOf2Floor(Remaining), WidestAccessBits / CHAR_BIT);
    Chunks.push_back(getChunkType(Context, Bytes));
    Remaining -= Bytes;
  }
}

InstructionCost VestrelTTIImpl::getUserCost(const User* U, ArrayRef<const Value*> Operands, TTI::TargetCostKind Kind) {
  VestrelIntrinsic Id = isa<CallInst>(U) ? quor::getVestrelIntrinsic(U) : VestrelIntrinsic::None;
  if (Id == VestrelIntrinsic::None) {
    // A call of one of LLVM's own intrinsics that LLVM prices above one instruction is expensive, as one of the GPU's.
    if (const auto* Intrinsic = dyn_cast<IntrinsicInst>(U)) {
      IntrinsicCostAttributes Attributes(Intrinsic->getIntrinsicID(), *Intrinsic);
      if (getIntrinsicInstrCost(Attributes, Kind) > TTI::TCC_Basic) return TTI::TCC_Expensive;
    }
    return Base::getUserCost(U, Operands, Kind);
  }
  if (getIntrinsicInstrCost(Id, U->getType()) > TTI::TCC_Basic) return TTI::TCC_Expensive;
  // LLVM takes a call of a name it does not know for one of its own intrinsics, and would cost it lane by lane; as a
  // target's intrinsic it costs one instruction.
  return isAmong(Id, FreeIntrinsics) ? TTI::TCC_Free : TTI::TCC_Basic;
}

InstructionCost VestrelTTIImpl::getIntrinsicInstrCost(VestrelIntrinsic Id, Type* ReturnType) const {
  auto* Vector = dyn_cast<FixedVectorType>(ReturnType);
  unsigned Lanes = Vector ? Vector->getNumElements() : 1;
  const auto* Packed = find_if(PackedLaneIntrinsics, [Id](PackedLaneIntrinsic Each) { return Each.Id == Id; });
  if (Packed != std::end(PackedLaneIntrinsics)) {
    if (Lanes == 1) return TTI::TCC_Basic;
    unsigned LaneBits = std::max(ReturnType->getScalarSizeInBits(), Packed->FloorBits);
    return divideCeil(Lanes * LaneBits, WordBits);
  }
  if (isAmong(Id, ExpensiveIntrinsics)) return ExpensiveLaneCost * Lanes;
  return TTI::TCC_Basic;
}

InstructionCost VestrelTTIImpl::getArithmeticInstrCost(unsigned Opcode, Type* Ty, TTI::TargetCostKind Kind,
                                                       TTI::OperandValueKind, TTI::OperandValueKind,
                                                       TTI::OperandValueProperties, TTI::OperandValueProperties,
                                                       ArrayRef<const Value*>, const Instruction*) {
  unsigned Operation = getTLI()->InstructionOpcodeToISD(Opcode);
  auto [Parts, PartType] = getTLI()->getTypeLegalizationCost(getDataLayout(), Ty);
  InstructionCost Cost = Ty->isFPOrFPVectorTy() ? 2 : 1;
  if (getTLI()->isOperationLegalOrPromote(Operation, PartType)) {
    Cost *= Parts > 1 ? 2 * Parts : Parts;
  } else if (!getTLI()->isOperationExpand(Operation, PartType)) {
    Cost *= 2 * Parts;
  } else if (auto* Vector = dyn_cast<FixedVectorType>(Ty)) {
    Cost = Vector->getNumElements() * getArithmeticInstrCost(Opcode, Ty->getScalarType(), Kind);
  }
  return Ty->getScalarSizeInBits() == 64 ? 2 * Cost : Cost;
}

InstructionCost VestrelTTIImpl::getVectorInstrCost(unsigned Opcode, Type* Ty, unsigned) {
  if (Opcode == Instruction::ExtractElement) return TTI::TCC_Free;
  return getTLI()->getTypeLegalizationCost(getDataLayout(), Ty->getScalarType()).first;
}

}  // namespace llvm
