// Moves uniform loads at constant offsets into the fast-access uniforms (FAU), which the driver fills before a draw.
#include "compiler/codegen/passes/fau_packing.h"

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/registries.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

Vestrel::Option<unsigned> fauSize("quor-fau-size", cl::Hidden, cl::init(512), cl::desc("Size of FAU memory in bytes"));

constexpr uint32_t kWordBytes = 4;

uint32_t getByteSize(const Instruction& at, Type* type) {
  return at.getModule()->getDataLayout().getTypeStoreSize(type);
}

// Bits of `offset` below a word do not matter: offsets 4 and 6 both read the high word of slot 0.
// readElement relies on this for its small elements.
Value* readWord(IRBuilder<>& builder, Type* type, uint32_t offset) {
  return createIntrinsic(builder, offset % kFauSlotBytes < kWordBytes ? Id::ReadFauLow : Id::ReadFauHigh,
                         builder.getInt32(offset / kFauSlotBytes), type);
}

// `offset` must be a multiple of the element's size, as the element comes out of one word or one
// slot. A 2-byte element at offset 6 reads its word as two lanes and takes lane 6 % 4 / 2 = 1.
Value* readElement(IRBuilder<>& builder, Type* type, uint32_t offset) {
  uint32_t bytes = getByteSize(*builder.GetInsertPoint(), type);
  if (bytes == kFauSlotBytes)
    return createIntrinsic(builder, Id::ReadFauSlot, builder.getInt32(offset / kFauSlotBytes), type);
  Value* word = readWord(builder, withLanes(type, kWordBytes / bytes), offset);
  return bytes == kWordBytes
             ? word
             : builder.CreateExtractElement(word, builder.getInt32(offset % kWordBytes / bytes), "ee_scal");
}

// Only a value of exactly one aligned word takes a single read. Two 2-byte lanes at offset 2 lie
// in different words and are read one by one. The builder must stand before an instruction, since
// the data layout is reached through it.
Value* readValue(IRBuilder<>& builder, Type* type, uint32_t offset) {
  if (getByteSize(*builder.GetInsertPoint(), type) == kWordBytes && offset % kWordBytes == 0)
    return readWord(builder, type, offset);
  uint32_t stride = getByteSize(*builder.GetInsertPoint(), type->getScalarType());
  SmallVector<Value*, 4> lanes;
  for (unsigned lane = 0; lane < getLaneCount(type); ++lane) {
    lanes.push_back(readElement(builder, type->getScalarType(), offset + lane * stride));
  }
  return buildVector(builder, lanes);
}

// The first lane of a user that takes one lane, or consecutive lanes, of `vector`.
std::optional<unsigned> getSelectedLanes(const Instruction& user, const Value& vector) {
  uint64_t lane;
  int first;
  // An index past the last lane does not match, so its user gets the whole vector rather than
  // bytes beyond it.
  if (match(&user, m_ExtractElt(m_Specific(&vector), m_ConstantInt(lane))) && lane < getLaneCount(vector.getType()))
    return lane;
  auto* shuffle = dyn_cast<ShuffleVectorInst>(&user);
  // A mask that takes lanes 2 and 3 of four yields 2; one with gaps, or one that draws on a second
  // vector, does not match.
  if (shuffle && shuffle->getOperand(0) == &vector && isa<UndefValue>(shuffle->getOperand(1)) &&
      getLaneCount(shuffle->getType()) > 1 && shuffle->isExtractSubvectorMask(first)) {
    return first;
  }
  return std::nullopt;
}

// A load at a constant offset in a uniform.
struct Candidate {
  CallInst* load;
  SymbolRef symbol;
  uint32_t offset;  // In the symbol.
  uint32_t size;
  uint32_t elementSize;
  bool inPilot;
  unsigned id;

  uint32_t end() const { return offset + size; }
  // A vector starts on a word even when its elements are smaller: two 2-byte lanes need 4, a lone
  // 2-byte value needs 2.
  uint32_t alignment() const { return size > elementSize ? std::max(elementSize, kWordBytes) : elementSize; }
};

