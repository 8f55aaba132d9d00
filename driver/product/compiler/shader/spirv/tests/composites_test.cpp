/*
 * Builds matrix and vector operations from constants and compares either the simulated lanes or
 * the shape of the resulting nodes. A matrix is passed as a span of column vectors, and a product
 * comes back the same way. Every test builds into the fixture's single entry block. Those that
 * check values collect all their results and hand them to run() together, since run() ends the
 * function with its return.
 */
#include "compiler/shader/spirv/composites.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

const Type kVec2 = cmpbep_type_with_lanes(kF32, 2);
const Type kVec3 = cmpbep_type_with_lanes(kF32, 3);
const Type kVec4 = cmpbep_type_with_lanes(kF32, 4);

class SpirvComposites : public LirTest {
 protected:
  SpirvComposites() : function_(new_function()), b_(function_->entry) {}

  Node* vec(Type type, std::initializer_list<double> lanes) { return b_.floats(type, lanes); }

  // The lanes of each returned value.
  std::vector<std::vector<float>> run(std::vector<Node*> values) {
    cmpbep_node_new_return(b_, values);
    const cmpbep_simulation simulation = cmpbep_simulate_function(function_, 1000);
    EXPECT_TRUE(simulation.returned);
    std::vector<std::vector<float>> lanes;
    for (size_t i = 0; simulation.returned && i < values.size(); ++i) {
      lanes.emplace_back();
      for (unsigned lane = 0; lane < values[i]->type.lanes; ++lane)
        lanes.back().push_back(std::bit_cast<float>(static_cast<uint32_t>(simulation.results[i][lane])));
    }
    return lanes;
  }

  // Must stay ahead of b_: members are initialised in declaration order, and the builder starts
  // from this function's entry block.
  Function* function_;
  Builder b_;
};

using Lanes2 = std::vector<std::vector<float>>;

TEST_F(SpirvComposites, MatrixProductsFollowTheColumns) {
  // Columns (1, 2, 3, 4), (5, 6, 7, 8) and (9, 10, 11, 12) times (1, 10, 100).
  Node* columns[] = {vec(kVec4, {1, 2, 3, 4}), vec(kVec4, {5, 6, 7, 8}), vec(kVec4, {9, 10, 11, 12})};
  // A vector is passed as a matrix of one column, so the product has one column too. Its first
  // lane is 1*1 + 5*10 + 9*100 = 951.
  Node* vector[] = {vec(kVec3, {1, 10, 100})};
  const spirv_columns product = cmpbep_spirv_matrix_times_columns(b_, columns, vector, {});
  ASSERT_EQ(product.size(), 1u);
  // Each result lane is the dot product of the row with one column: (1, 0, 0, 1) picks first plus
  // last lane, so 1 + 4 = 5, 5 + 8 = 13 and 9 + 12 = 21.
  Node* row = cmpbep_spirv_vector_times_matrix(b_, vec(kVec4, {1, 0, 0, 1}), columns, {});
  // Two columns of four lanes become four columns of two. The last holds the fourth lane of each
  // source column, (4, 8).
  const spirv_columns transposed = cmpbep_spirv_transpose(b_, {columns, 2});
  ASSERT_EQ(transposed.size(), 4u);
  // One column for each lane of the second vector: the last is (1, 2) * 5 = (5, 10).
  const spirv_columns outer = cmpbep_spirv_outer_product(b_, vec(kVec2, {1, 2}), vec(kVec3, {3, 4, 5}), {});
  ASSERT_EQ(outer.size(), 3u);
  EXPECT_EQ(run({product[0], row, transposed[3], outer[2]}),
            (Lanes2{{951, 1062, 1173, 1284}, {5, 13, 21}, {4, 8}, {5, 10}}));
}

TEST_F(SpirvComposites, ShufflesConstructsAndInserts) {
  Node* v = vec(kVec2, {1, 2});
  // Components count through both vectors in turn, so with two lanes each, 3 is lane 1 of the
  // second. As both operands are the same node, the result can be one swizzle, giving (2, 1).
  const uint32_t swap[] = {3, 0};
  Node* swapped = cmpbep_spirv_vector_shuffle(b_, kVec2, v, v, swap);
  EXPECT_EQ(swapped->op, CMPBE_OP_SWIZZLE);
  // With (1, 2) and (3, 4), components 3, 0 and 2 pick 4, 1 and 3. Two different sources are
  // needed here.
  const uint32_t across[] = {3, 0, 2};
  Node* mixed = cmpbep_spirv_vector_shuffle(b_, kVec3, v, vec(kVec2, {3, 4}), across);
  // Parts are laid end to end whatever their width: a pair and two scalars fill the four lanes.
  Node* parts[] = {v, vec(kF32, {5}), vec(kF32, {6})};
  Node* built = cmpbep_spirv_vector_construct(b_, kVec4, parts);
  Node* inserted = cmpbep_spirv_vector_insert(b_, vec(kVec4, {1, 2, 3, 4}), vec(kF32, {9}), 2);
  EXPECT_EQ(run({swapped, mixed, built, inserted}), (Lanes2{{2, 1}, {4, 1, 3}, {1, 2, 5, 6}, {1, 2, 9, 4}}));
}

TEST_F(SpirvComposites, AnUndefinedComponentMakesOneUndefinedOperand) {
  Node* v = vec(kVec2, {1, 2});
  // Only lane 1 has a defined source. The test looks at the node and not at a simulated value, as
  // an undefined lane has no value to compare.
  const uint32_t components[] = {kSpirvUndefinedComponent, 1, kSpirvUndefinedComponent};
  Node* shuffled = cmpbep_spirv_vector_shuffle(b_, kVec3, v, v, components);
  ASSERT_EQ(shuffled->op, CMPBE_OP_COMBINE);
  ASSERT_EQ(shuffled->operands.size(), 3u);
  EXPECT_EQ(cmpbep_node_get_operand(shuffled, 2)->op, CMPBE_OP_UNDEFINED);
}

}  // namespace
}  // namespace quor::lir
