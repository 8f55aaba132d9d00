// Coarsens a kernel across work-items: each work-item of the new kernel does the work of f work-items of the old one
// in dimension d, one copy of the body after another, and its work-item queries tell each copy whose work it does:
//
//   out[get_global_id(0)] = 1;   =>   out[2 * get_global_id(0)] = 1;        (copy 0)
//                                     out[1 + 2 * get_global_id(0)] = 1;    (copy 1)
//
// The blocked mapping gives copy k of local id l the old local id l·f + k, the strided one l + k·L for the launch's
// local size L. The new kernel's launch divides the ranges by f, which "reqd_work_group_size_multiple" records.
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/UnifyFunctionExitNodes.h>

#include <set>

#include "compiler/opencl/kernel_transform_options.h"
#include "compiler/opencl/kernels/kernel_clones.h"
#include "compiler/opencl/kernels/kernel_codegen.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/kernels/transform_path.h"
#include "compiler/opencl/passes/kernel_stats.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/transform_legality.h"
#include "compiler/opencl/passes/work_item_names.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kTbaaRoot = "TBAA Root";
constexpr llvm::StringLiteral kWorkItemType = "work-item";

// The size heuristic without a factor: small kernels without nested loops.
constexpr unsigned kMaxLoopDepth = 1;
// Instruction counts up to and including each limit fall in its class. A kernel of 19 instructions
// gets factor 4, one of 20 to 99 gets factor 2, and one of 100 or more is left as it is.
constexpr size_t kSmallKernel = 19;
constexpr size_t kMediumKernel = 99;
constexpr uint32_t kSmallFactor = 4;
constexpr uint32_t kMediumFactor = 2;

using InstructionSet = llvm::SmallSetVector<llvm::CallInst*, 16>;

// Counts the instructions of all blocks, phi nodes and terminators included, so the limits above
// are in IR instructions and not in source statements.
size_t instruction_count(const llvm::Function& function) {
  size_t count = 0;
  for (const llvm::BasicBlock& block : function) count += block.size();
  return count;
}

// plan_for admits a kernel only when this is exactly 1. unroll_kernel depends on that: it takes
// the first returning block without checking that there is one, and chains the copies through it.
size_t returning_blocks(const llvm::Function& function) {
  return llvm::count_if(
      function, [](const llvm::BasicBlock& block) { return llvm::isa<llvm::ReturnInst>(block.getTerminator()); });
}

// Does the cloning and rewriting for one module. The built-in declarations and the TBAA node serve
// every kernel of the module, while the three call sets describe only the kernel being unrolled
// and are refilled for each.
class kernel_unroller_impl {
 public:
  kernel_unroller_impl(llvm::Module& module, bool stride)
      : module_(module), builder_(module.getContext()), metadata_(module.getContext()), stride_(stride) {
    // A built-in that the module does not declare leaves a null pointer here. The blocked mapping
    // can live with that, since it only rewrites calls that exist; the strided one needs three of
    // them and declares those later.
    global_id_fn = module.getFunction(kGlobalId);
    global_size_fn = module.getFunction(kGlobalSize);
    local_id_fn = module.getFunction(kLocalId);
    local_size_fn = module.getFunction(kLocalSize);
    enqueued_local_size_fn = module.getFunction(kEnqueuedLocalSize);
    group_id_fn = module.getFunction(kGroupId);
    // All copies' tags descend from this one root. TBAA can tell two accesses apart only within
    // the same tree, so a root for each copy would lose the separation.
    llvm::MDNode* root = metadata_.createTBAARoot(kTbaaRoot);
    work_item_tbaa_type = metadata_.createTBAANode(kWorkItemType, root);
  }

