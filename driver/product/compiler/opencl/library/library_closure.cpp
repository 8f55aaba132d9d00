// Lists what the built-in library may leave undefined, the functions that a kernel's link or code generation
// defines and the globals that the runtime provides, and checks the library against that list.

#include "compiler/opencl/library/library_closure.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <algorithm>

#include "compiler/opencl/launch_symbols.h"
#include "compiler/opencl/library/library_lowering.h"
#include "compiler/opencl/width_instantiation.h"

namespace quor {
namespace {

// Functions that are defined after the library's link: by the rewrites of the link itself, by the image and sampler
// rewrites of a kernel's code generation, and by the kernel's own module.
constexpr llvm::StringLiteral kProvidedFunctions[] = {
    "__vestrel_wmask",        "__vestrel_clper", "__gpu_convert_image_to_index", "__translate_sampler_initializer",
    "__clcc_dse_kernel_name",
};
constexpr llvm::StringLiteral kProvidedFunctionPrefixes[] = {
    "__vestrel_read_image_array",
};
// The base names that the link rewrites.
constexpr llvm::StringLiteral kLinkTimeNames[] = {"all", "any", "get_max_sub_group_size"};
constexpr llvm::StringLiteral kLinkTimePrefixes[] = {"sub_group_reduce_", "__vestrel"};

// Filled by the runtime for pipes, beside the launch values.
constexpr llvm::StringLiteral kPipeLog = "__pipe_log_buffer";

bool starts_with_any(llvm::StringRef name, llvm::ArrayRef<llvm::StringLiteral> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](llvm::StringRef prefix) { return name.startswith(prefix); });
}

bool contains(llvm::ArrayRef<llvm::StringLiteral> names, llvm::StringRef name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The name that a mangled symbol carries ("_Z3anyDv4_i" gives "any"), or the symbol itself.
llvm::StringRef base_name(llvm::StringRef symbol) {
  if (!symbol.consume_front("_Z")) return symbol;
  size_t length = 0;
  if (symbol.consumeInteger(10, length) || length > symbol.size()) return symbol;
  return symbol.take_front(length);
}

// By its plain name, or by the base of its mangled one: the image index conversion has an overload for each image.
bool is_provided(const llvm::Function& function) {
  llvm::StringRef base = base_name(function.getName());
  for (llvm::StringRef name : {function.getName(), base}) {
    if (contains(kProvidedFunctions, name) || starts_with_any(name, kProvidedFunctionPrefixes)) return true;
  }
  return contains(kLinkTimeNames, base) || starts_with_any(base, kLinkTimePrefixes);
}

// A call at a width that the link makes from the library's generic form.
bool is_made_from_generic(const llvm::Function& function) {
  std::string generic;
  uint32_t width = clcc_vector_width_of_name(function.getName().str(), generic);
  const llvm::Function* made_from =
      width && width != kGenericWidth ? function.getParent()->getFunction(generic) : nullptr;
  return made_from && !made_from->isDeclaration();
}

// What of a generic body the copy for another width could not follow: a structure, which it would make anew, a
// 5-element constant whose lanes differ, which it keeps, and a lane of a 5-element vector taken by its number other
// than in the splat of a scalar. Empty
// when there is none.
std::string width_dependence(const llvm::Function& generic) {
  for (const llvm::Instruction& instruction : llvm::instructions(generic)) {
    if (llvm::isa<llvm::ExtractElementInst, llvm::InsertElementInst, llvm::ShuffleVectorInst>(instruction) &&
        clcc_is_generic_vector(instruction.getOperand(0)->getType()) && !clcc_is_generic_splat(instruction))
      return "takes a lane by its number";
    auto has_structure = [](const llvm::Type* type) { return type->isStructTy(); };
    if (has_structure(instruction.getType())) return "has a structure";
    if (const auto* slot = llvm::dyn_cast<llvm::AllocaInst>(&instruction);
        slot && has_structure(slot->getAllocatedType()))
      return "has a structure";
    if (const auto* step = llvm::dyn_cast<llvm::GetElementPtrInst>(&instruction);
        step && has_structure(step->getSourceElementType()))
      return "has a structure";
    for (const llvm::Value* operand : instruction.operands()) {
      const auto* constant = llvm::dyn_cast<llvm::Constant>(operand);
      if (!constant || !clcc_is_generic_vector(constant->getType())) continue;
      if (!llvm::isa<llvm::UndefValue, llvm::ConstantAggregateZero>(constant) && !constant->getSplatValue())
        return "has a constant whose lanes differ";
    }
  }
  return "";
}

void note(std::string& report, llvm::StringRef what, llvm::StringRef name, bool known) {
  report += (known ? "  " : "  unknown: ") + what.str() + " " + name.str() + "\n";
}

}  // namespace

clcc_library_closure clcc_check_library_closure(const llvm::Module& library) {
  clcc_library_closure closure{true, "The built-in library leaves to the kernel's link:\n"};
  for (const llvm::Function& function : library) {
    if (!function.isDeclaration() || function.getName().startswith("llvm.")) continue;
    if (is_made_from_generic(function)) continue;
    bool known = is_provided(function);
    note(closure.report, "function", function.getName(), known);
    closure.closed = closure.closed && known;
  }
  for (const llvm::Function& function : library) {
    std::string generic;
    if (function.isDeclaration() || clcc_vector_width_of_name(function.getName().str(), generic) != kGenericWidth)
      continue;
    std::string dependence = width_dependence(function);
    if (dependence.empty()) continue;
    closure.report += "  unknown width: generic " + function.getName().str() + " " + dependence + "\n";
    closure.closed = false;
  }
  // The switch for the GPU's offset is the one global that the library defines for the compiler to change.
  for (const llvm::GlobalVariable& global : library.globals()) {
    llvm::StringRef name = global.getName();
    bool needs_offset = name == kNeedsOffsetName;
    if (!global.isDeclaration() && !needs_offset) continue;
    bool known =
        needs_offset ? !global.isDeclaration() : llvm::is_contained(kClccLaunchSymbolNames, name) || name == kPipeLog;
    note(closure.report, "global", name, known);
    closure.closed = closure.closed && known;
  }
  return closure;
}

}  // namespace quor
