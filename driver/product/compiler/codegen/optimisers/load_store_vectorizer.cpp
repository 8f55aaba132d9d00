// Merges the accesses of a block to neighbouring bytes:
//
//   load float [p]; load float [p + 8]   =>   load <3 x float> [p]

#include <llvm/ADT/MapVector.h>
#include <llvm/Analysis/AliasAnalysis.h>

#include "compiler/codegen/optimisers/access_chains.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

// Bounds the search for what stands between the accesses of a chain.
constexpr size_t kLongestChain = 101;

// What the addresses of accesses have in common when they differ by constants only: a base, an index and its stride.
using ChainKey = std::tuple<Value*, Value*, uint64_t>;
using Chain = SmallVector<AccessRecord, 4>;

struct Address {
  ChainKey key;
  int64_t offset;
};

bool isMergeable(Type* type) {
  unsigned bits = type->getScalarSizeInBits();
  return isPowerOf2_32(bits) && bits >= CHAR_BIT && bits <= kAccessBits;
}

// The state of one run over a function.
class QuorChainVectorizer {
 public:
  QuorChainVectorizer(Function& function, AAResults& aliases, const TargetTransformInfo& target)
      : function_(function),
        isPilot_(isPilotShader(function)),
        aliases_(aliases),
        target_(target),
        layout_(function.getParent()->getDataLayout()) {}

  bool run() {
    bool changed = false;
    for (BasicBlock& block : function_) {
      // The writes are looked at once the reads have moved, or a write and a read could pass each other.
      for (bool writes : {false, true}) changed |= vectorizeAccesses(block, writes);
    }
    return changed;
  }

 private:
  Function& function_;
  const bool isPilot_;  // Uniforms do not change, and a pilot writes each of its outputs once and reads none.
  AAResults& aliases_;
  const TargetTransformInfo& target_;
  const DataLayout& layout_;

  Address stripConstantOffset(Value* pointer) const {
    APInt constant(layout_.getIndexTypeSizeInBits(pointer->getType()), 0);
    Value* base = pointer->stripAndAccumulateConstantOffsets(layout_, constant, /*AllowNonInbounds=*/true);
    int64_t offset = constant.getSExtValue();
    auto* element = dyn_cast<GetElementPtrInst>(base);
    if (!element || element->getNumIndices() > 2 ||
        (element->getNumIndices() == 2 && !match(element->getOperand(1), m_Zero())) ||
        isa<Constant>(element->idx_end()[-1])) {
      return {{base, nullptr, 0}, offset};
    }
    Value* index = element->idx_end()[-1];
    int64_t stride = layout_.getTypeAllocSize(element->getResultElementType());
    ConstantInt* step;
    if (Value * variable; match(index, m_Add(m_Value(variable), m_ConstantInt(step)))) {
      return {{element->getPointerOperand(), variable, stride}, offset + stride * step->getSExtValue()};
    }
    return {{element->getPointerOperand(), index, stride}, offset};
  }

  // The intrinsic of a call is read once, as reading it from the callee's name costs more than the rest.
  std::optional<Address> getAccessKey(Instruction& access) const {
    const Id id = getVestrelIntrinsic(&access);
    if (id == Id::LoadUniform) {
      auto& load = cast<CallInst>(access);
      auto* offset = dyn_cast<ConstantInt>(load.getArgOperand(UniformOperand::Offset));
      if (!offset) return std::nullopt;
      return Address{{load.getArgOperand(UniformOperand::Buffer), load.getArgOperand(UniformOperand::Table), 0},
                     offset->getSExtValue()};
    }
    if (id == Id::StorePilotOutput) {
      auto& output = cast<CallInst>(access);
      return Address{{output.getArgOperand(2), nullptr, 0}, static_cast<int64_t>(getConstantOperand(output, 0))};
    }
    if (!isa<LoadInst, StoreInst>(access) || access.isVolatile() || access.isAtomic()) return std::nullopt;
    return stripConstantOffset(getLoadStorePointerOperand(&access));
  }

  // What the next access of a chain would pass on its way to the chain's first: the instructions between the two that
  // touch memory. The chain's accesses come in the order in which they move, each beyond the one before, so each
  // instruction of the block is walked once for a chain rather than once for each of its accesses.
  class Passage {
   public:
    Passage(const QuorChainVectorizer& vectorizer, Instruction& head, bool writes)
        : vectorizer_(vectorizer), isLoad_(!writes), frontier_(head.getIterator()) {}