  // Clones the kernel once, then clones its body again into the same function for each further
  // copy, joining the copies end to end. The map always leads from the original kernel to the
  // newest copy, so each copy must be rewritten and tagged before the next one is cloned. The
  // original keeps its body, and the calls and accesses collected from it serve as keys into the
  // map.
  llvm::Function* unroll_kernel(llvm::Function& kernel, llvm::StringRef suffix, uint32_t factor, unsigned dimension) {
    llvm::BasicBlock* exit = &*llvm::find_if(
        kernel, [](const llvm::BasicBlock& block) { return llvm::isa<llvm::ReturnInst>(block.getTerminator()); });
    llvm::BasicBlock* entry = &kernel.getEntryBlock();
    collect_work_item_calls(kernel);
    llvm::SmallVector<llvm::Instruction*, 32> accesses = collect_memory_accesses(kernel);
    llvm::ValueToValueMapTy map;
    llvm::Function* unrolled = clcc_clone_kernel(module_, kernel, suffix, map);
    // The other dimensions keep factor 1: unrolling by 2 in dimension 0 records {2, 1, 1}.
    uint32_t factors[kDimensions] = {1, 1, 1};
    factors[dimension] = factor;
    clcc_update_wgs_multiple(module_, *unrolled, factors);
    if (stride_) declare_group_builtins();
    for (uint32_t copy = 0; copy < factor; ++copy) {
      if (copy > 0) {
        // The previous copy's exit has to be fetched now, because the cloning below overwrites the
        // map's entries for blocks and instructions with those of the new copy.
        auto* previous = llvm::cast<llvm::BasicBlock>(map[exit]);
        // Cloning adds the kernel's attachments once more; the unrolled kernel keeps its own.
        llvm::SmallVector<std::pair<unsigned, llvm::MDNode*>, 8> attachments;
        unrolled->getAllMetadata(attachments);
        llvm::SmallVector<llvm::ReturnInst*, 4> returns;
        // The arguments are still mapped from the first clone, so every copy works on the same
        // arguments of the unrolled kernel. Only the body is added again.
        llvm::CloneFunctionInto(unrolled, &kernel, map, llvm::CloneFunctionChangeType::GlobalChanges, returns);
        unrolled->clearMetadata();
        for (auto [kind, node] : attachments) unrolled->setMetadata(kind, node);
        auto* next = llvm::cast<llvm::BasicBlock>(map[entry]);
        // The previous copy's return becomes a branch to the entry of the new copy. With factor 3
        // the control runs copy 0, copy 1, copy 2, and only copy 2 still returns.
        llvm::Instruction* ending = previous->getTerminator();
        llvm::BranchInst::Create(next, ending)->setDebugLoc(ending->getDebugLoc());
        ending->eraseFromParent();
      }
      if (rewrite_work_item_queries(map, factor, copy, dimension)) clcc_named_md_add(module_, &kernel, kRelinkListName);
      tag_work_item_accesses(accesses, map, copy);
    }
    return unrolled;
  }

