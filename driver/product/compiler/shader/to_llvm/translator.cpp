#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {

unsigned getAddressSpace(lir::Space space) {
  switch (space) {
    case lir::Space::Attribute: return AddressSpace::Attribute;
    case lir::Space::Varying: return AddressSpace::Varying;
    case lir::Space::Image: return AddressSpace::Texture;
    case lir::Space::Sampler: return AddressSpace::Sampler;
    case lir::Space::Generic:
    case lir::Space::Private: return AddressSpace::Private;
    case lir::Space::Shared: return AddressSpace::Local;
    case lir::Space::Global: return AddressSpace::Global;
    case lir::Space::Constant: return AddressSpace::Constant;
    default: return AddressSpace::Uniform;
  }
}

Type* lir2llvm_translator::typeOf(cmpbep_type type) {
  switch (type.kind) {
    case lir::Kind::None: return builder.getVoidTy();
    case lir::Kind::Bool: return withLanes(builder.getInt1Ty(), type.lanes);
    case lir::Kind::Int: return withLanes(builder.getIntNTy(type.lane_bits()), type.lanes);
    case lir::Kind::Float:
      if (type.size == lir::Size::B16) return withLanes(builder.getHalfTy(), type.lanes);
      return withLanes(type.size == lir::Size::B64 ? builder.getDoubleTy() : builder.getFloatTy(), type.lanes);
    case lir::Kind::Pointer: break;
  }
  if (type.space == lir::Space::Image || type.space == lir::Space::Sampler) return builder.getInt16Ty();
  unsigned space = getAddressSpace(type.space);
  return space < AddressSpace::Uniform ? static_cast<Type*>(builder.getInt8PtrTy(space)) : builder.getInt32Ty();
}

Value* lir2llvm_translator::operand(Node* node, unsigned index) {
  Node* source = node->operand(index);
  if (Value* value = values.lookup(source)) return value;
  return fail(source, "it is used before it is computed");
}

Value* lir2llvm_translator::conform(Value* value, Type* type) {
  if (value->getType() == type || type->isVoidTy()) return value;
  if (type->isPointerTy()) {
    return value->getType()->isPointerTy() ? builder.CreatePointerBitCastOrAddrSpaceCast(value, type)
                                           : builder.CreateIntToPtr(value, type);
  }
  unsigned lanes = getLaneCount(type);
  value = value->getType()->isVectorTy() || lanes == 1 ? extractLanes(builder, value, 0, lanes)
                                                       : builder.CreateVectorSplat(lanes, value);
  Type* from = value->getType();
  if (from == type) return value;
  if (from->isPointerTy()) return builder.CreatePtrToInt(value, type);
  if (type->isIntOrIntVectorTy(1)) return builder.CreateIsNotNull(value);
  if (from->isFPOrFPVectorTy() && type->isFPOrFPVectorTy()) return builder.CreateFPCast(value, type);
  if (from->isIntOrIntVectorTy() && type->isIntOrIntVectorTy()) {
    return builder.CreateIntCast(value, type, /*isSigned=*/from->isIntOrIntVectorTy(1));
  }
  return builder.CreateBitCast(value, type);
}

Value* lir2llvm_translator::fail(Node* node, const Twine& why) {
  if (error.empty()) error = ("Cannot translate '" + StringRef(lir::info(node->op).name) + "': " + why).str();
  return UndefValue::get(node->type.is_none() ? builder.getInt32Ty() : typeOf(node));
}

}  // namespace quor::to_llvm
