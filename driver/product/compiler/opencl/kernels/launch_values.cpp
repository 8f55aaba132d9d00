// Rewrites the loads of the launch values that the library declares into loads of the symbols that the runtime fills.

#include "compiler/opencl/kernels/launch_values.h"

#include <llvm/Analysis/Utils/Local.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "compiler/opencl/kernels/kernel_entry.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

// Finds the library's undefined constant globals by prefix, gives each used one a symbol, and
// walks its users down to the loads. The walk carries the byte offset gathered so far, so that
// each load can be replaced by a read of the symbol at that offset. Address instructions are left
// in place without users.
constexpr llvm::StringLiteral kLaunchValuePrefix = "__vesl_";

bool is_launch_value(const llvm::GlobalVariable& global) {
  return global.isDeclaration() && global.isConstant() && global.getAddressSpace() == AddressSpace::Global &&
         global.getName().startswith(kLaunchValuePrefix);
}

class LaunchValueRewriter {
 public:
  LaunchValueRewriter(clcc_param_load_builder& builder, const llvm::DataLayout& layout)
      : builder_(builder), layout_(layout) {}

  // Rewrites the loads through `pointer`, which lies `offset` bytes (an i32, or null for none) into the symbol.
  bool rewrite(llvm::Value& pointer, llvm::Value* offset, llvm::MDNode* symbol) {
    // The loop erases loads from the very list it walks, so the iterator moves on before the body
    // runs.
    for (llvm::User* user : llvm::make_early_inc_range(pointer.users())) {
      if (auto* load = llvm::dyn_cast<llvm::LoadInst>(user)) {
        builder_.SetInsertPoint(load);
        // Emitted right before the old load, so the new value reaches all its uses.
        llvm::Value* value = builder_.load_at(load->getType(), symbol, offset);
        load->replaceAllUsesWith(value);
        load->eraseFromParent();
      } else if (auto* element = llvm::dyn_cast<llvm::GEPOperator>(user)) {
        if (!rewrite(*element, offset_of(*element, offset), symbol)) return false;
      } else if (auto* cast = llvm::dyn_cast<llvm::BitCastOperator>(user)) {
        if (!rewrite(*cast, offset, symbol)) return false;
      } else {
        // Any other user, such as a store or a call, needs a real address, which a symbol does not
        // give. Loads replaced before this point stay replaced.
        return false;
      }
    }
    return true;
  }

 private:
  llvm::Value* offset_of(llvm::GEPOperator& element, llvm::Value* base) {
    llvm::APInt constant(layout_.getIndexTypeSizeInBits(element.getType()), 0);
    if (element.accumulateConstantOffset(layout_, constant))
      return plus(base, builder_.getInt32(constant.getZExtValue()));
    auto& instruction = llvm::cast<llvm::GetElementPtrInst>(element);
    builder_.SetInsertPoint(&instruction);
    // Computed at the address instruction itself, so the offset is available wherever that address
    // is. The last argument keeps no-wrap flags off the arithmetic.
    llvm::Value* computed = llvm::EmitGEPOffset(&builder_, layout_, &instruction, true);
    return plus(base, builder_.CreateTrunc(computed, builder_.getInt32Ty()));
  }

  llvm::Value* plus(llvm::Value* base, llvm::Value* offset) { return base ? builder_.CreateAdd(base, offset) : offset; }

  clcc_param_load_builder& builder_;
  const llvm::DataLayout& layout_;
};

}  // namespace

bool clcc_lower_launch_values(llvm::Module& module, clcc_param_load_builder& builder, std::string& refused) {
  LaunchValueRewriter rewriter(builder, module.getDataLayout());
  for (llvm::GlobalVariable& global : module.globals()) {
    if (!is_launch_value(global) || global.use_empty()) continue;
    // A dead constant, such as an unused pointer-to-integer cast, would otherwise make the rewrite
    // refuse the global.
    global.removeDeadConstantUsers();
    llvm::MDNode* symbol = clcc_add_symbol(global.getName(), global.getValueType(), module);
    if (!rewriter.rewrite(global, nullptr, symbol)) {
      refused = global.getName().str();
      return false;
    }
    // Constant addresses whose loads are gone would still count as uses of the global.
    global.removeDeadConstantUsers();
  }
  return true;
}

}  // namespace quor
