/*
 * Builds subgroup arithmetic for a target of eight lanes and judges it by the number of shuffle
 * and select nodes it leaves in a new function. Further tests cover the degenerate cluster, an
 * unknown group operation and the identity values used for inactive lanes.
 */
#include "compiler/shader/spirv/subgroups.h"

#include <gtest/gtest.h>

#include <vector>

#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

using spv::Op;

// The numbers are those of SPIR-V's GroupOperation, passed on as the instruction holds them.
constexpr uint32_t kReduce = 0, kInclusiveScan = 1, kClusteredReduce = 3;

struct Count {
  unsigned shuffles = 0;
  unsigned selects = 0;
};

Count count(Function* function) {
  Count counted;
  for (const Node* node : cmpbep_function_node_array(function)) {
    // The comparison adds 1 for a match and 0 otherwise.
    counted.shuffles += node->op == CMPBE_OP_SHUFFLE;
    counted.selects += node->op == CMPBE_OP_BITSELECT;
  }
  return counted;
}

class SpirvSubgroups : public LirTest {
 protected:
  // Starts a new function on each call, so that count() sees the nodes of this call alone. A
  // cluster of 0 stands for operations without a cluster size.
  Node* arithmetic(bool hardware_identity, Op opcode, uint32_t operation, Type type, uint32_t cluster = 0) {
    function_ = new_function();
    const Builder b(function_->entry);
    const spirv_subgroup_target target{8, 3, hardware_identity};
    return cmpbep_spirv_group_arithmetic(b, target, opcode, operation, cmpbep_const_zero(b, type), cluster);
  }

  Function* function_ = nullptr;
};

TEST_F(SpirvSubgroups, ArithmeticShufflesOnceForEachLaneOfTheCluster) {
  struct Case {
    const char* name;
    bool hardware_identity;
    Op opcode;
    uint32_t operation;
    Type type;
    uint32_t cluster;
    unsigned shuffles;
    unsigned selects;  // Masks of inactive sources and of lanes that a scan leaves out.
  };
  // A cluster of 64 is held to the eight lanes and costs eight shuffles, a cluster of four costs
  // four, and a cluster of two a single one. The 8-bit product keeps its eight masks even where
  // the hardware supplies the identity.
  const Case cases[] = {
      {"add reduce takes no masks", false, Op::OpGroupNonUniformIAdd, kReduce, kI32, 0, 8, 0},
      {"min reduce masks inactive lanes", false, Op::OpGroupNonUniformSMin, kReduce, kI32, 0, 8, 8},
      {"the hardware gives the identity", true, Op::OpGroupNonUniformSMin, kReduce, kI32, 0, 8, 0},
      {"8-bit products are masked anyway", true, Op::OpGroupNonUniformIMul, kReduce, kI8, 0, 8, 8},
      {"a cluster above the warp is the warp", false, Op::OpGroupNonUniformIAdd, kClusteredReduce, kI32, 64, 8, 0},
      {"a cluster of four", false, Op::OpGroupNonUniformIAdd, kClusteredReduce, kI32, 4, 4, 0},
      {"a cluster of two", false, Op::OpGroupNonUniformIAdd, kClusteredReduce, kI32, 2, 1, 0},
      {"a scan selects the lanes below", false, Op::OpGroupNonUniformIAdd, kInclusiveScan, kI32, 0, 8, 8},
      {"a scan of the hardware reaches back", true, Op::OpGroupNonUniformIAdd, kInclusiveScan, kI32, 0, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null result means that the operation was refused, and its counts would say nothing.
    ASSERT_NE(arithmetic(c.hardware_identity, c.opcode, c.operation, c.type, c.cluster), nullptr);
    const Count counted = count(function_);
    EXPECT_EQ(counted.shuffles, c.shuffles);
    EXPECT_EQ(counted.selects, c.selects);
  }
}

TEST_F(SpirvSubgroups, AClusterOfOneIsTheValue) {
  Node* result = arithmetic(false, Op::OpGroupNonUniformFAdd, kClusteredReduce, kF32, 1);
  // The operand is a constant zero, and with one lane per cluster there is nothing to combine, so
  // a constant comes back.
  EXPECT_EQ(result->op, CMPBE_OP_CONSTANT);
  // 4 is none of the group operations above and gives null.
  EXPECT_EQ(arithmetic(false, Op::OpGroupNonUniformFAdd, 4, kF32), nullptr);
}

TEST_F(SpirvSubgroups, IdentitiesRepeatNarrowElements) {
  // Narrow identities fill a 32-bit word: the least 16-bit integer 0x8000 appears twice, and the
  // greatest 8-bit value 0xFF four times. For a 32-bit float minimum it is plus infinity.
  EXPECT_EQ(cmpbep_spirv_group_identity(Op::OpGroupNonUniformSMax, Size::B16), 0x80008000u);
  EXPECT_EQ(cmpbep_spirv_group_identity(Op::OpGroupNonUniformFMin, Size::B32), 0x7F800000u);
  EXPECT_EQ(cmpbep_spirv_group_identity(Op::OpGroupNonUniformUMin, Size::B8), 0xFFFFFFFFu);
  // A broadcast combines nothing, so it has no identity.
  EXPECT_FALSE(cmpbep_spirv_group_identity(Op::OpGroupNonUniformBroadcast, Size::B32));
}

}  // namespace
}  // namespace quor::lir