// The offset must be a constant or the UniformOffsetOf of the same symbol, with any number of
// constants added. Otherwise the load is left as it is.
std::optional<Candidate> makeCandidate(CallInst& load, unsigned id) {
  SymbolRef symbol = getSymbolOperand(load, UniformOperand::Symbol);
  if (symbol.addressSpace() != AddressSpace::Uniform || !symbol.hasAddress() ||
      !isa<ConstantInt, CallInst>(load.getArgOperand(UniformOperand::Buffer))) {
    return std::nullopt;
  }
  Value* address = load.getArgOperand(UniformOperand::Offset);
  int64_t offset = 0;
  ConstantInt* step;
  for (Value* base; match(address, m_c_Add(m_Value(base), m_ConstantInt(step))); address = base)
    offset += step->getSExtValue();

  if (match(address, m_ConstantInt(step))) {
    // A plain constant counts from the start of the buffer, so the symbol's own place there is
    // taken off: for a symbol at 32, a load at 48 has offset 16.
    offset += step->getSExtValue() - symbol->address % kUniformBufferSpan;
  } else if (CallInst* base = asIntrinsicCall(address, Id::UniformOffsetOf);
             !base || getSymbolOperand(*base) != symbol) {
    return std::nullopt;
  }
  uint32_t size = getByteSize(load, load.getType());
  // The offset is still signed here; a negative one would become huge when narrowed below.
  if (offset < 0 || offset + size > std::min(symbol.size(), kUniformBufferSpan)) return std::nullopt;
  return Candidate{&load,
                   symbol,
                   static_cast<uint32_t>(offset),
                   size,
                   getByteSize(load, load.getType()->getScalarType()),
                   isPilotShader(*load.getFunction()),
                   id};
}

// Overlapping loads of one symbol, which share a range of the FAU.
struct Head {
  SmallVector<Candidate, 4> members;
  uint32_t size;
  uint32_t alignment;  // The largest among the members that start where the head does.

  const Candidate& first() const { return members.front(); }

  // Relies on the address order of formHeads, by which `next` never starts before the head. A load
  // that merely touches the end is refused: one at 16 does not join a head over bytes 0 to 15. A
  // refusal leaves the head unchanged.
  bool absorb(const Candidate& next) {
    if (next.symbol != first().symbol || next.inPilot != first().inPilot || next.offset >= first().offset + size)
      return false;
    uint32_t grown = std::max(size, next.end() - first().offset);
    if (grown > std::max<uint32_t>(size, fauSize)) return false;
    // A later member can ask for more than the first: four 4-byte lanes need 4, but an 8-byte
    // scalar at the same offset needs 8.
    if (next.offset == first().offset) alignment = std::max(alignment, next.alignment());
    size = grown;
    members.push_back(next);
    return true;
  }
};

// The loads of pilot shaders come last: those run once for a whole draw.
SmallVector<Head, 16> formHeads(MutableArrayRef<Candidate> candidates) {
  auto inAddressOrder = [](const Candidate& load) {
    // The complements reverse the order, so at one offset the largest load comes first. The ids
    // differ, which gives the unstable sort a single possible result.
    return std::tuple(load.inPilot, load.symbol->address, load.offset, ~load.size, ~load.id);
  };
  llvm::sort(candidates, [&](const Candidate& a, const Candidate& b) { return inAddressOrder(a) < inAddressOrder(b); });
  SmallVector<Head, 16> heads;
  for (const Candidate& load : candidates) {
    if (heads.empty() || !heads.back().absorb(load)) heads.push_back({{load}, load.size, load.alignment()});
  }
  auto inPackingOrder = [](const Head& head) {
    // Strict alignments go first to save padding: after a 4-byte head at 0, one aligned to 8 would
    // leave bytes 4 to 7 empty.
    return std::tuple(head.first().inPilot, ~head.alignment, ~head.size, head.first().id);
  };
  llvm::sort(heads, [&](const Head& a, const Head& b) { return inPackingOrder(a) < inPackingOrder(b); });
  return heads;
}

