// Takes a module from LIR through the back-end's passes to machine code, and makes and frees the compile's output.
#include "compiler/shader/api/backend.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compiler/codegen/fatal_errors.h"
#include "compiler/shader/api/codegen_run.h"
#include "compiler/shader/api/compiler.h"
#include "compiler/shader/lir/call_order.h"
#include "compiler/shader/lowering/side_effects.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

// Runs the back end over a module: allocates the output record, runs the first pass schedule, then
// the second together with code generation under a guard against LLVM's fatal errors. The
// request's mode can stop the run after the first schedule or start it at the second. The context
// carries state between the steps, and for the time of code generation it may also point into the
// output record. Failures other than lack of memory are reported through the record's `failed`
// flag.
Hooks cmpbep_backend_hooks() { return {.simplify = cmpbep_node_simplify, .guard = cmpbep_side_effect_guard}; }

cmpbep_compile_output* cmpbep_compile_output_create(Context& context, const cmpbep_backend_request& request) {
  const essl_alloc_function alloc = context.tracker.alloc;
  void* memory = alloc(static_cast<uint32_t>(sizeof(cmpbep_compile_output)));
  if (!memory) return nullptr;
  // Held until it is returned: the steps below throw std::bad_alloc like all of LIR.
  CompileOutputPtr output(new (memory) cmpbep_compile_output{.free = context.tracker.free});
  // A context without variants still gets one record, so the size is never zero.
  output->variant_records_size = std::max<size_t>(context.variant_count, 1) * CMPBE_VARIANT_INFO_BYTES;
  output->variant_records = alloc(static_cast<uint32_t>(output->variant_records_size));
  // Returning here destroys `output`, whose deleter copes with the records still being null.
  if (!output->variant_records) return nullptr;
  std::memset(output->variant_records, 0, output->variant_records_size);

  if (context.kind() == ShaderKind::Compute && request.workgroup_size) {
    for (size_t axis = 0; axis < request.workgroup_size->size(); ++axis) {
      cmpbep_metadata_set_int(context.metadata(), key::kWorkgroupSize[axis], (*request.workgroup_size)[axis]);
    }
  }
  output->failed = !cmpbep_module_order_functions(context);
  return output.release();
}

void cmpbep_compile_output_free(cmpbep_compile_output* output) {
  if (!output) return;
  // Copied out because the pointer lives in the very memory that the last call releases.
  const essl_free_function free = output->free;
  if (output->variant_records) free(output->variant_records);
  output->~cmpbep_compile_output();
  free(output);
}

namespace {

bool run_schedules_and_codegen(Context& context, const cmpbep_backend_request& request, cmpbep_compile_output& output) {
  using enum cmpbep_backend_request::Mode;
  const cmpbep_schedule first = context.is_spirv() ? cmpbep_get_spirv_ir_schedule() : cmpbep_get_ir_schedule();
  const cmpbep_schedule second = context.is_spirv() ? cmpbep_get_spirv_llvm_schedule() : cmpbep_get_llvm_schedule();
  cmpbep_pass_context pass{context};
  if (request.mode != Remainder && !cmpbep_pass_schedule_run(pass, first)) return false;
  if (request.mode == FirstSchedule) return true;
  // Steps of the second schedule are numbered as if the first had run here, so Remainder numbers
  // them like Whole: after a first schedule of 12 they start from 13.
  pass.step = first.size() + 1;
  bool generated = false;
  // Withdrawn before LLVM starts and granted again only after a complete run, so that a failed
  // pass or a fatal error leaves the LLVM context marked as not reusable.
  context.llvm_context_reusable = false;
  // From here on LLVM runs, which would end the process on a fatal error.
  const std::optional<std::string> fatal = runCatchingFatalErrors([&] {
    if (!cmpbep_pass_schedule_run(pass, second)) return;
    // Statistics need both the context's flag and the request; without them code generation sees a
    // null record pointer.
    context.collect_statistics = context.codegen_flag_b && request.collect_statistics;
    context.statistics_detail = context.codegen_flag_b && request.statistics_detail;
    context.variant_records = context.collect_statistics ? output.variant_records : nullptr;
    generated = (context.target.codegen ? context.target.codegen : cmpbep_codegen_run)(context, *request.output);
  });
  // The records belong to the output, which has its own lifetime, so the context must not keep
  // pointing at them.
  context.variant_records = nullptr;
  if (fatal) _essl_error(context.log, ErrorCode::InternalError, 0, "Internal compiler error: %s\n", fatal->c_str());
  context.llvm_context_reusable = generated && !fatal;
  return generated && !fatal;
}

}  // namespace

CompileOutputPtr cmpbep_run_backend(Context& context, const cmpbep_backend_request& request) {
  CompileOutputPtr output(cmpbep_compile_output_create(context, request));
  // An output that already failed on creation goes back as it is, without running a pass. If a
  // pass throws, the smart pointer frees the record.
  if (output && !output->failed) output->failed = !run_schedules_and_codegen(context, request, *output);
  return output;
}

}  // namespace quor
