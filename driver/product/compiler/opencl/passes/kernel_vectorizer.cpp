// Which kernels are vectorised, along which dimension and by how many lanes; the new kernel and its work-item queries.
#include "compiler/opencl/passes/kernel_vectorizer.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/UnifyFunctionExitNodes.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/kernel_transform_options.h"
#include "compiler/opencl/kernels/kernel_clones.h"
#include "compiler/opencl/kernels/kernel_codegen.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/kernels/transform_path.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/transform_legality.h"
#include "compiler/opencl/passes/uniform_variables.h"
#include "compiler/opencl/passes/work_item_names.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kHeuristics = "heuristics";
constexpr llvm::StringLiteral kVectorTypeHint = "vec_type_hint";
// The vector lengths that OpenCL C defines; the constructor copies them into allowed_lane_counts.
constexpr uint32_t kLaneCounts[] = {2, 3, 4, 8, 16};

// The operands of a "heuristics" entry.
enum HeuristicsOperand : unsigned { kHeuristicsKernel = 0, kHeuristicsWidthClass = 1, kHeuristicsRefuse = 2 };

// A hint fills one 128-bit register with its type: char gives 16 lanes, int 4, long 2.
constexpr uint64_t kHintedBits = 128;
// The width classes of "heuristics" and the widths they give; a class above the last is refused.
constexpr uint64_t kWideClass = 1;
// Class 1 gives width 4, class 0 and classes 2 to 8 give width 2, and class 9 and above leave the
// kernel scalar.
constexpr uint64_t kLastClass = 8;
constexpr uint32_t kWideClassWidth = 4;
constexpr uint32_t kOtherClassWidth = 2;

size_t returning_blocks(const llvm::Function& function) {
  return llvm::count_if(
      function, [](const llvm::BasicBlock& block) { return llvm::isa<llvm::ReturnInst>(block.getTerminator()); });
}

// The first entry of "heuristics" for `kernel`, or null.
const llvm::MDNode* heuristics_of(const llvm::Function& kernel) {
  // A module without the list has no entry for any kernel. Entries without operands, or whose
  // first operand is null or no value, are passed over.
  const llvm::NamedMDNode* list = kernel.getParent()->getNamedMetadata(kHeuristics);
  if (!list) return nullptr;
  for (const llvm::MDNode* node : list->operands()) {
    if (node->getNumOperands() == 0) continue;
    auto* named = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(node->getOperand(kHeuristicsKernel).get());
    if (named && named->getValue() == &kernel) return node;
  }
  return nullptr;
}

// The called function when the call names it directly.
llvm::Function* direct_callee(llvm::Instruction& instruction) {
  // An indirect call, or one through a constant expression, gives null, as does any instruction
  // that is not a call.
  auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
  return call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()) : nullptr;
}

}  // namespace

char kernel_vectorizer::ID = 0;

kernel_vectorizer::kernel_vectorizer(const clcc_vectorizer_options& options)
    : ModulePass(ID), options(options), allowed_lane_counts(std::begin(kLaneCounts), std::end(kLaneCounts)) {}

kernel_vectorizer::~kernel_vectorizer() = default;

void kernel_vectorizer::getAnalysisUsage(llvm::AnalysisUsage& usage) const {
  usage.addRequired<kernel_transformation_analysis_legacy>();
  usage.addRequired<llvm::UnifyFunctionExitNodesLegacyPass>();
  usage.addRequired<UniformVariableAnalysisLegacy>();
}

// The analyses are fetched before the work starts, since the checks in vectorize_module read them
// through these members.
bool kernel_vectorizer::runOnModule(llvm::Module& module) {
  analysis = &getAnalysis<kernel_transformation_analysis_legacy>();
  uniformity = &getAnalysis<UniformVariableAnalysisLegacy>();
  return vectorize_module(module);
}

