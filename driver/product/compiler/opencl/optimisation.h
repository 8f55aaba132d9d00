// The optimisation of a program's module: an explicit sequence of LLVM passes by their registry names, from the build
// options, a file or one of the two default sequences.
#pragma once

#include <llvm/Pass.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor {

struct clcc_compiler;
struct clcc_options;

class clcc_pass_sequence : public llvm::PassRegistrationListener {
 public:
  explicit clcc_pass_sequence(clcc_options& options) : options_(options) {}

  // Chooses the sequence and makes its passes. 0, or 2 when a pass cannot be made.
  int32_t prepare();

  // The passes in run order; the caller may take them.
  std::vector<std::unique_ptr<llvm::Pass>>& passes() { return passes_; }
  const std::vector<std::string>& sequence() const { return sequence_; }

  void passEnumerate(const llvm::PassInfo* info) override;

 private:
  void register_passes();
  bool use_default(int32_t level);
  bool from_option();
  bool read_file(const std::string& path);
  bool from_environment();
  int32_t build();
  void add(llvm::Pass* pass);

  clcc_options& options_;
  std::vector<std::unique_ptr<llvm::Pass>> passes_;
  std::vector<std::string> sequence_;
  std::map<std::string, const llvm::PassInfo*> registry_;
};

// Registers LLVM's passes and the compiler's own, once per process.
void clcc_initialize_passes();

// Runs the job's pass sequence over its module. 0, 3 without a module, or the status of a step that failed.
int32_t clcc_optimize_module(clcc_compiler& job);

}  // namespace quor
