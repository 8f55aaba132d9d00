// The table of the embedded built-in libraries, filled by their static initialisers, and the modules parsed from them.

#include "compiler/opencl/builtin_library.h"

#include <llvm/ADT/StringSet.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <map>
#include <optional>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/target_desc.h"
#include "compiler/opencl/width_instantiation.h"

namespace quor {
namespace {

constexpr uint32_t kDeviceLibrarySlot = 1;
constexpr uint32_t kDeviceAddressBits = 64;

using ReachedSet = llvm::SmallPtrSet<const llvm::Value*, 32>;

struct clcc_builtin_library_entry {
  uint32_t slot;
  std::span<const uint8_t> bitcode;
};

// Filled by static initialisers only, and read after them.
std::map<int, clcc_builtin_library_entry>& clcc_builtin_library_table() {
  static std::map<int, clcc_builtin_library_entry> table;
  return table;
}

// The functions at a vector width that `module` calls and does not define.
llvm::StringSet<> called_widths(const llvm::Module& module) {
  llvm::StringSet<> names;
  std::string generic;
  for (const llvm::Function& function : module) {
    if (!function.isDeclaration() || function.use_empty()) continue;
    if (clcc_vector_width_of_name(function.getName().str(), generic)) names.insert(function.getName());
  }
  return names;
}

// A module of its own of the library of `key`, whose bodies are read only when they are materialised; null when there
// is none or it does not parse.
std::unique_ptr<llvm::Module> read_library(llvm::LLVMContext& context, int key) {
  std::span<const uint8_t> bitcode = clcc_builtin_library_bitcode(key);
  if (bitcode.empty()) return nullptr;
  llvm::StringRef bytes(reinterpret_cast<const char*>(bitcode.data()), bitcode.size());
  llvm::Expected<std::unique_ptr<llvm::Module>> module =
      llvm::getLazyBitcodeModule(llvm::MemoryBufferRef(bytes, ""), context);
  if (!module) {
    llvm::consumeError(module.takeError());
    return nullptr;
  }
  return std::move(*module);
}

// Adds to `work` the globals that `value` names, through constants, that are not yet in `reached`.
void reach_operands(const llvm::User& user, llvm::SmallPtrSetImpl<const llvm::Value*>& reached,
                    llvm::SmallVectorImpl<llvm::GlobalValue*>& work) {
  for (const llvm::Use& operand : user.operands()) {
    auto* constant = llvm::dyn_cast<llvm::Constant>(operand.get());
    if (!constant || !reached.insert(constant).second) continue;
    if (auto* global = llvm::dyn_cast<llvm::GlobalValue>(constant))
      work.push_back(global);
    else
      reach_operands(*constant, reached, work);
  }
}

// The library's globals, and the constants in them, that `program` reaches directly or through library functions,
// with their bodies read; none when a body does not read. A declaration that nothing uses any more, such as that of a
// built-in whose calls became instructions, reaches nothing.
std::optional<ReachedSet> reached_functions(const llvm::Module& program, llvm::Module& library) {
  ReachedSet reached;
  llvm::SmallVector<llvm::GlobalValue*, 64> work;
  for (const llvm::GlobalValue& global : program.global_values()) {
    const bool wanted = global.isDeclaration() && !global.use_empty();
    llvm::GlobalValue* own = wanted ? library.getNamedValue(global.getName()) : nullptr;
    if (own && reached.insert(own).second) work.push_back(own);
  }
  while (!work.empty()) {
    llvm::GlobalValue* global = work.pop_back_val();
    if (llvm::Error error = global->materialize()) {
      llvm::consumeError(std::move(error));
      return std::nullopt;
    }
    if (auto* variable = llvm::dyn_cast<llvm::GlobalVariable>(global)) reach_operands(*variable, reached, work);
    if (auto* function = llvm::dyn_cast<llvm::Function>(global))
      for (const llvm::Instruction& instruction : llvm::instructions(*function))
        reach_operands(instruction, reached, work);
  }
  return reached;
}

// A copy of the library with the bodies of what `program` reaches and declarations of the rest, for a link to consume.
// The library stays whole and is read once: a fresh read for every link would add a renamed copy of each of its struct
// types, and the types and constants made of them, to the context for as long as it lives. The copy shares the
// library's. Null when a body does not read.
std::unique_ptr<llvm::Module> copy_reached(const llvm::Module& program, llvm::Module& library) {
  std::optional<ReachedSet> reached = reached_functions(program, library);
  if (!reached) return nullptr;
  llvm::ValueToValueMapTy map;
  return llvm::CloneModule(library, map, [&](const llvm::GlobalValue* global) {
    return !llvm::isa<llvm::Function>(global) || reached->contains(global);
  });
}

}  // namespace

bool clcc_register_builtin_library(int key, std::span<const uint8_t> bitcode) {
  clcc_builtin_library_table()[key] = {kDeviceLibrarySlot, bitcode};
  return true;
}

std::span<const uint8_t> clcc_builtin_library_bitcode(int key) {
  auto found = clcc_builtin_library_table().find(key);
  return found == clcc_builtin_library_table().end() ? std::span<const uint8_t>() : found->second.bitcode;
}

int clcc_builtin_library_key(const clcc_target_desc& target) {
  bool device = target.kind == CLCC_DEVICE_KIND_GPU && target.address_bits == kDeviceAddressBits;
  return device ? kDeviceLibraryKey : kOtherLibraryKey;
}

// What the library's own bodies call at another width is made in a further round.
bool clcc_link_builtin_library_into(llvm::Module& module, llvm::Module& library) {
  for (llvm::StringSet<> before;;) {
    clcc_instantiate_called_widths(module, library);
    std::unique_ptr<llvm::Module> reached = copy_reached(module, library);
    if (!reached) return false;
    if (llvm::Linker::linkModules(module, std::move(reached), llvm::Linker::LinkOnlyNeeded)) return false;
    llvm::StringSet<> after = called_widths(module);
    bool more = false;
    for (const auto& name : after) more |= !before.contains(name.getKey());
    if (!more) return true;
    before = std::move(after);
  }
}

llvm::Module* clcc_get_builtin_module(clcc_builtin_module_cache& cache, llvm::LLVMContext& context, int key) {
  auto found = clcc_builtin_library_table().find(key);
  if (found == clcc_builtin_library_table().end()) return nullptr;
  std::unique_ptr<llvm::Module>& slot = cache.slots[found->second.slot];
  if (!slot) slot = read_library(context, key);
  return slot.get();
}

llvm::Module* clcc_load_builtin_library(clcc_builtin_module_cache& cache, llvm::LLVMContext& context,
                                        const clcc_target_desc& target) {
  return clcc_get_builtin_module(cache, context, clcc_builtin_library_key(target));
}

}  // namespace quor
