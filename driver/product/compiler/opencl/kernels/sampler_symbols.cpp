// Turns each constant sampler initialiser into a symbol of the kernel's object that holds the sampler's bits.

#include "compiler/opencl/kernels/sampler_symbols.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/kernels/kernel_entry.h"
#include "compiler/program/intrinsic_builder.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kSamplerPrefix = "__sampler";
constexpr llvm::StringLiteral kSamplersList = "opencl.samplers";

}  // namespace

void clcc_lower_sampler_initialisers(llvm::Function& function, llvm::Type* sampler_type, uint32_t& sampler_count) {
  llvm::Module& module = *function.getParent();
  for (llvm::Instruction& instruction : llvm::make_early_inc_range(llvm::instructions(function))) {
    auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
    llvm::Function* callee = call ? call->getCalledFunction() : nullptr;
    if (!callee || callee->getName() != kSamplerInitializerName) continue;
    std::string name = (kSamplerPrefix + llvm::Twine(sampler_count++)).str();
    module.getOrInsertNamedMetadata(kSamplersList);
    auto* bits = llvm::dyn_cast<llvm::Constant>(call->getArgOperand(0));
    llvm::MDNode* symbol = clcc_add_symbol(name, sampler_type, module, bits);
    QuorIntrinsicBuilder builder(call);
    llvm::Value* index =
        builder.createCall(VestrelIntrinsic::SamplerIndexOf, {llvm::MetadataAsValue::get(module.getContext(), symbol)});
    if (index->getType() != call->getType()) index = builder.CreateZExtOrTrunc(index, call->getType());
    call->replaceAllUsesWith(index);
    call->eraseFromParent();
  }
}

}  // namespace quor
