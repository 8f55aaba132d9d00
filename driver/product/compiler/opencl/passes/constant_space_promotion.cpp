// Moves a module's constant data into global memory, so that pointers to it can live in program-scope variables:
//
//   @t = addrspace(2) constant [4 x i32] ...    =>   @t = internal addrspace(1) global [4 x i32] ...
//   define void @k(i32 addrspace(2)* %p)             define void @k(i32 addrspace(1)* %p)
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/kernels/opencl_types.h"
#include "compiler/opencl/passes/program_scope.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

// Rebuilds the module's variables and functions beside the old ones, with constant-space pointers
// in their types turned into global-space ones. remapConstantAddressSpace drives the steps: new
// variables and functions are made empty, then come initializers, bodies and the kernel list,
// because an initializer or body may refer to something declared later. One value map leads from
// old to new through all of this, and one ConstantASTypeRemapper, with its cache, gives an old
// type the same new type wherever it appears. The old functions end nameless and without bodies,
// and old_functions hands them to the caller.
constexpr llvm::StringLiteral kCopyIntrinsicPrefix = "llvm.memcpy.";
constexpr llvm::StringLiteral kConstantPointerCode = "p2";
constexpr llvm::StringLiteral kGlobalPointerCode = "p1";

// Sampler pointers stay out of the move: their types remap to themselves, and recreate_globals
// passes over a variable whose value is one.
bool is_sampler_pointer(llvm::Type* type) { return clcc_image_type_kind(type) == clcc_type_kind::Sampler; }

unsigned promoted_space(unsigned space) { return space == AddressSpace::Constant ? AddressSpace::Global : space; }

llvm::Constant* remap_operand(ConstantASTypeRemapper& remapper, llvm::Constant* operand, llvm::Module& module,
                              llvm::ValueToValueMapTy& map) {
  if (llvm::isa<llvm::GlobalVariable>(operand)) {
    auto found = map.find(operand);
    return found == map.end() ? operand : llvm::cast<llvm::Constant>(found->second);
  }
  return remapConstant(remapper, operand, module, map);
}

llvm::Constant* remap_expression(ConstantASTypeRemapper& remapper, llvm::ConstantExpr& expression, llvm::Module& module,
                                 llvm::ValueToValueMapTy& map) {
  llvm::SmallVector<llvm::Constant*, 4> operands;
  for (llvm::Use& operand : expression.operands())
    operands.push_back(remap_operand(remapper, llvm::cast<llvm::Constant>(operand.get()), module, map));
  if (auto* element = llvm::dyn_cast<llvm::GEPOperator>(&expression)) {
    // The element type is read from the rebuilt base, whose pointee may be a rebuilt structure;
    // LLVM requires the two to match.
    llvm::Type* source = operands[0]->getType()->getPointerElementType();
    return llvm::ConstantExpr::getGetElementPtr(source, operands[0], llvm::makeArrayRef(operands).drop_front(),
                                                element->isInBounds());
  }
  unsigned opcode = expression.getOpcode();
  if (opcode == llvm::Instruction::BitCast || opcode == llvm::Instruction::AddrSpaceCast) {
    llvm::Type* type = remapper.remapType(expression.getType());
    // A cast can lose its purpose: in addrspacecast (i32 addrspace(2)* @t to i32 addrspace(1)*)
    // the remapped operand already has type i32 addrspace(1)*, so it stands in for the cast.
    if (operands[0]->getType() == type) return operands[0];
    return llvm::ConstantExpr::getPointerCast(operands[0], type);
  }
  return expression.getWithOperands(operands);
}

