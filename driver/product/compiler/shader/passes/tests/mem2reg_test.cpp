#include <gtest/gtest.h>

#include <algorithm>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/passes/memory/intervals.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kI32x2 = cmpbep_type_with_lanes(kI32, 2);
constexpr Type kI32x4 = cmpbep_type_with_lanes(kI32, 4);
constexpr uint32_t kAlignment = 4;
constexpr unsigned kBudget = 100;

// A function that fills one allocation with two 8-byte stores, copies some of its bytes into another and returns
// what it loads from there.
class Mem2regCopies : public PassFixture {
 protected:
  // Returns the value of `loaded` at `load_offset` in the copy of the first `copied` bytes.
  Function* copy_and_load(Type loaded, int64_t load_offset, Node* (*copied)(const Builder&)) {
    const Type results[] = {loaded};
    Function* function = make_function(results);
    const Builder b(cmpbep_block_new(function));
    Node* source = cmpbep_node_new_immediate(b, 16, kAlignment);
    Node* destination = cmpbep_node_new_immediate(b, 16, kAlignment);
    b.store(source, cmpbep_const_from_lanes64(b, kI32x2, std::vector<uint64_t>{11, 12}), kAlignment);
    b.store(at(b, source, 8), cmpbep_const_from_lanes64(b, kI32x2, std::vector<uint64_t>{13, 14}), kAlignment);
    cmpbe_build_op192(b, kAlignment, destination, source, copied(b));
    cmpbep_node_new_return(b, {b.load(loaded, at(b, destination, load_offset), kAlignment)});
    EXPECT_EQ(cmpbep_function_verify(function), "");
    return function;
  }

  static Node* at(const Builder& b, Node* address, int64_t offset) {
    return offset ? b.iadd(address, cmpbep_const_splat(b, cmpbep_type_with_kind(address->type, lir::Kind::Int), offset))
                  : address;
  }

  static bool holds(Function* function, Opcode op) {
    return std::ranges::any_of(cmpbep_function_node_array(function), [op](const Node* node) { return node->op == op; });
  }

  void promote(Function* function) { run_pass(mem2reg, function); }
};

// The copy is split into pieces of the source's intervals, and both allocations become values.
TEST_F(Mem2regCopies, SplitIntoTheSourcesIntervals) {
  const struct {
    Type loaded;
    int64_t offset;
    Node* (*copied)(const Builder&);
    std::vector<uint64_t> expected;
  } cases[] = {
      {kI32x4, 0, [](const Builder& b) { return cmpbep_const_int(b, 16); }, {11, 12, 13, 14}},
      // Twelve bytes leave the destination an interval of four bytes behind one of eight.
      {kI32, 8, [](const Builder& b) { return cmpbep_const_int(b, 12); }, {13}},
      {kI32x2, 0, [](const Builder& b) { return cmpbep_const_int(b, 12); }, {11, 12}},
  };
  for (const auto& [loaded, offset, copied, expected] : cases) {
    Function* function = copy_and_load(loaded, offset, copied);
    promote(function);
    EXPECT_FALSE(holds(function, CMPBE_OP_ALLOCA) || holds(function, CMPBE_OP_MEMCPY)) << offset;
    const cmpbep_simulation run = cmpbep_simulate_function(function, kBudget);
    ASSERT_TRUE(run.returned) << offset;
    for (unsigned i = 0; i < expected.size(); ++i) EXPECT_EQ(run.results[0][i], expected[i]) << offset << " lane " << i;
  }
}

// A copy of a size that is not known keeps both ends in memory.
TEST_F(Mem2regCopies, OfAnUnknownSizeStayInMemory) {
  Function* function =
      copy_and_load(kI32, 0, [](const Builder& b) { return cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, kI32); });
  promote(function);
  EXPECT_TRUE(holds(function, CMPBE_OP_ALLOCA) && holds(function, CMPBE_OP_MEMCPY));
}

using PrivateMemory = PassFixture;

// Each private variable becomes a local allocation, whatever else the module holds.
TEST_F(PrivateMemory, BecomesLocalAllocations) {
  const Type results[] = {kI32};
  Function* function = make_function(results);
  const Builder b(cmpbep_block_new(function));
  cmpbep_symbol* variable = cmpbep_symbol_create(*context_, "v", Space::Private, 4, kAlignment);
  cmpbep_symbol_create(*context_, "u", Space::Uniform, 4, kAlignment);
  const Type pointer = cmpbep_type_make_pointer(Size::B32, Space::Private);
  b.store(cmpbep_node_new_symbol_ref(b, pointer, variable), cmpbep_const_int(b, 7), kAlignment);
  cmpbep_node_new_return(b, {b.load(kI32, cmpbep_node_new_symbol_ref(b, pointer, variable), kAlignment)});
  run_pass(tls2alloca, function);
  EXPECT_FALSE(function->nodes_by_opcode[CMPBE_OP_SYMBOL_REF]);
  EXPECT_TRUE(function->nodes_by_opcode[CMPBE_OP_ALLOCA]);
}

using Mem2regIntervals = PassFixture;

// Each access widens or merges the intervals it meets, and its type joins theirs; only a change of bounds counts as
// one. An access within one interval keeps it, or gives it the lanes that suit both.
TEST_F(Mem2regIntervals, TakeEachAccessInTurn) {
  struct Access {
    int64_t offset;
    Type type;
    bool changes_bounds;
  };
  const struct {
    const char* name;
    std::vector<Access> accesses;
    std::vector<Interval> expected;
  } cases[] = {
      {"the same whole access twice", {{0, kI32x2, true}, {0, kI32x2, false}}, {{0, 8, kI32x2}}},
      {"a lane of it", {{0, kI32x2, true}, {4, kI32, false}}, {{0, 8, kI32x2}}},
      {"a float lane of ints", {{0, kI32x2, true}, {0, kF32, false}}, {{0, 8, kI32x2}}},
      {"an int lane of floats", {{0, cmpbep_type_with_lanes(kF32, 2), true}, {0, kI32, false}}, {{0, 8, kI32x2}}},
      {"a narrower lane", {{0, kI32x2, true}, {2, kI16, false}}, {{0, 8, cmpbep_type_with_lanes(kI16, 4)}}},
      {"an overlap", {{0, kI32x2, true}, {4, kI32x2, true}}, {{0, 12, cmpbep_type_with_lanes(kI32, 3)}}},
      {"apart", {{0, kI32, true}, {8, kI32, true}, {8, kI32, false}}, {{0, 4, kI32}, {8, 12, kI32}}},
  };
  for (const auto& [name, accesses, expected] : cases) {
    SCOPED_TRACE(name);
    const Type results[] = {kI32};
    Function* function = make_function(results);
    const Builder b(cmpbep_block_new(function));
    SplitAllocation allocation(cmpbep_node_new_immediate(b, 16, kAlignment));
    for (const auto& [offset, type, changes_bounds] : accesses)
      EXPECT_EQ(allocation.mem2reg_interval_insert(offset, type), changes_bounds) << offset;
    ASSERT_EQ(allocation.intervals.size(), expected.size());
    auto interval = allocation.intervals.begin();
    for (const Interval& want : expected) {
      EXPECT_EQ(interval->first, want.end);
      EXPECT_EQ(interval->second.begin, want.begin);
      EXPECT_EQ(interval->second.end, want.end);
      EXPECT_EQ(interval->second.type, want.type);
      ++interval;
    }
    EXPECT_TRUE(allocation.promotable);
  }
}

}  // namespace
}  // namespace quor::lir