// Decides for each listed kernel and puts the vector form in the list in its place; refused
// functions stay listed unchanged. The module, data layout, dimension and width are passed to the
// other methods through members, so they must be set before vectorize_kernel runs.
bool kernel_vectorizer::vectorize_module(llvm::Module& module) {
  this->module = &module;
  data_layout = &module.getDataLayout();
  llvm::SmallVector<llvm::Function*, 8> kept;
  bool changed = false;
  for (llvm::Function& function : module) {
    if (function.isDeclaration() || !clcc_named_md_contains(module, &function, kTransformListName)) continue;
    // These checks do not depend on the dimension, so they come before one is chosen. Control that
    // depends on a lane's own result rules out every dimension.
    bool candidate = clcc_is_kernel(function) && returning_blocks(function) == 1 && !analysis->is_illegal(function) &&
                     !has_lane_dependent_control(function);
    if (!candidate) {
      kept.push_back(&function);
      continue;
    }
    // Reset for each function, as the choice made for the previous kernel would otherwise carry
    // over.
    dimension = options.dimension;
    width = options.width;
    bool chosen = false;
    // A given dimension is only checked for uniform control flow. Otherwise the lowest dimension
    // that is both used and uniform wins: a kernel using 0 and 1 that branches on its id in
    // dimension 0 alone can still be vectorised along 1.
    if (options.dimension_given) {
      chosen = has_uniform_control_flow(function, dimension);
    } else {
      for (unsigned tried = 0; tried < kDimensions && !chosen; ++tried) {
        if (!analysis->uses_dimension(function, tried) || !has_uniform_control_flow(function, tried)) continue;
        dimension = tried;
        chosen = true;
      }
    }
    if (chosen && !options.width_given) chosen = choose_width(function, width);
    if (chosen) clcc_fit_to_work_group(function, width, dimension);
    // Width 1 or less means there is nothing to widen, whether it came from the options or from
    // the fit above.
    if (!chosen || width <= 1) {
      kept.push_back(&function);
      continue;
    }
    kept.push_back(vectorize_kernel(function, vectorize_name_suffix(dimension, width)));
    changed = true;
  }
  // Replaced only now, because the loop above reads the list to find its functions.
  clcc_erase_named_md(module, kTransformListName);
  for (llvm::Function* function : kept) clcc_named_md_add(module, function, kTransformListName);
  return changed;
}

// A refusal in "heuristics" beats everything, then a usable type hint decides, and the width class
// comes last. Without a usable hint or an entry the kernel is not vectorised. When the result is
// false, `chosen` is left untouched.
bool kernel_vectorizer::choose_width(const llvm::Function& kernel, uint32_t& chosen) const {
  const llvm::MDNode* entry = heuristics_of(kernel);
  if (entry && clcc_md_get_uint(*entry, kHeuristicsRefuse) != 0) return false;
  if (const llvm::MDNode* hint = clcc_get_md(kernel, kVectorTypeHint); hint && hint->getNumOperands() > 0) {
    // Only the type of the hint's operand matters, not its value.
    if (auto* typed = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(hint->getOperand(0).get())) {
      // A hint of no size is no valid type; it counts as no hint.
      uint64_t bits = data_layout->getTypeSizeInBits(typed->getType()).getFixedSize();
      // The size must divide the register into at least two lanes. A 32-bit hint gives 4 lanes,
      // while a vector of four ints already fills 128 bits and one of three ints has 96, so both
      // fall through to the width class.
      if (bits > 0 && bits < kHintedBits && llvm::isPowerOf2_64(bits)) {
        chosen = static_cast<uint32_t>(kHintedBits / bits);
        return true;
      }
    }
  }
  if (!entry) return false;
  uint64_t width_class = clcc_md_get_uint(*entry, kHeuristicsWidthClass);
  if (width_class > kLastClass) return false;
  chosen = width_class == kWideClass ? kWideClassWidth : kOtherClassWidth;
  return true;
}

