// Functions become illegal bottom-up in the call graph, so that a caller of an illegal function is illegal too.
#include "compiler/opencl/passes/transform_legality.h"

#include <llvm/ADT/SCCIterator.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

struct IllegalFamily {
  llvm::StringLiteral prefix;
  bool whole;  // The name is the prefix, rather than longer.
};

constexpr IllegalFamily kIllegalFamilies[] = {
    {"atom_", false},
    {"atomic_", false},
    {"async_work_group_", false},
    {"wait_group_events", true},
};

// The id queries by their plain names and as the GPU's own; sizes are recognised by clcc_is_work_size_builtin.
constexpr llvm::StringLiteral kWorkItemIds[] = {"get_global_id", "get_local_id", "ves.gid", "ves.lid"};
constexpr unsigned kDimensions = 3;
constexpr llvm::StringLiteral kMangledPrefix = "_Z";

bool in_illegal_family(const llvm::Function& function) {
  clcc_builtin_name name;
  if (!clcc_parse_builtin_mangled_name(function, name)) return false;
  llvm::StringRef base = name.base();
  return llvm::any_of(kIllegalFamilies, [&](const IllegalFamily& family) {
    return family.whole ? base == family.prefix : base.size() > family.prefix.size() && base.startswith(family.prefix);
  });
}

// Whether `function` is a work-item id or size query, mangled, plain or the GPU's own.
bool is_work_item_query(const llvm::Function& function, bool& mangled) {
  llvm::StringRef name = function.getName();
  mangled = false;
  if (llvm::is_contained(kWorkItemIds, name)) return true;
  if (clcc_is_work_size_builtin(name)) {
    mangled = name.startswith(kMangledPrefix);
    return true;
  }
  mangled = clcc_is_work_item_id_builtin(function);
  return mangled;
}

}  // namespace

char kernel_transformation_analysis_legacy::ID = 0;

void kernel_transformation_analysis_legacy::getAnalysisUsage(llvm::AnalysisUsage& usage) const {
  usage.addRequired<llvm::CallGraphWrapperPass>();
  usage.setPreservesAll();
}

bool kernel_transformation_analysis_legacy::runOnModule(llvm::Module& module) {
  for (const llvm::Function& function : module) {
    if (in_illegal_family(function)) illegal_.insert(&function);
  }
  llvm::CallGraph& graph = getAnalysis<llvm::CallGraphWrapperPass>().getCallGraph();
  std::set<const llvm::Function*> asks;
  for (auto component = llvm::scc_begin(&graph); !component.isAtEnd(); ++component) {
    for (llvm::CallGraphNode* node : *component) {
      llvm::Function* function = node->getFunction();
      if (!function || illegal_.count(function)) continue;
      scan(*function, asks);
    }
  }
  return false;
}

// Stops at the first thing that makes `function` illegal.
void kernel_transformation_analysis_legacy::scan(llvm::Function& function, std::set<const llvm::Function*>& asks) {
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    if (llvm::isa<llvm::UnreachableInst>(instruction)) {
      illegal_.insert(&function);
      return;
    }
    auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
    auto* callee = call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()->stripPointerCasts()) : nullptr;
    if (!callee) continue;
    if (illegal_.count(callee) || asks.count(callee) || callee->getIntrinsicID() == llvm::Intrinsic::trap ||
        callee->hasFnAttribute(llvm::Attribute::Convergent)) {
      illegal_.insert(&function);
      return;
    }
    bool mangled = false;
    if (!is_work_item_query(*callee, mangled)) continue;
    if (call->getCalledOperand() != callee || callee->arg_size() != 1) {
      illegal_.insert(&function);
      return;
    }
    asks.insert(&function);
    if (!mangled) continue;
    // A dimension that the code computes may be any of them, which no transformation can follow.
    auto* dimension = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0));
    if (!dimension) {
      illegal_.insert(&function);
      return;
    }
    clcc_query_mask mask = clcc_work_item_query_mask(*callee, call);
    for (unsigned asked = 0; asked < kDimensions; ++asked) {
      if (clcc_query_mask_has_dimension(mask, asked)) dimension_users_[asked].insert(&function);
    }
  }
}

void initializekernel_transformation_analysis_legacyPass(llvm::PassRegistry& registry) {
  clcc_register_pass<kernel_transformation_analysis_legacy>(registry, "Analysis for kernel transformations",
                                                            "kernel_transformation_analysis", /*is_analysis=*/true);
}

}  // namespace quor
