// Makes the module of one kernel from the whole program: the skeleton that declares everything the program has, with
// images and samplers as 32-bit handles, and the data layout and triple of the GPU.

#include "compiler/opencl/kernels/kernel_module.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/kernels/opencl_types.h"

namespace quor {
namespace {

// Declares a program's globals and functions anew in another module, with their types passed
// through one remapper, and records each pair in the caller's value map. Initialisers and named
// metadata are then copied through that map, so it must be filled first. Pruning is a separate
// step that sweeps functions and globals in turns until a round erases nothing. The named metadata
// lists feed it, since kernels listed there are kept even when no code uses them.
constexpr llvm::StringLiteral kGlobalAnnotations = "llvm.global.annotations";
constexpr llvm::StringLiteral kProgramScopeInit = "__vesl_psv_const_init";

// The two layouts differ only in p:32:32, which narrows the default pointers; without it LLVM
// takes 64 bits. Pointers of address space 8 are 32 bits wide in both.
constexpr llvm::StringLiteral kLayout64 = "e-m:e-i64:64-i128:128-n8:16:32:64-p8:32:32";
constexpr llvm::StringLiteral kLayout32 = "e-m:e-p:32:32-i64:64-i128:128-n8:16:32:64-p8:32:32";

struct TripleLayout {
  llvm::StringLiteral triple;
  llvm::StringLiteral layout;
};

constexpr TripleLayout kLayouts[] = {
    {"vestrel", kLayout64},        {"vestrel---qbs2", kLayout64},   {"kelmarr", kLayout64},
    {"kelmarr---qbs2", kLayout64}, {"vestrel32", kLayout32},        {"vestrel32---qbs2", kLayout32},
    {"kelmarr32", kLayout32},      {"kelmarr32---qbs2", kLayout32},
};

bool is_handle(const llvm::Type* type) { return clcc_is_image_type(type) || clcc_is_sampler_type(type); }

// An annotation entry points to its function from the first field, and that counts as a use, so an
// annotated function would not look unused while the list exists.
void drop_annotations(llvm::Module& module) {
  llvm::GlobalVariable* annotations = module.getGlobalVariable(kGlobalAnnotations, true);
  if (!annotations) return;
  llvm::SmallVector<llvm::ConstantExpr*, 8> casts;
  if (auto* array = llvm::dyn_cast_or_null<llvm::ConstantArray>(
          annotations->hasInitializer() ? annotations->getInitializer() : nullptr)) {
    for (llvm::Use& element : array->operands()) {
      auto* entry = llvm::dyn_cast<llvm::ConstantStruct>(element.get());
      auto* cast = entry ? llvm::dyn_cast<llvm::ConstantExpr>(entry->getOperand(0)) : nullptr;
      if (cast && llvm::isa<llvm::Function>(cast->stripPointerCasts())) casts.push_back(cast);
    }
  }
  annotations->eraseFromParent();
  for (llvm::ConstantExpr* cast : casts) {
    if (cast->use_empty()) cast->destroyConstant();
  }
}

// Erases the first function that nothing uses and that is not kept; whether there was one.
template <typename Keep>
bool erase_unused_function(llvm::Module& module, Keep keep) {
  // Erasing a function invalidates the loop's iterator, so the search ends at the first one and
  // the caller starts it again.
  for (llvm::Function& function : module) {
    if (keep(function)) continue;
    // Constant expressions that nothing uses any more still count as uses until they are removed.
    // A function that calls itself keeps a real use and stays.
    function.removeDeadConstantUsers();
    if (!function.use_empty()) continue;
    function.eraseFromParent();
    return true;
  }
  return false;
}

bool erase_unused_global(llvm::Module& module) {
  for (llvm::GlobalVariable& global : module.globals()) {
    global.removeDeadConstantUsers();
    if (global.getName() == kProgramScopeInit || !global.use_empty()) continue;
    global.eraseFromParent();
    return true;
  }
  return false;
}

}  // namespace

llvm::Type* clcc_handle_type_remapper::remapType(llvm::Type* type) {
  llvm::LLVMContext& context = type->getContext();
  if (is_handle(type)) return llvm::Type::getInt32Ty(context);
  if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
    // An opaque pointer has no element type to ask for, so that test comes first. Other pointers
    // are not followed, which also ends the recursion for a struct that points to itself.
    if (pointer->isOpaque() || !is_handle(pointer->getPointerElementType())) return type;
    return llvm::Type::getInt32PtrTy(context, pointer->getAddressSpace());
  }
  auto* structure = llvm::dyn_cast<llvm::StructType>(type);
  if (!structure || structure->isOpaque()) return type;
  // StructType::create makes a distinct type at each call; without the cache, two globals of one
  // struct would get different types.
  if (auto found = structs_.find(type); found != structs_.end()) return found->second;
  llvm::SmallVector<llvm::Type*, 8> elements;
  bool changed = false;
  for (llvm::Type* element : structure->elements()) {
    elements.push_back(remapType(element));
    // One changed member is enough for a new struct: {image, float} becomes {i32, float}, while
    // {i32, float} comes back as it is.
    changed |= elements.back() != element;
  }
  if (!changed) {
    structs_[type] = type;
    return type;
  }
  // A literal struct has no name to ask for. A named one still holds its name in the same context,
  // so LLVM adds a suffix to the new struct's name.
  llvm::StringRef name = structure->isLiteral() ? llvm::StringRef() : structure->getName();
  llvm::StructType* remapped = llvm::StructType::create(context, elements, name, structure->isPacked());
  structs_[type] = remapped;
  structs_[remapped] = remapped;
  return remapped;
}

