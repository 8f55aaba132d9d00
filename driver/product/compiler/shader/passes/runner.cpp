// Runs passes and schedules of them.
#include "compiler/shader/passes/runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/variants.h"

namespace quor {

using namespace lir;

namespace {

std::atomic<cmpbep_pass_observer> pass_observer;

// The functions that a pass is to run on, taken before it runs: a per-function pass runs on each function of the
// module, and a module pass once, without a function. A module has a few functions, held without an allocation.
class PassTargets {
 public:
  PassTargets(const cmpbep_pass& pass, std::span<Function* const> functions) {
    if (!pass.per_function) functions = {&kNoFunction, 1};
    if (functions.size() > held_.size()) {
      more_.assign(functions.begin(), functions.end());
      targets_ = more_;
      return;
    }
    std::ranges::copy(functions, held_.begin());
    targets_ = {held_.data(), functions.size()};
  }

  std::span<Function* const> functions() const { return targets_; }

 private:
  static constexpr size_t kHeldFunctions = 8;
  static constexpr Function* kNoFunction = nullptr;

  std::array<Function*, kHeldFunctions> held_;
  std::vector<Function*> more_;
  std::span<Function* const> targets_;
};

}  // namespace

void cmpbep_set_pass_observer(cmpbep_pass_observer observer) { pass_observer = observer; }

bool cmpbep_pass_run(cmpbep_pass_context& context, const cmpbep_pass& pass) {
  const auto& functions = context.context.module->functions;
  std::optional<cmpbep_variant_split> split;
  if (pass.variant) split = cmpbep_variant_split_begin(context.context, pass.variant);

  // A pass may add functions, such as the motion-blur variant; they are its own work.
  const PassTargets targets(pass, functions);
  for (Function* function : targets.functions()) {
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
