// The static figures of compiled code: registers, instructions and cycles.

#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "gpu/products/features.h"

namespace llvm {
class Module;
}

namespace quor {

// A count for the whole shader, and for its shortest and longest path; -1 for a path that is not known.
struct cmpbep_path_counts {
  float total;
  float shortest;
  float longest;
};

struct cmpbep_entry_stats {
  int32_t work_registers_used;
  int32_t work_registers_available;
  int32_t uniform_registers_used;
  int32_t bytes_spilled;
  cmpbep_path_counts spill_stores;
  cmpbep_path_counts spill_loads;
  cmpbep_path_counts arithmetic[3];  // The second and third pipe exist from the Kelmarr generation on.
  cmpbep_path_counts load_store;
  cmpbep_path_counts texture;
  cmpbep_path_counts varying;
  float half_precision_share;  // Of the floating-point instructions; a NaN when there are none.
  bool is_pilot;
  uint32_t variant;
};

// Asks the back-end to count while it compiles `module`.
void requestStatistics(llvm::Module& module, const gpu::cmpbep_hw_features& features);

// The counts of each entry point of a compiled module. They are also printed to `report`, when it is given.
std::vector<cmpbep_entry_stats> gatherStatistics(const llvm::Module& module, uint32_t gpuId,
                                                 const gpu::cmpbep_hw_features& features, std::FILE* report);

}  // namespace quor
