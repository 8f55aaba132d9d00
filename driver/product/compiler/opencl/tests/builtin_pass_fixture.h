// Runs one of the built-in passes over a module written as IR text, on the options of the default device.
#pragma once

#include <gmock/gmock.h>
#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Pass.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/options.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {

inline constexpr const char* kGpuLayout = "e-m:e-i64:64-i128:128-n8:16:32:64-p8:32:32";

// A function @f that returns `type` from one call of `symbol`, declared with `parameters`, with `arguments` or else
// its own parameters.
inline std::string one_call(const std::string& type, const std::string& symbol, const std::string& parameters,
                            const std::string& arguments = "") {
  return "declare " + type + " @" + symbol + "(" + parameters + ")\n" + "define " + type + " @f(" + parameters +
         ") {\nentry:\n  %r = call " + type + " @" + symbol + "(" + (arguments.empty() ? parameters : arguments) +
         ")\n  ret " + type + " %r\n}\n";
}

// One call and the lines that its rewrite shows; no lines: the call stays.
struct CallRewrite {
  const char* symbol;
  const char* result;
  const char* parameters;
  std::vector<const char*> expected;
};

// One call of constants and the value that @f then returns.
struct CallFold {
  const char* symbol;
  const char* result;
  const char* parameters;
  const char* arguments;
  const char* expected;
};

class BuiltinPassFixture : public testing::Test {
 public:
  BuiltinPassFixture() {
    clcc_make_target_desc(clcc_device_desc{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT}, target);
    options = std::make_unique<clcc_options>(target);
  }

  // The module after `pass`, printed; empty when it does not parse or the result does not verify.
  std::string run(llvm::Pass* pass, const std::string& text) {
    std::unique_ptr<llvm::Pass> owned(pass);
    return run_on_module(text, [&](llvm::Module& parsed) {
      llvm::legacy::PassManager manager;
      manager.add(owned.release());
      changed = manager.run(parsed);
    });
  }

  // The module after `change`, printed; empty when it does not parse or the result does not verify.
  std::string run_on_module(const std::string& text, const std::function<void(llvm::Module&)>& change) {
    llvm::SMDiagnostic problem;
    module =
        llvm::parseAssemblyString("target datalayout = \"" + std::string(kGpuLayout) + "\"\n" + text, problem, context);
    if (!module) {
      ADD_FAILURE() << problem.getMessage().str() << " at line " << problem.getLineNo();
      return "";
    }
    change(*module);
    std::string printed;
    llvm::raw_string_ostream stream(printed);
    if (llvm::verifyModule(*module, &stream)) {
      ADD_FAILURE() << stream.str();
      return "";
    }
    module->print(stream, nullptr);
    return stream.str();
  }

  // What @f returns, folded as far as the data layout allows, as "type value".
  std::string returned() {
    llvm::Function* function = module ? module->getFunction("f") : nullptr;
    if (!function) return "";
    auto* ret = llvm::dyn_cast<llvm::ReturnInst>(function->back().getTerminator());
    llvm::Value* value = ret ? ret->getReturnValue() : nullptr;
    if (!value) return "";
    if (auto* constant = llvm::dyn_cast<llvm::Constant>(value))
      value = llvm::ConstantFoldConstant(constant, module->getDataLayout());
    std::string printed;
    llvm::raw_string_ostream stream(printed);
    value->print(stream);
    return stream.str();
  }

  std::string rewrite(const std::string& text, bool linkTime = false) {
    return run(createRewriteTrivialBuiltinsPass(options.get(), linkTime), text);
  }
  std::string intrinsics(const std::string& text) {
    return run(createReplaceBuiltinsWithIntrinsicsPass(options.get()), text);
  }

  using Run = std::function<std::string(const std::string&)>;

  void expect_rewrites(const Run& pass, std::initializer_list<CallRewrite> cases) {
    for (const CallRewrite& test : cases) {
      std::string result = pass(one_call(test.result, test.symbol, test.parameters));
      std::string call = std::string("call ") + test.result + " @" + test.symbol + "(";
      if (test.expected.empty()) {
        EXPECT_THAT(result, testing::HasSubstr(call)) << test.symbol;
      } else {
        EXPECT_THAT(result, testing::Not(testing::HasSubstr(call))) << test.symbol;
      }
      for (const char* line : test.expected) EXPECT_THAT(result, testing::HasSubstr(line)) << test.symbol;
    }
  }

  void expect_folds(const Run& pass, std::initializer_list<CallFold> cases) {
    for (const CallFold& test : cases) {
      pass(one_call(test.result, test.symbol, test.parameters, test.arguments));
      EXPECT_EQ(returned(), test.expected) << test.symbol << "(" << test.arguments << ")";
    }
  }

  Run sequence() {
    return [this](const std::string& text) { return rewrite(text); };
  }
  Run link_time() {
    return [this](const std::string& text) { return rewrite(text, true); };
  }
  Run replacement() {
    return [this](const std::string& text) { return intrinsics(text); };
  }

  clcc_target_desc target;
  std::unique_ptr<clcc_options> options;
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> module;
  bool changed = false;
};

}  // namespace quor
