// Within a block, a load of an address that an earlier load read, with nothing between that may write it, takes the
// earlier load's value; an image read the same as an earlier one takes that one's result:
//
//   %a = load i32, i32 addrspace(1)* %p        =>   %a = load i32, i32 addrspace(1)* %p
//   store i32 0, i32 addrspace(1)* %other           store i32 0, i32 addrspace(1)* %other
//   %b = load i32, i32 addrspace(1)* %p             (%b is %a)
//
// Volatile and atomic loads are never merged, and atomic operations and fences count as writes.
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Analysis/ScalarEvolutionExpressions.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>
#include <llvm/Transforms/Utils/Local.h>

#include <mutex>
#include <set>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/kernels/sampler_symbols.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kImageReadPrefix = "read_image";
constexpr unsigned kPaddedCoordinate = 4;  // Its fourth component is not read.
constexpr unsigned kMaxCoordinate = 3;

bool is_plain_load(const llvm::Instruction& instruction) {
  auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction);
  return load && load->isSimple();
}

// Whether `instruction` may write memory: a store, a call that the alias analysis does not clear, and every atomic
// operation and fence.
bool is_write(llvm::Instruction& instruction, llvm::AAResults& aliases) {
  if (llvm::isa<llvm::StoreInst>(instruction) || llvm::isa<llvm::AtomicRMWInst>(instruction) ||
      llvm::isa<llvm::AtomicCmpXchgInst>(instruction) || llvm::isa<llvm::FenceInst>(instruction))
    return true;
  auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
  if (!call) return false;
  llvm::Function* callee = call->getCalledFunction();
  // What an indirect call does is not known.
  if (!callee) return true;
  return llvm::isModSet(llvm::createModRefInfo(aliases.getModRefBehavior(callee)));
}

class eliminate_loads_legacy : public llvm::FunctionPass {
 public:
  static char ID;
  eliminate_loads_legacy() : FunctionPass(ID) {}

  llvm::StringRef getPassName() const override { return "Eliminate redundant loads"; }

  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override {
    usage.addRequired<llvm::AAResultsWrapperPass>();
    usage.addRequired<llvm::ScalarEvolutionWrapperPass>();
    usage.setPreservesCFG();
  }

  bool doInitialization(llvm::Module& module) override {
    for (llvm::Function& function : module) {
      clcc_builtin_name name;
      if (!clcc_parse_builtin_mangled_name(function, name)) continue;
      if (name.base().size() >= kImageReadPrefix.size() && name.base().startswith(kImageReadPrefix))
        read_image_functions_.insert(&function);
    }
    return false;
  }

  bool doFinalization(llvm::Module&) override {
    read_image_functions_.clear();
    return false;
  }

  bool runOnFunction(llvm::Function& function) override {
    aliases_ = &getAnalysis<llvm::AAResultsWrapperPass>().getAAResults();
    evolution_ = &getAnalysis<llvm::ScalarEvolutionWrapperPass>().getSE();
    bool changed = false;
    for (llvm::BasicBlock& block : function) changed |= run_on_block(block);
    return changed;
  }

