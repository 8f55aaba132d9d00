// Conversions between types, and the reinterpretation of bits.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

// In the order of lir::Rounding.
using RoundedForms = std::array<Id, 4>;
// Each table is indexed by the number of the rounding mode, so its entries must stay in that
// order; a swapped pair would still compile and round the wrong way.
constexpr RoundedForms kToSigned = {Id::ToSignedUp, Id::ToSignedDown, Id::ToSignedTowardZero, Id::ToSignedNearest};
constexpr RoundedForms kToUnsigned = {Id::ToUnsignedUp, Id::ToUnsignedDown, Id::ToUnsignedTowardZero,
                                      Id::ToUnsignedNearest};
constexpr RoundedForms kFromSigned = {Id::FromSignedUp, Id::FromSignedDown, Id::FromSignedTowardZero,
                                      Id::FromSignedNearest};
constexpr RoundedForms kFromUnsigned = {Id::FromUnsignedUp, Id::FromUnsignedDown, Id::FromUnsignedTowardZero,
                                        Id::FromUnsignedNearest};
constexpr RoundedForms kNarrow = {Id::NarrowUp, Id::NarrowDown, Id::NarrowTowardZero, Id::NarrowNearest};

// A mode numbered above Nearest takes the last entry, so the index cannot pass the end of the
// table.
Id getForm(const RoundedForms& forms, Node* node) {
  return forms[to_underlying(std::min(node->payload.rounding, lir::Rounding::Nearest))];
}

// Clamps in the wide type and truncates afterwards, since truncating first would drop the bits
// that show the overflow. From 32 bits to 8, a signed 300 becomes 127, while an unsigned 300
// becomes 255.
Value* narrowSaturating(IRBuilderBase& builder, Value* wide, Type* type, bool isSigned) {
  unsigned from = wide->getType()->getScalarSizeInBits();
  unsigned to = type->getScalarSizeInBits();
  if (to >= from) return builder.CreateIntCast(wide, type, isSigned);
  APInt low = isSigned ? APInt::getSignedMinValue(to).sext(from) : APInt::getZero(from);
  // The signed maximum has a clear sign bit, so zero extension suits it too; the minimum, 0x80 for
  // 8 bits, needs sign extension to 0xFFFFFF80.
  APInt high = (isSigned ? APInt::getSignedMaxValue(to) : APInt::getMaxValue(to)).zext(from);
  Value* clamped = createIntegerClamp(builder, wide, ConstantInt::get(wide->getType(), low),
                                      ConstantInt::get(wide->getType(), high), isSigned);
  return builder.CreateTrunc(clamped, type);
}

Value* narrowFloat(Translator& translator, Node* node, Value* wide) {
  Type* type = translator.typeOf(node);
  Id form = getForm(kNarrow, node);
  // LLVM's narrowing cast already rounds to nearest, so only the other modes need an intrinsic.
  // Between equal types the cast returns the value as it is.
  if (form == Id::NarrowNearest || wide->getType() == type) return translator.builder.CreateFPCast(wide, type);
  return translator.call(form, wide, type);
}

// Converts to an integer as wide as the float, then saturates to the node's width. A float of
// 300.0 bound for a signed 8-bit integer becomes a 32-bit 300, then 127.
Value* floatToInteger(Translator& translator, Node* node, bool isSigned) {
  cmpbep_type source = cmpbep_node_get_operand(node, 0)->type;
  Id form = getForm(isSigned ? kToSigned : kToUnsigned, node);
  if (source.size == lir::Size::B16 && node->type.size == lir::Size::B32) {
    return translator.call(form, translator.operand(node, 0), translator.typeOf(node));
  }
  // Where the result is wider, the float is widened first, which is exact, so rounding happens
  // once: float reaches a 64-bit integer through double.
  source = cmpbep_type_with_size_class(source, std::max(source.size, node->type.size));
  Value* value = translator.builder.CreateFPCast(translator.operand(node, 0), translator.typeOf(source));
  return narrowSaturating(
      translator.builder,
      translator.call(form, value, translator.typeOf(cmpbep_type_with_kind(source, lir::Kind::Int))),
      translator.typeOf(node), isSigned);
}

Value* integerToFloat(Translator& translator, Node* node, bool isSigned) {
  cmpbep_type source = cmpbep_node_get_operand(node, 0)->type;
  Value* value = translator.operand(node, 0);
  // An integer of a smaller size fits the float's significand, 8 bits in 11, 16 in 24 or 32 in 53,
  // so the cast is exact and the rounding mode is irrelevant.
  if (source.size < node->type.size) {
    return translator.builder.CreateCast(isSigned ? Instruction::SIToFP : Instruction::UIToFP, value,
                                         translator.typeOf(node));
  }
  Id form = getForm(isSigned ? kFromSigned : kFromUnsigned, node);
  // The first conversion keeps the integer's width and the second narrows in the same mode: a
  // 32-bit integer reaches half through float.
  return narrowFloat(translator, node,
                     translator.call(form, value, translator.typeOf(cmpbep_type_with_kind(source, lir::Kind::Float))));
}