void clcc_copy_module_skeleton(llvm::Module& destination, llvm::Module& source, llvm::ValueToValueMapTy& map) {
  destination.setDataLayout(source.getDataLayout());
  destination.setTargetTriple(source.getTargetTriple());
  clcc_handle_type_remapper remapper;
  for (llvm::GlobalVariable& global : source.globals()) {
    // Created without an initialiser, because that may refer to globals and functions that have no
    // counterpart yet.
    auto* copy = new llvm::GlobalVariable(destination, remapper.remapType(global.getValueType()), global.isConstant(),
                                          global.getLinkage(), nullptr, global.getName(), nullptr,
                                          global.getThreadLocalMode(), global.getAddressSpace(), false);
    copy->copyAttributesFrom(&global);
    map[&global] = copy;
  }
  for (llvm::Function& function : source) {
    llvm::FunctionType* type = function.getFunctionType();
    llvm::SmallVector<llvm::Type*, 8> parameters;
    for (llvm::Type* parameter : type->params()) parameters.push_back(remapper.remapType(parameter));
    auto* remapped = llvm::FunctionType::get(remapper.remapType(type->getReturnType()), parameters, type->isVarArg());
    // The declaration gets external linkage even for an internal function, as copyAttributesFrom
    // leaves linkage alone and a declaration cannot be internal.
    auto* copy = llvm::cast<llvm::Function>(
        destination.getOrInsertFunction(function.getName(), remapped).getCallee()->stripPointerCasts());
    copy->copyAttributesFrom(&function);
    map[&function] = copy;
  }
  for (llvm::GlobalVariable& global : source.globals()) {
    // A declaration has no initialiser to map.
    if (global.isDeclaration()) continue;
    llvm::ValueMapper mapper(map);
    llvm::cast<llvm::GlobalVariable>(map[&global])->setInitializer(mapper.mapConstant(*global.getInitializer()));
  }
  for (llvm::NamedMDNode& list : source.named_metadata()) {
    llvm::NamedMDNode* copy = destination.getOrInsertNamedMetadata(list.getName());
    llvm::ValueMapper mapper(map);
    for (llvm::MDNode* operand : list.operands()) copy->addOperand(mapper.mapMDNode(*operand));
  }
}

bool clcc_named_md_contains(const llvm::Module& module, const llvm::Value* value, llvm::StringRef name) {
  const llvm::NamedMDNode* list = module.getNamedMetadata(name);
  if (!list) return false;
  for (const llvm::MDNode* operand : list->operands()) {
    if (operand->getNumOperands() == 0) continue;
    // The operand can be null: LLVM clears a metadata reference when the value it names is erased.
    auto* wrapped = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(operand->getOperand(0).get());
    if (wrapped && wrapped->getValue() == value) return true;
  }
  return false;
}

void clcc_named_md_add(llvm::Module& module, llvm::Value* value, llvm::StringRef name) {
  llvm::NamedMDNode* list = module.getOrInsertNamedMetadata(name);
  if (clcc_named_md_contains(module, value, name)) return;
  list->addOperand(llvm::MDNode::get(module.getContext(), llvm::ValueAsMetadata::get(value)));
}

void clcc_erase_named_md(llvm::Module& module, llvm::StringRef name) {
  if (llvm::NamedMDNode* list = module.getNamedMetadata(name)) list->eraseFromParent();
}

template <typename Keep>
void remove_unused(llvm::Module& module, Keep keep) {
  drop_annotations(module);
  bool erased = true;
  // Each erasure can free something else. If h alone calls g, and g alone reads table t, with g
  // before h in the module, round one erases h, round two g and then t, and round three finds
  // nothing and ends the loop.
  while (erased) {
    erased = erase_unused_function(module, keep);
    while (erase_unused_global(module)) erased = true;
  }
}

void clcc_remove_unused_globals(llvm::Module& module, const llvm::Function* keep) {
  // With a null `keep` no function matches, so even kernels go once nothing uses them.
  remove_unused(module, [keep](const llvm::Function& function) { return &function == keep; });
}

void clcc_prune_module(llvm::Module& module, const llvm::Function& kernel) {
  remove_unused(module, [&](const llvm::Function& function) {
    return &function == &kernel || clcc_named_md_contains(module, &function, kTransformListName);
  });
}

bool clcc_target_datalayout(llvm::StringRef triple, const llvm::DataLayout& layout) {
  for (const TripleLayout& known : kLayouts) {
    // Compares parsed layouts, not text, so another spelling of the same layout matches. The
    // triple must match exactly.
    if (known.triple == triple) return llvm::DataLayout(known.layout) == layout;
  }
  return false;
}

}  // namespace quor
