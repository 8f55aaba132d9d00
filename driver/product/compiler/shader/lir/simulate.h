// Runs a small function at compile time, with the bits that the GPU would compute.
#pragma once

#include <vector>

#include "compiler/shader/lir/fold.h"
#include "compiler/shader/lir/function.h"

namespace quor {

struct cmpbep_simulation {
  // False when the run spent its budget, or met a node or a terminator that it cannot evaluate: it tells nothing then.
  bool returned = false;
  std::vector<cmpbep_value> results;  // The returned values, when it returned.
};

// Runs a function without parameters from its entry block, evaluating at most `budget` nodes, phis included. The phis
// of a block take their values all at once, from the block that was left.
cmpbep_simulation cmpbep_simulate_function(const cmpbep_function* function, unsigned budget);

}  // namespace quor
