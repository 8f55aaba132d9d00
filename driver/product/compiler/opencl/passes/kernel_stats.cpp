// Counts each function's operations, loads and stores, calls and loops, and how it reaches its arguments' memory.

#include "compiler/opencl/passes/kernel_stats.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/kernels/kernel_codegen.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

// The underlying-object search looks through everything.
constexpr unsigned kNoLookupLimit = 0;

// The enumerators serve as bit masks, so that several kinds of access to one argument can be
// joined in a single word.
uint32_t bits_of(ArgumentAccess access) { return static_cast<uint32_t>(access); }

// The bit for an access that is not on every path is the next one up.
uint32_t sometimes(ArgumentAccess always) { return bits_of(always) << 1; }

}  // namespace

// The legacy pass manager identifies a pass by the address of this variable; its value is
// irrelevant.
char kernel_stats_legacy::ID = 0;

// Called at the start of each run, so the counts describe one function at a time and are all zero
// after a declaration.
void kernel_stats::reset() {
  loads.clear();
  stores.clear();
  calls.clear();
  builtin_calls.clear();
  arith_types.clear();
  operation_types.clear();
  scalar_ops = vector_ops = fp_to_int = int_to_fp = basic_blocks = 0;
  insert_elements = extract_elements = shuffle_vectors = max_loop_depth = loops = 0;
}

// Gathers everything in one walk over the instructions, then adds the loops and, for kernels, the
// reads of value arguments. Both analyses are optional: without loop_info the loop counts stay
// zero, and without post_dominators each access is recorded as happening only sometimes. The
// result is false because the function is not changed.
bool kernel_stats::run(llvm::Function& function) {
  reset();
  if (function.isDeclaration()) return false;
  // A function with a body has a non-empty entry block, so front() is valid here, after the test
  // for declarations. note_access needs it to find the entry block.
  entry_instruction = &function.getEntryBlock().front();
  for (llvm::BasicBlock& block : function) {
    ++basic_blocks;
    for (llvm::Instruction& instruction : block) {
      switch (instruction.getOpcode()) {
        case llvm::Instruction::FPToUI:
        case llvm::Instruction::FPToSI:
          ++fp_to_int;
          count_operation(instruction, instruction.getType());
          break;
        case llvm::Instruction::UIToFP:
        case llvm::Instruction::SIToFP:
          ++int_to_fp;
          count_operation(instruction, instruction.getType());
          break;
        case llvm::Instruction::ExtractElement:
          ++extract_elements;
          count_operation(instruction, instruction.getType());
          break;
        case llvm::Instruction::InsertElement:
          ++insert_elements;
          count_operation(instruction, instruction.getType());
          break;
        case llvm::Instruction::ShuffleVector:
          ++shuffle_vectors;
          count_operation(instruction, instruction.getType());
          break;
        case llvm::Instruction::Load: count_load(instruction); break;
        case llvm::Instruction::Store: count_store(instruction); break;
        case llvm::Instruction::AtomicRMW:
        case llvm::Instruction::AtomicCmpXchg: count_atomic(instruction); break;
        case llvm::Instruction::Ret: {
          llvm::Value* value = llvm::cast<llvm::ReturnInst>(instruction).getReturnValue();
          // A return has type void itself, so it is filed under the type of the value it returns,
          // and under void only when there is none.
          count_operation(instruction, value ? value->getType() : instruction.getType());
          break;
        }
        case llvm::Instruction::Call: count_call(instruction); break;
        case llvm::Instruction::Alloca: count_alloca(instruction); break;
        default:
          // Binary operators cover integer, floating-point and bitwise arithmetic. Comparisons,
          // negation by fneg, branches and the remaining casts are not among them and count only
          // as operations.
          if (llvm::isa<llvm::BinaryOperator>(instruction)) {
            count_arith(instruction);
          } else {
            count_operation(instruction, instruction.getType());
          }
      }
    }
  }
  if (loop_info) {
    // The loop info lists only outermost loops; count_loops visits those nested inside.
    for (const llvm::Loop* top : *loop_info) max_loop_depth = std::max(max_loop_depth, count_loops(*top));
  }
  if (clcc_is_kernel(function)) note_scalar_argument_reads(function);
  return false;
}

void kernel_stats::count_operation(const llvm::Instruction& instruction, llvm::Type* type) {
  // The key is opcode and type together, so an add of i32 and an add of four i32 lanes have
  // separate counts.
  ++operation_types[{instruction.getOpcode(), type}];
}

void kernel_stats::count_arith(llvm::Instruction& instruction) {
  // A vector operation counts once however many lanes it has.
  ++(instruction.getType()->isVectorTy() ? vector_ops : scalar_ops);
  ++arith_types[instruction.getType()];
  count_operation(instruction, instruction.getType());
}

void kernel_stats::count_load(llvm::Instruction& instruction) {
  // Keyed by size in bits: a load of four floats adds one under 128.
  ++loads[instruction.getType()->getPrimitiveSizeInBits().getFixedSize()];
  note_read(instruction, llvm::cast<llvm::LoadInst>(instruction).getPointerOperandIndex());
  count_operation(instruction, instruction.getType());
}

void kernel_stats::count_store(llvm::Instruction& instruction) {
  llvm::Type* stored = llvm::cast<llvm::StoreInst>(instruction).getValueOperand()->getType();
  ++stores[stored->getPrimitiveSizeInBits().getFixedSize()];
  // Only the address counts as accessed. Where an argument is itself the value being stored, this
  // call records nothing for it.
  note_access(instruction, llvm::StoreInst::getPointerOperandIndex(), ArgumentAccess::WrittenAlways);
  count_operation(instruction, stored);
}

