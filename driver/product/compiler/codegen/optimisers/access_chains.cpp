// The two halves of QuorLoadStoreVectorizer: finding accesses that may be merged, and merging them.
#include "compiler/codegen/optimisers/access_chains.h"

#include <llvm/Analysis/VectorUtils.h>

#include <numeric>

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

constexpr int64_t kAccessBytes = kAccessBits / CHAR_BIT;

// Of `remaining` elements, how many the next access takes.
unsigned getAccessLanes(unsigned remaining, unsigned most) {
  constexpr unsigned kWidths[] = {12, 8, 6, 4, 3, 2, 1};
  return remaining >= most ? most : *find_if(kWidths, [&](unsigned width) { return width <= remaining; });
}

// Narrow elements go to memory in words where they fill them.
Type* packElements(Type* element, unsigned lanes) {
  unsigned bits = element->getPrimitiveSizeInBits();
  for (unsigned unit = kRegisterBits; unit > bits; unit /= 2) {
    if (lanes * bits % unit == 0) return withLanes(IntegerType::get(element->getContext(), unit), lanes * bits / unit);
  }
  return withLanes(element, lanes);
}

// Accesses that cover the bytes from the first one's offset to `end`, seen as a row of elements of one type.
class Segment {
 public:
  Segment(ArrayRef<AccessRecord> records, int64_t end)
      : records_(records),
        start_(records.front().offset),
        end_(end),
        isWrite_(records.front().storedValue()),
        anchor_(findAnchor()),
        builder_(anchor_.instruction),
        element_(chooseElementType()),
        elementBytes_(element_->getPrimitiveSizeInBits() / CHAR_BIT) {}

  void vectorize() {
    SmallVector<Value*, 16> row;
    if (isWrite_) flattenStoredValues(row);
    unsigned total = (end_ - start_) / elementBytes_;
    for (unsigned first = 0, lanes; first < total; first += lanes) {
      lanes = getAccessLanes(total - first, kAccessBytes / elementBytes_);
      Type* type = asIntrinsicCall(anchor_.instruction, Id::LoadUniform) ? withLanes(element_, lanes)
                                                                         : packElements(element_, lanes);
      Value* access = createAccess(start_ + first * elementBytes_, type,
                                   isWrite_ ? join(makeArrayRef(row).slice(first, lanes), type) : nullptr);
      if (!isWrite_) split(access, row);
    }
    for (const AccessRecord& record : records_) {
      if (isWrite_) continue;
      ArrayRef<Value*> elements =
          makeArrayRef(row).slice((record.offset - start_) / elementBytes_, record.size() / elementBytes_);
      record.instruction->replaceAllUsesWith(join(elements, record.getAccessValueType()));
    }
    eraseRecords();
  }

 private:
  // Takes the address steps that only the merged accesses used. Left behind, each of them would be erased by the next
  // combining pass, which looks at the whole of their base again after each erasure: on a long initialiser, every
  // element's address at once. Only the steps along the pointer go; what else they leave unused may be an access of a
  // chain still to come.
  void eraseRecords() {
    // Accesses may share an address, which the first walk takes: the others then find it gone.
    SmallVector<WeakVH, 16> addresses;
    for (const AccessRecord& record : records_) {
      if (Value* address = getLoadStorePointerOperand(record.instruction)) addresses.emplace_back(address);
      record.instruction->eraseFromParent();
    }
    for (Value* address : addresses) {
      while (auto* step = dyn_cast_or_null<Instruction>(address)) {
        if (!isa<GetElementPtrInst, CastInst>(step) || !step->use_empty()) break;
        address = step->getOperand(0);
        step->eraseFromParent();
      }
    }
  }

  const AccessRecord& findAnchor() const {
    auto isEarlier = [](const AccessRecord& a, const AccessRecord& b) { return a.position < b.position; };
    return isWrite_ ? *std::ranges::max_element(records_, isEarlier) : *std::ranges::min_element(records_, isEarlier);
  }

  // The stored values as elements, in the order of the chain.
  void flattenStoredValues(SmallVectorImpl<Value*>& row) {
    for (const AccessRecord& record : records_) split(record.storedValue(), row);
  }

  Type* chooseElementType() {
    Type* first = records_.front().getAccessValueType()->getScalarType();
    if (all_of(records_,
               [&](const AccessRecord& record) { return record.getAccessValueType()->getScalarType() == first; }))
      return first;
    int64_t bytes = sizeof(uint32_t);
    for (const AccessRecord& record : records_)
      bytes = std::gcd(bytes, std::gcd(record.size(), record.offset - start_));
    return builder_.getIntNTy(bytes * CHAR_BIT);
  }

  void split(Value* value, SmallVectorImpl<Value*>& row) {
    unsigned lanes = value->getType()->getPrimitiveSizeInBits() / element_->getPrimitiveSizeInBits();
    Value* elements = builder_.CreateBitCast(value, withLanes(element_, lanes));
    for (unsigned lane = 0; lane < lanes; ++lane) row.push_back(extractVectorLane(builder_, elements, lane));
  }

