// The records behind the compiler's opaque handles.
#pragma once

#include <llvm/IR/Module.h>
#include <llvm/Target/TargetMachine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/kernel.h"
#include "compiler/opencl/kernel_info.h"
#include "compiler/opencl/options.h"
#include "compiler/program/payload.h"

namespace quor {

struct clcc_builtin_module_cache {
  std::unique_ptr<llvm::Module> slots[2];  // The parsed built-in library, filled on first use.
};

struct clcc_context {
  QuorContext llvm;  // Of every module of every job of this context.
  clcc_builtin_module_cache builtins;
  std::mutex lock;  // Held through every call that works on a job or on the above.
};

struct clcc_compiler {
  clcc_compiler(clcc_context& context, const clcc_target_desc& target)
      : context(context), options(std::make_unique<clcc_options>(target)), target(target) {}
  ~clcc_compiler();

  clcc_context& context;
  std::unique_ptr<clcc_options> options;
  std::unique_ptr<llvm::Module> module;
  std::string source;           // Of an imported container.
  std::string module_bitcode;   // The module as bitcode once an option string has been accepted.
  std::vector<uint8_t> binary;  // The last container of clcc_get_binary.
  uint64_t psv_init_size = 0;
  std::map<std::string, std::unique_ptr<clcc_kernel>> kernels;
  clcc_target_desc target;
  clcc_job_state state = CLCC_STATE_NONE;
  std::vector<const char*> kernel_names;  // In the order found; into the keys of kernel_infos.
  std::map<std::string, std::unique_ptr<clcc_kernel_info>> kernel_infos;
  std::unique_ptr<llvm::TargetMachine> target_machine;  // Made on first use.
};

}  // namespace quor
