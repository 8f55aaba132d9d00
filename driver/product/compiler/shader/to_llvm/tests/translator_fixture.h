// A translator that serves a module of its own, for the tests of the translator's parts.

#pragma once

#include <gtest/gtest.h>

#include "compiler/shader/to_llvm/translator.h"

namespace quor::to_llvm {

class TranslatorTest : public testing::Test {
 protected:
  explicit TranslatorTest(const char* moduleName) : module_(moduleName, llvm_) {
    _essl_init_compiler_options(&options_, 0, nullptr);
  }

  cmpbe_options options_;
  lir::ContextPtr context_ = cmpbep_context_create({.options = &options_});
  QuorContext llvm_;
  llvm::Module module_;
  Translator translator_{*context_, module_};
};

}  // namespace quor::to_llvm
