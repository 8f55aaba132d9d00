// Exchanges two work-item dimensions of a kernel that asks for it by an annotation: every query of dimension a is
// answered as one of b, and the other way round.
//
//   get_global_id(0)   =>   get_global_id(1)
//   get_global_id(%d)  =>   get_global_id(%d == 1 ? 0 : %d == 0 ? 1 : %d)
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

// Swaps two dimensions in the queries of every function that has a body.
// interchange_dims_from_annotations reads the request and the pair from a kernel's annotations,
// and the pass takes such a pair when it is created. For each function it calls
// interchange_function, which changes only the argument of a query and then notes the pair in the
// function's metadata. Applying the same exchange twice restores the old queries, so it has to run
// once per function.
constexpr llvm::StringLiteral kGlobalAnnotations = "llvm.global.annotations";
constexpr llvm::StringLiteral kInterchange = "interchange";
constexpr llvm::StringLiteral kInterchanged = "interchanged";
// The annotation's text with its terminating NUL: the word alone, or the word and two digits.
constexpr size_t kPlainLength = kInterchange.size() + 1;
// The word has 11 letters, so interchange01 with its NUL counts 14 and the word alone 12.
constexpr size_t kWithDimensionsLength = kInterchange.size() + 3;
constexpr unsigned kLastDimension = 2;

// Ids, sizes, counts and offsets have to move together: with only the ids swapped,
// get_global_id(0) would no longer be bounded by get_global_size(0).
constexpr llvm::StringLiteral kDimensionQueries[] = {"get_global_id",    "get_local_id",   "get_group_id",
                                                     "get_global_size",  "get_local_size", "get_num_groups",
                                                     "get_global_offset"};

// The text that an annotation's second field points at, its NUL included.
std::optional<llvm::StringRef> annotation_text(const llvm::Constant* field) {
  auto* global = llvm::dyn_cast<llvm::GlobalVariable>(field->stripPointerCasts());
  if (!global || !global->hasInitializer()) return std::nullopt;
  auto* text = llvm::dyn_cast<llvm::ConstantDataSequential>(global->getInitializer());
  if (!text || !text->isString()) return std::nullopt;
  return text->getAsString();
}

bool is_dimension_query(const llvm::CallInst& call) {
  auto* callee = llvm::dyn_cast<llvm::Function>(call.getCalledOperand()->stripPointerCasts());
  // A callee behind a pointer cast is refused, because its arguments need not match the built-in's
  // own signature.
  if (!callee || call.getCalledOperand() != callee || call.arg_size() == 0) return false;
  clcc_builtin_name name;
  return clcc_parse_builtin_mangled_name(*callee, name) && llvm::is_contained(kDimensionQueries, name.base());
}

class dim_interchange : public llvm::ModulePass {
 public:
  static char ID;
  dim_interchange(bool enabled, uint32_t first, uint32_t second)
      : ModulePass(ID), enabled_(enabled), first_(first), second_(second) {}

  llvm::StringRef getPassName() const override { return "interchange"; }
  // The rewrite adds compares and selects but no branches, so the blocks stay as they are.
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnModule(llvm::Module& module) override {
    if (!enabled_) return false;
    bool changed = false;
    for (llvm::Function& function : module) {
      // Functions that are not kernels are included, since a helper may query a dimension on
      // behalf of its kernel.
      if (!function.isDeclaration()) changed |= interchange_function(function, first_, second_);
    }
    return changed;
  }

 private:
  bool enabled_;
  uint32_t first_;
  uint32_t second_;
};

char dim_interchange::ID = 0;

}  // namespace

// True if the kernel asks for an exchange. The word alone leaves first and second as the caller
// set them, so they should hold defaults on entry. They can be overwritten even when the result is
// false.
bool interchange_dims_from_annotations(const llvm::Function& kernel, uint32_t& first, uint32_t& second) {
  const llvm::GlobalVariable* annotations = kernel.getParent()->getGlobalVariable(kGlobalAnnotations, true);
  auto* array = annotations && annotations->hasInitializer()
                    ? llvm::dyn_cast<llvm::ConstantArray>(annotations->getInitializer())
                    : nullptr;
  if (!array || array->getNumOperands() == 0) return false;
  bool found = false;
  for (const llvm::Use& element : array->operands()) {
    auto* entry = llvm::dyn_cast<llvm::ConstantStruct>(element.get());
    // An entry starts with the annotated value and the pointer to its text; the fields after these
    // are not read.
    if (!entry || entry->getNumOperands() < 2) continue;
    auto* annotated = llvm::dyn_cast<llvm::Function>(entry->getOperand(0)->stripPointerCasts());
    if (!annotated || annotated->getName() != kernel.getName()) continue;
    std::optional<llvm::StringRef> text = annotation_text(entry->getOperand(1));
    if (!text || !text->startswith(kInterchange)) continue;
    if (text->size() == kWithDimensionsLength) {
      first = static_cast<uint32_t>((*text)[kInterchange.size()] - '0');
      second = static_cast<uint32_t>((*text)[kInterchange.size() + 1] - '0');
      // A character below '0' wraps to a huge unsigned number, so the upper bound rejects it too.
      // Equal dimensions are no exchange: 01 and 20 pass, 11 and 03 do not.
      bool valid = first <= kLastDimension && second <= kLastDimension && first != second;
      if (valid && found) return false;
      found = valid;
    } else if (found) {
      return false;
    } else if (text->size() == kPlainLength) {
      found = true;
    }
  }
  return found;
}

bool interchange_function(llvm::Function& function, uint32_t first, uint32_t second) {
  bool changed = false;
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
    if (!call || !is_dimension_query(*call)) continue;
    llvm::Value* dimension = call->getArgOperand(0);
    auto* type = llvm::cast<llvm::IntegerType>(dimension->getType());
    llvm::Constant* a = llvm::ConstantInt::get(type, first);
    llvm::Constant* b = llvm::ConstantInt::get(type, second);
    if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(dimension)) {
      // A constant needs no new instructions: with the pair 0 and 1, a 0 becomes 1, a 1 becomes 0
      // and a 2 stays.
      if (constant->getZExtValue() == first) {
        call->setArgOperand(0, b);
        changed = true;
      } else if (constant->getZExtValue() == second) {
        call->setArgOperand(0, a);
        changed = true;
      }
      continue;
    }
    llvm::IRBuilder<> builder(call);
    // Both compares read the original dimension, so the second select cannot undo the first. With
    // the pair 0 and 1, %d = 0 gives sel1 = 1 and sel2 = 1, %d = 1 gives 1 and then 0, and %d = 2
    // passes through both. The new instructions stand before the call, where the loop has already
    // been.
    llvm::Value* is_first = builder.CreateICmpEQ(a, dimension, "cmp1");
    llvm::Value* is_second = builder.CreateICmpEQ(b, dimension, "cmp2");
    llvm::Value* mapped = builder.CreateSelect(is_first, b, dimension, "sel1");
    call->setArgOperand(0, builder.CreateSelect(is_second, a, mapped, "sel2"));
    changed = true;
  }
  llvm::LLVMContext& context = function.getContext();
  llvm::Type* word = llvm::Type::getInt32Ty(context);
  llvm::Metadata* operands[] = {llvm::MDString::get(context, kInterchanged),
                                llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(word, first)),
                                llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(word, second))};
  function.setMetadata(kInterchanged, llvm::MDNode::get(context, operands));
  return changed;
}

llvm::ModulePass* createDimInterchangePass(bool enabled, uint32_t first, uint32_t second) {
  return new dim_interchange(enabled, first, second);
}

}  // namespace quor