  Value* join(ArrayRef<Value*> elements, Type* type) {
    return builder_.CreateBitCast(buildVector(builder_, elements), type);
  }

  Value* createAccess(int64_t offset, Type* type, Value* stored) {
    Instruction& model = *anchor_.instruction;
    if (CallInst* load = asIntrinsicCall(&model, Id::LoadUniform))
      return createUniformLoadLike(builder_, *load, offset - anchor_.offset, type);
    if (auto* output = dyn_cast<CallInst>(&model)) {
      return createIntrinsic(builder_, Id::StorePilotOutput,
                             {builder_.getInt32(offset), stored, output->getArgOperand(2)});
    }
    // A write's address is counted from the first record's, which lies before the anchor, so that no address
    // steps back from another: left to the combining pass, each such pair would be folded and its steps erased.
    const AccessRecord& origin = isWrite_ ? records_.front() : anchor_;
    Value* bytes = createByteOffset(builder_, getLoadStorePointerOperand(origin.instruction), offset - origin.offset);
    Value* address = builder_.CreateBitCast(bytes, type->getPointerTo(getLoadStoreAddressSpace(&model)));
    Align alignment = commonAlignment(getLoadStoreAlignment(records_.front().instruction), offset - start_);
    Instruction* access = stored ? static_cast<Instruction*>(builder_.CreateAlignedStore(stored, address, alignment))
                                 : builder_.CreateAlignedLoad(type, address, alignment);
    return propagateMetadata(
        access,
        to_vector<8>(map_range(records_, [](const AccessRecord& record) -> Value* { return record.instruction; })));
  }

  ArrayRef<AccessRecord> records_;
  int64_t start_;
  int64_t end_;
  bool isWrite_;
  const AccessRecord& anchor_;
  IRBuilder<> builder_;
  Type* element_;
  int64_t elementBytes_;
};

// How far the access's first byte lies past a boundary of 16 bytes in its object, when the object is aligned to them,
// the access at a constant offset in it and the target unable to access its memory misaligned; else 0. A misaligned
// access then goes word by word, which would be the lot of every access of a segment that starts between two
// boundaries: of the rows of a long initialiser that its chains, bounded in length, cut at any element.
int64_t findMisalignment(const AccessRecord& record, const TargetTransformInfo& target) {
  Instruction& access = *record.instruction;
  if (!isa<LoadInst, StoreInst>(access) ||
      target.allowsMisalignedMemoryAccesses(access.getContext(), kAccessBits, getLoadStoreAddressSpace(&access),
                                            getLoadStoreAlignment(&access)))
    return 0;
  const DataLayout& layout = access.getModule()->getDataLayout();
  Value* pointer = getLoadStorePointerOperand(&access);
  APInt offset(layout.getIndexTypeSizeInBits(pointer->getType()), 0);
  const Value* object = pointer->stripAndAccumulateConstantOffsets(layout, offset, /*AllowNonInbounds=*/true);
  if (object->getPointerAlignment(layout) < Align(kAccessBytes)) return 0;
  const int64_t past = offset.getSExtValue() % kAccessBytes;
  return past < 0 ? past + kAccessBytes : past;
}

// Reads may leave gaps and overlap, as long as each starts in a block of 16 bytes that is read anyway. The blocks are
// those of the object where its alignment is known, `misalignment` being how far the segment's start lies into one.
bool continuesSegment(const AccessRecord& record, int64_t start, int64_t end, int64_t misalignment) {
  int64_t distance = record.offset - start;
  return distance % (record.getAccessValueType()->getScalarSizeInBits() / CHAR_BIT) == 0 &&
         (distance + misalignment) / kAccessBytes <= (end - 1 - start + misalignment) / kAccessBytes &&
         (!record.storedValue() || record.offset == end);
}

}  // namespace

Value* AccessRecord::storedValue() const {
  if (auto* store = dyn_cast<StoreInst>(instruction)) return store->getValueOperand();
  return asIntrinsicCall(instruction, Id::StorePilotOutput) ? instruction->getOperand(1) : nullptr;
}

void vectorizeAccessChain(ArrayRef<AccessRecord> chain, const TargetTransformInfo& target) {
  while (!chain.empty()) {
    int64_t start = chain.front().offset, end = start + chain.front().size();
    const int64_t misalignment = findMisalignment(chain.front(), target);
    size_t count = 1;
    for (; count < chain.size() && continuesSegment(chain[count], start, end, misalignment); ++count) {
      end = std::max(end, chain[count].offset + chain[count].size());
    }
    if (count > 1) Segment(chain.take_front(count), end).vectorize();
    chain = chain.drop_front(count);
  }
}

}  // namespace quor