void addRange(Module& module, SymbolRef symbol, uint32_t fauOffset, uint32_t symbolOffset, uint32_t size) {
  getMetadataPool(module).append(
      symbol->rloc, symbol->nof_rloc,
      {0, static_cast<u16>(fauOffset), static_cast<u16>(symbolOffset), static_cast<u16>(size)});
}

void placeHeads(Module& module, ArrayRef<Head> heads, uint32_t used) {
  for (const Head& head : heads) {
    uint32_t start = align_up(used, head.alignment);
    auto placeOf = [&](const Candidate& load) { return start + load.offset - head.first().offset; };
    // The head's alignment does not cover members further in: if a head from symbol offset 4 lands
    // at 0, an 8-byte element at symbol offset 8 lands at 4.
    auto isMisaligned = [&](const Candidate& load) { return placeOf(load) % load.elementSize != 0; };
    // A head moves whole or not at all. With 500 of 512 bytes used, a 16-byte head aligned to 4 is
    // passed over, yet an 8-byte one after it still fits, as `used` has not moved.
    if (start + head.size > fauSize || any_of(head.members, isMisaligned)) continue;
    for (const Candidate& load : head.members) {
      rewriteUniformLoad(*load.load, placeOf(load));
      load.load->eraseFromParent();
    }
    addRange(module, head.first().symbol, start, head.first().offset, head.size);
    used = start + head.size;
  }
}

// Where `size` bytes of a symbol lie in the FAU, if one of its ranges holds them.
std::optional<uint32_t> findInRanges(SymbolRef symbol, uint32_t offset, uint32_t size) {
  for (const cmpbe_chunk_RLOC& range : symbol->register_locations()) {
    // One range must hold all the bytes. If 16 bytes from symbol offset 16 lie at 32, then 4 bytes
    // at offset 20 are found at 32 + 20 - 16 = 36.
    if (offset >= range.uni_offset && offset + size <= range.uni_offset + range.size)
      return range.reg_offset + offset - range.uni_offset;
  }
  return std::nullopt;
}

// Serves the elements of a load that the symbol's given ranges hold; the others still come from memory.
void readFromGivenRanges(const Candidate& candidate) {
  CallInst& load = *candidate.load;
  if (std::optional<uint32_t> place = findInRanges(candidate.symbol, candidate.offset, candidate.size)) {
    rewriteUniformLoad(load, *place);
    load.eraseFromParent();
    return;
  }
  if (!load.getType()->isVectorTy()) return;
  IRBuilder<> builder(&load);
  // The lanes go into a copy of the load: the first insert would otherwise read the load itself,
  // and replacing the load's uses would make that insert its own operand.
  Value* result = builder.Insert(load.clone());
  for (unsigned lane = 0; lane < getLaneCount(load.getType()); ++lane) {
    if (auto place =
            findInRanges(candidate.symbol, candidate.offset + lane * candidate.elementSize, candidate.elementSize)) {
      result = builder.CreateInsertElement(result, readElement(builder, load.getType()->getScalarType(), *place), lane);
    }
  }
  replaceAndErase(load, result);
}

// Drops the given ranges that no code can read.
void dropUnusedRanges(Module& module, ArrayRef<SymbolRef> uniforms) {
  SmallVector<uint32_t, 16> bytesRead;
  for (CallInst* read : collectIntrinsicCalls(module, {Id::ReadFauSlot, Id::ReadFauLow, Id::ReadFauHigh})) {
    bytesRead.push_back(getConstantOperand(*read, 0) * kFauSlotBytes +
                        (getVestrelIntrinsic(read) == Id::ReadFauHigh ? kWordBytes : 0));
  }
  for (SymbolRef symbol : uniforms) {
    // A symbol still in use keeps its ranges, as its loads may yet be served from them.
    if (!symbol.asValue()->use_empty()) continue;
    auto unused = std::ranges::remove_if(symbol->register_locations(), [&](const cmpbe_chunk_RLOC& range) {
      // The subtraction is unsigned, so a byte before the range wraps to a huge number and fails
      // the same test as one after it.
      return none_of(bytesRead, [&](uint32_t byte) { return byte - range.reg_offset < range.size; });
    });
    symbol->nof_rloc -= unused.size();
  }
}

