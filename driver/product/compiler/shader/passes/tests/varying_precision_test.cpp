// varying_precision changes nothing where texture coordinates are already precise.

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

// The sampler's record and the output's alignment are a word; the output holds the sample's four words.
constexpr uint32_t kWordBytes = 4;
constexpr uint64_t kOutputBytes = 4 * kWordBytes;

using VaryingPrecision = PassFixture;

// A pass that leaves the function as it was counts no edit, so a later simplification may skip the function.
TEST_F(VaryingPrecision, APreciseCoordinateStaysWithoutAnEdit) {
  const Type coordinates[] = {cmpbep_type_with_lanes(kF32, 2)};
  Function* function = make_function({}, coordinates);
  const Builder b(cmpbep_block_new(function));
  Node* sampler =
      cmpbep_node_new_symbol_ref(b, cmpbep_symbol_create(*context_, "s", Space::Sampler, kWordBytes, kWordBytes));
  Node* coordinate = cmpbep_node_new_parameter(b, 0);
  Node* zero = cmpbep_const_float(b, kF32, 0);
  Node* sample = cmpbe_build_op160(b, cmpbep_type_with_lanes(kF32, 4), sampler, sampler, coordinate, zero,
                                   cmpbep_const_zero(b, cmpbep_type_with_lanes(kI16, 3)), zero, {});
  b.store(
      cmpbep_node_new_symbol_ref(b, cmpbep_symbol_create(*context_, "out", Space::Global, kOutputBytes, kWordBytes)),
      sample, kWordBytes);
  cmpbep_node_new_return(b);

  const uint64_t edits = function->edits;
  run_pass(varying_precision, function);
  EXPECT_EQ(function->edits, edits);
  EXPECT_EQ(cmpbep_node_get_operand(sample, 2), coordinate);
}

}  // namespace
}  // namespace quor::lir
