// Makes the copies of the library's generic vector built-ins for the widths that calls ask for, by renaming the width
// in their mangled names and types.

#include "compiler/opencl/width_instantiation.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <optional>

namespace quor {
namespace {

// Clones the body of a 5-wide function into a declaration of another width in the same module. For
// a program, its called but undefined functions are declared in the library where needed, and then
// given bodies. That step finds the generic form by name, fills a value map with the counterparts
// of callees and constants, making the callees' bodies on the way, and lets LLVM clone through the
// map and a type remapper that changes vector and array lengths. Shuffle masks are neither
// operands nor types, so they are adjusted after the clone.
constexpr uint32_t kWidestVector = 16;
constexpr llvm::StringLiteral kMangledVector = "Dv";
constexpr llvm::StringLiteral kOverloadedVector = ".v";

// The closing underscore ends the number, so a search for width 1, "Dv1_", doesn't find "Dv16_".
std::string mangled_width(uint32_t width) { return (kMangledVector + llvm::Twine(width) + "_").str(); }
std::string overloaded_width(uint32_t width) { return (kOverloadedVector + llvm::Twine(width)).str(); }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in. For a name already at width 5 the old and the
  // new text are the same, and searching again from `at` would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool names_generic_form(llvm::StringRef name) {
  return name.contains(mangled_width(kGenericWidth)) || name.contains(overloaded_width(kGenericWidth));
}

// The splat of `value`'s lanes when they are all equal.
llvm::Constant* splat_of(llvm::Value* value) {
  auto* constant = llvm::dyn_cast<llvm::Constant>(value);
  return constant && clcc_is_generic_vector(constant->getType()) ? constant->getSplatValue() : nullptr;
}

// The library's function `name` at `width`, with the generic form `generic`'s attributes; declared when missing.
llvm::Function* function_at_width(llvm::Function& generic, uint32_t width, llvm::Module& library) {
  std::string name = clcc_name_at_width(generic.getName().str(), width);
  // A function that the library has at this width is taken as it stands, with or without a body.
  // When a generic calls the same callee twice, the second call finds here what the first one
  // made.
  if (llvm::Function* existing = library.getFunction(name)) return existing;
  clcc_width_type_remapper remapper(width);
  llvm::Function* made = llvm::Function::Create(remapper.remapFunctionType(generic.getFunctionType()),
                                                llvm::GlobalValue::ExternalLinkage, name, library);
  made->setAttributes(generic.getAttributes());
  // A cloned call keeps the convention of the generic's call, and in LLVM a call whose convention
  // differs from its callee's is undefined behaviour.
  made->setCallingConv(generic.getCallingConv());
  return made;
}

}  // namespace

bool clcc_is_generic_vector(const llvm::Type* type) {
  const auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  return vector && vector->getNumElements() == kGenericWidth;
}

bool clcc_is_generic_splat(const llvm::Instruction& instruction) {
  if (const auto* shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(&instruction)) {
    const auto* lane = llvm::dyn_cast<llvm::Instruction>(shuffle->getOperand(0));
    return clcc_is_generic_vector(shuffle->getType()) && shuffle->isZeroEltSplat() && lane &&
           clcc_is_generic_splat(*lane);
  }
  const auto* insert = llvm::dyn_cast<llvm::InsertElementInst>(&instruction);
  if (!insert || !clcc_is_generic_vector(insert->getType()) || !llvm::isa<llvm::UndefValue>(insert->getOperand(0)))
    return false;
  const auto* index = llvm::dyn_cast<llvm::ConstantInt>(insert->getOperand(2));
  // The insert counts when all its users are zero-element splats. Another reader, such as an
  // extractelement, makes the answer false, for the insert and for a shuffle that asks about it as
  // its lane.
  return index && index->isZero() && llvm::all_of(insert->users(), [](const llvm::User* user) {
           return llvm::isa<llvm::ShuffleVectorInst>(user) &&
                  llvm::cast<llvm::ShuffleVectorInst>(user)->isZeroEltSplat();
         });
}

