// Takes a module from LIR to machine code. For the generators that build LIR themselves, and for the compile driver.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "compiler/shader/passes/runner.h"
#include "compiler/shader/support/bitstream.h"

namespace quor {

struct cmpbep_backend_request {
  enum class Mode { Whole, FirstSchedule, Remainder };

  Mode mode = Mode::Whole;
  cmpbe_bitstream* output = nullptr;  // Receives the binary.
  bool statistics_detail = false;
  bool collect_statistics = false;  // Into the context's `variant_records`.
  std::optional<std::array<uint64_t, 3>> workgroup_size;
};

// What one back-end run leaves beside the binary. It comes from the context's allocator and outlives the context.
struct cmpbep_compile_output {
  essl_free_function free = nullptr;
  bool failed = false;
  // CMPBE_VARIANT_INFO_BYTES for each variant of the context (one record when it has none), zero-filled. Code
  // generation writes the statistics of each variant there when the request collects them.
  void* variant_records = nullptr;
  size_t variant_records_size = 0;
};

// Null when out of memory. Also gives a compute shader the request's work-group size, and orders the module's
// functions; when that fails, the output is `failed`. Those steps throw std::bad_alloc like all of LIR, after the
// record has been freed.
cmpbep_compile_output* cmpbep_compile_output_create(cmpbep_context& context, const cmpbep_backend_request& request);
void cmpbep_compile_output_free(cmpbep_compile_output* output);

struct CompileOutputDeleter {
  void operator()(cmpbep_compile_output* output) const { cmpbep_compile_output_free(output); }
};
using CompileOutputPtr = std::unique_ptr<cmpbep_compile_output, CompileOutputDeleter>;

// Null when out of memory; `failed` for any other failure, which the context's log explains. Throws std::bad_alloc
// like all of LIR.
CompileOutputPtr cmpbep_run_backend(cmpbep_context& context, const cmpbep_backend_request& request);

// The hooks of a context that is to go through the back end.
lir::Hooks cmpbep_backend_hooks();

// The schedule before the link steps and the one after them, for GLSL ES and for SPIR-V.
cmpbep_schedule cmpbep_get_ir_schedule();
cmpbep_schedule cmpbep_get_llvm_schedule();
cmpbep_schedule cmpbep_get_spirv_ir_schedule();
cmpbep_schedule cmpbep_get_spirv_llvm_schedule();

}  // namespace quor
