/*
 * Checks the clause header, a 64-bit word, from three sides: flags and fields set and read in the
 * raw word, the tables that turn names into flags or slots and back, and whole headers sent
 * through printer, assembler and decoder. The raw setter reports a refused flag through an error
 * string, while the clause type's own setter dies with the same text. Many expected words are
 * spelled out as literal shifts, so a field that moves makes a test fail instead of being followed
 * silently.
 */
#include <gmock/gmock.h>

#include <random>

#include "gpu/isa/assembly.h"
#include "gpu/isa/clause_header.h"
#include "gpu/isa/decoder.h"
#include "gpu/isa/fau.h"
#include "gpu/isa/header_flags.h"

namespace quor::gpu::isa {
namespace {

using enum HeaderFlag;
using testing::HasSubstr;

constexpr uint64_t kNewClause = 0x1800;  // ShaderFlow code 3, nothing else.

// An unexpected error is recorded as a failure but does not stop the test, so the caller still
// compares the returned header. The flag's number is printed to tell which call failed.
uint64_t set(uint64_t header, HeaderFlag flag, std::vector<uint32_t> values = {}) {
  std::string error;
  uint64_t result = setHeaderFlag(header, flag, values, error);
  EXPECT_EQ(error, "") << to_underlying(flag);
  return result;
}

TEST(HeaderFlags, ShaderFlowChangesOneKindOfThePair) {
  EXPECT_EQ(initialClauseHeader().bits, kNewClause);
  const struct {
    unsigned before;
    HeaderFlag flag;
    int after;  // -1: invalid.
  } kCases[] = {{3, BackToBack, 5},  {5, Reconverge, 4},   {4, BranchPc, -1},    {3, End, 0},  {1, End, -1},
                {2, End, 0},         {3, BranchPc, 1},     {1, WriteElided, -1}, {7, Next, 3}, {6, Next, 2},
                {3, BranchKinds, 0}, {2, BranchKinds, -1}, {3, EndKinds, 0}};
  for (const auto& test : kCases) {
    std::string error;
    // Bit 0 lies outside the ShaderFlow bits and is set to show that a successful change leaves
    // the rest of the header alone. For example, code 3 with BackToBack goes in as 0x1801 and must
    // come out as 0x2801, which is code 5 with bit 0 kept.
    uint64_t header = setHeaderFlag(uint64_t{test.before} << 11 | 1, test.flag, {}, error);
    if (test.after < 0) {
      // A refused flag gives 0, not the header that was passed in, so a caller that needs the old
      // header has to keep its own copy. Zero is also the word for code 0, so only the error tells
      // the two apart.
      EXPECT_EQ(header, 0u);
      EXPECT_EQ(error,
                "Invalid ShaderFlow flags combination. Valid combinations are:\neos:br_uncond, ef_nbb:br_pc, "
                "ef_nbb:br_uncond, ef_nbb, ef_bb:br_uncond, ef_bb, ef_we:br_uncond, ef_we");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(header, uint64_t(test.after) << 11 | 1) << test.before << " " << to_underlying(test.flag);
    }
  }
}

TEST(HeaderFlags, EachShaderFlowCodeHoldsItsKinds) {
  const std::vector<HeaderFlag> kKinds[] = {
      {Reconverge, End},        {BranchPc, Next}, {Reconverge, Next},        {Next},
      {Reconverge, BackToBack}, {BackToBack},     {Reconverge, WriteElided}, {WriteElided}};
  for (uint64_t code = 0; code < std::size(kKinds); ++code) {
    std::vector<HeaderFlag> held;
    // Walking the ids needs the ShaderFlow flags to stay together in the enum, from BranchKinds to
    // WriteElided. BranchKinds itself is visited too and must read as not held, since no expected
    // list contains it.
    for (uint32_t id = to_underlying(BranchKinds); id <= to_underlying(WriteElided); ++id) {
      if (getHeaderFlag(code << 11, HeaderFlag(id))) held.push_back(HeaderFlag(id));
    }
    EXPECT_EQ(held, kKinds[code]) << code;

    // The typed header agrees, and marking a clause keeps its end kind.
    VestrelClause clause{.header = ClauseHeader().set(ClauseHeader::kFlow, ShaderFlow(code))};
    EXPECT_EQ(clause.header.reconverges(), std::ranges::count(kKinds[code], Reconverge) == 1) << code;
    // Ids ascend with the branch kinds before the end kinds, so held.back() is the end kind. Code
    // 1 holds BranchPc and Next: marking it replaces BranchPc and must leave Next, which is code
    // 2.
    clause.setHeaderFieldValues(Reconverge);
    EXPECT_TRUE(getHeaderFlag(clause.header.bits, Reconverge) && getHeaderFlag(clause.header.bits, held.back()))
        << code;
  }
}

// A clause adds waits to those it has, and a pair of ShaderFlow kinds that no code holds stops the code generator.
TEST(HeaderFlags, ClauseAddsWaitsAndRefusesAnInvalidFlow) {
  VestrelClause clause;
  clause.orHeaderField40(0x81);
  clause.orHeaderField40(0x04);
  // 0x81 is waits 0 and 7, and 0x04 is wait 2. Together they read 0x85, where a plain store would
  // have left only 0x04.
  EXPECT_EQ(getHeaderField(clause.header.bits, Wait), 0x85u);

  for (uint64_t code = 0; code <= ClauseHeader::kFlow.max(); ++code) {
    for (HeaderFlag kind : {BranchPc, Reconverge, End, Next, BackToBack, WriteElided}) {
      std::string error;
      uint64_t flow = ClauseHeader().set(ClauseHeader::kFlow, ShaderFlow(code)).bits;
      // This call only finds out whether the pair is valid and what the message is; its result is
      // dropped. Code 0 holds End, and no code holds BranchPc with End, so the search should
      // already succeed on its first pair.
      setHeaderFlag(flow, kind, {}, error);
      VestrelClause other{.header = ClauseHeader::from_bits(flow)};
      if (error.empty()) continue;
      // The message is used as a regular expression here, so characters added to it that have a
      // special meaning there would change what matches. One death is enough, hence the return.
      EXPECT_DEATH(other.setHeaderFieldValues(kind), error) << code;
      return;
    }
  }
  // Reached only when no pair was refused, so the test cannot pass without having seen a death.
  FAIL() << "every pair of kinds is valid";
}

TEST(HeaderFlags, FieldsTakeValuesOrSets) {
  uint64_t header = ~uint64_t{0};
  // The header starts with all bits set, so this shows that the values replace the field instead
  // of being added to it: waits 0, 3 and 7 give 1 + 8 + 128 = 0x89.
  EXPECT_EQ(set(header, Wait, {0, 3, 7}) >> 24 & 0xff, 0x89u);
  // Slot holds one number, not a set: the first value is stored and the 9 has no effect.
  EXPECT_EQ(set(0, Slot, {5, 9}), uint64_t{5} << 32);
  EXPECT_EQ(set(header, NoPrefetch), header & ~(uint64_t{1} << 16));
  EXPECT_EQ(set(0, Prefetch), uint64_t{1} << 16);
  EXPECT_EQ(setHeaderField(0, StagingRegister, 37), uint64_t{37} << 18);
  // MessageNone serves as the name of the whole message field when reading, so it returns the
  // number that MessageBlend stored.
  EXPECT_EQ(getHeaderField(set(0, MessageBlend), MessageNone), 9u);
  EXPECT_TRUE(getHeaderFlag(kNewClause, Next));
  EXPECT_FALSE(getHeaderFlag(kNewClause, Reconverge));
  EXPECT_TRUE(getHeaderFlag(0, End) && getHeaderFlag(0, Reconverge));

  EXPECT_TRUE(isClause64(uint64_t{15} << 35));
  // 31 differs from 15 only in its fifth bit, which must not change the answer, while 14 lacks the
  // lowest bit and is refused.
  EXPECT_TRUE(isClause64(uint64_t{31} << 35));
  EXPECT_FALSE(isClause64(uint64_t{14} << 35));
}

TEST(HeaderFlags, TablesFindFlagsAndSpecialValues) {
  EXPECT_EQ(headerFlagsById().size(), 57u);
  // The table is ordered by flag id, so its two ends pin the first and last ids.
  EXPECT_EQ(headerFlagsById().begin()->first, Clause64);
  EXPECT_EQ(headerFlagsById().rbegin()->first, SuppressNan);
  EXPECT_EQ(lookupHeaderFlag("staging_barrier"), StagingBarrier);
  EXPECT_EQ(lookupHeaderFlag("stage"), std::nullopt);
  const HeaderFlagTy& head = getHeaderFlagInfo(EndKinds);
  EXPECT_THAT(head.siblings, testing::ElementsAre(End, Next, BackToBack, WriteElided));
  EXPECT_EQ(getHeaderFlagInfo(Wait).offset, 24);
  EXPECT_EQ(getHeaderFlagInfo(Wait).width, 8);

  EXPECT_EQ(lookupSpecialValue("sample"), 6u);
  EXPECT_EQ(lookupSpecialValue("lane"), std::nullopt);
  EXPECT_EQ(getSpecialValueName(7), std::nullopt);
  EXPECT_EQ(getSpecialValueName(15), "blend_descriptor_7");
}

TEST(HeaderFlags, FauNamesAreUniformsOrSpecialValues) {
  EXPECT_TRUE(isUniformName("u0"));
  // isUniformName judges only the form of a name. Whether the number has a slot is left to
  // parseFAUName, which refuses u128.
  EXPECT_TRUE(isUniformName("u127"));
  EXPECT_FALSE(isUniformName("u"));
  EXPECT_FALSE(isUniformName("u1x"));
  EXPECT_FALSE(isUniformName("x1"));

  const std::pair<std::string_view, std::optional<FauSlot>> cases[] = {
      {"u12", uniformSlot(12)}, {"u12.w1", uniformSlot(12)}, {"u127", uniformSlot(127)},  {"u128", std::nullopt},
      {"u", std::nullopt},      {"u1x", std::nullopt},       {"sample", FauSlot::Sample}, {"lane", std::nullopt},
  };
  // A word suffix does not change the slot: u12.w1 gives the same one as u12.
  for (auto [name, slot] : cases) EXPECT_EQ(parseFAUName(name), slot) << name;

  // A decorated name only needs a digit after the prefix.
  const std::pair<std::string_view, std::optional<FauSlot>> decorated[] = {
      {"u1_light_4", uniformSlot(1)}, {"u12", uniformSlot(12)}, {"u1x", uniformSlot(1)},
      {"u_1", std::nullopt},          {"u", std::nullopt},      {"u128_light_0", std::nullopt},
  };
  for (auto [name, slot] : decorated) {
    EXPECT_EQ(parseFAUName(name, FauNameForm::Decorated), slot) << name;
    // u128_light_0 has the form of a uniform name but no slot, so it is the one row where the two
    // functions differ.
    EXPECT_EQ(isUniformName(name, FauNameForm::Decorated), slot || name == "u128_light_0") << name;
  }
  EXPECT_EQ(parseFAUName("u1_light_4"), std::nullopt);
}

TEST(HeaderFlags, EveryNamedSlotHasATerminatedNameThatNamesItBack) {
  for (unsigned index = 0; index < kUniformSlotCount; ++index) {
    std::string_view name = getFAUSlotName(uniformSlot(index));
    EXPECT_EQ(name, "u" + std::to_string(index));
    // Reads one past the end of the view, which is valid only because the stored names end in a
    // zero byte. Code that passes data() on as a C string relies on this.
    EXPECT_EQ(name.data()[name.size()], '\0') << name;
    EXPECT_EQ(parseFAUName(name), uniformSlot(index)) << name;
  }
  EXPECT_EQ(getFAUSlotName(blendDescriptorSlot(7)), "blend_descriptor_7");
  EXPECT_EQ(getFAUSlotName(FauSlot(7)), "");
}

TEST(HeaderFlags, PrintedFlagsAssembleToTheSameHeader) {
  EXPECT_EQ(printHeaderFlags(kNewClause, 1), "next");
  // 5 is binary 101, so the mask prints as the wait numbers 0 and 2.
  EXPECT_EQ(printHeaderFlags(kNewClause | uint64_t{5} << 24, 1), "next:wait(0, 2)");
  EXPECT_EQ(printHeaderFlags(kNewClause, 0), "");
  // A clause with a message shows its slot, even slot 0.
  EXPECT_EQ(printHeaderFlags(set(kNewClause, MessageLoad), 1), "next:slot(0)");

  const std::string header =
      "ftz_always:suppress_nan:float_exceptions_2 back_to_back:reconverge:terminate_helpers:prefetch:staging_barrier:"
      "wait(0, 6):slot(3):next_texture";
  std::string text = assemble("{ " + header + "\n IADD_I32 r0, r1, r2\n}\n").error;
  EXPECT_EQ(text, "");
  // The flags in the text stand in the order in which the printer writes them; any other order
  // would assemble but fail this comparison.
  std::string disassembled = disassemble(assemble("{ " + header + "\n IADD_I32 r0, r1, r2\n}\n").code);
  EXPECT_THAT(disassembled, HasSubstr("{ " + header + "\n"));

  EXPECT_THAT(assemble("{ branch_pc end\n}\n").error, HasSubstr("Invalid ShaderFlow flags combination"));
  EXPECT_THAT(assemble("{ wait\n}\n").error, HasSubstr("missing value"));
  // The wait field has 8 bits, numbered 0 to 7, so 8 is the first number out of range.
  EXPECT_THAT(assemble("{ wait(8)\n}\n").error, HasSubstr("bad value"));
  EXPECT_THAT(assemble("{ end(1)\n}\n").error, HasSubstr("unexpected value"));
}

TEST(HeaderFlags, RandomHeadersSurviveTextAndEncoding) {
  // Every named field, with any value that has a name; the encoder sets the message type itself.
  const HeaderFlag kFields[] = {FlushToZeroNever, SuppressInfinity, SuppressNan,    ExceptionsOff, EndKinds,
                                TerminateHelpers, Prefetch,         StagingBarrier, Wait,          Slot};
  // 11 is left out because it has no name to print, and so could not be read back from text.
  const unsigned kNamedNextMessages[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
  // The fixed seed gives the same 500 headers on every run, so a failure can be repeated.
  std::mt19937 random(3);
  for (unsigned round = 0; round < 500; ++round) {
    uint64_t header = 0;
    for (HeaderFlag field : kFields)
      header = setHeaderField(header, field, random() & low_mask(getHeaderFlagInfo(field).width));
    header = setHeaderField(header, NextMessageNone, kNamedNextMessages[random() % std::size(kNamedNextMessages)]);
    const std::string text = printHeaderFlags(header, 0) + " " + printHeaderFlags(header, 1);
    Assembled assembled = assemble("{ " + text + "\n IADD_I32 r0, r1, r2\n}\n");
    ASSERT_EQ(assembled.error, "") << text;
    DecodedClause decoded = decodeClause(assembled.code);
    ASSERT_EQ(decoded.error, "") << text;
    EXPECT_EQ(printHeaderFlags(decoded.clause.header.bits, 0) + " " + printHeaderFlags(decoded.clause.header.bits, 1),
              text);
    constexpr uint64_t kSetByEncoder = ClauseHeader::kMessageType.mask() | ClauseHeader::kStagingRegister.mask();
    // The text alone would miss a bit that is not printed, so the words are compared too. The
    // staging register is masked out with the message type because the encoder writes both.
    EXPECT_EQ(decoded.clause.header.bits & ~kSetByEncoder, header) << text;
  }
}

}  // namespace
}  // namespace quor::gpu::isa
