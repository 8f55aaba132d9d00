// Gathers the program-scope variables of a linked program into one structure, which the runtime allocates per program
// and fills with the recorded initial values; each variable becomes its member.
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>

#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/program_scope.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

constexpr unsigned kValueMapBuckets = 128;
constexpr llvm::StringLiteral kBlockLiteralStruct = "struct.__opencl_block_literal_generic";
constexpr llvm::StringLiteral kBlockLiteralPrefix = "__block_literal_global";

// Whether a variable of `type` holds a pointer into `wanted`, walking pointers and arrays first.
bool holds_pointer_into(llvm::Type* type, unsigned wanted) {
  llvm::SmallPtrSet<llvm::Type*, 8> seen;
  while (seen.insert(type).second) {
    if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
      if (pointer->getAddressSpace() == wanted) return true;
      if (pointer->isOpaque()) return false;
      type = pointer->getPointerElementType();
    } else if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
      type = array->getElementType();
    } else if (auto* structure = llvm::dyn_cast<llvm::StructType>(type)) {
      return llvm::any_of(structure->elements(),
                          [&](llvm::Type* member) { return containsPointerToAddressSpace(member, wanted); });
    } else {
      return false;
    }
  }
  return false;
}

// A global pointer to constant data, or a constant pointer that may point anywhere, needs the constant data in the
// global space, where the program-scope structure can point at it.
bool needs_promotion(const llvm::Module& module) {
  for (const llvm::GlobalVariable& global : module.globals()) {
    unsigned space = global.getAddressSpace();
    if (space == AddressSpace::Global && holds_pointer_into(global.getValueType(), AddressSpace::Constant)) return true;
    if (space == AddressSpace::Constant && holds_pointer_into(global.getValueType(), AddressSpace::Generic))
      return true;
  }
  return false;
}

bool is_callable_pointer(llvm::Type* type) {
  auto* pointer = llvm::dyn_cast<llvm::PointerType>(type);
  if (!pointer || pointer->isOpaque()) return false;
  llvm::Type* pointee = pointer->getPointerElementType();
  if (pointee->isFunctionTy()) return true;
  auto* structure = llvm::dyn_cast<llvm::StructType>(pointee);
  return structure && structure->hasName() && structure->getName() == kBlockLiteralStruct;
}

struct GatheredVariable {
  llvm::GlobalVariable* global;
  unsigned member;  // Its index in the structure, past any padding that its alignment asks for.
};

class HandleProgramScopeVariablesLegacyPass : public llvm::ModulePass {
 public:
  static char ID;
  HandleProgramScopeVariablesLegacyPass() : ModulePass(ID) {}

  bool runOnModule(llvm::Module& module) override {
    llvm::ValueToValueMapTy map(kValueMapBuckets);
    llvm::SmallVector<llvm::Function*, 32> old_functions;
    if (needs_promotion(module)) remapConstantAddressSpace(module, map, old_functions);
    llvm::SmallVector<llvm::GlobalVariable*, 16> variables = gather(module, map);
    if (variables.empty()) return false;
    build_structure(module, variables);
    remove_promoted(module, map, old_functions);
    return true;
  }

 private:
  static llvm::SmallVector<llvm::GlobalVariable*, 16> gather(llvm::Module& module, llvm::ValueToValueMapTy& map) {
    llvm::SmallVector<llvm::GlobalVariable*, 16> variables;
    for (llvm::GlobalVariable& global : module.globals()) {
      if (is_callable_pointer(global.getValueType())) continue;
      if (global.getName().startswith(kBlockLiteralPrefix)) {
        global.replaceAllUsesWith(llvm::ConstantPointerNull::get(global.getType()));
        continue;
      }
      if (global.getAddressSpace() != AddressSpace::Global || map.count(&global)) continue;
      if (global.isDeclaration() && global.hasExternalLinkage()) continue;
      variables.push_back(&global);
    }
    return variables;
  }

  // The structure lays its members out as the data layout lays out any structure. A variable aligned beyond its
  // type's own alignment gets a byte array before it that moves it to its alignment.
  static void build_structure(llvm::Module& module, llvm::ArrayRef<llvm::GlobalVariable*> variables) {
    const llvm::DataLayout& layout = module.getDataLayout();
    llvm::LLVMContext& context = module.getContext();
    llvm::SmallVector<llvm::Type*, 16> members;
    llvm::SmallVector<llvm::Constant*, 16> initial;
    llvm::SmallVector<GatheredVariable, 16> gathered;
    uint64_t offset = 0;
    llvm::Align largest(1);
    for (llvm::GlobalVariable* global : variables) {
      llvm::Type* type = global->getValueType();
      llvm::Align natural = layout.getABITypeAlign(type);
      llvm::Align wanted = std::max(natural, global->getAlign().valueOrOne());
      uint64_t padding = llvm::alignTo(offset, wanted) - llvm::alignTo(offset, natural);
      if (padding) {
        auto* bytes = llvm::ArrayType::get(llvm::Type::getInt8Ty(context), padding);
        members.push_back(bytes);
        initial.push_back(llvm::ConstantAggregateZero::get(bytes));
      }
      offset = llvm::alignTo(offset, wanted) + layout.getTypeAllocSize(type);
      largest = std::max(largest, wanted);
      gathered.push_back({global, static_cast<unsigned>(members.size())});
      members.push_back(type);
    }
    auto* structure = llvm::StructType::create(context, members);
    auto* pointer = new llvm::GlobalVariable(module, structure, false, llvm::GlobalValue::ExternalLinkage, nullptr,
                                             kProgramScopePointerName, nullptr, llvm::GlobalValue::NotThreadLocal,
                                             AddressSpace::Global);
    pointer->setAlignment(largest);
    llvm::Type* index = llvm::Type::getInt32Ty(context);
    for (const GatheredVariable& variable : gathered) {
      llvm::Constant* indices[] = {llvm::ConstantInt::get(index, 0), llvm::ConstantInt::get(index, variable.member)};
      variable.global->replaceAllUsesWith(llvm::ConstantExpr::getGetElementPtr(structure, pointer, indices));
    }
    structure->setName(kProgramScopeStructName);
    // A variable without a value of its own, such as one moved out of constant memory, starts as zeros.
    for (const GatheredVariable& variable : gathered) {
      llvm::GlobalVariable& global = *variable.global;
      initial.insert(initial.begin() + variable.member, global.hasInitializer()
                                                            ? global.getInitializer()
                                                            : llvm::Constant::getNullValue(global.getValueType()));
    }
    new llvm::GlobalVariable(module, structure, true, llvm::GlobalValue::ExternalLinkage,
                             llvm::ConstantStruct::get(structure, initial), kProgramScopeInitName);
  }

