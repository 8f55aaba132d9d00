#include "compiler/shader/lir/simulate.h"

#include <algorithm>
#include <vector>

#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

class Simulate : public LirTest {
 protected:
  // Counts how often `count < limit` holds, stepping by `step`, and returns the count and a second counter that
  // trades places with it on every run.
  Function* counting(int32_t limit, int32_t step) {
    const Type results[] = {kI32, kI32};
    Function* function = cmpbe_function_create(*context_, results, "count", true, {});
    const Builder entry(cmpbep_block_new(function)), header(entry.new_block()), body(entry.new_block()),
        exit(entry.new_block());
    Node* count = header.phi(kI32);
    Node* other = header.phi(kI32);
    cmpbep_phi_add_incoming(count, cmpbep_const_int(entry, 0), entry.block());
    cmpbep_phi_add_incoming(other, cmpbep_const_int(entry, 100), entry.block());
    entry.jump(header.block());
    header.branch(header.compare(Condition::SignedLt, count, cmpbep_const_int(header, limit)), body.block(),
                  exit.block());
    Node* next = body.iadd(count, cmpbep_const_int(body, step));
    // The phis swap `next` and `other`, which only works if they read their values at once.
    cmpbep_phi_add_incoming(count, other, body.block());
    cmpbep_phi_add_incoming(other, next, body.block());
    body.jump(header.block());
    cmpbep_node_new_return(exit, {count, other});
    EXPECT_EQ(cmpbep_function_verify(function), "");
    return function;
  }
};

// count, other: 0, 100 -> 100, 3 -> 3, 103 -> ... -> 109, 12 -> 12, 112 -> 112, 15: the header runs ten times.
constexpr int32_t kLimit = 110;
// Two constants in the entry block, four nodes in each run of the header, two in each of the body, and the return.
constexpr unsigned kNodesToReturn = 2 + 10 * 4 + 9 * 2 + 1;

TEST_F(Simulate, RunsALoopToItsReturn) {
  const cmpbep_simulation run = cmpbep_simulate_function(counting(kLimit, 3), kNodesToReturn);
  ASSERT_TRUE(run.returned);
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_EQ(run.results[0][0], 112u);
  EXPECT_EQ(run.results[1][0], 15u);
}

TEST_F(Simulate, StopsWhenTheBudgetIsSpent) {
  const cmpbep_simulation run = cmpbep_simulate_function(counting(INT32_MAX, 0), 128);
  EXPECT_FALSE(run.returned);
  EXPECT_TRUE(run.results.empty());
  EXPECT_FALSE(cmpbep_simulate_function(counting(kLimit, 3), kNodesToReturn - 1).returned);
}

TEST_F(Simulate, StopsAtANodeItCannotEvaluate) {
  const Type results[] = {kI32};
  Function* function = cmpbe_function_create(*context_, results, "load", true, {});
  const Builder entry(cmpbep_block_new(function));
  Node* value = entry.node(CMPBE_OP_INEG, kI32, {cmpbep_const_int(entry, 5)});
  Node* unknown =
      entry.node(CMPBE_OP_FADD_RTZ, kF32, {cmpbep_const_float(entry, kF32, 1), cmpbep_const_float(entry, kF32, 2)});
  cmpbep_node_new_return(entry, {value});
  ASSERT_FALSE(unknown->is_constant());
  EXPECT_FALSE(cmpbep_simulate_function(function, 128).returned);
}

// The value of a node holds its lanes packed at its element width, and nothing beyond them.
TEST_F(Simulate, EvaluatesLanesPackedAtTheirWidth) {
  struct Row {
    Opcode op;
    Type type;
    uint64_t a, b;
    std::vector<uint8_t> bytes;  // Of the whole value, every lane alike.
  };
  const Row rows[] = {
      {CMPBE_OP_XOR, cmpbep_type_with_lanes(kI8, 16), 0x0f, 0x3c, std::vector<uint8_t>(16, 0x33)},
      {CMPBE_OP_NOR, cmpbep_type_with_lanes(kI16, 4), 0x000f, 0x0030, {0xc0, 0xff, 0xc0, 0xff, 0xc0, 0xff, 0xc0, 0xff}},
      {CMPBE_OP_AND,
       cmpbep_type_with_lanes(kI32, 3),
       0x12345678,
       0xff00ff00,
       {0x00, 0x56, 0x00, 0x12, 0x00, 0x56, 0x00, 0x12, 0x00, 0x56, 0x00, 0x12}},
      {CMPBE_OP_ANDN,
       cmpbep_type_with_lanes(kI64, 2),
       0xf0,
       0x3c,
       {0xc0, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0}},
  };
  Function* function = cmpbe_function_create(*context_, {}, "lanes", true, {});
  Block* block = cmpbep_block_new(function);
  for (const Row& row : rows) {
    cmpbep_value a{row.type}, b{row.type};
    for (unsigned i = 0; i < row.type.lanes; ++i) {
      a.set(i, row.a);
      b.set(i, row.b);
    }
    const cmpbep_value operands[] = {a, b};
    const std::optional<cmpbep_value> value =
        cmpbep_eval_node(cmpbep_node_alloc(block, nullptr, row.op, row.type), operands);
    ASSERT_TRUE(value) << row.op;
    std::vector<uint8_t> expected = row.bytes;
    expected.resize(cmpbep_value::kMaxBytes);
    EXPECT_TRUE(std::ranges::equal(value->bytes, expected)) << row.op;
  }
}

}  // namespace
}  // namespace quor::lir
