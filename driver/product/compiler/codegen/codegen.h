// The last step of every shader compile: from an LLVM module with its program description to a QBS2 object.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "compiler/codegen/statistics.h"
#include "compiler/target/target.h"
#include "gpu/products/products.h"

namespace quor {

struct CodeGenRequest {
  llvm::CodeGenVariant variant = llvm::CodeGenVariant::None;
  uint32_t gpuId = gpu::kDefaultGpuId;
  gpu::cmpbep_hw_features features;
  const char* extraFeatures = nullptr;  // "+name,-name"
  bool keepAllRegisters = false;        // Never trade registers for threads.
  bool collectStatistics = false;
  bool printStatistics = false;  // To standard output, when they are collected.
};

struct CodeGenResult {
  std::vector<uint8_t> object;                 // A whole number of words.
  std::string error;                           // Empty on success.
  std::vector<cmpbep_entry_stats> statistics;  // One for each entry point, when they were asked for.
};

// Compiles `module`, which belongs to a QuorContext and is changed on the way. Target machines and pipelines are kept
// for later calls. Any thread may call; calls for one variant take turns.
CodeGenResult generateCode(llvm::Module& module, const CodeGenRequest& request);

// Registers, once, the fork handlers that let a forked child compile, whatever compiles its parent had in flight. A
// layer above calls this before it registers its own, and so does the first compile: docs/architecture.md gives the
// order. False when they cannot be registered.
bool cmpbep_codegen_handle_fork();

// Frees the kept pipelines, after waiting for those in use. A later call of generateCode builds them again. LLVM itself
// is left running, since the application may share it.
extern "C" void cmpbep_shutdown_llvm();

}  // namespace quor
