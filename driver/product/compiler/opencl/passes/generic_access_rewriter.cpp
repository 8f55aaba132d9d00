// Turns every load and store through a generic pointer into one in a specific address space. Where the code shows
// what the pointer was cast from, the access uses that space:
//
//   %p = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*   =>   store i32 %v, i32 addrspace(1)* %g
//   store i32 %v, i32 addrspace(4)* %p
//
// Elsewhere the access asks at run time, global first, then local, and otherwise private:
//
//   %v = load i32, i32 addrspace(4)* %p   =>   if (__to_global(%p)) load global
//                                               else if (%p in the local segment) load __to_local(%p)
//                                               else load private
//                                               %v = phi of the three
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>

#include "compiler/opencl/passes/builtin_calls.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kBlockPrefix = "gas_rw";
constexpr llvm::StringLiteral kBeforeBlock = "gas_rw_prels";
constexpr llvm::StringLiteral kAfterBlock = "gas_rw_postls";
constexpr llvm::StringLiteral kTrueSuffix = "_true";
constexpr llvm::StringLiteral kTestSuffix = "_cond";

// The table's rows in the order of the dispatch's steps: private, local, then global.
constexpr unsigned kPrivateRow = 2;
constexpr unsigned kLocalRow = 1;
constexpr unsigned kGlobalRow = 0;
constexpr unsigned kDispatchOrder[] = {kPrivateRow, kLocalRow, kGlobalRow};

struct DeferredAccess {
  llvm::Instruction* access;
  llvm::PointerType* pointer_type;
  llvm::MaybeAlign alignment;
  bool is_volatile;
  bool atomic;
  llvm::AtomicOrdering ordering;
  llvm::SyncScope::ID scope;
};

llvm::Value* pointer_of(llvm::Instruction& access) {
  if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&access)) return load->getPointerOperand();
  return llvm::cast<llvm::StoreInst>(access).getPointerOperand();
}

DeferredAccess describe(llvm::Instruction& access) {
  auto* type = llvm::cast<llvm::PointerType>(pointer_of(access)->getType()->getScalarType());
  if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&access))
    return {load,
            type,
            load->getAlign(),
            load->isVolatile(),
            load->isAtomic(),
            load->getOrdering(),
            load->getSyncScopeID()};
  auto& store = llvm::cast<llvm::StoreInst>(access);
  return {&store,
          type,
          store.getAlign(),
          store.isVolatile(),
          store.isAtomic(),
          store.getOrdering(),
          store.getSyncScopeID()};
}

// The same access through `pointer`, just before `before`, unnamed and without the old one's metadata.
llvm::Instruction* make_access(const DeferredAccess& old, llvm::Value* pointer, llvm::Instruction* before) {
  llvm::Type* type = old.pointer_type->getPointerElementType();
  llvm::Instruction* created = nullptr;
  if (auto* store = llvm::dyn_cast<llvm::StoreInst>(old.access)) {
    auto* made = new llvm::StoreInst(store->getValueOperand(), pointer, old.is_volatile, before);
    if (old.alignment) made->setAlignment(*old.alignment);
    if (old.atomic) made->setAtomic(old.ordering, old.scope);
    created = made;
  } else {
    auto* made = new llvm::LoadInst(type, pointer, "", old.is_volatile, before);
    if (old.alignment) made->setAlignment(*old.alignment);
    if (old.atomic) made->setAtomic(old.ordering, old.scope);
    created = made;
  }
  return created;
}

