#include "compiler/shader/spirv/dispatch.h"

#include <gtest/gtest.h>

#include <set>

#include "compiler/shader/spirv/opcode_table.h"

namespace quor {
namespace {

// Every row belongs to an opcode of the grammar, and no opcode has two.
TEST(SpirvDispatch, RowsAreOpcodesOfTheGrammar) {
  std::set<uint32_t> seen;
  for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
    const spirv_dispatch_row* row = cmpbep_spirv_dispatch_row(opcode);
    if (row == nullptr) continue;
    EXPECT_EQ(row->opcode, opcode);
    EXPECT_NE(spirv_opcode_find(opcode), nullptr) << opcode;
    EXPECT_NE(row->translate, nullptr) << spirv_opcode_name(opcode);
    EXPECT_TRUE(seen.insert(opcode).second);
  }
}

}  // namespace
}  // namespace quor
