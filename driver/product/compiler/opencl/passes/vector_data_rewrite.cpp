// Rewrites the vector data loads and stores into address arithmetic and one access:
//
//   %v = call <4 x float> @_Z6vload4mPU3AS1Kf(i64 %k, float addrspace(1)* %p)
//     =>   %q = bitcast float addrspace(1)* %p to <4 x float> addrspace(1)*
//          %a = getelementptr inbounds <4 x float>, <4 x float> addrspace(1)* %q, i64 %k
//          %v = load <4 x float>, <4 x float> addrspace(1)* %a, align 4
//
// A three-element vector is not packed under the GPU's layouts (it takes the room of four), so its address is counted
// in elements. The half-precision forms widen after the load, or narrow through the GPU's conversions before the store.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

constexpr unsigned kThreeLanes = 3;
constexpr unsigned kPaddedLanes = 4;
constexpr size_t kAlignedFormPosition = 5;  // "vloada_half": the character after "vload".

bool is_packed(const llvm::DataLayout& layout, llvm::Type* memory) {
  return layout.getTypeAllocSize(memory) == laneCount(memory) * layout.getTypeAllocSize(scalarOf(memory));
}

llvm::Type* pointer_to(llvm::Type* memory, llvm::Value* pointer) {
  return memory->getPointerTo(pointer->getType()->getPointerAddressSpace());
}

// The address of element block `offset` of `pointer`, with `stride` elements a step.
llvm::Value* block_address(BuiltinBuilder& builder, llvm::CallInst& call, llvm::Type* memory, llvm::Value* pointer,
                           llvm::Value* offset, unsigned stride, llvm::Value* scaled) {
  const llvm::DataLayout& layout = call.getModule()->getDataLayout();
  if (is_packed(layout, memory)) {
    llvm::Value* typed = builder.CreateBitCast(pointer, pointer_to(memory, pointer));
    return builder.CreateInBoundsGEP(memory, typed, offset);
  }
  if (!scaled) scaled = builder.CreateMul(offset, llvm::ConstantInt::get(offset->getType(), stride));
  llvm::Type* element = pointer->getType()->getPointerElementType();
  llvm::Value* address = builder.CreateInBoundsGEP(element, pointer, scaled);
  return builder.CreateBitCast(address, pointer_to(memory, pointer));
}

llvm::Align element_alignment(const llvm::CallInst& call, llvm::Type* memory) {
  return call.getModule()->getDataLayout().getABITypeAlign(scalarOf(memory));
}

// A type of `lanes` elements of `element`, or the element itself for one lane.
llvm::Type* with_lanes(llvm::Type* element, unsigned lanes, bool vector) {
  return vector ? llvm::FixedVectorType::get(element, lanes) : element;
}

unsigned stride_of(llvm::Type* memory, bool aligned) {
  unsigned lanes = laneCount(memory);
  return aligned && lanes == kThreeLanes ? kPaddedLanes : lanes;
}

void rewriteVloadCall(llvm::CallInst& call, const clcc_builtin_name& name) {
  llvm::StringRef base = name.base();
  llvm::Type* result = call.getType();
  bool half = base.contains("_half");
  llvm::Type* memory =
      half ? with_lanes(llvm::Type::getHalfTy(call.getContext()), laneCount(result), result->isVectorTy()) : result;
  bool aligned = base.size() > kAlignedFormPosition && base[kAlignedFormPosition] == 'a';
  unsigned stride = stride_of(memory, aligned);
  llvm::Value* offset = call.getArgOperand(0);
  llvm::Value* pointer = call.getArgOperand(1);
  // The access goes to the specific address space behind a generic pointer.
  if (auto* cast = llvm::dyn_cast<llvm::AddrSpaceCastInst>(pointer)) pointer = cast->getOperand(0);
  llvm::Value* scaled = nullptr;
  if (!is_packed(call.getModule()->getDataLayout(), memory)) {
    scaled = llvm::BinaryOperator::CreateMul(offset, llvm::ConstantInt::get(offset->getType(), stride), "mul", &call);
  }
  BuiltinBuilder builder(call);
  llvm::Value* address = block_address(builder, call, memory, pointer, offset, stride, scaled);
  llvm::Value* value = builder.CreateAlignedLoad(memory, address, element_alignment(call, memory));
  if (half) value = builder.CreateFPExt(value, result);
  replaceCall(call, value, true);
}

void rewrite_vstore(llvm::CallInst& call) {
  llvm::Value* data = call.getArgOperand(0);
  llvm::Type* memory = data->getType();
  BuiltinBuilder builder(call);
  llvm::Value* address =
      block_address(builder, call, memory, call.getArgOperand(2), call.getArgOperand(1), laneCount(memory), nullptr);
  builder.CreateAlignedStore(data, address, element_alignment(call, memory));
  call.eraseFromParent();
}

// The rounding of a half-precision store: by the character after the first "_rt", any other one that sorts before
// 'o' counting as to nearest even and the rest as toward zero.
Rounding store_rounding(llvm::StringRef base) {
  size_t position = base.find("_rt");
  if (position == llvm::StringRef::npos || position + 3 >= base.size()) return Rounding::None;
  char mode = base[position + 3];
  if (mode == 'n') return Rounding::Down;
  if (mode == 'p') return Rounding::Up;
  return mode < 'o' ? Rounding::NearestEven : Rounding::TowardZero;
}

VestrelIntrinsic half_conversion(Rounding rounding) {
  switch (rounding) {
    case Rounding::TowardZero: return VestrelIntrinsic::NarrowTowardZero;
    case Rounding::Down: return VestrelIntrinsic::NarrowDown;
    case Rounding::Up: return VestrelIntrinsic::NarrowUp;
    default: return VestrelIntrinsic::NarrowNearest;
  }
}

void rewriteVstoreHalfCall(llvm::CallInst& call, const clcc_builtin_name& name) {
  llvm::StringRef base = name.base();
  llvm::Value* data = call.getArgOperand(0);
  llvm::Type* memory =
      with_lanes(llvm::Type::getHalfTy(call.getContext()), laneCount(data->getType()), data->getType()->isVectorTy());
  BuiltinBuilder builder(call);
  llvm::Function* conversion =
      getDeclaration(*call.getModule(), half_conversion(store_rounding(base)), {memory, data->getType()});
  llvm::Value* converted = builder.CreateCall(conversion, {data});
  unsigned stride = stride_of(memory, base.startswith("vstorea"));
  llvm::Value* offset = call.getArgOperand(1);
  llvm::Value* scaled = nullptr;
  if (!is_packed(call.getModule()->getDataLayout(), memory))
    scaled = builder.CreateNSWMul(offset, llvm::ConstantInt::get(offset->getType(), stride));
  llvm::Value* address = block_address(builder, call, memory, call.getArgOperand(2), offset, stride, scaled);
  builder.CreateAlignedStore(converted, address, element_alignment(call, memory));
  call.eraseFromParent();
}

}  // namespace

bool rewriteVloadCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name) {
  for (llvm::CallInst* call : calls) rewriteVloadCall(*call, name);
  return true;
}

bool rewriteVstoreCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name&) {
  for (llvm::CallInst* call : calls) rewrite_vstore(*call);
  return true;
}

bool rewriteVstoreHalfCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name) {
  for (llvm::CallInst* call : calls) rewriteVstoreHalfCall(*call, name);
  return true;
}

}  // namespace quor