// Booleans of another width that cover the same bits: each is repeated, or stands for its neighbours.
Value* reinterpretAsBool(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  cmpbep_type source = cmpbep_node_get_operand(node, 0)->type;
  Value* value = translator.operand(node, 0);
  if (!source.is_bool())
    value = builder.CreateIsNotNull(
        translator.conform(value, translator.typeOf(cmpbep_type_with_kind(source, lir::Kind::Int))));
  if (source.lanes == node->type.lanes) return value;
  SmallVector<Value*, 4> lanes;
  // From 2 lanes to 4 the division picks 0, 0, 1, 1; from 4 to 2 it picks 0 and 2, each standing
  // for itself and the next.
  for (unsigned lane = 0; lane < node->type.lanes; ++lane)
    lanes.push_back(translator.lane(value, lane * source.lanes / node->type.lanes));
  return buildVector(builder, lanes);
}

Value* translateBitCast(Translator& translator, Node* node) {
  if (node->type.is_bool()) return reinterpretAsBool(translator, node);
  QuorIntrinsicBuilder& builder = translator.builder;
  cmpbep_type source = cmpbep_node_get_operand(node, 0)->type;
  Value* value = translator.operand(node, 0);
  Type* type = translator.typeOf(node);
  if (value->getType()->isPointerTy() && type->isPointerTy()) return value;

  // A one-bit boolean must fill an integer of its LIR size before its bits can be recast; sign
  // extension sets them all for true.
  if (source.is_bool())
    value = builder.CreateSExt(value, translator.typeOf(cmpbep_type_with_kind(source, lir::Kind::Int)));
  if (source.is_pointer()) value = translator.conform(value, builder.getIntNTy(8 * cmpbep_type_size_bytes(node->type)));
  if (node->type.is_pointer())
    return builder.CreateBitCast(value, builder.getIntNTy(value->getType()->getPrimitiveSizeInBits()));
  // LLVM's bitcast demands equal total sizes: a 32-bit integer can become two halves, but a float
  // cannot become a 64-bit integer.
  if (value->getType()->getPrimitiveSizeInBits() != type->getPrimitiveSizeInBits()) {
    return translator.fail(node, "its operand has another size");
  }
  return builder.CreateBitCast(value, type);
}

}  // namespace

Value* translateConversion(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  auto value = [&] { return translator.operand(node, 0); };
  auto type = [&] { return translator.typeOf(node); };
  auto fromBits = [&] { return cmpbep_node_get_operand(node, 0)->type.lane_bits(); };

  switch (node->op) {
    case CMPBE_OP_BITCAST: return translateBitCast(translator, node);
    case CMPBE_OP_IDENTITY:
      // A word passes through an addition that the optimisers cannot see through.
      if (node->type != lir::kI32) return translator.operand(node, 0);
      return translator.call(Id::HandleAdd, {translator.operand(node, 0), translator.builder.getInt32(0)});
    // The value is given the node's type in any case, which is all that these ask for.
    case CMPBE_OP_TABLE_BASE:
    case CMPBE_OP_BWIDEN:
    case CMPBE_OP_BNARROW:
    case CMPBE_OP_I2B:
    case CMPBE_OP_FWIDEN:
    case CMPBE_OP_TRUNC:
    case CMPBE_OP_ZEXT: return value();
    case CMPBE_OP_SEXT: return builder.CreateSExtOrTrunc(value(), type());
    case CMPBE_OP_B2I: return translator.zeroExtend(value(), type());
    // Unsigned, because a one-bit true read as signed would give -1.0 instead of 1.0.
    case CMPBE_OP_B2F: return builder.CreateUIToFP(value(), type());
    // The comparison is true when unordered, so NaN converts to true; both zeros give false.
    case CMPBE_OP_F2B: return builder.CreateFCmpUNE(value(), Constant::getNullValue(value()->getType()));
    // Leaves zeros beneath the value: 16-bit 0x1234 shifts left by 32 - 16 to 0x12340000.
    case CMPBE_OP_WIDEN_HIGH:
      return builder.CreateShl(translator.zeroExtend(value(), type()), node->type.lane_bits() - fromBits());
    // The result still has the wide type, 0x12345678 becoming 0x00001234; giving it the node's
    // type later drops the upper bits.
    case CMPBE_OP_NARROW_HIGH: return builder.CreateAShr(value(), fromBits() - node->type.lane_bits());
    case CMPBE_OP_SNARROW_SAT: return narrowSaturating(builder, value(), type(), /*isSigned=*/true);
    case CMPBE_OP_UNARROW_SAT: return narrowSaturating(builder, value(), type(), /*isSigned=*/false);
    case CMPBE_OP_FNARROW: return narrowFloat(translator, node, value());
    case CMPBE_OP_F2S: return floatToInteger(translator, node, /*isSigned=*/true);
    case CMPBE_OP_F2U: return floatToInteger(translator, node, /*isSigned=*/false);
    case CMPBE_OP_S2F: return integerToFloat(translator, node, /*isSigned=*/true);
    case CMPBE_OP_U2F: return integerToFloat(translator, node, /*isSigned=*/false);
    default: return nullptr;
  }
}

}  // namespace quor::to_llvm
