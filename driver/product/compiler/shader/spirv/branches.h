// The terminators of blocks that end in a two-way branch or a switch.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "compiler/shader/lir/builder.h"

namespace quor {

struct spirv_switch_case {
  uint64_t literal;
  lir::Block* target;
};

// For each target of one switch, the block whose branch goes there: a test block, or the switch's own block for the
// default when every case goes there too.
using spirv_switch_sources = std::vector<std::pair<lir::Block*, lir::Block*>>;

// Ends `block` with a chain of equality tests of the selector, one block for each target other than the default, in
// the order of the cases; the cases of one target share its test. The last test falls through to the default. The
// sources are of this switch alone: another switch to the same target makes tests of its own.
//
//   switch s { 1: T, 2: U, 3: T, default: D }   =>   B: s == 1 || s == 3 ? T : N1
//                                                    N1: s == 2 ? U : N2
//                                                    N2: D
spirv_switch_sources cmpbep_spirv_build_switch(lir::Block* block, lir::Node* selector,
                                               std::span<const spirv_switch_case> cases, lir::Block* fallback);

// The block of a switch's sources that branches to `target`, or null.
lir::Block* cmpbep_spirv_switch_source(const spirv_switch_sources& sources, const lir::Block* target);

}  // namespace quor
