// The built-in library, embedded in the driver as bitcode, and the modules parsed from it. The build of the driver
// makes the embedding, whose static initialiser registers the bitcode here; a driver built without it has none.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace quor {

struct clcc_builtin_module_cache;
struct clcc_target_desc;

// The library of 64-bit GPUs, the only one there is.
inline constexpr int kDeviceLibraryKey = 1;
inline constexpr int kOtherLibraryKey = 2;

// Makes `bitcode`, which must outlive every user, the library of `key`. Returns true, for a static initialiser.
bool clcc_register_builtin_library(int key, std::span<const uint8_t> bitcode);
// The registered bitcode of `key`, or nothing.
std::span<const uint8_t> clcc_builtin_library_bitcode(int key);

int clcc_builtin_library_key(const clcc_target_desc& target);

// The library module of `key`, read in `context` on the first request and kept by `cache`; null when there is none
// or it does not parse, and then every request tries again. Its function bodies are read when they are materialised.
llvm::Module* clcc_get_builtin_module(clcc_builtin_module_cache& cache, llvm::LLVMContext& context, int key);

// The library of the job's target, from `cache`: null when its device has none or it does not parse.
llvm::Module* clcc_load_builtin_library(clcc_builtin_module_cache& cache, llvm::LLVMContext& context,
                                        const clcc_target_desc& target);

// Links into `module` what it reaches of `library`, the module kept by the compiler context, with the widths that its
// calls need of the library's generic functions. The bodies reached are read in `library` once and copied, so that
// `library` stays whole for later links. False when a body does not read or the link fails.
bool clcc_link_builtin_library_into(llvm::Module& module, llvm::Module& library);

}  // namespace quor
