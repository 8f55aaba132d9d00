// Turns the module-level data that the runtime provides into symbols of the kernel's object: the program-scope
// structure's initial values and address, and the driver's values.

#include "compiler/opencl/kernels/program_scope_symbols.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/job.h"
#include "compiler/opencl/kernels/kernel_entry.h"
#include "compiler/opencl/passes/program_scope.h"

namespace quor {
namespace {

constexpr unsigned kDriverValueSpace = 999;

// A driver value is read whole, or through a cast of its address that only loads read.
int32_t lower_driver_value(llvm::GlobalVariable& global, llvm::Module& module, clcc_param_load_builder& builder) {
  llvm::Type* type = global.getValueType();
  llvm::MDNode* symbol = clcc_add_symbol(global.getName(), type, module);
  clcc_symbol_load_cache cache(builder, global, symbol, type);
  while (!global.use_empty()) {
    llvm::User* user = global.use_begin()->getUser();
    if (auto* load = llvm::dyn_cast<llvm::LoadInst>(user)) {
      load->replaceAllUsesWith(cache.load(*load->getFunction(), type));
      load->eraseFromParent();
    } else if (auto* cast = llvm::dyn_cast<llvm::BitCastInst>(user)) {
      for (llvm::User* reader : llvm::make_early_inc_range(cast->users())) {
        auto* load = llvm::dyn_cast<llvm::LoadInst>(reader);
        if (!load) return CLCC_OUT_OF_HOST_MEMORY;
        builder.SetCurrentDebugLocation(load->getDebugLoc());
        load->replaceAllUsesWith(cache.load(*cast->getFunction(), load->getType()));
        load->eraseFromParent();
      }
      cast->eraseFromParent();
    } else if (auto* expression = llvm::dyn_cast<llvm::ConstantExpr>(user)) {
      if (!cache.lower_constant_expression_user(*expression)) return CLCC_OUT_OF_HOST_MEMORY;
    } else {
      return CLCC_OUT_OF_HOST_MEMORY;
    }
  }
  return CLCC_SUCCESS;
}

// On a GPU that reads it, the structure's address is a symbol that the code loads.
void load_structure_address(llvm::GlobalVariable& global, llvm::Module& module, clcc_param_load_builder& builder) {
  const llvm::GlobalVariable* initial = module.getGlobalVariable(kProgramScopeInitName);
  const llvm::Constant* values = initial && initial->hasInitializer() ? initial->getInitializer() : nullptr;
  llvm::MDNode* symbol = clcc_add_symbol(global.getName(), global.getType(), module, values);
  clcc_symbol_load_cache cache(builder, global, symbol, global.getType());
  // Lowering an expression makes instructions that use the global in its place; an expression in another global's
  // initialiser stays.
  bool progress = true;
  while (progress) {
    progress = false;
    for (llvm::Use& use : global.uses()) {
      if (auto* expression = llvm::dyn_cast<llvm::ConstantExpr>(use.getUser())) {
        progress = cache.lower_constant_expression_user(*expression);
      } else if (auto* instruction = llvm::dyn_cast<llvm::Instruction>(use.getUser())) {
        use.set(cache.load(*instruction->getFunction(), global.getType()));
        progress = true;
      }
      if (progress) break;
    }
  }
}

}  // namespace

llvm::Value* clcc_symbol_load_cache::load(llvm::Function& function, llvm::Type* type) {
  llvm::Value*& value = loads_[{&function, type}];
  if (value) return value;
  llvm::IRBuilderBase::InsertPointGuard keep(builder_);
  builder_.SetInsertPoint(&*function.getEntryBlock().getFirstInsertionPt());
  value = builder_.load(type, symbol_, 0, global_.getName());
  return value;
}

llvm::Instruction* clcc_symbol_load_cache::insertion_point(llvm::Instruction& user, unsigned operand) {
  if (auto* phi = llvm::dyn_cast<llvm::PHINode>(&user)) return phi->getIncomingBlock(operand)->getTerminator();
  return &user;
}

bool clcc_symbol_load_cache::lower_constant_expression_user(llvm::ConstantExpr& expression) {
  return lower_uses(expression);
}

bool clcc_symbol_load_cache::lower_constant_user(llvm::Constant& constant) { return lower_uses(constant); }

// An instruction that uses the constant gets it built before it; a constant that uses it is lowered in turn, unless it
// is a global's initialiser. The walk starts again after every change, which changes the list of uses.
bool clcc_symbol_load_cache::lower_uses(llvm::Constant& constant) {
  bool changed = true;
  while (changed && !constant.use_empty()) {
    changed = false;
    for (llvm::Use& use : constant.uses()) {
      llvm::User* user = use.getUser();
      if (auto* instruction = llvm::dyn_cast<llvm::Instruction>(user)) {
        use.set(materialise(constant, *insertion_point(*instruction, use.getOperandNo())));
        changed = true;
      } else if (!llvm::isa<llvm::GlobalValue>(user)) {
        changed = lower_uses(*llvm::cast<llvm::Constant>(user));
      }
      if (changed) break;
    }
  }
  if (!constant.use_empty()) return false;
  constant.destroyConstant();
  return true;
}

llvm::Value* clcc_symbol_load_cache::materialise(llvm::Constant& constant, llvm::Instruction& before) {
  if (&constant == &global_) return load(*before.getFunction(), global_.getType());
  if (auto* expression = llvm::dyn_cast<llvm::ConstantExpr>(&constant)) {
    llvm::Instruction* lowered = expression->getAsInstruction();
    lowered->insertBefore(&before);
    return lowered;
  }
  auto* aggregate = llvm::dyn_cast<llvm::ConstantAggregate>(&constant);
  if (!aggregate) return &constant;
  llvm::IRBuilderBase::InsertPointGuard keep(builder_);
  builder_.SetInsertPoint(&before);
  llvm::Value* built = llvm::UndefValue::get(constant.getType());
  bool vector = constant.getType()->isVectorTy();
  for (unsigned index = 0; index < aggregate->getNumOperands(); ++index) {
    llvm::Value* element = materialise(*aggregate->getOperand(index), before);
    built = vector ? builder_.CreateInsertElement(built, element, builder_.getInt32(index))
                   : builder_.CreateInsertValue(built, element, index);
  }
  return built;
}

int32_t clcc_lower_program_scope_variables(llvm::Module& module, const clcc_compiler& job,
                                           clcc_param_load_builder& builder) {
  llvm::GlobalVariable* initial = module.getGlobalVariable(kProgramScopeInitName);
  if (job.options->opencl_c_version == kOpenClC20 && initial)
    clcc_add_symbol(initial->getName(), initial->getValueType(), module,
                    initial->hasInitializer() ? initial->getInitializer() : nullptr);
  bool loads_address = job.target.features.has(gpu::Feature::Family_kelmarr);
  for (llvm::GlobalVariable& global : llvm::make_early_inc_range(module.globals())) {
    if (global.use_empty()) continue;
    if (global.getAddressSpace() == kDriverValueSpace && &global != initial) {
      if (int32_t status = lower_driver_value(global, module, builder)) return status;
    } else if (global.getName() == kProgramScopePointerName) {
      if (loads_address) {
        load_structure_address(global, module, builder);
      } else {
        // The loader writes the structure's address into every place of the code that names the symbol.
        clcc_add_symbol(global.getName(), global.getValueType(), module);
      }
    }
  }
  return CLCC_SUCCESS;
}

}  // namespace quor
