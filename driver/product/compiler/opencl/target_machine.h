// The GPU target machine of a job, and the GPU triples of the compiler.
#pragma once

#include <llvm/Target/TargetMachine.h>

#include <cstdint>
#include <string>

namespace llvm {
class Module;
}

namespace quor {

struct clcc_compiler;
struct clcc_options;
struct clcc_target_desc;

// "vestrel" for 64-bit pointers and "vestrel32" for 32-bit ones; "kelmarr" and "kelmarr32" for the next generation.
const char* clcc_target_triple(const clcc_target_desc& target);

// A GPU triple becomes the SPIR triple of its pointer width; other triples stay.
void clcc_set_spir_triple(llvm::Module& module);

struct clcc_gpu_product {
  std::string gpu_name;  // "lanner"
  std::string revision;  // "r1p0", or empty for the product's row
  uint32_t gpu_id = 0;   // 0 when nothing matched
};

// The first known row of `gpu_id`: a product's own row comes before those of its revisions.
clcc_gpu_product clcc_gpu_product_lookup(uint32_t gpu_id);

// The row of the options' GPU, the default GPU's when they name none; gpu_id 0 for a GPU that no row knows.
clcc_gpu_product clcc_gpu_product_of_options(const clcc_options& options);

// The job's machine, made on the first request for its module's triple and kept. 0; 34 without a module or when the
// module's triple and data layout disagree; 2 when the target cannot make one; 59 for an unknown GPU.
int32_t clcc_create_target_machine(clcc_compiler& job, llvm::TargetMachine*& machine);

}  // namespace quor