// Every global of the global, constant and local spaces, made again with its rebuilt type under its name.
llvm::SmallVector<std::pair<llvm::GlobalVariable*, llvm::GlobalVariable*>, 16> recreate_globals(
    llvm::Module& module, ConstantASTypeRemapper& remapper, llvm::ValueToValueMapTy& map) {
  llvm::SmallVector<llvm::GlobalVariable*, 16> globals;
  // The list is copied first because the replacements join the same module, and a direct walk
  // would reach them too.
  for (llvm::GlobalVariable& global : module.globals()) globals.push_back(&global);
  llvm::SmallVector<std::pair<llvm::GlobalVariable*, llvm::GlobalVariable*>, 16> created;
  for (llvm::GlobalVariable* global : globals) {
    unsigned space = global->getAddressSpace();
    if (is_sampler_pointer(global->getValueType())) continue;
    if (space != AddressSpace::Global && space != AddressSpace::Constant && space != AddressSpace::Local) continue;
    unsigned new_space = space == AddressSpace::Local ? AddressSpace::Local : AddressSpace::Global;
    // A declaration stays one, defined elsewhere as before: the runtime's launch values are such constants.
    bool declaration = global->isDeclaration();
    // The initializer waits, as it may name a variable or function that has no replacement yet.
    // Until remapConstantAddressSpace sets it, the module holds internal variables without a
    // value, which is not valid IR. A definition also loses its constant flag here, while a
    // declaration keeps its flag and linkage.
    auto* replacement = new llvm::GlobalVariable(
        module, remapper.remapType(global->getValueType()), declaration && global->isConstant(),
        declaration ? global->getLinkage() : llvm::GlobalValue::InternalLinkage, nullptr, "", nullptr,
        llvm::GlobalValue::NotThreadLocal, new_space);
    // This leaves the old variable nameless, so the new one gets the exact name without a suffix.
    replacement->takeName(global);
    replacement->setAlignment(global->getAlign());
    map[global] = replacement;
    created.push_back({global, replacement});
  }
  return created;
}

// A declaration of an intrinsic is named for the types it is made for: a copy from constant memory becomes a copy
// from global memory. Any other intrinsic whose types changed takes the name of its new types.
llvm::Function* recreate_intrinsic(llvm::Module& module, llvm::Function& old, llvm::FunctionType* type,
                                   std::string name) {
  // The name spells a pointer as p and its address space, so llvm.memcpy.p0i8.p2i8.i64 becomes
  // llvm.memcpy.p0i8.p1i8.i64.
  if (llvm::StringRef(name).startswith(kCopyIntrinsicPrefix)) {
    if (size_t at = name.find(kConstantPointerCode.str()); at != std::string::npos)
      name.replace(at, kConstantPointerCode.size(), kGlobalPointerCode.str());
  }
  // Two old declarations can end as one: copies from p1 and from p2 both want the p1 name. The
  // second then shares the function made for the first, where creating another would give it a
  // suffixed name.
  if (llvm::Function* existing = module.getFunction(name); existing && existing->getFunctionType() == type)
    return existing;
  llvm::Function* created = llvm::Function::Create(type, old.getLinkage(), name, module);
  created->copyAttributesFrom(&old);
  // The result is empty when the name already fits the types. Otherwise it is a declaration under
  // the right name, and the function just created, which has no uses yet, can be erased.
  if (llvm::Optional<llvm::Function*> renamed = llvm::Intrinsic::remangleIntrinsicFunction(created)) {
    created->eraseFromParent();
    return *renamed;
  }
  return created;
}

// Every function made again with its rebuilt signature under its name; the old ones lose their names first, so that
// no new name collides with an old one.
void recreate_functions(llvm::Module& module, ConstantASTypeRemapper& remapper, llvm::ValueToValueMapTy& map,
                        llvm::SmallVectorImpl<llvm::Function*>& old_functions) {
  llvm::SmallVector<std::string, 32> names;
  for (llvm::Function& function : module) {
    old_functions.push_back(&function);
    names.push_back(function.getName().str());
  }
  // LLVM tells an intrinsic by its name, so the answer must be recorded before setName clears it.
  llvm::SmallVector<bool, 32> intrinsic;
  for (llvm::Function* function : old_functions) {
    intrinsic.push_back(function->isIntrinsic());
    function->setName("");
  }
  for (size_t index = 0; index < old_functions.size(); ++index) {
    llvm::Function& old = *old_functions[index];
    auto* type = llvm::cast<llvm::FunctionType>(remapper.remapType(old.getFunctionType()));
    llvm::Function* created = nullptr;
    if (intrinsic[index]) {
      created = recreate_intrinsic(module, old, type, names[index]);
    } else {
      created = llvm::Function::Create(type, old.getLinkage(), names[index], module);
      created->copyAttributesFrom(&old);
    }
    // Entries are made while the new functions are still empty, so that calls between functions,
    // recursive ones included, find their targets in clone_bodies.
    map[&old] = created;
  }
}

