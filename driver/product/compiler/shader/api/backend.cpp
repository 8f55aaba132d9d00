#include "compiler/shader/api/backend.h"

#include "compiler/shader/api/codegen_run.h"
#include "compiler/shader/lir/call_order.h"
#include "compiler/shader/lowering/side_effects.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

Hooks cmpbep_backend_hooks() { return {.simplify = cmpbep_node_simplify, .guard = cmpbep_side_effect_guard}; }

bool cmpbep_run_backend(Context& context, const cmpbep_backend_request& request) {
  using enum cmpbep_backend_request::Mode;
  if (context.kind() == ShaderKind::Compute && request.workgroup_size) {
    for (size_t axis = 0; axis < request.workgroup_size->size(); ++axis) {
      cmpbep_metadata_set_int(context.metadata(), key::kWorkgroupSize[axis], (*request.workgroup_size)[axis]);
    }
  }
  if (!cmpbep_module_order_functions(context)) return false;

  const cmpbep_schedule first = context.is_spirv() ? cmpbep_get_spirv_ir_schedule() : cmpbep_get_ir_schedule();
  const cmpbep_schedule second = context.is_spirv() ? cmpbep_get_spirv_llvm_schedule() : cmpbep_get_llvm_schedule();
  cmpbep_pass_context pass{context};
  if (request.mode != Remainder && !cmpbep_pass_schedule_run(pass, first)) return false;
  if (request.mode == FirstSchedule) return true;
  pass.step = first.size() + 1;
  if (!cmpbep_pass_schedule_run(pass, second)) return false;

  context.collect_statistics = context.codegen_flag_b && request.collect_statistics;
  context.statistics_detail = context.codegen_flag_b && request.statistics_detail;
  if (!context.collect_statistics) context.variant_records = nullptr;
  return (context.target.codegen ? context.target.codegen : cmpbep_codegen_run)(context, *request.output);
}

}  // namespace quor
