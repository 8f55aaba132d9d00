// SPIR-V kernels (clCreateProgramWithIL): the bytes are checked and kept when the program is created, and translated
// into the job's module when it is built or compiled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler/opencl/options.h"

namespace llvm {
class LLVMContext;
class Module;
class ModulePass;
}  // namespace llvm

namespace quor {

// What clcc_spirv_create accepted: a copy of the module's bytes.
struct clcc_spirv_module {
  std::vector<uint8_t> bytes;
};

// With SPIRV_VALIDATE set, runs the external validator on a temporary copy of `bytes`; then parses them, in a child
// process. False, with the reason in `error`, when either fails. The reasons of the validation also go to standard
// error.
bool clcc_spirv_validate(std::span<const uint8_t> bytes, std::string& error);

// Runs "spirv-val" on `path` through the shell when `run` is set. True when the file passed or nothing ran; a failure
// to run sets `error`.
bool clcc_run_spirv_val(const std::string& path, bool run, std::string& error);

// False, with "Unsupported SPIR-V capability: " and its name in `error`, for the first declared capability that the
// compiler cannot serve, in ascending order.
bool clcc_spirv_check_capabilities(std::span<const uint8_t> bytes, std::string& error);

// Translates `bytes` into a module of `context` ready for the rest of the compiler, verified. None, with the reason in
// `error`, on failure.
std::unique_ptr<llvm::Module> clcc_spirv_import(llvm::LLVMContext& context, std::span<const uint8_t> bytes,
                                                std::string& error);

// The module as SPIR-V; the translator changes the module on the way. None, with the reason in `error`, when it
// cannot be written.
std::optional<std::string> clcc_spirv_export(llvm::Module& module, std::string& error);

// Runs the module through SPIR-V and back: written as SPIR-V (also into `dump_name` unless it is empty), validated
// when `validation` asks, and read again into the module's context. None when the way back fails or a validation
// that is enabled fails; the reasons go to standard error. `module` is changed on the way.
std::unique_ptr<llvm::Module> clcc_spirv_transit(llvm::Module& module, const std::string& dump_name,
                                                 clcc_transit_validation validation);

// Prepares a translated module: named bodies, C calling conventions, kernels in "opencl.kernels", remainders as fmod
// calls and the built-ins under the names the built-in library defines.
void clcc_spirv_import_pass_run(llvm::Module& module);
// The same as a pass ("quorspirvimport") of the legacy pass manager, which owns it.
llvm::ModulePass* clcc_spirv_create_pass();

}  // namespace quor