// A single divergent block along the checked dimension is enough to refuse it, since all lanes run
// through the same blocks together.
bool kernel_vectorizer::has_uniform_control_flow(const llvm::Function& kernel, unsigned checked) const {
  return llvm::none_of(kernel,
                       [&](const llvm::BasicBlock& block) { return uniformity->isDivergentBlock(&block, checked); });
}

// Each lane performs its own writes to memory and volatile reads, even where every operand is uniform, so the result of
// an atomic, of a call that writes memory or of a volatile load differs between the lanes. A branch on such a result
// would take different ways in different lanes, which the vector form cannot follow, and a phi node may meet it before
// the walk has replicated it.
bool kernel_vectorizer::has_lane_dependent_control(const llvm::Function& kernel) const {
  // Follows the results forward from user to user. An atomic whose result is compared and then
  // branched on is found in three steps: the atomic, the comparison, the branch. A store has no
  // users, so the walk ends there and does not follow values through memory.
  llvm::SmallVector<const llvm::Instruction*, 16> pending;
  std::set<const llvm::Instruction*> reached;
  for (const llvm::Instruction& instruction : llvm::instructions(kernel)) {
    if (!instruction.getType()->isVoidTy() && acts_per_work_item(instruction)) pending.push_back(&instruction);
  }
  while (!pending.empty()) {
    const llvm::Instruction* value = pending.pop_back_val();
    // A value can be reached along several operands; the set has it looked at once.
    if (!reached.insert(value).second) continue;
    if (value->isTerminator() || llvm::isa<llvm::PHINode>(value)) return true;
    for (const llvm::User* user : value->users()) {
      if (auto* used = llvm::dyn_cast<llvm::Instruction>(user)) pending.push_back(used);
    }
  }
  return false;
}

// Clones the kernel and widens the clone, leaving the original as it was. The queries are
// rewritten first so that the walk over the instructions finds the lane ids in vector_map.
// Placeholders are resolved after that walk, and the replaced scalar instructions are erased last.
llvm::Function* kernel_vectorizer::vectorize_kernel(llvm::Function& kernel, llvm::StringRef suffix) {
  llvm::ValueToValueMapTy clones;
  llvm::Function* clone = clcc_clone_kernel(*module, kernel, suffix, clones);
  // Leads from each value of the clone back to the original one, which is the value the analyses
  // have seen. Entries whose copy is gone are null and are skipped.
  for (const auto& pair : clones) {
    if (llvm::Value* copy = pair.second) origin_map[copy] = const_cast<llvm::Value*>(pair.first);
  }
  uint32_t factors[kDimensions] = {1, 1, 1};
  factors[dimension] = width;
  clcc_update_wgs_multiple(*module, *clone, factors);
  builder = std::make_unique<llvm::IRBuilder<>>(kernel.getContext());
  // These hold values of the kernel vectorised before, which mean nothing for this clone.
  vector_map.clear();
  lane_map.clear();
  vector_placeholders.clear();
  lane_placeholders.clear();
  work_item_ids.clear();
  processed.clear();
  rewrite_work_size_queries(*clone);
  rewrite_work_item_ids(*clone);
  // The walk goes over the original, whose instructions do not change, and looks up each copy.
  // Walking the clone would also meet the vector instructions being added to it.
  for (llvm::Instruction& instruction : llvm::instructions(kernel))
    widen_instruction(*llvm::cast<llvm::Instruction>(clones[&instruction]));
  resolve_placeholders(*clone);
  // The replaced instructions may still use one another, even in a cycle through phi nodes. Undef
  // takes over the remaining uses, so they can be erased in any order.
  for (llvm::Instruction* instruction : processed) {
    instruction->replaceAllUsesWith(llvm::UndefValue::get(instruction->getType()));
    instruction->eraseFromParent();
  }
  processed.clear();
  builder.reset();
  return clone;
}