void clone_bodies(llvm::ArrayRef<llvm::Function*> old_functions, ConstantASTypeRemapper& remapper,
                  llvm::ValueToValueMapTy& map) {
  for (llvm::Function* old : old_functions) {
    if (old->isDeclaration()) continue;
    auto* created = llvm::cast<llvm::Function>(map[old]);
    // CloneFunctionInto expects the old arguments in the map. They pair up by position, since
    // remapping a signature keeps the number and order of its parameters.
    for (llvm::Argument& argument : old->args()) map[&argument] = created->getArg(argument.getArgNo());
    llvm::SmallVector<llvm::ReturnInst*, 8> returns;
    llvm::CloneFunctionInto(created, old, map, llvm::CloneFunctionChangeType::GlobalChanges, returns, "", nullptr,
                            &remapper);
    // Dropping the body also drops its uses of the old variables and functions.
    old->deleteBody();
  }
}

void update_kernel_list(llvm::Module& module, llvm::ValueToValueMapTy& map) {
  llvm::NamedMDNode* kernels = clcc_get_kernels_md(module);
  if (!kernels) return;
  for (unsigned index = 0; index < kernels->getNumOperands(); ++index) {
    llvm::MDNode* node = kernels->getOperand(index);
    if (node->getNumOperands() == 0) continue;
    auto* wrapped = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(node->getOperand(0).get());
    auto* kernel = wrapped ? llvm::dyn_cast<llvm::Function>(wrapped->getValue()) : nullptr;
    if (!kernel) continue;
    auto found = map.find(kernel);
    if (found == map.end()) continue;
    llvm::Value* replacement = found->second;
    // Metadata that wraps a function follows replaceAllUsesWith, so the existing node needs no
    // edit. That call demands equal types, so a kernel whose signature changed gets a new node
    // instead.
    if (replacement->getType() == kernel->getType()) {
      kernel->replaceAllUsesWith(replacement);
    } else {
      kernels->setOperand(index, llvm::MDNode::get(module.getContext(), llvm::ValueAsMetadata::get(replacement)));
    }
  }
}

}  // namespace

// Searches pointees and members for a constant-space pointer without building any type. A cached
// type answers at once: it changes if its entry is a different type.
bool ConstantASTypeRemapper::needsChange(llvm::Type* type, llvm::SmallPtrSetImpl<llvm::Type*>& visiting) {
  if (auto found = cache_.find(type); found != cache_.end()) return found->second != type;
  if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
    if (is_sampler_pointer(type) || pointer->isOpaque()) return false;
    return pointer->getAddressSpace() == AddressSpace::Constant ||
           needsChange(pointer->getPointerElementType(), visiting);
  }
  // Pointers have returned above, so a cycle is cut at the aggregate: in %n = { %n*, i32
  // addrspace(2)* } the second visit to %n gives false, and the other member still makes the whole
  // true. Such a false holds for this walk alone and is not cached.
  if (!visiting.insert(type).second) return false;
  return llvm::any_of(type->subtypes(), [&](llvm::Type* member) { return needsChange(member, visiting); });
}

