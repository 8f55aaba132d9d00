// Runs passes and schedules of them.
#pragma once

#include <span>

#include "compiler/shader/lir/pass.h"

namespace quor {

struct cmpbep_pass_step {
  const cmpbep_pass& pass;
  uint32_t min_level = 0;  // Of optimisation.
  bool (*condition)(const cmpbep_context& context) = nullptr;
};

using cmpbep_schedule = std::span<const cmpbep_pass_step>;

// Runs one pass and removes the nodes that it left unused. A variant pass sees only the functions, or copies of them,
// that are to have its variant.
bool cmpbep_pass_run(cmpbep_pass_context& context, const cmpbep_pass& pass);

// Stops at the first pass that fails.
bool cmpbep_pass_schedule_run(cmpbep_pass_context& context, cmpbep_schedule schedule);

// For tools and tests: called after every pass of every compile in the process, which fails when this returns false.
using cmpbep_pass_observer = bool (*)(const cmpbep_pass& pass, cmpbep_context& context);
void cmpbep_set_pass_observer(cmpbep_pass_observer observer);

}  // namespace quor