    // Whether `access`, whose address is `address`, may move to the place of the chain's first access, which lies
    // before a load and after a store.
    bool admits(Instruction& access, const Address& address) {
      walkTo(access);
      if (isBlocked_) return false;
      MemoryLocation place = MemoryLocation::get(&access);
      return none_of(passed_, [&](const Passed& other) {
        if (other.address && vectorizer_.areDisjoint(access, address, *other.instruction, *other.address)) return false;
        ModRefInfo effect = vectorizer_.aliases_.getModRefInfo(other.instruction, place);
        return isLoad_ ? isModSet(effect) : isModOrRefSet(effect);
      });
    }

   private:
    // Gathers the instructions from the frontier up to `access`, which is not one of them.
    void walkTo(Instruction& access) {
      while (&*frontier_ != &access) {
        note(*frontier_);
        frontier_ = isLoad_ ? std::next(frontier_) : std::prev(frontier_);
      }
    }

    void note(Instruction& other) {
      if (!other.mayReadOrWriteMemory()) return;
      if (isa<FenceInst>(other) || asIntrinsicCall(&other, {Id::Barrier, Id::Discard})) isBlocked_ = true;
      // A read of memory changes nothing that a moving read could see.
      auto* load = dyn_cast<LoadInst>(&other);
      if (isLoad_ && load && load->isUnordered()) return;
      std::optional<Address> address;
      if (isa<LoadInst, StoreInst>(other)) address = vectorizer_.getAccessKey(other);
      passed_.push_back({&other, address});
    }

    struct Passed {
      Instruction* instruction;
      std::optional<Address> address;  // Of a load or store that is neither volatile nor atomic.
    };

    const QuorChainVectorizer& vectorizer_;
    const bool isLoad_;
    BasicBlock::iterator frontier_;
    bool isBlocked_ = false;
    SmallVector<Passed, 16> passed_;
  };

  // Whether two loads or stores reach bytes apart from one origin: most of what a chain's access passes is its own
  // chain, and this answers them without asking the alias analysis each time.
  bool areDisjoint(Instruction& access, const Address& address, Instruction& other, const Address& otherAddress) const {
    if (otherAddress.key != address.key) return false;
    auto bytes = [&](Instruction& instruction) {
      return static_cast<int64_t>(layout_.getTypeStoreSize(getLoadStoreType(&instruction)).getFixedSize());
    };
    return address.offset + bytes(access) <= otherAddress.offset ||
           otherAddress.offset + bytes(other) <= address.offset;
  }

  // The chains of the block's reads, or of its writes, each of accesses that may take each other's place.
  SmallVector<Chain, 8> collectAccessChains(BasicBlock& block, bool writes) const {
    MapVector<ChainKey, Chain> groups;
    uint32_t position = 0;
    for (Instruction& instruction : block) {
      std::optional<Address> address = getAccessKey(instruction);
      ++position;
      if (!address) continue;
      AccessRecord record{&instruction, address->offset, position};
      if ((record.storedValue() != nullptr) == writes && isMergeable(record.getAccessValueType()))
        groups[address->key].push_back(record);
    }

    SmallVector<Chain, 8> chains;
    for (auto& [key, records] : groups) {
      if (writes) std::reverse(records.begin(), records.end());
      chains.emplace_back();
      std::optional<Passage> passage;
      for (const AccessRecord& record : records) {
        bool isFree = chains.back().empty() || isPilot_ || isa<CallInst>(record.instruction);
        if (!isFree &&
            (chains.back().size() == kLongestChain || !passage->admits(*record.instruction, {key, record.offset}))) {
          chains.emplace_back();
        }
        if (chains.back().empty()) passage.emplace(*this, *record.instruction, writes);
        chains.back().push_back(record);
      }
    }
    erase_if(chains, [](const Chain& chain) { return chain.size() < 2; });
    return chains;
  }

  bool vectorizeAccesses(BasicBlock& block, bool writes) const {
    SmallVector<Chain, 8> chains = collectAccessChains(block, writes);
    for (Chain& chain : chains) {
      llvm::stable_sort(chain, [](const AccessRecord& a, const AccessRecord& b) { return a.offset < b.offset; });
      vectorizeAccessChain(chain, target_);
    }
    return !chains.empty();
  }
};

struct LoadStoreVectorizer : QuorPass<LoadStoreVectorizer, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<AAResultsWrapperPass>();
    usage.addRequired<TargetTransformInfoWrapperPass>();
    usage.setPreservesCFG();
    preserveAliasResults(usage);
  }

  bool runOnFunction(Function& function) override {
    return QuorChainVectorizer(function, getAnalysis<AAResultsWrapperPass>().getAAResults(),
                               getAnalysis<TargetTransformInfoWrapperPass>().getTTI(function))
        .run();
  }
};

}  // namespace

Pass* createQuorLoadStoreVectorizerPass() { return new LoadStoreVectorizer; }

}  // namespace quor