uint32_t getEndOfRanges(ArrayRef<SymbolRef> uniforms) {
  uint32_t end = 0;
  for (SymbolRef symbol : uniforms) {
    for (const cmpbe_chunk_RLOC& range : symbol->register_locations())
      end = std::max<uint32_t>(end, range.reg_offset + range.size);
  }
  return end;
}

// Puts the coefficients of the colour transform at the start of the FAU, and returns the bytes that takes.
uint32_t reserveColourTransform(Module& module) {
  SymbolRef coefficients;
  for (CallInst* transform : collectIntrinsicCalls(module, Id::TransformColour)) {
    if (CallInst* offset = asIntrinsicCall(transform->getArgOperand(1), Id::UniformOffsetOf))
      coefficients = getSymbolOperand(*offset);
    transform->setArgOperand(1, IRBuilder<>(transform).getInt32(0));
  }
  if (!coefficients) return 0;
  addRange(module, coefficients, 0, 0, kColourTransformBytes);
  return kColourTransformBytes;
}

}  // namespace

uint32_t getFauSize() { return fauSize; }

void rewriteUniformLoad(Instruction& value, uint32_t offset) {
  uint32_t stride = getByteSize(value, value.getType()->getScalarType());
  // Each user reads for itself, so that the read becomes its operand and takes no register.
  while (!value.use_empty()) {
    // Users may be erased and each round removes at least one use, so the loop takes the first use
    // anew instead of stepping an iterator.
    Use& use = *value.use_begin();
    auto& user = *cast<Instruction>(use.getUser());
    if (auto* phi = dyn_cast<PHINode>(&user)) {
      // Nothing but phis may stand before a phi, so the read goes to the end of the predecessor. A
      // predecessor listed several times gets the one value in all its entries, as the IR demands.
      BasicBlock* predecessor = phi->getIncomingBlock(use);
      IRBuilder<> builder(predecessor->getTerminator());
      phi->setIncomingValueForBlock(predecessor, readValue(builder, value.getType(), offset));
      continue;
    }
    IRBuilder<> builder(&user);
    if (std::optional<unsigned> lane = getSelectedLanes(user, value)) {
      // Only the selected lanes are read: lane 2 of 4-byte elements at offset 32 comes from byte
      // 40.
      replaceAndErase(user, readValue(builder, user.getType(), offset + *lane * stride));
    } else {
      user.replaceUsesOfWith(&value, readValue(builder, value.getType(), offset));
    }
  }
}

void packFauSpace(Module& module, ArrayRef<SymbolRef> uniforms, SymbolRef viewport) {
  cmpbe_chunk_MOMD& data = getOrCreateModuleData(module);
  uint32_t used = data.max_prealloc_addr;
  if (data.prealloc_fau) {
    // The end is measured before unused ranges are dropped, so their bytes are not handed to other
    // loads.
    if (used == 0) used = data.max_prealloc_addr = getEndOfRanges(uniforms);
    dropUnusedRanges(module, uniforms);
  } else {
    // Packing starts behind what is reserved: with a colour transform alone and no earlier claim,
    // the first free byte is 16.
    used = std::max(used, reserveColourTransform(module) + (viewport ? viewport.size() : 0));
  }

  bool isLayoutGiven =
      data.prealloc_fau && data.prealloc_uni_buffers && getStageLanguage(module) == cmpbe_chunk_VELA_lang::Essl100;
  SmallVector<Candidate, 32> candidates;
  for (CallInst* load : collectIntrinsicCalls(module, Id::LoadUniformSymbol)) {
    std::optional<Candidate> candidate = makeCandidate(*load, candidates.size());
    if (!candidate) continue;
    // A symbol that came with ranges is served from those alone and gets no new one. Under a given
    // layout, loads of the other symbols stay in memory.
    if (data.prealloc_fau && candidate->symbol->nof_rloc) {
      readFromGivenRanges(*candidate);
    } else if (!isLayoutGiven) {
      candidates.push_back(*candidate);
    }
  }
  placeHeads(module, formHeads(candidates), used);
  if (viewport) addRange(module, viewport, 0, 0, viewport.size());
}

}  // namespace quor
