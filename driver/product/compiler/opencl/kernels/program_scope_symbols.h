// The module-level data of a kernel that the runtime provides become symbols of the kernel's object: the initial
// values of the program-scope structure, the structure's address, and the values that the driver initialises itself
// (address space 999), which the code then reads from their symbols:
//
//   %n = load i32, i32 addrspace(999)* @__vesl_local_mem_size   =>   entry: %n = <uniform load of the symbol>
#pragma once

#include <llvm/ADT/DenseMap.h>

#include <cstdint>

namespace llvm {
class Constant;
class ConstantExpr;
class Function;
class GlobalVariable;
class Instruction;
class MDNode;
class Module;
class Type;
class Value;
}  // namespace llvm

namespace quor {

class clcc_param_load_builder;
struct clcc_compiler;

// Reads one global's symbol, once per function and type, at the top of the function.
class clcc_symbol_load_cache {
 public:
  clcc_symbol_load_cache(clcc_param_load_builder& builder, llvm::GlobalVariable& global, llvm::MDNode* symbol,
                         llvm::Type* value_type)
      : builder_(builder), global_(global), symbol_(symbol), value_type_(value_type) {}

  // The value of type `type` read from the symbol in `function`'s entry block.
  llvm::Value* load(llvm::Function& function, llvm::Type* type);

  // Turns the uses of `expression` by instructions into instructions, so that the global's uses are instructions;
  // whether anything changed.
  bool lower_constant_expression_user(llvm::ConstantExpr& expression);
  // The same for an aggregate constant that holds the global; one that is another global's initialiser stays.
  bool lower_constant_user(llvm::Constant& constant);
  // `constant` built by instructions before `before`, the global itself read from its symbol.
  llvm::Value* materialise(llvm::Constant& constant, llvm::Instruction& before);

 private:
  bool lower_uses(llvm::Constant& constant);
  llvm::Instruction* insertion_point(llvm::Instruction& user, unsigned operand);

  clcc_param_load_builder& builder_;
  llvm::GlobalVariable& global_;
  llvm::MDNode* symbol_;
  llvm::Type* value_type_;
  llvm::DenseMap<std::pair<llvm::Function*, llvm::Type*>, llvm::Value*> loads_;
};

// Makes the symbols of the program-scope structure in the kernel's module, whose entry exists, and reads the
// driver's own values from theirs. 0, or 2 when such a value is used other than by reading it.
int32_t clcc_lower_program_scope_variables(llvm::Module& module, const clcc_compiler& job,
                                           clcc_param_load_builder& builder);

}  // namespace quor