// The specific pointer that the code gives the access, made before it; null when the code does not tell.
llvm::Value* specific_pointer(llvm::Instruction& access, llvm::Value* pointer,
                              llvm::SmallPtrSetImpl<llvm::AddrSpaceCastInst*>& casts) {
  auto* type = llvm::cast<llvm::PointerType>(pointer->getType());
  llvm::Type* pointee = type->getPointerElementType();
  if (auto* cast = llvm::dyn_cast<llvm::AddrSpaceCastInst>(pointer)) {
    casts.insert(cast);
    llvm::Value* source = cast->getPointerOperand();
    auto* source_type = llvm::cast<llvm::PointerType>(source->getType()->getScalarType());
    if (source_type->getPointerElementType() == pointee) return source;
    return new llvm::BitCastInst(source, llvm::PointerType::get(pointee, source_type->getAddressSpace()), "", &access);
  }
  if (!llvm::isa<llvm::GetElementPtrInst>(pointer) && !llvm::isa<llvm::BitCastInst>(pointer)) return nullptr;
  llvm::Value* step = pointer;
  while (llvm::isa<llvm::GetElementPtrInst>(step) || llvm::isa<llvm::BitCastInst>(step))
    step = llvm::cast<llvm::Instruction>(step)->getOperand(0);
  auto* origin = llvm::dyn_cast<llvm::AddrSpaceCastInst>(step);
  if (!origin) return nullptr;
  unsigned space = origin->getPointerOperand()->getType()->getScalarType()->getPointerAddressSpace();
  return new llvm::AddrSpaceCastInst(pointer, llvm::PointerType::get(pointee, space), "", &access);
}

// Phase 1: the accesses whose space the code tells; the others are returned for a dispatch.
void rewrite_known_spaces(llvm::Function& function, llvm::SmallVectorImpl<DeferredAccess>& deferred) {
  llvm::SmallPtrSet<llvm::AddrSpaceCastInst*, 8> casts;
  for (llvm::BasicBlock& block : function) {
    llvm::SmallVector<llvm::Instruction*, 8> rewritten;
    for (llvm::Instruction& instruction : block) {
      if (!llvm::isa<llvm::LoadInst>(instruction) && !llvm::isa<llvm::StoreInst>(instruction)) continue;
      llvm::Value* pointer = pointer_of(instruction);
      if (pointer->getType()->getScalarType()->getPointerAddressSpace() != AddressSpace::Generic) continue;
      llvm::Value* specific = specific_pointer(instruction, pointer, casts);
      if (!specific) {
        deferred.push_back(describe(instruction));
        continue;
      }
      llvm::Instruction* replacement = make_access(describe(instruction), specific, &instruction);
      instruction.replaceAllUsesWith(replacement);
      rewritten.push_back(&instruction);
    }
    for (llvm::Instruction* old : rewritten) old->eraseFromParent();
  }
  for (llvm::AddrSpaceCastInst* cast : casts) {
    if (cast->use_empty()) cast->eraseFromParent();
  }
}

struct DispatchStep {
  llvm::Instruction* access;
  llvm::BasicBlock* block;
  llvm::BasicBlock* test;
};

// The pointer of `access` as a pointer into the query's space, asked at the end of `block` or before `before`. Where
// `inside` is given, it receives the test of whether the pointer lies in that space.
llvm::Value* query_pointer(const DeferredAccess& access, const clcc_address_space_query& query, llvm::Module& module,
                           llvm::BasicBlock* block, llvm::Instruction* before, llvm::Value** inside = nullptr) {
  llvm::LLVMContext& context = module.getContext();
  auto* generic = llvm::Type::getInt8PtrTy(context, AddressSpace::Generic);
  auto* answer = llvm::Type::getInt8PtrTy(context, query.address_space);
  llvm::FunctionCallee callee = module.getOrInsertFunction(query.name, answer, generic);
  auto place = [&](llvm::Instruction* made) {
    if (before) {
      made->insertBefore(before);
    } else {
      block->getInstList().push_back(made);
    }
    return made;
  };
  llvm::Value* pointer = pointer_of(*access.access);
  auto* asked = place(new llvm::BitCastInst(pointer, generic));
  auto* call = llvm::cast<llvm::CallInst>(place(llvm::CallInst::Create(callee, {asked})));
  auto* typed = place(new llvm::BitCastInst(
      call, llvm::PointerType::get(access.pointer_type->getPointerElementType(), query.address_space)));
  llvm::Value* in_segment = nullptr;
  lowerAddressSpaceQuery(*call, query.name, &in_segment);
  if (inside) {
    // Local memory starts at offset 0, which is also its null pointer: a pointer to the first local object is
    // recognised by its segment alone. No global object lies at the null address.
    *inside = in_segment ? in_segment
                         : place(new llvm::ICmpInst(
                               llvm::CmpInst::ICMP_NE, typed,
                               llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(typed->getType()))));
  }
  return typed;
}