// The new launch has its range divided by the width, so each size along the dimension is
// multiplied back: 4 work-items of width 4 report 16. The result stays scalar, as it is the same
// in every lane.
void kernel_vectorizer::rewrite_work_size_queries(llvm::Function& clone) {
  llvm::Function* sizes[] = {module->getFunction(kGlobalSize), module->getFunction(kLocalSize),
                             module->getFunction(kEnqueuedLocalSize)};
  // Collected first, since the rewriting inserts instructions into the blocks being walked.
  llvm::SmallVector<llvm::CallInst*, 8> calls;
  for (llvm::Instruction& instruction : llvm::instructions(clone)) {
    llvm::Function* callee = direct_callee(instruction);
    if (callee && llvm::is_contained(sizes, callee)) calls.push_back(llvm::cast<llvm::CallInst>(&instruction));
  }
  for (llvm::CallInst* call : calls) {
    llvm::Value* asked = call->getArgOperand(0);
    auto* constant = llvm::dyn_cast<llvm::ConstantInt>(asked);
    if (constant && constant->getZExtValue() != dimension) continue;
    builder->SetInsertPoint(call->getNextNode());
    // The new value uses the call itself, whose other uses it takes.
    llvm::Instruction* standing = placeholder(call->getType());
    // The placeholder holds the old uses while the product is built from the call. Replacing the
    // call's uses directly with the product would also replace the product's own operand.
    call->replaceAllUsesWith(standing);
    llvm::Value* result = builder->CreateNUWMul(call, llvm::ConstantInt::get(call->getType(), width));
    if (!constant) {
      llvm::Value* wanted = builder->CreateICmpEQ(llvm::ConstantInt::get(asked->getType(), dimension), asked);
      result = builder->CreateSelect(wanted, result, call);
    }
    standing->replaceAllUsesWith(result);
    // The placeholder stands in no block, so it is deleted directly and not erased from a parent.
    standing->deleteValue();
  }
}

// Gives each query along the dimension a vector of consecutive ids, width·id + lane. With width 4,
// an id of 3 becomes 12, 13, 14, 15. The scalar uses stay as they are here; the vector is only
// recorded in vector_map.
void kernel_vectorizer::rewrite_work_item_ids(llvm::Function& clone) {
  llvm::SmallVector<llvm::CallInst*, 8> calls;
  for (llvm::Instruction& instruction : llvm::instructions(clone)) {
    llvm::Function* callee = direct_callee(instruction);
    if (callee && clcc_is_work_item_id_builtin(*callee)) calls.push_back(llvm::cast<llvm::CallInst>(&instruction));
  }
  for (llvm::CallInst* call : calls) {
    llvm::Value* asked = call->getArgOperand(0);
    auto* constant = llvm::dyn_cast<llvm::ConstantInt>(asked);
    if (constant && constant->getZExtValue() != dimension) continue;
    // Only a constant dimension proves that the lanes hold consecutive ids; with an index known at
    // run time they may all be equal.
    if (constant) work_item_ids.insert(call);
    builder->SetInsertPoint(call->getNextNode());
    llvm::Type* type = call->getType();
    llvm::Value* first = builder->CreateNUWMul(call, llvm::ConstantInt::get(type, width));
    llvm::SmallVector<llvm::Constant*, 16> lanes;
    for (uint32_t lane = 0; lane < width; ++lane) lanes.push_back(llvm::ConstantInt::get(type, lane));
    llvm::Value* ids = builder->CreateNUWAdd(splat(first), llvm::ConstantVector::get(lanes));
    // If the index turns out to name another dimension, every lane gets the plain result of the
    // call.
    if (!constant) {
      llvm::Value* wanted = builder->CreateICmpEQ(llvm::ConstantInt::get(asked->getType(), dimension), asked);
      ids = builder->CreateSelect(wanted, ids, splat(call));
    }
    vector_map[call] = ids;
  }
}

// `value` in each of the W lanes.
llvm::Value* kernel_vectorizer::splat(llvm::Value* value) { return builder->CreateVectorSplat(width, value); }

llvm::ModulePass* createKernelVectorizerPass(const clcc_vectorizer_options& options) {
  return new kernel_vectorizer(options);
}

}  // namespace quor
