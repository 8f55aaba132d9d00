// Loads and stores in a vectorised kernel. Where the address steps by one element from lane to lane, the W lanes touch
// W neighbouring elements, read or written as one vector at the lowest of their addresses:
//
//   out[get_global_id(0)] = in[n - get_global_id(0) - 1]
//     =>  %v = load <4 x float> at &in[n - 4i - 4];  reverse %v;  store <4 x float> at &out[4i]
//
// Every other access is one access per lane, and so are volatile and atomic ones, which must stay as the work-items
// made them.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include "compiler/opencl/passes/kernel_vectorizer.h"

namespace quor {

bool kernel_vectorizer::is_work_item_id(const llvm::Value* value) const {
  auto* instruction = llvm::dyn_cast<llvm::Instruction>(value);
  return instruction && work_item_ids.count(instruction) != 0;
}

bool kernel_vectorizer::is_truncated_work_item_id(const llvm::Value* value) const {
  auto* truncation = llvm::dyn_cast<llvm::TruncInst>(value);
  return truncation && is_work_item_id(truncation->getOperand(0));
}

bool kernel_vectorizer::is_consecutive_address(llvm::Value* address, bool& reversed) const {
  reversed = false;
  if (auto* cast = llvm::dyn_cast<llvm::BitCastInst>(address)) {
    auto* from = llvm::dyn_cast<llvm::PointerType>(cast->getSrcTy());
    auto* to = llvm::dyn_cast<llvm::PointerType>(cast->getDestTy());
    if (!from || !to || !llvm::isa<llvm::GetElementPtrInst>(cast->getOperand(0))) return false;
    if (data_layout->getTypeSizeInBits(from->getPointerElementType()) !=
        data_layout->getTypeSizeInBits(to->getPointerElementType()))
      return false;
    address = cast->getOperand(0);
  }
  auto* element = llvm::dyn_cast<llvm::GetElementPtrInst>(address);
  if (!element || !element->isInBounds()) return false;
  for (unsigned operand = 0; operand + 1 < element->getNumOperands(); ++operand) {
    if (!lookup_uniform(element->getOperand(operand)).first) return false;
  }
  llvm::Value* index = element->getOperand(element->getNumOperands() - 1);
  if (llvm::isa<llvm::CallInst>(index)) return is_work_item_id(index);
  bool signed_wrap = false;
  bool unsigned_wrap = false;
  if (auto* extension = llvm::dyn_cast<llvm::SExtInst>(index)) {
    signed_wrap = true;
    index = extension->getOperand(0);
  } else if (auto* extension = llvm::dyn_cast<llvm::ZExtInst>(index)) {
    unsigned_wrap = true;
    index = extension->getOperand(0);
  } else if (llvm::isa<llvm::CastInst>(index)) {
    return false;
  }
  if ((signed_wrap || unsigned_wrap) && llvm::isa<llvm::TruncInst>(index)) return is_truncated_work_item_id(index);
  while (auto* step = llvm::dyn_cast<llvm::BinaryOperator>(index)) {
    bool sum = step->getOpcode() == llvm::Instruction::Add || step->getOpcode() == llvm::Instruction::Sub;
    if (!sum || (signed_wrap && !step->hasNoSignedWrap()) || (unsigned_wrap && !step->hasNoUnsignedWrap()))
      return false;
    llvm::Value* left = step->getOperand(0);
    llvm::Value* right = step->getOperand(1);
    if (lookup_uniform(left).first) {
      if (step->getOpcode() == llvm::Instruction::Sub) reversed = !reversed;
      if (is_work_item_id(right) || is_truncated_work_item_id(right)) return true;
      index = right;
    } else if (lookup_uniform(right).first) {
      if (is_work_item_id(left) || is_truncated_work_item_id(left)) return true;
      index = left;
    } else {
      return false;
    }
  }
  return false;
}

void kernel_vectorizer::handle_load(llvm::Instruction& instruction) {
  auto& load = llvm::cast<llvm::LoadInst>(instruction);
  bool reversed = false;
  if (!load.isSimple() || !is_consecutive_address(load.getPointerOperand(), reversed)) return scalarize(instruction);
  // Reversing groups of elements is left to the per-lane form.
  if (reversed && load.getType()->isVectorTy()) return scalarize(instruction);
  widen_load(load, reversed);
}

void kernel_vectorizer::handle_store(llvm::Instruction& instruction) {
  auto& store = llvm::cast<llvm::StoreInst>(instruction);
  llvm::Type* stored = store.getValueOperand()->getType();
  bool reversed = false;
  if (!store.isSimple() || !is_vectorizable_type(stored) ||
      !is_consecutive_address(store.getPointerOperand(), reversed))
    return scalarize(instruction);
  if (reversed && stored->isVectorTy()) return scalarize(instruction);
  widen_store(store, reversed);
}

// The address of the lowest lane, as a pointer to the W-lane vector of `element`.
llvm::Value* kernel_vectorizer::wide_address(llvm::Value* address, llvm::Type* element, bool reversed) {
  llvm::Value* lowest = lane_of(address, reversed ? width - 1 : 0);
  llvm::Type* pointer = address->getType()->getScalarType();
  llvm::Type* wide = widened_type(element, width)->getPointerTo(pointer->getPointerAddressSpace());
  return lowest->getType() == wide ? lowest : builder->CreateBitCast(lowest, wide);
}

llvm::Value* kernel_vectorizer::reverse_lanes(llvm::Value* vector) {
  llvm::SmallVector<int, 16> mask;
  for (uint32_t lane = width; lane > 0; --lane) mask.push_back(static_cast<int>(lane - 1));
  return builder->CreateShuffleVector(vector, mask);
}

void kernel_vectorizer::widen_load(llvm::LoadInst& load, bool reversed) {
  llvm::Value* address = wide_address(load.getPointerOperand(), load.getType(), reversed);
  llvm::Value* loaded = builder->CreateAlignedLoad(widened_type(load.getType(), width), address, load.getAlign());
  vector_map[&load] = reversed ? reverse_lanes(loaded) : loaded;
}

void kernel_vectorizer::widen_store(llvm::StoreInst& store, bool reversed) {
  llvm::Value* address = wide_address(store.getPointerOperand(), store.getValueOperand()->getType(), reversed);
  llvm::Value* stored = vector_of(store.getValueOperand());
  if (reversed) stored = reverse_lanes(stored);
  vector_map[&store] = builder->CreateAlignedStore(stored, address, store.getAlign());
}

}  // namespace quor