llvm::Type* clcc_type_remapper::remapType(llvm::Type* type) {
  if (auto* structure = llvm::dyn_cast<llvm::StructType>(type)) {
    if (llvm::Type* mapped = mapStructType(structure)) return mapped;
    std::string name = structure->hasName() ? structure->getName().str() : std::string();
    if (structure->getNumElements() == 0) return llvm::StructType::create(type->getContext(), name);
    llvm::SmallVector<llvm::Type*, 8> elements;
    for (llvm::Type* element : structure->elements()) elements.push_back(remapType(element));
    return llvm::StructType::create(type->getContext(), elements, name, structure->isPacked());
  }
  if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
    if (llvm::Type* mapped = mapPointerType(pointer)) return mapped;
    // An opaque pointer names no pointee, so there is nothing to map, and the accessor below may
    // not be called on one.
    if (pointer->isOpaque()) return pointer;
    return llvm::PointerType::get(remapType(pointer->getNonOpaquePointerElementType()), pointer->getAddressSpace());
  }
  if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
    if (llvm::Type* mapped = mapArrayType(array)) return mapped;
    return llvm::ArrayType::get(remapType(array->getElementType()), array->getNumElements());
  }
  if (auto* vector = llvm::dyn_cast<llvm::VectorType>(type)) {
    if (llvm::Type* mapped = mapVectorType(vector)) return mapped;
    return llvm::VectorType::get(remapType(vector->getElementType()), vector->getElementCount());
  }
  if (llvm::Type* mapped = mapOtherType(type)) return mapped;
  // A call's own type must follow its callee's.
  if (auto* function = llvm::dyn_cast<llvm::FunctionType>(type)) return remapFunctionType(function);
  return type;
}

// New declarations get their type here, and the type of a call comes here through `remapType`, so
// both change alike: at width 3, <5 x float> (<5 x float>) becomes <3 x float> (<3 x float>) in
// either place.
llvm::FunctionType* clcc_type_remapper::remapFunctionType(llvm::FunctionType* type) {
  llvm::SmallVector<llvm::Type*, 8> parameters;
  for (llvm::Type* parameter : type->params()) parameters.push_back(remapType(parameter));
  return llvm::FunctionType::get(remapType(type->getReturnType()), parameters, type->isVarArg());
}

llvm::Type* clcc_width_type_remapper::mapArrayType(llvm::ArrayType* type) {
  // Null makes `remapType` keep the length and map the element type: at width 3, [5 x float]
  // becomes [3 x float], and [4 x <5 x float>] becomes [4 x <3 x float>].
  if (type->getNumElements() != kGenericWidth) return nullptr;
  return llvm::ArrayType::get(type->getElementType(), width_);
}

llvm::Type* clcc_width_type_remapper::mapVectorType(llvm::VectorType* type) {
  if (!clcc_is_generic_vector(type)) return nullptr;
  return llvm::FixedVectorType::get(type->getElementType(), width_);
}

uint32_t clcc_vector_width_of_name(const std::string& name, std::string& generic) {
  std::optional<uint32_t> found;
  for (uint32_t width = 1; width <= kWidestVector; ++width) {
    if (name.find(mangled_width(width)) == std::string::npos) continue;
    // A second width makes the name ambiguous: _Z3maxDv4_iDv8_i finds 4, then 8, and gives 0 with
    // `generic` untouched. A width that occurs twice is still found once, as each pass looks for
    // its own number.
    if (found) return 0;
    found = width;
  }
  if (!found) return 0;
  generic = name;
  replace_all(generic, mangled_width(*found), mangled_width(kGenericWidth));
  return *found;
}

std::string clcc_name_at_width(const std::string& generic, uint32_t width) {
  std::string name = generic;
  replace_all(name, mangled_width(kGenericWidth), mangled_width(width));
  replace_all(name, overloaded_width(kGenericWidth), overloaded_width(width));
  return name;
}

llvm::Value* clcc_builtin_linker_specialise(llvm::Value* value, uint32_t width, llvm::Module& library) {
  if (auto* function = llvm::dyn_cast<llvm::Function>(value)) {
    // A callee without the generic width in its name gives null and stays unmapped, so the copy
    // calls the same function as the generic does.
    return names_generic_form(function->getName()) ? function_at_width(*function, width, library) : nullptr;
  }
  if (!clcc_is_generic_vector(value->getType())) return nullptr;
  auto* type = llvm::FixedVectorType::get(llvm::cast<llvm::VectorType>(value->getType())->getElementType(), width);
  // Poison is a subclass of undef in LLVM and must be tested first, or it would turn into plain
  // undef.
  if (llvm::isa<llvm::PoisonValue>(value)) return llvm::PoisonValue::get(type);
  if (llvm::isa<llvm::UndefValue>(value)) return llvm::UndefValue::get(type);
  if (llvm::isa<llvm::ConstantAggregateZero>(value)) return llvm::ConstantAggregateZero::get(type);
  if (llvm::Constant* lane = splat_of(value)) return llvm::ConstantVector::getSplat(type->getElementCount(), lane);
  // Instruction results and constants with unequal lanes end here.
  return nullptr;
}