 private:
  // Sorts the direct calls of the original kernel by the formula they need. Calls that the
  // rewriting adds later are in none of the sets, so they keep returning the new launch's own
  // values, which the strided formulas rely on.
  void collect_work_item_calls(llvm::Function& kernel) {
    global_id_calls.clear();
    local_id_calls.clear();
    size_calls.clear();
    for (llvm::Instruction& instruction : llvm::instructions(kernel)) {
      auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
      auto* callee = call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()) : nullptr;
      // Past this test the callee is not null, so a built-in missing from the module, whose field
      // is null, matches no call.
      if (!callee) continue;
      if (callee == global_id_fn) {
        global_id_calls.insert(call);
      } else if (callee == local_id_fn) {
        local_id_calls.insert(call);
      } else if (callee == global_size_fn || callee == local_size_fn || callee == enqueued_local_size_fn) {
        size_calls.insert(call);
      }
    }
  }

  // Gathers plain loads and stores only; atomic instructions and calls get no tag.
  static llvm::SmallVector<llvm::Instruction*, 32> collect_memory_accesses(llvm::Function& kernel) {
    llvm::SmallVector<llvm::Instruction*, 32> accesses;
    for (llvm::Instruction& instruction : llvm::instructions(kernel)) {
      if (llvm::isa<llvm::LoadInst>(instruction) || llvm::isa<llvm::StoreInst>(instruction))
        accesses.push_back(&instruction);
    }
    return accesses;
  }

  // Declares what the strided formulas call, for a kernel that may use none of it itself. The
  // result type is an integer as wide as a pointer of address space 0, which is size_t, and the
  // parameter is the 32-bit dimension index. Declarations already present are kept.
  void declare_group_builtins() {
    const llvm::DataLayout& layout = module_.getDataLayout();
    llvm::LLVMContext& context = module_.getContext();
    llvm::Type* size = llvm::Type::getIntNTy(context, layout.getPointerSizeInBits(0));
    llvm::Type* dimension = llvm::Type::getInt32Ty(context);
    auto declare = [&](llvm::StringRef name, llvm::Function*& field) {
      if (field) return;
      field = llvm::cast<llvm::Function>(module_.getOrInsertFunction(name, size, dimension).getCallee());
    };
    declare(kLocalSize, local_size_fn);
    declare(kGroupId, group_id_fn);
    declare(kLocalId, local_id_fn);
  }

  // The global, local and enqueued local size share one formula, the same for both mappings and
  // for every copy, so they need only one kind.
  enum class Query { GlobalId, LocalId, Size };

  bool rewrite_work_item_queries(llvm::ValueToValueMapTy& map, uint32_t factor, uint32_t copy, unsigned dimension) {
    bool introduced = false;
    for (llvm::CallInst* call : global_id_calls)
      introduced |= rewrite(*call, Query::GlobalId, map, factor, copy, dimension);
    for (llvm::CallInst* call : local_id_calls)
      introduced |= rewrite(*call, Query::LocalId, map, factor, copy, dimension);
    // The result is ignored because the size formula only multiplies and adds no built-in call.
    for (llvm::CallInst* call : size_calls) rewrite(*call, Query::Size, map, factor, copy, dimension);
    return introduced;
  }

  // Rewrites copy `copy` of `call`; whether built-in calls were added.
  bool rewrite(llvm::CallInst& call, Query query, llvm::ValueToValueMapTy& map, uint32_t factor, uint32_t copy,
               unsigned dimension) {
    // A query for another constant dimension is already right, as only the ranges of the unrolled
    // dimension were divided. An index known only at run time goes on and is decided by a select.
    auto* constant = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(0));
    if (constant && constant->getZExtValue() != dimension) return false;
    auto* mapped = llvm::cast<llvm::CallInst>(map[&call]);
    llvm::Value* argument = mapped->getArgOperand(0);
    // The uses are recorded before anything is built. The new arithmetic uses the query's result
    // too, and replacing all uses afterwards would make it depend on itself.
    llvm::SmallVector<llvm::Use*, 8> uses;
    for (llvm::Use& use : mapped->uses()) uses.push_back(&use);
    // The new value uses the query's own result, so it follows the call.
    builder_.SetInsertPoint(mapped->getNextNode());
    builder_.SetCurrentDebugLocation(mapped->getDebugLoc());
    llvm::Type* type = call.getType();
    llvm::Value* times = llvm::ConstantInt::get(type, factor);
    llvm::Value* index = llvm::ConstantInt::get(type, copy);
    llvm::Value* value = nullptr;
    bool introduced = false;
    if (query == Query::Size) {
      // The launch's range was divided by the factor, so multiplying gives back the size the
      // kernel was written for: 8 work-items with factor 2 report 16.
      value = builder_.CreateNUWMul(times, mapped);
    } else if (!stride_) {
      // With factor 2 and a query result of 3, copy 0 sees 6 and copy 1 sees 7, so one new
      // work-item covers two neighbouring old ones.
      value = builder_.CreateNUWMul(times, mapped);
      if (copy != 0) value = builder_.CreateNUWAdd(index, value);
    } else if (query == Query::GlobalId) {
      // An old group held f·L work-items, so the old global id is group·L·f + l + k·L. With L = 4,
      // f = 2, group 1 and local id 3, copy 0 gives 8 + 3 = 11 and copy 1 gives 15.
      llvm::Value* size = builder_.CreateCall(local_size_fn, {argument});
      llvm::Value* group = builder_.CreateCall(group_id_fn, {argument});
      llvm::Value* local = builder_.CreateCall(local_id_fn, {argument});
      value = builder_.CreateNUWAdd(builder_.CreateNUWMul(builder_.CreateNUWMul(size, group), times), local);
      if (copy != 0) value = builder_.CreateNUWAdd(value, builder_.CreateNUWMul(size, index));
      introduced = true;
    } else {
      // Copy 0 keeps the local id as it is, and copy k adds k·L. With L = 4, local id 3 becomes 7
      // in copy 1.
      value = mapped;
      if (copy != 0) {
        llvm::Value* size = builder_.CreateCall(local_size_fn, {argument});
        value = builder_.CreateNUWAdd(mapped, builder_.CreateNUWMul(size, index));
      }
      introduced = true;
    }
    // For an index known only at run time both values are computed, and the plain query result is
    // chosen whenever the index names another dimension.
    if (!constant) {
      llvm::Value* wanted = builder_.CreateICmpEQ(llvm::ConstantInt::get(argument->getType(), dimension), argument);
      value = builder_.CreateSelect(wanted, value, mapped);
    }
    for (llvm::Use* use : uses) use->set(value);
    return introduced;
  }

  // The accesses of different copies are of different work-items, which do not reach each other's memory.
  void tag_work_item_accesses(llvm::ArrayRef<llvm::Instruction*> accesses, llvm::ValueToValueMapTy& map,
                              uint32_t copy) {
    // Each copy has a struct type named after its number, with the shared work-item type at that
    // offset. Tags of one copy are equal, while those of two copies have unrelated base types. Any
    // TBAA tag the access had before is replaced.
    llvm::MDNode* structure =
        metadata_.createTBAAStructTypeNode(std::to_string(copy), {{work_item_tbaa_type, static_cast<uint64_t>(copy)}});
    llvm::MDNode* tag = metadata_.createTBAAStructTagNode(structure, work_item_tbaa_type, copy);
    for (llvm::Instruction* access : accesses) {
      if (auto* mapped = llvm::dyn_cast_or_null<llvm::Instruction>(map.lookup(access)))
        mapped->setMetadata(llvm::LLVMContext::MD_tbaa, tag);
    }
  }

  llvm::Module& module_;
  llvm::IRBuilder<> builder_;
  llvm::MDBuilder metadata_;
  bool stride_;
  llvm::Function* global_id_fn = nullptr;
  llvm::Function* global_size_fn = nullptr;
  llvm::Function* local_id_fn = nullptr;
  llvm::Function* local_size_fn = nullptr;
  llvm::Function* enqueued_local_size_fn = nullptr;
  llvm::Function* group_id_fn = nullptr;
  llvm::MDNode* work_item_tbaa_type = nullptr;
  InstructionSet global_id_calls;
  InstructionSet local_id_calls;
  InstructionSet size_calls;
};

