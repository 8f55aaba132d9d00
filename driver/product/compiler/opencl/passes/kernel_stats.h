// Measures each function of a module: operations by kind and type, loads and stores by width, calls, loops, and how
// the function reaches each of its arguments' memory. It changes nothing. The kernel unroller reads the loop depth;
// a pass sequence may name it as "kernelstats".
#pragma once

#include <llvm/Pass.h>

#include <cstdint>
#include <map>
#include <utility>

namespace llvm {
class Argument;
class Function;
class Instruction;
class Loop;
class LoopInfo;
class PostDominatorTree;
class Type;
}  // namespace llvm

namespace quor {

// The ways a function reaches an argument's memory. "Always" is on every path: in a block that post-dominates the
// entry block.
enum class ArgumentAccess : uint32_t {
  WrittenAlways = 1u << 0,
  WrittenSometimes = 1u << 1,
  ReadAlways = 1u << 2,
  ReadSometimes = 1u << 3,
};

class kernel_stats {
 public:
  virtual ~kernel_stats() = default;
  virtual llvm::StringRef name() const { return "OpenCL kernel statistics"; }
  // Measures `function` with the analyses set below; false, since nothing changes.
  virtual bool run(llvm::Function& function);

  // Of the function measured last. Sizes are primitive sizes in bits, 0 for pointers and aggregates.
  std::map<uint32_t, uint32_t> loads;
  std::map<uint32_t, uint32_t> stores;
  std::map<const llvm::Function*, uint32_t> calls;
  std::map<const llvm::Function*, uint32_t> builtin_calls;
  std::map<llvm::Type*, uint32_t> arith_types;
  std::map<std::pair<uint32_t, llvm::Type*>, uint32_t> operation_types;
  // Accumulates over every function measured; bits of ArgumentAccess.
  std::map<const llvm::Argument*, uint32_t> argument_access;
  uint32_t scalar_ops = 0;
  uint32_t vector_ops = 0;
  uint32_t fp_to_int = 0;
  uint32_t int_to_fp = 0;
  uint32_t basic_blocks = 0;
  uint32_t insert_elements = 0;
  uint32_t extract_elements = 0;
  uint32_t shuffle_vectors = 0;
  uint32_t max_loop_depth = 0;
  uint32_t loops = 0;

  llvm::PostDominatorTree* post_dominators = nullptr;
  llvm::LoopInfo* loop_info = nullptr;

 private:
  void reset();
  void count_arith(llvm::Instruction& instruction);
  void count_load(llvm::Instruction& instruction);
  void count_store(llvm::Instruction& instruction);
  void count_atomic(llvm::Instruction& instruction);
  void count_call(llvm::Instruction& instruction);
  void count_alloca(llvm::Instruction& instruction);
  uint32_t count_loops(const llvm::Loop& loop);
  void note_access(llvm::Instruction& instruction, unsigned operand, ArgumentAccess always);
  void note_read(llvm::Instruction& instruction, unsigned operand);
  void note_scalar_argument_reads(llvm::Function& kernel);
  void set_access_bit(const llvm::Argument& argument, uint32_t bit);
  void count_operation(const llvm::Instruction& instruction, llvm::Type* type);

  const llvm::Instruction* entry_instruction = nullptr;
};

class kernel_stats_legacy : public llvm::FunctionPass, public kernel_stats {
 public:
  static char ID;
  kernel_stats_legacy() : FunctionPass(ID) {}

  llvm::StringRef getPassName() const override { return name(); }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override;
  bool runOnFunction(llvm::Function& function) override;
};

// Registers the pass under "kernelstats", once per process.
void initializekernel_stats_legacyPass(llvm::PassRegistry& registry);

}  // namespace quor
