/*
 * Checks the table that describes SPIR-V instructions and the walk that uses it to find ids. Each
 * case encodes an instruction as raw words, looks up its opcode and compares the reported id
 * positions with the expected ones, or expects the walk to refuse it. A second test reads table
 * entries directly for their word counts and result positions.
 */
#include "compiler/shader/spirv/opcode_table.h"

#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp11>

#include <vector>

namespace quor {
namespace {

// SPIR-V keeps the word count in the upper 16 bits and the opcode in the lower: OpIAdd, opcode
// 128, with 5 words is 0x00050080.
constexpr uint32_t first_word(spv::Op op, uint32_t count) { return count << 16 | static_cast<uint32_t>(op); }

// The positions that the walk reports as ids, or nothing when it refuses the words.
std::optional<std::vector<uint32_t>> ids_of(const std::vector<uint32_t>& instruction) {
  const spirv_opcode_info* info = spirv_opcode_find(instruction[0] & 0xFFFF);
  if (info == nullptr) return std::nullopt;
  std::vector<uint32_t> positions;
  // Positions reported before the walk fails are thrown away, so a refused instruction never
  // yields a partial list.
  if (!spirv_for_each_id(*info, instruction, [&](uint32_t position) { positions.push_back(position); })) {
    return std::nullopt;
  }
  return positions;
}

// "main" and its terminating zero in two words.
constexpr uint32_t kMain = 0x6E69616D;

struct WalkCase {
  const char* what;
  std::vector<uint32_t> instruction;
  // Word positions, not id values, counted with the opcode word as 0. No value means that the walk
  // must refuse the instruction.
  std::optional<std::vector<uint32_t>> ids;
};

TEST(SpirvOpcodeTable, FindsTheIdsOfEachOperandForm) {
  // In the OpEntryPoint case word 1 is a literal, word 2 an id and words 3 and 4 the string, so
  // the list starts at word 5, giving {2, 5, 6}. In the OpSwitch case word 3 is a literal and is
  // skipped. Image operands put a mask at word 5, and each of its two bits brings one id, at 6 and
  // 7.
  const WalkCase cases[] = {
      {"result type, result and two operands", {first_word(spv::Op::OpIAdd, 5), 1, 2, 3, 4}, {{1, 2, 3, 4}}},
      {"a string, then a list of ids", {first_word(spv::Op::OpEntryPoint, 7), 5, 9, kMain, 0, 10, 11}, {{2, 5, 6}}},
      {"an unterminated string", {first_word(spv::Op::OpEntryPoint, 4), 5, 9, kMain}, std::nullopt},
      {"pairs of ids", {first_word(spv::Op::OpPhi, 7), 1, 2, 3, 4, 5, 6}, {{1, 2, 3, 4, 5, 6}}},
      {"half a pair", {first_word(spv::Op::OpPhi, 6), 1, 2, 3, 4, 5}, std::nullopt},
      {"pairs of a literal and an id", {first_word(spv::Op::OpSwitch, 5), 7, 8, 1, 9}, {{1, 2, 4}}},
      {"a literal as wide as the result", {first_word(spv::Op::OpConstant, 5), 1, 2, 0, 0}, {{1, 2}}},
      {"an optional operand left out", {first_word(spv::Op::OpLoad, 4), 1, 2, 3}, {{1, 2, 3}}},
      {"image operands with an id each",
       {first_word(spv::Op::OpImageSampleExplicitLod, 8), 1, 2, 3, 4,
        static_cast<uint32_t>(spv::ImageOperandsMask::Lod | spv::ImageOperandsMask::ConstOffset), 5, 6},
       {{1, 2, 3, 4, 6, 7}}},
      {"image operands whose id is missing",
       {first_word(spv::Op::OpImageSampleExplicitLod, 6), 1, 2, 3, 4,
        static_cast<uint32_t>(spv::ImageOperandsMask::Lod)},
       std::nullopt},
      {"a decoration with an id parameter",
       {first_word(spv::Op::OpDecorateId, 4), 1, static_cast<uint32_t>(spv::Decoration::UniformId), 2},
       {{1, 3}}},
      {"a word left over", {first_word(spv::Op::OpReturn, 2), 1}, std::nullopt},
  };
  for (const WalkCase& c : cases) EXPECT_EQ(ids_of(c.instruction), c.ids) << c.what;
}

TEST(SpirvOpcodeTable, CountsWordsAsTheGrammarGivesThem) {
  const spirv_opcode_info* add = spirv_opcode_find(static_cast<uint32_t>(spv::Op::OpIAdd));
  ASSERT_NE(add, nullptr);
  // Equal limits mean a fixed length.
  EXPECT_EQ(add->least_words, 5);
  EXPECT_EQ(add->greatest_words, 5);
  EXPECT_EQ(add->result_type, 1);
  EXPECT_EQ(add->result, 2);

  const spirv_opcode_info* store = spirv_opcode_find(static_cast<uint32_t>(spv::Op::OpStore));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->least_words, 3);
  // Zero stands for no fixed upper limit.
  EXPECT_EQ(store->greatest_words, 0);  // Memory operands may bring ids.
  // Position 0 is the opcode word, so 0 can safely mean that there is no result.
  EXPECT_EQ(store->result, 0);

  // SPIR-V leaves 9 unassigned, between OpLine (8) and OpExtension (10), so the lookup must cope
  // with gaps.
  EXPECT_EQ(spirv_opcode_find(9), nullptr);
  EXPECT_STREQ(spirv_opcode_name(static_cast<uint32_t>(spv::Op::OpFunctionEnd)), "OpFunctionEnd");
}

}  // namespace
}  // namespace quor