// An atomic reads and writes the memory at its first operand.
void kernel_stats::count_atomic(llvm::Instruction& instruction) {
  constexpr unsigned kAtomicAddress = 0;
  note_read(instruction, kAtomicAddress);
  note_access(instruction, kAtomicAddress, ArgumentAccess::WrittenAlways);
  count_operation(instruction, instruction.getType());
}

void kernel_stats::count_call(llvm::Instruction& instruction) {
  auto& call = llvm::cast<llvm::CallInst>(instruction);
  if (auto* callee = llvm::dyn_cast<llvm::Function>(call.getCalledOperand())) {
    clcc_builtin_name name;
    // The same function is filed either as a built-in or as an ordinary call, depending on whether
    // its name parses. An indirect call has no callee to file and reaches only the operation count
    // below.
    ++(clcc_parse_builtin_mangled_name(*callee, name) ? builtin_calls : calls)[callee];
    // Memory that a callee may change counts as written, the rest as read.
    for (const llvm::Argument& parameter : callee->args()) {
      // Parameter numbers double as operand numbers of the call, so the loop must not run past the
      // arguments actually passed, where the operands are no longer arguments.
      if (parameter.getArgNo() >= call.arg_size()) break;
      bool read_only = parameter.hasAttribute(llvm::Attribute::ReadOnly) || !parameter.getType()->isPointerTy();
      note_access(instruction, parameter.getArgNo(),
                  read_only ? ArgumentAccess::ReadAlways : ArgumentAccess::WrittenAlways);
    }
  }
  count_operation(instruction, instruction.getType());
}

// Stack allocations left in the code make the access classification unreliable; they are only counted.
void kernel_stats::count_alloca(llvm::Instruction& instruction) { count_operation(instruction, instruction.getType()); }

// Returns the deepest nesting level at or below this loop, where an outermost loop has depth 1. A
// loop holding two inner loops, one of which holds another, adds 4 to loops and returns 3.
uint32_t kernel_stats::count_loops(const llvm::Loop& loop) {
  ++loops;
  uint32_t depth = loop.getLoopDepth();
  for (const llvm::Loop* inner : loop) depth = std::max(depth, count_loops(*inner));
  return depth;
}

void kernel_stats::note_read(llvm::Instruction& instruction, unsigned operand) {
  note_access(instruction, operand, ArgumentAccess::ReadAlways);
}

// Traces the operand back to the objects it may be based on and marks those that are arguments. A
// pointer chosen by a select or phi can have several: a load through select(c, a, b) marks both a
// and b.
void kernel_stats::note_access(llvm::Instruction& instruction, unsigned operand, ArgumentAccess always) {
  llvm::SmallVector<const llvm::Value*, 4> objects;
  llvm::getUnderlyingObjects(instruction.getOperand(operand), objects, nullptr, kNoLookupLimit);
  // The access is on every path when its block post-dominates the entry block, that is, when each
  // way from the entry to the exit passes through it. A load inside an if without an else does not
  // qualify.
  bool every_path = post_dominators && entry_instruction &&
                    post_dominators->dominates(instruction.getParent(), entry_instruction->getParent());
  for (const llvm::Value* object : objects) {
    if (auto* argument = llvm::dyn_cast<llvm::Argument>(object))
      set_access_bit(*argument, every_path ? bits_of(always) : sometimes(always));
  }
}

// Bits are only ever added, so an argument read on every path and also in a branch carries both
// bits, and the order of the accesses does not matter.
void kernel_stats::set_access_bit(const llvm::Argument& argument, uint32_t bit) { argument_access[&argument] |= bit; }

// What a kernel does with a value argument, and with any pointer argument beside it, reads them.
void kernel_stats::note_scalar_argument_reads(llvm::Function& kernel) {
  for (llvm::Argument& argument : kernel.args()) {
    if (argument.getType()->isPointerTy()) continue;
    for (llvm::User* user : argument.users()) {
      auto* instruction = llvm::dyn_cast<llvm::Instruction>(user);
      if (!instruction) continue;
      // All operands are marked, not just the value argument. For a store of %n to %p, the pointer
      // %p gets a read bit here in addition to the written bit from count_store.
      for (unsigned operand = 0; operand < instruction->getNumOperands(); ++operand) note_read(*instruction, operand);
    }
  }
}

void kernel_stats_legacy::getAnalysisUsage(llvm::AnalysisUsage& usage) const {
  usage.addRequired<llvm::LoopInfoWrapperPass>();
  usage.addRequired<llvm::PostDominatorTreeWrapperPass>();
  usage.setPreservesAll();
}

bool kernel_stats_legacy::runOnFunction(llvm::Function& function) {
  // Both results belong to this function alone, so they are fetched afresh each time, and before
  // run, which uses them.
  post_dominators = &getAnalysis<llvm::PostDominatorTreeWrapperPass>().getPostDomTree();
  loop_info = &getAnalysis<llvm::LoopInfoWrapperPass>().getLoopInfo();
  return run(function);
}

void initializekernel_stats_legacyPass(llvm::PassRegistry& registry) {
  // The two analyses required by getAnalysisUsage are registered first, so that the pass manager
  // can find and schedule them.
  llvm::initializeLoopInfoWrapperPassPass(registry);
  llvm::initializePostDominatorTreeWrapperPassPass(registry);
  clcc_register_pass<kernel_stats_legacy>(registry, "OpenCL kernel statistics", "kernelstats", /*is_analysis=*/true);
}

}  // namespace quor
