// Lays out a constant's bytes as the data layout places them, and notes each place where a pointer to a global
// must be relocated.

#include "compiler/opencl/kernels/constant_bytes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Operator.h>

#include <algorithm>

namespace quor {
namespace {

// Serialises an LLVM constant by recursion over its type. write() clears the constant's space,
// then stores scalars through integer() and calls itself for struct, array and vector elements;
// pointers go to pointer(), which adds up constant offsets in the output bytes themselves and
// notes a relocation if it ends at a global. Byte stores are clipped to the span, but the size
// returned is the full one, so it does not tell whether anything was cut off.
constexpr unsigned kByteBits = 8;

struct ByteWriter {
  const llvm::DataLayout& layout;
  std::span<uint8_t> out;
  std::vector<uint32_t>& relocations;
  bool record_relocation;

  void zero(uint64_t position, uint64_t size) {
    // This test keeps the subtraction below from wrapping. With 8 bytes of output, clearing 4 at
    // position 6 clears 2.
    if (position >= out.size()) return;
    std::fill_n(out.begin() + position, std::min<uint64_t>(size, out.size() - position), 0);
  }

  // The low `size` bytes of `value`, least significant first.
  void integer(uint64_t position, const llvm::APInt& value, uint64_t size) {
    if (size == 0) return;
    llvm::APInt bytes = value.zextOrTrunc(static_cast<unsigned>(size * kByteBits));
    for (uint64_t byte = 0; byte < size && position + byte < out.size(); ++byte)
      out[position + byte] = static_cast<uint8_t>(bytes.extractBitsAsZExtValue(kByteBits, unsigned(byte * kByteBits)));
  }

  // The inverse of integer(), used to add to bytes already stored. Bytes past the end of the
  // output read as 0.
  llvm::APInt read(uint64_t position, uint64_t size) {
    llvm::APInt value(static_cast<unsigned>(size * kByteBits), 0);
    for (uint64_t byte = 0; byte < size && position + byte < out.size(); ++byte)
      value.insertBits(llvm::APInt(kByteBits, out[position + byte]), static_cast<unsigned>(byte * kByteBits));
    return value;
  }

  // Peels the expression from the outside in, adding each constant offset to the stored bytes,
  // until it meets a base. An offset of 12 over an inner one of 4 leaves 12, then 16, in the
  // bytes. An offset that is not constant ends the walk with no relocation.
  void pointer(uint64_t position, const llvm::Constant& constant, uint64_t size, bool keep) {
    if (!keep) zero(position, size);
    const llvm::Constant* current = &constant;
    while (true) {
      if (auto* gep = llvm::dyn_cast<llvm::GEPOperator>(current)) {
        llvm::APInt offset(layout.getIndexTypeSizeInBits(gep->getType()), 0);
        if (!gep->accumulateConstantOffset(layout, offset)) return;
        // Offsets are signed and may be narrower than the pointer, so they are sign-extended: -4
        // must lower the stored value, not add almost 2^32 to it.
        integer(position, read(position, size) + offset.sextOrTrunc(unsigned(size * kByteBits)), size);
        current = llvm::cast<llvm::Constant>(gep->getPointerOperand());
        continue;
      }
      if (auto* expression = llvm::dyn_cast<llvm::ConstantExpr>(current)) {
        if (expression->getOpcode() == llvm::Instruction::IntToPtr) {
          // An integer made into a pointer has no global beneath it, so its value is added and the
          // walk ends without a relocation.
          if (auto* value = llvm::dyn_cast<llvm::ConstantInt>(expression->getOperand(0)))
            integer(position, read(position, size) + value->getValue().sextOrTrunc(unsigned(size * kByteBits)), size);
          return;
        }
        if (expression->isCast()) {
          current = expression->getOperand(0);
          continue;
        }
        return;
      }
      if (llvm::isa<llvm::GlobalValue>(current) && record_relocation) relocations.push_back(uint32_t(position));
      return;
    }
  }

  uint64_t write(const llvm::Constant& constant, uint64_t position, bool keep) {
    llvm::Type* type = constant.getType();
    uint64_t size = type->isSized() ? layout.getTypeAllocSize(type).getFixedSize() : 0;
    if (type->isPointerTy()) {
      if (llvm::isa<llvm::ConstantPointerNull>(constant) || llvm::isa<llvm::UndefValue>(constant)) {
        if (!keep) zero(position, size);
      } else {
        pointer(position, constant, size, keep);
      }
      return size;
    }
    // Padding and undefined elements are not written later, so they get their zeros here. With a
    // 4-byte aligned i32, {i8 1, i32 2} becomes 01 00 00 00 02 00 00 00.
    zero(position, size);
    if (auto* number = llvm::dyn_cast<llvm::ConstantInt>(&constant)) {
      // Sign extension fills the whole allocation size: an i24 of -1 that takes 4 bytes is stored
      // as four FF bytes.
      integer(position, number->getValue().sext(std::max(number->getBitWidth(), unsigned(size * kByteBits))), size);
    } else if (auto* real = llvm::dyn_cast<llvm::ConstantFP>(&constant)) {
      // The store size covers just the bytes that carry the value; any tail up to the allocation
      // size keeps its zeros.
      integer(position, real->getValueAPF().bitcastToAPInt(), layout.getTypeStoreSize(type));
    } else if (auto* structure = llvm::dyn_cast<llvm::StructType>(type)) {
      const llvm::StructLayout* fields = layout.getStructLayout(structure);
      for (unsigned index = 0; index < structure->getNumElements(); ++index) {
        if (const llvm::Constant* element = constant.getAggregateElement(index))
          write(*element, position + fields->getElementOffset(index), keep);
      }
    } else if (type->isArrayTy() || type->isVectorTy()) {
      llvm::Type* elementType = type->isArrayTy() ? type->getArrayElementType() : type->getScalarType();
      uint64_t stride = layout.getTypeAllocSize(elementType);
      uint64_t count =
          type->isArrayTy() ? type->getArrayNumElements() : llvm::cast<llvm::FixedVectorType>(type)->getNumElements();
      for (uint64_t index = 0; index < count; ++index) {
        if (const llvm::Constant* element = constant.getAggregateElement(unsigned(index)))
          write(*element, position + index * stride, keep);
      }
    }
    return size;
  }
};

}  // namespace

uint64_t clcc_constant_to_bytes(const llvm::DataLayout& layout, const llvm::Constant& constant, std::span<uint8_t> out,
                                std::vector<uint32_t>& relocations, uint64_t position, bool keep_pointer_bytes,
                                bool record_relocation) {
  ByteWriter writer{layout, out, relocations, record_relocation};
  return writer.write(constant, position, keep_pointer_bytes);
}

}  // namespace quor
