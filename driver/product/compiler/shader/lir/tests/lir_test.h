/*
 * Gives each test its own compiler context, in which new_function builds functions.
 */
#pragma once

#include <gtest/gtest.h>

#include "compiler/shader/lir/builder.h"

namespace quor::lir {

class LirTest : public testing::Test {
 protected:
  LirTest() {
    _essl_init_compiler_options(&options_, 0, nullptr);
    context_ = cmpbep_context_create({.options = &options_});
  }

  // With an entry block.
  Function* new_function() {
    Function* function = cmpbe_function_create(*context_, {}, "main", true, {});
    cmpbep_block_new(function);
    return function;
  }

  // Must stay declared before context_, which was given its address: members are destroyed in
  // reverse order.
  cmpbe_options options_;
  ContextPtr context_;
};

}  // namespace quor::lir
