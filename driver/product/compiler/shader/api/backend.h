// Takes a module from LIR to machine code. For the generators that build LIR themselves, and for the compile driver.
#pragma once

#include <array>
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

// Throws std::bad_alloc like all of LIR. Other failures are explained in the context's log.
bool cmpbep_run_backend(cmpbep_context& context, const cmpbep_backend_request& request);

// The hooks of a context that is to go through the back end.
lir::Hooks cmpbep_backend_hooks();

// The schedule before the link steps and the one after them, for GLSL ES and for SPIR-V.
cmpbep_schedule cmpbep_get_ir_schedule();
cmpbep_schedule cmpbep_get_llvm_schedule();
cmpbep_schedule cmpbep_get_spirv_ir_schedule();
cmpbep_schedule cmpbep_get_spirv_llvm_schedule();

}  // namespace quor
