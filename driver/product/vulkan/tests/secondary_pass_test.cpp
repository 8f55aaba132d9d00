// The words of a secondary's job that take a value of the primary's view: where a program's push table holds copies
// of an argument's address, whole or in parts, and the argument's own slot.
#include "vulkan/src/commands/secondary_pass.h"

#include <gtest/gtest.h>

#include <vector>

#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kArguments = 0x10000, kPushTable = 0x20000;

class LinkList : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
    stage.set(gpu::DrawDescriptor::kPushUniforms, kPushTable);
  }
  void TearDown() override { free_command_memory(*memory); }

  // The entries that linking argument 1 of a program of the push template lists.
  std::vector<link_entry> link(const std::vector<push_value_entry>& pieces, Result& result) {
    stage_program program;
    program.facts.push_template = pieces;
    link_list links(memory);
    links.add_argument(program, stage, kArguments, 1, link_value::subpass_record);
    result = links.result();
    std::vector<link_entry> entries(links.count());
    links.write(entries.data());
    return entries;
  }

  test::OpenDevice device;
  command_memory* memory = nullptr;
  gpu::DrawDescriptor stage;
};

constexpr uint32_t kAddresses = uniform_slot::kStorageBufferAddresses;

TEST_F(LinkList, AnArgumentIsLinkedWhereverThePushTableCopiesIt) {
  struct Case {
    const char* name;
    std::vector<push_value_entry> pieces;
    std::vector<std::tuple<uint64_t, uint16_t, uint16_t>> copies;  // Address, first word, words.
  };
  const Case cases[] = {
      {"no copy", {{kAddresses, 0, 0, 8}, {kAddresses + 1, 8, 16, 8}}, {}},
      {"a whole copy", {{kAddresses, 8, 24, 8}}, {{kPushTable + 24, 0, 2}}},
      {"two halves",
       {{kAddresses, 12, 40, 4}, {kAddresses, 8, 32, 4}},
       {{kPushTable + 40, 1, 1}, {kPushTable + 32, 0, 1}}},
      // A piece of three arguments' addresses takes only the one linked.
      {"one wide piece", {{kAddresses, 0, 64, 24}}, {{kPushTable + 72, 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = Result::Failure;
    const std::vector<link_entry> entries = link(c.pieces, result);
    EXPECT_EQ(result, Result::Ok);
    ASSERT_EQ(entries.size(), c.copies.size() + 1);
    EXPECT_EQ(entries[0].address, kArguments + sizeof(uint64_t));  // The argument's own slot, whole.
    EXPECT_EQ(entries[0].words, 2);
    for (size_t n = 0; n < c.copies.size(); ++n) {
      EXPECT_EQ(entries[n + 1].address, std::get<0>(c.copies[n]));
      EXPECT_EQ(entries[n + 1].first_word, std::get<1>(c.copies[n]));
      EXPECT_EQ(entries[n + 1].words, std::get<2>(c.copies[n]));
      EXPECT_EQ(entries[n + 1].value, link_value::subpass_record);
    }
  }
}

TEST_F(LinkList, APieceThatSplitsAWordIsRefused) {
  Result result = Result::Ok;
  link({{kAddresses, 10, 48, 4}}, result);
  EXPECT_EQ(result, Result::BadInput);
}

}  // namespace
}  // namespace quor::vulkan
