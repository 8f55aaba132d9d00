// A function with parameters of the given types and one block to build in, for rewriting nodes one by one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "compiler/shader/lir/builder.h"

namespace quor::lir {

class RewriteFixture : public testing::Test {
 protected:
  explicit RewriteFixture(std::span<const Type> parameters) {
    _essl_init_compiler_options(&options_, 0, nullptr);
    context_ = cmpbep_context_create({.options = &options_});
    Function* function = cmpbe_function_create(*context_, {}, "main", true, parameters);
    b_.emplace(cmpbep_block_new(function));
  }

  cmpbe_options options_;
  ContextPtr context_;
  std::optional<Builder> b_;
};

}  // namespace quor::lir
