#include "compiler/opencl/builtin_library.h"

#include <llvm/ADT/StringSet.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/MemoryBuffer.h>

#include <map>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/target_desc.h"
#include "compiler/opencl/width_instantiation.h"

namespace quor {
namespace {

constexpr uint32_t kDeviceLibrarySlot = 1;
constexpr uint32_t kDeviceAddressBits = 64;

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

std::unique_ptr<llvm::Module> clcc_read_builtin_library(llvm::LLVMContext& context, int key) {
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

// What the library's own bodies call at another width is made in a further round.
bool clcc_link_builtin_library_into(llvm::Module& module, int key) {
  for (llvm::StringSet<> before;;) {
    std::unique_ptr<llvm::Module> library = clcc_read_builtin_library(module.getContext(), key);
    if (!library) return false;
    clcc_instantiate_called_widths(module, *library);
    if (llvm::Linker::linkModules(module, std::move(library), llvm::Linker::LinkOnlyNeeded)) return false;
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
  if (!slot) slot = clcc_read_builtin_library(context, key);
  return slot.get();
}

llvm::Module* clcc_load_builtin_library(clcc_builtin_module_cache& cache, llvm::LLVMContext& context,
                                        const clcc_target_desc& target) {
  return clcc_get_builtin_module(cache, context, clcc_builtin_library_key(target));
}

}  // namespace quor