llvm::Function* clcc_builtin_linker_instantiate(const std::string& name, llvm::Module& library) {
  llvm::Function* wanted = library.getFunction(name);
  // Ends the work for a function made earlier, such as a callee that two generics share. A body
  // that a lazily loaded module has not read yet counts as present, too.
  if (!wanted->isDeclaration()) return wanted;
  std::string generic_name;
  uint32_t width = clcc_vector_width_of_name(name, generic_name);
  llvm::Function* generic = width ? library.getFunction(generic_name) : nullptr;
  // A name at width 5 is its own generic form, and a function can't be cloned into itself.
  if (!generic || generic == wanted) return nullptr;
  // In a lazily loaded library the generic has no blocks until this call, and the walk below needs
  // them. A failed read ends like a missing generic form; the error has to be consumed, as LLVM's
  // checked builds abort on one that is dropped.
  if (llvm::Error error = generic->materialize()) {
    llvm::consumeError(std::move(error));
    return nullptr;
  }
  if (generic->isDeclaration()) return nullptr;

  clcc_width_type_remapper remapper(width);
  llvm::ValueToValueMapTy map;
  for (llvm::BasicBlock& block : *generic) {
    for (llvm::Instruction& instruction : block) {
      for (llvm::Value* operand : instruction.operands()) {
        llvm::Value* specialised = clcc_builtin_linker_specialise(operand, width, library);
        if (!specialised) continue;
        // The cloner looks operands up in this map. A function that isn't in it maps to itself, so
        // a 3-wide copy would go on calling the 5-wide callee.
        map[operand] = specialised;
        // The result can be ignored: null means that the callee stays a declaration, as an
        // intrinsic such as llvm.vestrel.1627.v3f32 must.
        if (auto* callee = llvm::dyn_cast<llvm::Function>(specialised))
          clcc_builtin_linker_instantiate(callee->getName().str(), library);
      }
    }
  }
  // CloneFunctionInto requires a map entry for every argument of its source.
  for (auto [from, to] : llvm::zip(generic->args(), wanted->args())) {
    to.setName(from.getName());
    map[&from] = &to;
  }
  llvm::SmallVector<llvm::ReturnInst*, 4> returns;
  llvm::CloneFunctionInto(wanted, generic, map, llvm::CloneFunctionChangeType::GlobalChanges, returns, "", nullptr,
                          &remapper);
  // The copy of a splat has the width of its type, but still the generic's mask.
  for (llvm::BasicBlock& block : *wanted) {
    for (llvm::Instruction& instruction : block) {
      auto* shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(&instruction);
      // At width 3 the mask of five zeros differs in length from the copy's vectors and becomes
      // three zeros. A mask that already has `width` lanes is left alone.
      if (!shuffle || shuffle->getShuffleMask().size() == width) continue;
      if (llvm::ShuffleVectorInst::isZeroEltSplatMask(shuffle->getShuffleMask()))
        shuffle->setShuffleMask(llvm::SmallVector<int, kWidestVector>(width, 0));
    }
  }
  // Set after the clone, since a declaration may not have this linkage. It lets the linker merge
  // equal copies from several modules and drop one that nothing uses.
  wanted->setLinkage(llvm::GlobalValue::LinkOnceODRLinkage);
  return wanted;
}

// Both modules must share one LLVMContext, as a new declaration takes its types and attributes
// from the program.
void clcc_instantiate_called_widths(const llvm::Module& program, llvm::Module& library) {
  for (const llvm::Function& called : program) {
    if (!called.isDeclaration() || called.isIntrinsic() || called.use_empty()) continue;
    std::string name = called.getName().str();
    llvm::Function* defined = library.getFunction(name);
    if (defined && !defined->isDeclaration()) continue;
    std::string generic;
    uint32_t width = clcc_vector_width_of_name(name, generic);
    // Tested before anything is declared, so a name that the library can't serve, such as a 3-wide
    // cos without a 5-wide one, adds nothing to it.
    if (!width || width == kGenericWidth || !library.getFunction(generic)) continue;
    // The instantiation clones into a function of the library, so a name that is new there is
    // declared first.
    if (!defined) {
      clcc_width_type_remapper remapper(width);
      defined = llvm::Function::Create(remapper.remapFunctionType(called.getFunctionType()),
                                       llvm::GlobalValue::ExternalLinkage, name, library);
      defined->setAttributes(called.getAttributes());
    }
    clcc_builtin_linker_instantiate(name, library);
  }
}

}  // namespace quor
