// Gives every uniform that the code uses its buffer and offset, has as many loads as possible served from the
// fast-access uniforms, and replaces the placeholders in the rest:
//
//   LoadUniformSymbol(UniformBlockOf(!u), UniformOffsetOf(!u) + 4, table, !u)   =>   ReadFauHigh(2)
//                                                                               or   LoadUniform(0, 36, table)

#include <llvm/Transforms/Utils/Local.h>

#include <set>

#include "compiler/codegen/passes/fau_packing.h"
#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

// Fills one buffer after another with the uniforms that are in no interface block.
class DefaultBuffers {
 public:
  uint32_t place(uint32_t size) {
    if (current_.fill + size <= kUniformBufferSpan) return current_.take(size);
    if (!retired_.empty() && retired_.begin()->fill + size < kUniformBufferSpan) {
      auto emptiest = retired_.extract(retired_.begin());
      uint32_t address = emptiest.value().take(size);
      retired_.insert(std::move(emptiest));
      return address;
    }
    retired_.insert(current_);
    current_ = {.number = current_.number + 1};
    return current_.take(size);
  }

  uint32_t count() const { return current_.number + (current_.fill != 0); }

 private:
  struct Buffer {
    uint32_t fill = 0;
    uint32_t number = 0;

    uint32_t take(uint32_t size) { return number * kUniformBufferSpan + std::exchange(fill, fill + size); }
    bool operator<(const Buffer& other) const { return std::tie(fill, other.number) < std::tie(other.fill, number); }
  };

  Buffer current_;
  std::set<Buffer> retired_;
};

// False, with an error reported, when a uniform is larger than a buffer.
bool placeUniforms(Module& module, SymbolRef viewport) {
  DefaultBuffers buffers;
  if (viewport && !viewport.hasAddress()) viewport->address = buffers.place(viewport.size());

  // Taking the sizes with the most trailing zeros first keeps every uniform aligned without padding.
  SmallVector<CallInst*, 8> offsets = collectIntrinsicCalls(module, Id::UniformOffsetOf);
  auto sizeOf = [](const CallInst* call) { return static_cast<uint32_t>(getConstantOperand(*call, 1)); };
  llvm::stable_sort(offsets,
                    [&](auto* a, auto* b) { return std::countr_zero(sizeOf(a)) > std::countr_zero(sizeOf(b)); });
  for (CallInst* call : offsets) {
    SymbolRef symbol = getSymbolOperand(*call);
    if (symbol.hasAddress()) continue;
    if (sizeOf(call) > kUniformBufferSpan) {
      module.getContext().emitError("Uniform symbol size greater than max default uniform allocation size");
      return false;
    }
    symbol->address = buffers.place(sizeOf(call));
  }
  // Offsets that were folded away leave only the question for the buffer.
  for (CallInst* call : collectIntrinsicCalls(module, Id::UniformBlockOf)) {
    SymbolRef symbol = getSymbolOperand(*call);
    if (!symbol.hasAddress()) symbol->address = buffers.place(std::min(symbol.size(), kUniformBufferSpan));
  }

  uint32_t next = buffers.count();
  for (CallInst* call : collectIntrinsicCalls(module, Id::UniformBlocksFor)) {
    SymbolRef block = getSymbolOperand(*call);
    if (block.hasAddress()) continue;
    block->address = next * kUniformBufferSpan;
    next += getConstantOperand(*call, 1);
  }
  return true;
}

// Whether a live access reads the block of the symbol from memory.
bool isBlockRead(CallInst& blockOf) {
  return any_of(blockOf.users(), [](User* user) {
    if (!asIntrinsicCall(user, kUniformLoads)) return true;
    return any_of(user->users(), [](User* use) { return !isInstructionTriviallyDead(cast<Instruction>(use)); });
  });
}

void replacePlaceholders(Module& module) {
  for (CallInst* load : collectIntrinsicCalls(module, Id::LoadUniformSymbol)) {
    IRBuilder<> builder(load);
    SmallVector<Value*, 4> operands(load->args());
    replaceAndErase(*load,
                    createIntrinsic(builder, Id::LoadUniform, makeArrayRef(operands).drop_back(), load->getType()));
  }
  for (CallInst* call :
       collectIntrinsicCalls(module, {Id::UniformOffsetOf, Id::UniformBlockOf, Id::UniformBlocksFor})) {
    SymbolRef symbol = getSymbolOperand(*call);
    Id id = getVestrelIntrinsic(call);
    if (id == Id::UniformBlockOf && isBlockRead(*call)) symbol->flags.set(SymbolFlag::ReadFromMemory);
    uint32_t address = symbol.hasAddress() ? symbol->address : 0;
    uint32_t value = id == Id::UniformOffsetOf ? address % kUniformBufferSpan : address / kUniformBufferSpan;
    replaceAndErase(*call, ConstantInt::get(call->getType(), value));
  }
}

struct UniformAllocation : QuorPass<UniformAllocation, ModulePass> {
  bool runOnModule(Module& module) override {
    SymbolRef viewport =
        moduleUsesIntrinsic(module, kPositionStores) ? findSymbol(module, kViewportTransformName) : SymbolRef();
    if (!getModuleData(module).prealloc_uni_buffers && !placeUniforms(module, viewport)) return false;
    if (viewport && !viewport.hasAddress()) viewport->address = 0;

    SmallVector<SymbolRef, 16> uniforms = getSymbols(module);
    erase_if(uniforms, [](SymbolRef symbol) { return symbol.addressSpace() != AddressSpace::Uniform; });
    packFauSpace(module, uniforms, viewport);
    replacePlaceholders(module);
    return true;
  }
};

}  // namespace

Pass* createQuorUniformAllocationPass() { return new UniformAllocation; }

}  // namespace quor
