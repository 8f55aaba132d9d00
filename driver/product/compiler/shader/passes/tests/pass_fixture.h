// A compile context to build functions in, and a run of one pass on them that checks the function before and after.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/verifier.h"
#include "compiler/shader/passes/passes.h"

namespace quor::lir {

class PassFixture : public testing::Test {
 protected:
  PassFixture() {
    _essl_init_compiler_options(&options_, 0, nullptr);
    context_ = cmpbep_context_create({.options = &options_});
  }

  // An entry point without blocks.
  Function* make_function(std::span<const Type> results, std::span<const Type> parameters = {}) {
    return cmpbe_function_create(*context_, results, "main", true, parameters);
  }

  void run_pass(bool (*pass)(cmpbep_pass_context&), Function* function) {
    ASSERT_EQ(cmpbep_function_verify(function), "");
    cmpbep_pass_context context{*context_, function};
    ASSERT_TRUE(pass(context));
    EXPECT_EQ(cmpbep_function_verify(function), "");
  }

  cmpbe_options options_;
  ContextPtr context_;
};

}  // namespace quor::lir