 private:
  bool run_on_block(llvm::BasicBlock& block) {
    llvm::SmallVector<llvm::Instruction*, 32> memory;
    llvm::SmallVector<llvm::CallInst*, 8> image_reads;
    for (llvm::Instruction& instruction : block) {
      auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
      auto* callee = call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()) : nullptr;
      if (callee && read_image_functions_.count(callee)) {
        image_reads.push_back(call);
      } else if (llvm::isa<llvm::LoadInst>(instruction) || is_write(instruction, *aliases_)) {
        memory.push_back(&instruction);
      }
    }
    bool changed = merge_loads(memory);
    changed |= merge_image_reads(image_reads);
    if (changed) llvm::SimplifyInstructionsInBlock(&block, nullptr);
    return changed;
  }

  bool merge_loads(llvm::ArrayRef<llvm::Instruction*> memory) {
    bool changed = false;
    for (size_t later = memory.size(); later-- > 0;) {
      if (!is_plain_load(*memory[later])) continue;
      auto& load = llvm::cast<llvm::LoadInst>(*memory[later]);
      if (llvm::LoadInst* earlier = earlier_value(memory.take_front(later), load)) {
        load.replaceAllUsesWith(earlier);
        changed = true;
      }
    }
    return changed;
  }

  // The nearest earlier load that reads what `load` reads with nothing between that may write it; none otherwise.
  llvm::LoadInst* earlier_value(llvm::ArrayRef<llvm::Instruction*> before, llvm::LoadInst& load) {
    llvm::MemoryLocation location = llvm::MemoryLocation::get(&load);
    for (llvm::Instruction* instruction : llvm::reverse(before)) {
      if (auto* store = llvm::dyn_cast<llvm::StoreInst>(instruction)) {
        if (!aliases_->isNoAlias(llvm::MemoryLocation::get(store), location)) return nullptr;
        continue;
      }
      if (!llvm::isa<llvm::LoadInst>(instruction)) {
        if (llvm::isModSet(aliases_->getModRefInfo(instruction, location))) return nullptr;
        continue;
      }
      auto& candidate = llvm::cast<llvm::LoadInst>(*instruction);
      if (candidate.getType() != load.getType()) return nullptr;
      // An atomic load orders what follows it; a volatile one is only never merged.
      if (candidate.isAtomic()) return nullptr;
      if (candidate.isVolatile()) continue;
      if (aliases_->isMustAlias(llvm::MemoryLocation::get(&candidate), location)) return &candidate;
      if (same_by_evolution(candidate.getPointerOperand(), load.getPointerOperand())) return &candidate;
    }
    return nullptr;
  }

  // Whether scalar evolution proves `later` minus `earlier` to be 0; pointers only within one address space.
  bool same_by_evolution(llvm::Value* earlier, llvm::Value* later) {
    llvm::Type* earlier_type = earlier->getType()->getScalarType();
    llvm::Type* later_type = later->getType()->getScalarType();
    if (earlier_type->isPointerTy() != later_type->isPointerTy()) return false;
    if (earlier_type->isPointerTy() && earlier_type->getPointerAddressSpace() != later_type->getPointerAddressSpace())
      return false;
    if (!evolution_->isSCEVable(earlier->getType()) || !evolution_->isSCEVable(later->getType())) return false;
    const llvm::SCEV* difference = evolution_->getMinusSCEV(evolution_->getSCEV(later), evolution_->getSCEV(earlier));
    return !llvm::isa<llvm::SCEVCouldNotCompute>(difference) && difference->isZero();
  }

  bool merge_image_reads(llvm::ArrayRef<llvm::CallInst*> reads) {
    bool changed = false;
    for (size_t later = reads.size(); later-- > 0;) {
      llvm::CallInst& read = *reads[later];
      for (llvm::CallInst* earlier : llvm::reverse(reads.take_front(later))) {
        if (!same_image_read(*earlier, read)) continue;
        if (!read.use_empty()) {
          read.replaceAllUsesWith(earlier);
          changed = true;
        }
        break;
      }
    }
    return changed;
  }

  bool same_image_read(llvm::CallInst& earlier, llvm::CallInst& later) {
    if (earlier.getCalledOperand()->getName() != later.getCalledOperand()->getName()) return false;
    if (earlier.arg_size() < 3 || later.arg_size() < 3) return false;
    if (earlier.getArgOperand(0) != later.getArgOperand(0)) return false;
    if (!same_sampler(earlier.getArgOperand(1), later.getArgOperand(1))) return false;
    return same_coordinates(earlier.getArgOperand(2), later.getArgOperand(2));
  }

  static bool same_sampler(llvm::Value* earlier, llvm::Value* later) {
    auto* first = llvm::dyn_cast<llvm::CallInst>(earlier);
    auto* second = llvm::dyn_cast<llvm::CallInst>(later);
    auto initialiser = [](llvm::CallInst* call) {
      auto* callee = call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()) : nullptr;
      return callee && callee->getName() == kSamplerInitializerName && call->arg_size() > 0;
    };
    if (!initialiser(first) || !initialiser(second)) return false;
    auto* first_bits = llvm::dyn_cast<llvm::ConstantInt>(first->getArgOperand(0));
    auto* second_bits = llvm::dyn_cast<llvm::ConstantInt>(second->getArgOperand(0));
    if (second_bits) return first_bits == second_bits;
    return !first_bits;
  }

  bool same_coordinates(llvm::Value* earlier, llvm::Value* later) {
    if (earlier == later) return true;
    if (earlier->getType() != later->getType()) return false;
    auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(later->getType());
    if (!vector) return same_by_evolution(earlier, later);
    unsigned count = vector->getNumElements() == kPaddedCoordinate ? kMaxCoordinate : vector->getNumElements();
    if (count > kMaxCoordinate) return false;
    llvm::Value* first[kMaxCoordinate];
    llvm::Value* second[kMaxCoordinate];
    if (!collect_inserted_elements(earlier, count, first) || !collect_inserted_elements(later, count, second))
      return false;
    for (unsigned index = 0; index < count; ++index) {
      if (first[index] != second[index] && !same_by_evolution(first[index], second[index])) return false;
    }
    return true;
  }

  std::set<llvm::Function*> read_image_functions_;
  llvm::AAResults* aliases_ = nullptr;
  llvm::ScalarEvolution* evolution_ = nullptr;
};

char eliminate_loads_legacy::ID = 0;

}  // namespace

bool collect_inserted_elements(llvm::Value* value, unsigned count, llvm::Value** out) {
  std::fill_n(out, count, nullptr);
  unsigned filled = 0;
  auto* insertion = llvm::dyn_cast<llvm::InsertElementInst>(value);
  while (insertion && llvm::isa<llvm::ConstantInt>(insertion->getOperand(2))) {
    uint64_t index = llvm::cast<llvm::ConstantInt>(insertion->getOperand(2))->getZExtValue();
    if (index >= count) return filled == count;
    if (!out[index]) {
      out[index] = insertion->getOperand(1);
      ++filled;
    }
    insertion = llvm::dyn_cast<llvm::InsertElementInst>(insertion->getOperand(0));
  }
  return filled == count;
}

void initializeeliminate_loads_legacyPass(llvm::PassRegistry& registry) {
  clcc_register_pass<eliminate_loads_legacy>(registry, "Eliminate redundant load operations and read_image calls",
                                             "eliminate_loads");
}

llvm::FunctionPass* createEliminateLoadsPass() { return new eliminate_loads_legacy(); }

}  // namespace quor
