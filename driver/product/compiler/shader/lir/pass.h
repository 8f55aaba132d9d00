// What a pass over LIR is given.
#pragma once

#include <cstdint>

#include "compiler/shader/lir/context.h"

namespace quor {

struct cmpbep_pass_context {
  cmpbep_context& context;
  cmpbep_function* function = nullptr;  // While a per-function pass runs.
  uint32_t step = 1;
  bool changed = false;  // A variant pass sets it when the variant differs from its source.
};

struct cmpbep_pass {
  const char* name;
  bool per_function;
  // False fails the compile; the pass has then written what it has to say into the context's log.
  bool (*run)(cmpbep_pass_context& pass);
  uint32_t variant = 0;  // The variant bit that the pass makes, if any.
};

}  // namespace quor