// Phase 2: one access, made three times behind the queries.
void dispatch(const DeferredAccess& access, llvm::Module& module) {
  llvm::Instruction& old = *access.access;
  llvm::LLVMContext& context = module.getContext();
  llvm::BasicBlock* own = old.getParent();
  if (&own->front() != &old) own = own->splitBasicBlock(&old, kBeforeBlock);
  llvm::BasicBlock* after = own->splitBasicBlock(old.getNextNode(), kAfterBlock);
  llvm::SmallVector<llvm::Instruction*, 4> predecessors;
  for (llvm::User* user : own->users()) {
    if (auto* terminator = llvm::dyn_cast<llvm::Instruction>(user); terminator && terminator->isTerminator())
      predecessors.push_back(terminator);
  }
  llvm::Function& function = *own->getParent();
  llvm::SmallVector<DispatchStep, 3> steps;
  llvm::BasicBlock* otherwise = own;
  for (unsigned row : kDispatchOrder) {
    const clcc_address_space_query& query = clcc_to_address_space_table[row];
    if (row == kPrivateRow) {
      llvm::Value* pointer = query_pointer(access, query, module, nullptr, &old);
      llvm::Instruction* made = make_access(access, pointer, &old);
      made->setDebugLoc(old.getDebugLoc());
      steps.push_back({made, own, nullptr});
      continue;
    }
    auto* taken =
        llvm::BasicBlock::Create(context, (kBlockPrefix + query.name + kTrueSuffix).str(), &function, otherwise);
    auto* test = llvm::BasicBlock::Create(context, (kBlockPrefix + query.name + kTestSuffix).str(), &function, taken);
    llvm::Value* inside = nullptr;
    llvm::Value* pointer = query_pointer(access, query, module, test, nullptr, &inside);
    llvm::BranchInst::Create(taken, otherwise, inside, test);
    auto* branch = llvm::BranchInst::Create(after, taken);
    steps.push_back({make_access(access, pointer, branch), taken, test});
    otherwise = test;
  }
  for (llvm::Instruction* terminator : predecessors) {
    for (unsigned index = 0; index < terminator->getNumSuccessors(); ++index) {
      if (terminator->getSuccessor(index) == own) terminator->setSuccessor(index, steps.back().test);
    }
  }
  if (llvm::isa<llvm::LoadInst>(old)) {
    auto* merged = llvm::PHINode::Create(old.getType(), steps.size(), "", &after->front());
    for (const DispatchStep& step : steps) merged->addIncoming(step.access, step.block);
    old.replaceAllUsesWith(merged);
  }
  old.eraseFromParent();
}

class GASLdStRewriterLegacyPass : public llvm::ModulePass {
 public:
  static char ID;
  GASLdStRewriterLegacyPass() : ModulePass(ID) {}

  bool runOnModule(llvm::Module& module) override {
    llvm::SmallVector<DeferredAccess, 16> deferred;
    for (llvm::Function& function : module) rewrite_known_spaces(function, deferred);
    for (const DeferredAccess& access : deferred) dispatch(access, module);
    return true;
  }
};

char GASLdStRewriterLegacyPass::ID = 0;

}  // namespace

void initializeGASLdStRewriterLegacyPassPass(llvm::PassRegistry& registry) {
  clcc_register_pass<GASLdStRewriterLegacyPass>(
      registry, "Replace loads and stores to generic address space to AS specific loads and stores", "GASLdStRewriter");
}

llvm::ModulePass* createGASLdStRewriterPass() { return new GASLdStRewriterLegacyPass(); }

}  // namespace quor
