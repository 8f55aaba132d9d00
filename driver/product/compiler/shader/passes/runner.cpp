// Runs passes and schedules of them.
#include "compiler/shader/passes/runner.h"

#include <atomic>
#include <optional>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/variants.h"

namespace quor {

using namespace lir;

namespace {
std::atomic<cmpbep_pass_observer> pass_observer;
}  // namespace

void cmpbep_set_pass_observer(cmpbep_pass_observer observer) { pass_observer = observer; }

bool cmpbep_pass_run(cmpbep_pass_context& context, const cmpbep_pass& pass) {
  const auto& functions = context.context.module->functions;
  std::optional<cmpbep_variant_split> split;
  if (pass.variant) split = cmpbep_variant_split_begin(context.context, pass.variant);

  // A pass may add functions, such as the motion-blur variant; they are its own work.
  const std::vector<Function*> targets =
      pass.per_function ? std::vector<Function*>(functions.begin(), functions.end()) : std::vector<Function*>{nullptr};
  for (Function* function : targets) {
    context.function = function;
    context.changed = false;
    if (!pass.run(context)) return false;
    if (!split || !context.changed) continue;
    if (function) {
      cmpbep_variant_mark_changed(*split, function);
    } else {
      cmpbep_variant_mark_all_changed(*split);
    }
  }
  context.function = nullptr;
  if (split) cmpbep_variant_split_end(*split);

  for (Function* function : functions) {
    cmpbep_function_remove_dead_nodes(function);
    cmpbep_function_compute_dominators(function);
  }
  ++context.step;
  const cmpbep_pass_observer observer = pass_observer;
  return !observer || observer(pass, context.context);
}

bool cmpbep_pass_schedule_run(cmpbep_pass_context& context, cmpbep_schedule schedule) {
  for (const cmpbep_pass_step& step : schedule) {
    if (step.min_level > static_cast<uint32_t>(context.context.options.optimization_level)) continue;
    if (step.condition && !step.condition(context.context)) {
      ++context.step;
    } else if (!cmpbep_pass_run(context, step.pass)) {
      return false;
    }
  }
  return true;
}

}  // namespace quor