  // The promotion leaves the globals and functions it replaced; those that nothing uses any more go, with the
  // constants that only they held.
  static void remove_promoted(llvm::Module& module, llvm::ValueToValueMapTy& map,
                              llvm::ArrayRef<llvm::Function*> old_functions) {
    if (old_functions.empty()) return;
    bool found = true;
    while (found) {
      llvm::SmallPtrSet<llvm::Constant*, 16> dead;
      for (llvm::GlobalVariable& global : module.globals()) {
        if (!map.count(&global)) continue;
        if (global.use_empty()) {
          dead.insert(&global);
          continue;
        }
        collect_through_expressions(global, dead);
      }
      found = !dead.empty();
      destroy(dead, map);
    }
    found = true;
    while (found) {
      llvm::SmallPtrSet<llvm::Constant*, 16> dead;
      for (llvm::Function* function : old_functions) collect_through_expressions(*function, dead);
      found = !dead.empty();
      destroy(dead, map);
    }
    for (llvm::Function* function : old_functions) {
      // What the promotion did not make again (an annotation's cast of a kernel) follows the new function.
      if (!function->use_empty()) {
        auto* replacement = llvm::cast<llvm::Constant>(map[function]);
        function->replaceAllUsesWith(llvm::ConstantExpr::getPointerCast(replacement, function->getType()));
      }
      map.erase(function);
      function->eraseFromParent();
    }
  }

  static void collect_through_expressions(llvm::Constant& constant, llvm::SmallPtrSetImpl<llvm::Constant*>& dead) {
    for (llvm::User* user : constant.users()) {
      auto* expression = llvm::dyn_cast<llvm::ConstantExpr>(user);
      if (!expression) continue;
      if (expression->use_empty()) {
        dead.insert(expression);
        continue;
      }
      for (llvm::User* next : expression->users()) {
        auto* inner = llvm::dyn_cast<llvm::Constant>(next);
        if (inner && !llvm::isa<llvm::GlobalValue>(inner)) collectDeadConstantUsers(inner, dead);
      }
    }
  }

  static void destroy(llvm::SmallPtrSetImpl<llvm::Constant*>& dead, llvm::ValueToValueMapTy& map) {
    // Users before what they use: a constant that another dead one uses has uses until that one goes.
    bool progress = true;
    while (progress && !dead.empty()) {
      progress = false;
      for (llvm::Constant* constant : llvm::make_early_inc_range(dead)) {
        if (!constant->use_empty()) continue;
        dead.erase(constant);
        progress = true;
        if (auto* global = llvm::dyn_cast<llvm::GlobalVariable>(constant)) {
          map.erase(global);
          global->eraseFromParent();
        } else {
          constant->destroyConstant();
        }
      }
    }
  }
};

char HandleProgramScopeVariablesLegacyPass::ID = 0;

}  // namespace

bool containsPointerToAddressSpace(llvm::Type* type, unsigned address_space) {
  llvm::SmallPtrSet<llvm::Type*, 8> seen;
  llvm::SmallVector<llvm::Type*, 8> pending{type};
  while (!pending.empty()) {
    llvm::Type* current = pending.pop_back_val();
    if (!seen.insert(current).second) continue;
    if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(current)) {
      if (pointer->getAddressSpace() == address_space) return true;
      if (!pointer->isOpaque()) pending.push_back(pointer->getPointerElementType());
    } else if (auto* array = llvm::dyn_cast<llvm::ArrayType>(current)) {
      pending.push_back(array->getElementType());
    } else if (auto* structure = llvm::dyn_cast<llvm::StructType>(current)) {
      pending.append(structure->element_begin(), structure->element_end());
    }
  }
  return false;
}

bool collectDeadConstantUsers(llvm::Constant* constant, llvm::SmallPtrSetImpl<llvm::Constant*>& dead) {
  if (constant->use_empty()) {
    dead.insert(constant);
    return true;
  }
  bool found = false;
  for (llvm::User* user : constant->users()) {
    auto* inner = llvm::dyn_cast<llvm::Constant>(user);
    if (!inner || llvm::isa<llvm::GlobalValue>(inner)) continue;
    if (inner->use_empty()) {
      dead.insert(inner);
      found = true;
    } else {
      found |= collectDeadConstantUsers(inner, dead);
    }
  }
  return found;
}

void initializeHandleProgramScopeVariablesLegacyPassPass(llvm::PassRegistry& registry) {
  clcc_register_pass<HandleProgramScopeVariablesLegacyPass>(
      registry, "Replace global program scope variables with struct accesses", "HandleProgramScopeVariables");
}

llvm::ModulePass* createHandleProgramScopeVariablesPass() { return new HandleProgramScopeVariablesLegacyPass(); }

}  // namespace quor