llvm::Type* ConstantASTypeRemapper::remapType(llvm::Type* type) {
  if (auto found = cache_.find(type); found != cache_.end()) return found->second;
  llvm::Type* result = type;
  if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
    if (!is_sampler_pointer(type) && !pointer->isOpaque()) {
      llvm::Type* pointee = remapType(pointer->getPointerElementType());
      result = llvm::PointerType::get(pointee, promoted_space(pointer->getAddressSpace()));
    }
  } else if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
    result = llvm::ArrayType::get(remapType(array->getElementType()), array->getNumElements());
  } else if (auto* structure = llvm::dyn_cast<llvm::StructType>(type)) {
    llvm::SmallPtrSet<llvm::Type*, 8> visiting;
    // An unaffected structure is kept, because LLVM tells named structures apart by identity: a
    // copy with equal members would be another type.
    if (structure->isOpaque() || !needsChange(structure, visiting)) {
      cache_[type] = type;
      return type;
    }
    // The new structure is known before its members are rebuilt, so that a member that points back at it ends.
    std::string name = structure->hasName() ? structure->getName().str() : "";
    // Structure names are unique within a context, so the old one gives up its name before the new
    // one is created with it.
    if (!name.empty()) structure->setName("");
    llvm::StructType* rebuilt = llvm::StructType::create(type->getContext(), name);
    cache_[type] = rebuilt;
    llvm::SmallVector<llvm::Type*, 8> members;
    for (llvm::Type* member : structure->elements()) members.push_back(remapType(member));
    rebuilt->setBody(members, structure->isPacked());
    return rebuilt;
  } else if (auto* function = llvm::dyn_cast<llvm::FunctionType>(type)) {
    llvm::SmallVector<llvm::Type*, 8> parameters;
    for (llvm::Type* parameter : function->params()) parameters.push_back(remapType(parameter));
    result = llvm::FunctionType::get(remapType(function->getReturnType()), parameters, function->isVarArg());
  } else {
    return type;
  }
  cache_[type] = result;
  return result;
}

// Works from the innermost constants outwards and returns null for null. Variables and functions
// are looked up in the map, so both must be recreated before an initializer is passed in.
llvm::Constant* remapConstant(ConstantASTypeRemapper& remapper, llvm::Constant* constant, llvm::Module& module,
                              llvm::ValueToValueMapTy& map) {
  if (!constant) return nullptr;
  if (auto* expression = llvm::dyn_cast<llvm::ConstantExpr>(constant))
    return remap_expression(remapper, *expression, module, map);
  if (auto* global = llvm::dyn_cast<llvm::GlobalValue>(constant)) {
    auto found = map.find(global);
    return found == map.end() ? constant : llvm::cast<llvm::Constant>(found->second);
  }
  if (llvm::isa<llvm::ConstantDataSequential>(constant) || llvm::isa<llvm::ConstantInt>(constant) ||
      llvm::isa<llvm::ConstantFP>(constant))
    return constant;
  llvm::Type* type = remapper.remapType(constant->getType());
  if (llvm::isa<llvm::ConstantAggregateZero>(constant)) return llvm::ConstantAggregateZero::get(type);
  if (llvm::isa<llvm::ConstantPointerNull>(constant))
    return llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(type));
  if (llvm::isa<llvm::UndefValue>(constant)) return llvm::UndefValue::get(type);
  llvm::SmallVector<llvm::Constant*, 8> elements;
  for (llvm::Use& element : constant->operands())
    elements.push_back(remapConstant(remapper, llvm::cast<llvm::Constant>(element.get()), module, map));
  if (llvm::isa<llvm::ConstantArray>(constant))
    return llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(type), elements);
  // The remapped type is passed in because a named structure cannot be derived from its elements;
  // the vector below takes its type from them.
  if (llvm::isa<llvm::ConstantStruct>(constant))
    return llvm::ConstantStruct::get(llvm::cast<llvm::StructType>(type), elements);
  if (llvm::isa<llvm::ConstantVector>(constant)) return llvm::ConstantVector::get(elements);
  // What else a constant can be (a block address, a token) holds no pointer into constant memory.
  return constant;
}

void remapConstantAddressSpace(llvm::Module& module, llvm::ValueToValueMapTy& map,
                               llvm::SmallVectorImpl<llvm::Function*>& old_functions) {
  ConstantASTypeRemapper remapper;
  auto created = recreate_globals(module, remapper, map);
  recreate_functions(module, remapper, map, old_functions);
  for (auto [old, replacement] : created) {
    if (old->hasInitializer()) replacement->setInitializer(remapConstant(remapper, old->getInitializer(), module, map));
  }
  clone_bodies(old_functions, remapper, map);
  // This follows clone_bodies because replaceAllUsesWith on a kernel also moves its entry in the
  // value map to the new function, and clone_bodies looks functions up by the old one.
  update_kernel_list(module, map);
}

}  // namespace quor