class kernel_unroller : public llvm::ModulePass {
 public:
  static char ID;
  explicit kernel_unroller(const clcc_unroller_options& options) : ModulePass(ID), options_(options) {}

  llvm::StringRef getPassName() const override { return "CLCC kernel unroller"; }

  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override {
    usage.addRequired<kernel_transformation_analysis_legacy>();
    usage.addRequired<llvm::UnifyFunctionExitNodesLegacyPass>();
    usage.addRequired<kernel_stats_legacy>();
  }

  // The exits of the listed functions are merged first, for the effect on the function and not for
  // a result, so that a kernel with several returns can still meet the single-exit condition in
  // plan_for.
  bool runOnModule(llvm::Module& module) override {
    legality_ = &getAnalysis<kernel_transformation_analysis_legacy>();
    for (llvm::Function& function : module) {
      if (!function.isDeclaration() && clcc_named_md_contains(module, &function, kTransformListName))
        getAnalysis<llvm::UnifyFunctionExitNodesLegacyPass>(function);
    }
    return unroll_module(module);
  }

 private:
  // Puts on the transform list, in place of each unrolled kernel, its new version, and keeps the
  // others. The list is rebuilt only after the walk, because the walk itself reads it to choose
  // functions.
  bool unroll_module(llvm::Module& module) {
    kernel_unroller_impl copies(module, options_.stride);
    llvm::SmallVector<llvm::Function*, 8> kept;
    bool changed = false;
    for (llvm::Function& function : module) {
      if (function.isDeclaration() || !clcc_named_md_contains(module, &function, kTransformListName)) continue;
      std::optional<std::pair<uint32_t, unsigned>> plan = plan_for(function);
      if (!plan) {
        kept.push_back(&function);
        continue;
      }
      auto [factor, dimension] = *plan;
      std::string suffix = unroll_name_suffix(dimension, factor, options_.stride);
      kept.push_back(copies.unroll_kernel(function, suffix, factor, dimension));
      changed = true;
    }
    clcc_erase_named_md(module, kTransformListName);
    for (llvm::Function* function : kept) clcc_named_md_add(module, function, kTransformListName);
    return changed;
  }

  // The factor and the dimension by which `function` is unrolled, or none for a function that stays as it is.
  std::optional<std::pair<uint32_t, unsigned>> plan_for(llvm::Function& function) {
    // These conditions hold even when the options give both factor and dimension. A kernel that
    // never returns has no returning block and is refused here too.
    if (!clcc_is_kernel(function) || returning_blocks(function) != 1 || legality_->is_illegal(function))
      return std::nullopt;
    unsigned dimension = options_.dimension;
    // Without a given dimension the lowest one the kernel uses is taken. A kernel using only
    // dimension 1 is unrolled there, and one using none stays as it is. A given dimension is not
    // checked for use.
    if (!options_.dimension_given) {
      dimension = 0;
      while (dimension < kDimensions && !legality_->uses_dimension(function, dimension)) ++dimension;
      if (dimension == kDimensions) return std::nullopt;
    }
    uint32_t factor = options_.factor;
    // A given factor skips the loop and size limits altogether.
    if (!options_.factor_given) {
      if (get_kernel_stats(function)->max_loop_depth > kMaxLoopDepth) return std::nullopt;
      size_t size = instruction_count(function);
      if (size > kMediumKernel) return std::nullopt;
      factor = size <= kSmallKernel ? kSmallFactor : kMediumFactor;
    }
    clcc_fit_to_work_group(function, factor, dimension);
    // Tested after the fit, so it catches a factor of 0 or 1 from either the options or the fit;
    // one copy would change nothing.
    if (factor <= 1) return std::nullopt;
    return std::pair{factor, dimension};
  }

  // The statistics of `function`, measured on demand.
  kernel_stats* get_kernel_stats(llvm::Function& function) { return &getAnalysis<kernel_stats_legacy>(function); }

  // Held by reference, so the options must outlive the pass.
  const clcc_unroller_options& options_;
  const kernel_transformation_analysis_legacy* legality_ = nullptr;
};

char kernel_unroller::ID = 0;

}  // namespace

llvm::ModulePass* createKernelUnrollerPass(const clcc_unroller_options& options) {
  return new kernel_unroller(options);
}

}  // namespace quor
