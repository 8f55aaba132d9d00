// The table of prebuilt programs that the build makes.
#include <gtest/gtest.h>

#include "qbs2/qbs2.h"
#include "vulkan/src/resources/internal_programs.h"

namespace quor::vulkan {
namespace {

TEST(InternalProgramTable, EveryProgramIsMachineCodeOfItsStage) {
  const std::span<const internal_program_entry> table = internal_program_table();
  ASSERT_TRUE(internal_program_table_is_sound(table));
  for (const internal_program_entry& entry : table) {
    Qbs2Container container;
    ASSERT_EQ(container.read(entry.binary), Result::Ok) << entry.name << ": " << container.error();
    const cmpbe_chunk_QBS2& root = *container.root();
    EXPECT_EQ(root.ccom != nullptr, entry.stage == shader_stage::compute) << entry.name;
    EXPECT_EQ(root.cfra != nullptr, entry.stage == shader_stage::fragment) << entry.name;
    ASSERT_NE(root.common(), nullptr) << entry.name;
    ASSERT_FALSE(root.common()->binaries().empty()) << entry.name;
    for (const cmpbe_chunk_EBIN& binary : root.common()->binaries())
      EXPECT_FALSE(binary.machine_code().empty()) << entry.name;
  }
}

}  // namespace
}  // namespace quor::vulkan
