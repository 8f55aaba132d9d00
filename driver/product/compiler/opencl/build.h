// The steps of clCompileProgram, clBuildProgram and clLinkProgram, and what frames them: the built-in library link and
// the check that everything a program uses is defined.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quor {

struct clcc_compiler;

// Compiles `source`, or with a null source the loaded module, into a compiled object.
int32_t clcc_compile_job(clcc_compiler& job, const char* source, std::string_view options,
                         std::span<const char* const> header_texts, std::span<const char* const> header_names);
// Builds an executable from `source`, or with a null source from the module the job holds.
int32_t clcc_build_job(clcc_compiler& job, const char* source, std::string_view options);

// Links copies of the modules of `inputs` into a new module of the job, then the built-in library, and checks that
// everything is defined; `*state` receives the job's state. 0, the option string's status, or 58.
int32_t clcc_link_job(clcc_compiler& job, std::string_view options, std::span<clcc_compiler* const> inputs,
                      uint32_t* state);
int32_t clcc_link_modules(clcc_compiler& job, std::span<clcc_compiler* const> inputs);
// Links a copy of the module of `other` into the job's; the linker's messages go to the job's log. 0 or 58.
int32_t clcc_link_program_module(clcc_compiler& job, const clcc_compiler& other);

// Reads the kernel information and, when `link` is set, links what the program reaches of the built-in library and
// sets the library's constants for the job's GPU. 0, the kernel information's status, 2 when the job's device has
// no library, or 58 when the link fails.
int32_t clcc_link_builtin_library(clcc_compiler& job, bool link);

// With `full`, the pass sequence, the mark that every call is inlined, then the link; otherwise only the kernel
// information. The status of the first step that fails.
int32_t clcc_optimize_and_link(clcc_compiler& job, bool full);

// 58, with one error for each, when a function that is no built-in or a constant-space variable has no definition.
int32_t clcc_check_definitions(clcc_compiler& job);

// The bytes of the program-scope variables' structure, which the runtime allocates for the program: the allocation
// size of the recorded initial values when the job's module has them, else the size last recorded (0 at first).
uint64_t clcc_psv_init_size(clcc_compiler& job);

// Whether the built-in library defines or reserves `name`: a name that begins with "__", or a mangled name.
bool clcc_is_builtin_name(std::string_view name);

}  // namespace quor
